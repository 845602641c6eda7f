#!/bin/sh
# Runs the README's examples that are marked as runnable, as a sysop would
# type them, against a sample BBS whose drive C: stands where the README
# says /srv/bbs. The marker is an HTML comment on the line before the block
# (CONTRIBUTING.md, "Examples that run"):
#   <!-- runnable -->         the sample tree is there before the block runs
#   <!-- runnable: empty -->  nothing is there: the block makes its own
# A ```sh block must end with status 0 (run by sh -e) and print nothing on
# standard error (where a script's alarms go). A ```console block is
# a transcript: each "$ " line is run in one shell, in order, and what it
# prints must be the lines below it; a line "..." stands for any lines.
# Each block runs in a directory of its own, with the build's programs first
# on the PATH, no standard input, and whatever it leaves running is killed.
# usage: readme_examples_test.sh README BUILD_DIR
set -eu
readme=$1
build=$(cd "$2" && pwd)
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
# The README's paths are written unquoted; the stand-in must need no quotes.
case "$top" in *[!A-Za-z0-9/._-]*)
  rm -rf "$top"; top=$(mktemp -d /tmp/readme.XXXXXX) ;;
esac
failures=0
ran=0

# Splits the README into one file per marked block: block.N (the text),
# kind.N (sh or console), line.N (its line in the README), tree.N.
awk -v dir="$top" '
  /^<!-- runnable(: empty)? -->$/ { marked = 1; tree = ($0 ~ /empty/) ? "empty" : "sample"; next }
  marked && /^```(sh|console)$/ {
    n++; kind = substr($0, 4); inblock = 1; marked = 0
    print kind > (dir "/kind." n); print NR + 1 > (dir "/line." n); print tree > (dir "/tree." n)
    printf "" > (dir "/block." n)
    next
  }
  inblock && /^```$/ { inblock = 0; next }
  inblock { print > (dir "/block." n); next }
  { marked = 0 }
  END { print n + 0 > (dir "/count") }
' "$readme"
count=$(cat "$top/count")
[ "$count" -gt 0 ] || { echo "FAIL: no runnable block in $readme" >&2; exit 1; }

# Expected lines (file 1) against what was printed (file 2), "..." any lines.
matches() {
  awk '
    { sub(/[ \t]+$/, "") }
    FNR == NR { e[++m] = $0; next }
    { a[++n] = $0 }
    function match_from(i, j,   k) {
      if (i > m) return j > n
      if (e[i] == "...") { for (k = j; k <= n + 1; k++) if (match_from(i + 1, k)) return 1; return 0 }
      if (j > n || e[i] != a[j]) return 0
      return match_from(i + 1, j + 1)
    }
    END { exit match_from(1, 1) ? 0 : 1 }
  ' "$1" "$2"
}

i=0
while [ "$i" -lt "$count" ]; do
  i=$((i + 1))
  kind=$(cat "$top/kind.$i")
  line=$(cat "$top/line.$i")
  work="$top/run.$i"
  drive="$work/srv/bbs"
  mkdir -p "$work/bin" "$work/srv" "$work/home"
  for program in tollnote tollnote-msgbase tollnote-sample-bbs; do
    ln -s "$build/$program" "$work/bin/$program"
  done
  [ "$(cat "$top/tree.$i")" = empty ] || "$build/tollnote-sample-bbs" "$drive" >/dev/null
  sed "s|/srv/bbs|$drive|g" "$top/block.$i" >"$work/block"
  if [ "$kind" = console ]; then
    # One group per command, its output in out.K, what it should print in expected.K.
    awk -v dir="$work" '
      /^\$ / { k++; printf "{ %s\n} >\"%s/out.%d\" 2>&1\n", substr($0, 3), dir, k; printf "" > (dir "/expected." k); next }
      k { print > (dir "/expected." k) }
      END { print k + 0 > (dir "/commands") }
    ' "$work/block" >"$work/script"
  else
    cp "$work/block" "$work/script"
  fi
  shell_options=""
  [ "$kind" = console ] || shell_options=-e
  status=0
  (cd "$work" && HOME="$work/home" PATH="$work/bin:$PATH" \
     timeout 120 setsid sh -c 'echo $$ >"$1/pgid"; shift; exec sh "$@"' sh "$work" \
     $shell_options "$work/script" >"$work/log" 2>"$work/errors" </dev/null) || status=$?
  # Whatever the block left running goes with its process group.
  kill -KILL -- "-$(cat "$work/pgid")" 2>/dev/null || true
  ran=$((ran + 1))
  if [ "$kind" = sh ]; then
    if [ "$status" -ne 0 ] || [ -s "$work/errors" ]; then
      echo "FAIL: README line $line: the block ended with status $status, standard error as marked with !:" >&2
      sed 's/^/  | /' "$work/block" >&2; sed 's/^/  > /' "$work/log" >&2; sed 's/^/  ! /' "$work/errors" >&2
      failures=$((failures + 1))
    fi
    continue
  fi
  k=0
  while [ "$k" -lt "$(cat "$work/commands")" ]; do
    k=$((k + 1))
    if ! matches "$work/expected.$k" "$work/out.$k"; then
      echo "FAIL: README line $line, command $k: $(grep '^\$ ' "$work/block" | sed -n "${k}p")" >&2
      echo "  expected:" >&2; sed 's/^/  | /' "$work/expected.$k" >&2
      echo "  printed:" >&2; sed 's/^/  > /' "$work/out.$k" >&2
      failures=$((failures + 1))
    fi
  done
done
# Links within the README lead to a heading (GitHub's anchors: lower case,
# punctuation dropped, blanks as hyphens).
awk '
  /^```/ { fence = !fence; next }
  fence { next }
  /^#+ / { t = tolower($0); sub(/^#+ /, "", t); gsub(/[^a-z0-9 _-]/, "", t); gsub(/ /, "-", t); anchor[t] = 1 }
  { line = $0
    while (match(line, /\]\(#[^)]*\)/)) { links[substr(line, RSTART + 3, RLENGTH - 4)] = NR; line = substr(line, RSTART + RLENGTH) } }
  END { for (l in links) if (!(l in anchor)) { print "FAIL: README line " links[l] ": no heading for #" l; bad = 1 }; exit bad }
' "$readme" >&2 || failures=$((failures + 1))
echo "$ran README examples run, $failures failed"
[ "$failures" -eq 0 ]
