#!/bin/sh
# `make install` then `make uninstall` into an empty DESTDIR, with a prefix
# holding a space: every file installed is taken away again, and a file of
# someone else's beside ours stays.
# usage: install_uninstall_test.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix="/opt/toll note"
dest="$work/dest"

DESTDIR="$dest" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }
for file in bin/tollnote bin/tollnote-msgbase bin/tollnote-sample-bbs share/man/man1/tollnote.1.gz \
            share/doc/tollnote/README.md.gz share/doc/tollnote/copyright; do
  [ -f "$dest$prefix/$file" ] || fail "$file not installed"
done
touch "$dest$prefix/bin/someone-elses"

DESTDIR="$dest" "$src/tools/uninstall" "$build" "$prefix" >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log" >&2; fail "tools/uninstall"; }
left=$(cd "$dest$prefix" && find . ! -type d ! -name someone-elses)
[ -z "$left" ] || fail "left behind: $left"
[ -f "$dest$prefix/bin/someone-elses" ] || fail "another program's file was removed"
[ ! -e "$dest$prefix/share/doc/tollnote" ] || fail "share/doc/tollnote is still there"
# Once more: nothing to take away is no error.
DESTDIR="$dest" "$src/tools/uninstall" "$build" "$prefix" >"$work/again.log" 2>&1 || fail "a second uninstall failed"
[ ! -s "$work/again.log" ] || fail "a second uninstall removed: $(cat "$work/again.log")"
echo "ok: $(grep -c '^removed' "$work/uninstall.log") paths removed, none left"
