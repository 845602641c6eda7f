#!/bin/sh
# Builds the .deb from a build directory, lists it, unpacks it into an
# empty root, and runs the installed programs and man pages from there.
# usage: deb_package_test.sh BUILD_DIR VERSION
set -eu
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/out/tollnote_"$version"_*.deb) || fail "no tollnote_${version}_ARCH.deb"

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/listing"
for path in /usr/bin/tollnote /usr/bin/tollnote-msgbase /usr/bin/tollnote-freenode \
            /usr/share/man/man1/tollnote.1.gz /usr/share/man/man1/tollnote-msgbase.1.gz \
            /usr/share/doc/tollnote/copyright /usr/share/doc/tollnote/README.md; do
  grep -qx "$path" "$work/listing" || fail "$path not in the package"
done
# Nothing of the tests, the benchmarks or the build comes along.
! grep -E 'test|bench|CMake|make-sample-bbs' "$work/listing" || fail "build or test files in the package"

dpkg-deb -f "$deb" Package Version Depends >"$work/control"
grep -qx "Package: tollnote" "$work/control" || fail "package name: $(cat "$work/control")"
grep -qx "Version: $version" "$work/control" || fail "package version: $(cat "$work/control")"
grep -q "^Depends: .*libc6" "$work/control" || fail "no Depends on libc6: $(cat "$work/control")"

root="$work/root"
dpkg -x "$deb" "$root"
grep -q "Copyright (c) 2026 The Tollnote developers" "$root/usr/share/doc/tollnote/copyright" ||
  fail "licence missing in copyright"

out=$(env -u PCEXPRESS "$root/usr/bin/tollnote" --version) || fail "installed tollnote --version failed"
[ "$out" = "Tollnote $version" ] || fail "installed tollnote --version printed '$out'"
# The wrapper finds the door beside it; without a range it says how to use it.
[ -x "$root/usr/bin/tollnote-freenode" ] || fail "tollnote-freenode not executable"
"$root/usr/bin/tollnote-freenode" 2>"$work/freenode-usage" && fail "tollnote-freenode without a range ran"
grep -q "^usage: tollnote-freenode FIRST LAST" "$work/freenode-usage" || fail "tollnote-freenode usage"
"$root/usr/bin/tollnote-msgbase" --help >"$work/msgbase-help" || fail "installed tollnote-msgbase --help failed"
grep -q "^Usage: tollnote-msgbase" "$work/msgbase-help" || fail "tollnote-msgbase usage"

for page in tollnote tollnote-msgbase; do
  MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" >"$work/$page.txt" 2>"$work/$page.err" ||
    { cat "$work/$page.err" >&2; fail "man -l $page.1.gz"; }
  [ ! -s "$work/$page.err" ] || { cat "$work/$page.err" >&2; fail "man -l $page.1.gz warned"; }
  grep -q "^NAME" "$work/$page.txt" || fail "$page.1 has no NAME section"
  grep -q "^EXIT STATUS" "$work/$page.txt" || fail "$page.1 has no EXIT STATUS section"
  tail -n 1 "$work/$page.txt" | grep -q "Tollnote $version" || fail "$page.1 is not the page of version $version"
done
echo "ok: $(basename "$deb"), $(wc -l <"$work/listing") entries, installed programs and pages run"
