#!/bin/sh
# Lists every mutable object with static storage in the given archives
# (what lands in .data or .bss, thread-local ones too) that the allow-list
# does not name, and fails if there is one. Constants land in .rodata or
# .data.rel.ro and are not listed. The layer libraries hold only the
# program's own objects, so nothing of libstdc++ or libc is seen here.
# usage: static_state_check.sh NM ALLOW_LIST ARCHIVE...
# Allow-list lines: "object.o name reason", # starts a comment. A name is
# demangled, without "(anonymous namespace)::", and a function-local
# static is written Function()::name, without the parameter types.
set -eu
nm=$1 allow=$2
shift 2
found=$(mktemp)
trap 'rm -f "$found"' EXIT
for archive in "$@"; do
  # -A names archive:member, sysv format gives the section of each symbol.
  "$nm" -A -C --defined-only -f sysv "$archive" | awk -F'|' '
    function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
    {
      section = trim($7)
      if (section !~ /^\.(data|bss|tdata|tbss)/ || section ~ /^\.data\.rel\.ro/) next
      if (trim($4) != "OBJECT" && trim($4) != "TLS") next
      # archive:member.o:name
      at = index($1, ".o:")
      if (at == 0) next
      where = substr($1, 1, at + 1)
      member = where; sub(/^.*:/, "", member)
      name = trim(substr($1, at + 3))
      if (name ~ /^guard variable for /) next   # belongs to the object it guards
      if (name ~ /^__odr_asan/) next            # a marker AddressSanitizer adds
      gsub(/\(anonymous namespace\)::/, "", name)
      gsub(/\([^()]*\)/, "()", name)
      gsub(/\[abi:[^]]*\]/, "", name)
      print member " " name
    }' >>"$found"
done
# The allowed "object name" pairs, without reasons and comments.
allowed=$(sed -e 's/#.*//' "$allow" | awk 'NF >= 2 { print $1 " " $2 }' | sort -u)
newcomers=$(sort -u "$found" | while read -r member name; do
  printf '%s\n' "$allowed" | grep -qxF "$member $name" || printf '%s %s\n' "$member" "$name"
done)
if [ -n "$newcomers" ]; then
  echo "Mutable objects with static storage outside the modules' state structs:"
  printf '%s\n' "$newcomers" | sed 's/^/  /'
  echo "Gather a module's state into its struct (with its Reset), make a"
  echo "constant constexpr or const, or add it to $(basename "$allow") with the reason."
  exit 1
fi
echo "$(sort -u "$found" | wc -l) objects, all on the list"
