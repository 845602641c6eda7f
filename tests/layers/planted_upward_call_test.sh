#!/bin/sh
# The per-layer link check fails on a planted upward call and names it.
# usage: planted_upward_call_test.sh CMAKE BUILD_DIR
# It builds link_check_planted (not part of the normal build): the session's
# link check with one more object that calls the console's PrintLn.
set -u
cmake=$1 build=$2
if out=$("$cmake" --build "$build" --target link_check_planted 2>&1); then
  echo "the session's link check linked an upward call to the console:"; echo "$out"; exit 1
fi
if ! printf '%s\n' "$out" | grep -q "undefined reference to .PrintLn"; then
  echo "the link failed, but not on the planted call to PrintLn:"; echo "$out"; exit 1
fi
printf '%s\n' "$out" | grep "undefined reference"
echo "the planted upward call failed to link, as it must"
