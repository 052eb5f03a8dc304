#!/usr/bin/env bash
# What players download carries no debug information, yet a debugger finds it:
# the built program has no .debug_* sections and no symbol table, keeps its
# version record and a valid signature, and its debug information sits beside
# the build, under the program's .gnu_debuglink name and under its build ID.
#
#   debug_info_test.sh <built-program> <debug-dir> <dz-sign>
set -euo pipefail
program=$1 debug_dir=$2 sign=$3
fail() { echo "FAILED: $*" >&2; exit 1; }

sections=$(readelf -SW "$program")
if grep -qE '\] \.(debug_[a-z_]+|symtab) ' <<<"$sections"; then
  fail "the program carries $(grep -oE '\.(debug_[a-z_]+|symtab)' <<<"$sections" | tr '\n' ' ')"
fi
grep -q '\] \.dzversion ' <<<"$sections" || fail "the version record section is gone"
"$sign" verify "$program" >/dev/null || fail "the program is not validly signed"

build_id() { readelf --notes "$1" 2>/dev/null | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p'; }
id=$(build_id "$program")
[ -n "$id" ] || fail "no build ID"
by_id="$debug_dir/.build-id/${id:0:2}/${id:2}.debug"
[ -e "$by_id" ] || fail "no debug file at $by_id"
[ "$(build_id "$by_id")" = "$id" ] || fail "$by_id belongs to another build"
debug_sections=$(readelf -SW "$by_id" 2>/dev/null)
grep -q '\] \.debug_info ' <<<"$debug_sections" || fail "$by_id holds no .debug_info"

link=$(readelf -p .gnu_debuglink "$program" | sed -n 's/^ *\[ *0\] *//p')
[ -n "$link" ] || fail "no .gnu_debuglink"
[ "$(readlink -f "$(dirname "$program")/$link")" = "$(readlink -f "$by_id")" ] ||
  fail "the debug link names $link, not the build ID's file"
echo "debug information test passed: $(stat -c %s "$program") bytes shipped, $(stat -L -c %s "$by_id") bytes beside"
