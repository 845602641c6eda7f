#!/bin/sh
# The static-state check fails on a library with mutable objects of static
# storage and lists exactly those, not its constants.
# usage: planted_state_test.sh CHECK NM PLANTED_ARCHIVE
set -u
check=$1 nm=$2 archive=$3
if out=$("$check" "$nm" /dev/null "$archive"); then
  echo "the check passed a library with mutable state:"; echo "$out"; exit 1
fi
echo "$out"
listed=$(printf '%s\n' "$out" | grep '^  ' | sed 's/^  //' | sort)
expected=$(printf '%s\n' "planted_state.cpp.o PlantedTouch()::plantedCalls" \
  "planted_state.cpp.o plantedCounter" "planted_state.cpp.o plantedTable" | sort)
[ "$listed" = "$expected" ] || { echo "expected:"; echo "$expected"; exit 1; }
