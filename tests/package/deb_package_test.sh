#!/bin/sh
# Builds the .deb from a build directory as `make package` does (twice, the
# second time under another umask: the bytes must not change), lists it,
# lints it, unpacks it into an empty root, and runs the installed programs
# and man pages from there: the sample tree the package makes passes the
# installed door's --check.
# usage: deb_package_test.sh SOURCE_DIR BUILD_DIR VERSION [lint]
#   lint: lintian must find no error and no warning (a build with Debian's
#         flags; the sanitizer build is not one)
set -eu
src=$1
build=$2
version=$3
lint=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/one" "$work/two"
# Every date in the package is the commit's: read once for both builds, so
# that a commit made while the test runs does not set them apart.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=
fi
if [ -n "$SOURCE_DATE_EPOCH" ]; then export SOURCE_DATE_EPOCH; else unset SOURCE_DATE_EPOCH; fi
"$src/packaging/build-deb" "$build" "$work/one" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "packaging/build-deb"; }
deb=$(ls "$work"/one/tollnote_"$version"_*.deb) || fail "no tollnote_${version}_ARCH.deb"
(umask 077 && "$src/packaging/build-deb" "$build" "$work/two") >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "packaging/build-deb, second run"; }
cmp "$deb" "$work/two/$(basename "$deb")" || fail "two builds of one tree differ"

dpkg-deb -c "$deb" >"$work/contents"
awk '{print $NF}' "$work/contents" | sed 's|^\./|/|' >"$work/listing"
for path in /usr/bin/tollnote /usr/bin/tollnote-msgbase /usr/bin/tollnote-sample-bbs /usr/bin/tollnote-freenode \
            /usr/share/man/man1/tollnote.1.gz /usr/share/man/man1/tollnote-msgbase.1.gz \
            /usr/share/man/man1/tollnote-sample-bbs.1.gz /usr/share/man/man1/tollnote-freenode.1.gz \
            /usr/share/doc/tollnote/copyright /usr/share/doc/tollnote/changelog.gz \
            /usr/share/doc/tollnote/README.md.gz; do
  grep -qx "$path" "$work/listing" || fail "$path not in the package"
done
# Nothing of the tests, the benchmarks or the build comes along.
! grep -E 'test|bench|CMake|make-sample-bbs|\.md$' "$work/listing" || fail "build, test or uncompressed files in the package"
! awk '$2 != "root/root"' "$work/contents" | grep . || fail "files not owned by root"

dpkg-deb -f "$deb" Package Version Depends Maintainer >"$work/control"
grep -qx "Package: tollnote" "$work/control" || fail "package name: $(cat "$work/control")"
grep -qx "Version: $version" "$work/control" || fail "package version: $(cat "$work/control")"
grep -q "^Depends: .*libc6" "$work/control" || fail "no Depends on libc6: $(cat "$work/control")"
grep -q "^Maintainer: .* <.*@.*>$" "$work/control" || fail "no maintainer address: $(cat "$work/control")"

if [ "$lint" = lint ]; then
  lintian --fail-on none "$deb" >"$work/lintian" 2>&1 || { cat "$work/lintian" >&2; fail "lintian did not run"; }
  ! grep -E '^(E|W):' "$work/lintian" || fail "lintian found errors or warnings"
fi

root="$work/root"
dpkg -x "$deb" "$root"
grep -q "Copyright (c) 2026 The Tollnote developers" "$root/usr/share/doc/tollnote/copyright" ||
  fail "licence missing in copyright"
zcat "$root/usr/share/doc/tollnote/changelog.gz" | head -n 1 | grep -q "^tollnote ($version) " ||
  fail "the changelog does not start with version $version"
# Neither the build directory nor the checkout is named in what is shipped.
! grep -l -r -F "$build" "$root" || fail "the build directory is named in the package"

out=$(env -u PCEXPRESS "$root/usr/bin/tollnote" --version) || fail "installed tollnote --version failed"
[ "$out" = "Tollnote $version" ] || fail "installed tollnote --version printed '$out'"
# The wrapper finds the door beside it; without a range it says how to use it.
[ -x "$root/usr/bin/tollnote-freenode" ] || fail "tollnote-freenode not executable"
"$root/usr/bin/tollnote-freenode" 2>"$work/freenode-usage" && fail "tollnote-freenode without a range ran"
grep -q "^usage: tollnote-freenode FIRST LAST" "$work/freenode-usage" || fail "tollnote-freenode usage"
"$root/usr/bin/tollnote-msgbase" --help >"$work/msgbase-help" || fail "installed tollnote-msgbase --help failed"
grep -q "^Usage: tollnote-msgbase" "$work/msgbase-help" || fail "tollnote-msgbase usage"

# A package user's first try: a sample tree, and the door's check of it.
"$root/usr/bin/tollnote-sample-bbs" "$work/drive c" >"$work/sample.out" || fail "tollnote-sample-bbs"
TOLLNOTE_DRIVE_C="$work/drive c" PCEXPRESS='C:\PCE' PATH="$root/usr/bin:$PATH" \
  "$root/usr/bin/tollnote" --check -N1 >"$work/check.out" 2>&1 ||
  { cat "$work/check.out" >&2; fail "the installed door's --check of the sample tree"; }
"$root/usr/bin/tollnote-msgbase" check "$work/drive c/PCE/CONF1" >"$work/base.out" || fail "sample base check"
grep -qx "ok: 2 messages, 5 lines" "$work/base.out" || fail "sample base: $(cat "$work/base.out")"

for page in tollnote tollnote-msgbase tollnote-sample-bbs; do
  MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" >"$work/$page.txt" 2>"$work/$page.err" ||
    { cat "$work/$page.err" >&2; fail "man -l $page.1.gz"; }
  [ ! -s "$work/$page.err" ] || { cat "$work/$page.err" >&2; fail "man -l $page.1.gz warned"; }
  grep -q "^NAME" "$work/$page.txt" || fail "$page.1 has no NAME section"
  grep -q "^EXIT STATUS" "$work/$page.txt" || fail "$page.1 has no EXIT STATUS section"
  tail -n 1 "$work/$page.txt" | grep -q "Tollnote $version" || fail "$page.1 is not the page of version $version"
done
echo "ok: $(basename "$deb"), $(wc -l <"$work/listing") entries, the same twice, installed programs and pages run"
