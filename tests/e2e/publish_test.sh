#!/usr/bin/env bash
# The publisher tool: a signed build gives the two upload files; an unsigned,
# a tampered and another publisher's build are refused and nothing is written.
#
#   publish_test.sh <publish-update.sh> <dz-sign> <version-stamp> <program> <public-key>
set -euo pipefail
publish=$1 sign=$2 stamp=$3 program=$4 pub=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { bash "$publish" --sign-tool "$sign" "$@"; }

# A signed build with a version of its own.
"$stamp" "$program" "$work/good" 1.0.3.0
"$sign" sign "$(dirname "$pub")/$(basename "$pub" .pub).key" "$work/good" >/dev/null
run --public-key "$pub" "$work/good" "$work/out" || fail "a signed build was refused"
# The out-dir stands for "<host>/live/"; the Linux program reads linux/.
[ "$(ls -A "$work/out")" = linux ] || fail "not in linux/: $(ls -A "$work/out")"
[ "$(cat "$work/out/linux/DOZizizoz_v2.version")" = 1.0.3.0 ] || fail "version text"
cmp "$work/good" "$work/out/linux/DOZizizoz_v2.ex_" || fail "published executable differs"
[ "$(ls -A "$work/out/linux" | wc -l)" -eq 2 ] || fail "stray files: $(ls -A "$work/out/linux")"

refused() {  # <what> <file> [options]
  local what=$1 file=$2; shift 2
  if run "$@" "$file" "$work/out-$what" 2>"$work/$what.err"; then fail "$what was published"; fi
  [ ! -e "$work/out-$what" ] || fail "$what: files were written"
  echo "refused $what: $(cat "$work/$what.err")"
}
"$stamp" "$program" "$work/unsigned" 1.0.3.0
refused unsigned "$work/unsigned"
cp "$work/good" "$work/tampered"
printf '\x5a' | dd of="$work/tampered" bs=1 seek=4096 conv=notrunc 2>/dev/null
refused tampered "$work/tampered"
"$sign" keygen "$work/other.key" "$work/other.pub" >/dev/null
cp "$work/unsigned" "$work/other"
"$sign" sign "$work/other.key" "$work/other" >/dev/null
refused other-key "$work/other" --public-key "$pub"
printf 'not a program' >"$work/junk"
refused junk "$work/junk"

# The smaller forms: the compressed program, a delta from each earlier
# release named by its digest, and the index that lists them, signed with the
# program's key; each gives the program back.
key="$(dirname "$pub")/$(basename "$pub" .pub).key"
"$stamp" "$program" "$work/older" 1.0.2.0
"$sign" sign "$key" "$work/older" >/dev/null
run --public-key "$pub" --signing-key "$key" --delta-from "$work/older" "$work/good" "$work/small" ||
  fail "the smaller forms were refused"
live=$work/small/linux
delta="DOZizizoz_v2.$(sha256sum "$work/older" | cut -d' ' -f1).delta"
[ "$(ls -A "$live" | sort | tr '\n' ' ')" = "$delta DOZizizoz_v2.ex_ DOZizizoz_v2.ex_.zst DOZizizoz_v2.index DOZizizoz_v2.version " ] ||
  fail "not the smaller forms: $(ls -A "$live")"
zstd -q -d -c "$live/DOZizizoz_v2.ex_.zst" | cmp - "$work/good" || fail "the compressed program differs"
zstd -q -d -c --long=27 --patch-from="$work/older" "$live/$delta" | cmp - "$work/good" ||
  fail "the delta does not give the program back"
"$sign" verify "$live/DOZizizoz_v2.index" "$pub" >/dev/null || fail "the index is not signed by the key"
grep -aq "^program $(sha256sum "$work/good" | cut -d' ' -f1) $(stat -c %s "$work/good")\$" \
  "$live/DOZizizoz_v2.index" || fail "the index does not list the program"
refused delta-without-key "$work/good" --delta-from "$work/older"
refused signing-key-of-another "$work/good" --signing-key "$work/other.key"
printf 'not a program' >"$work/not-a-release"
refused delta-from-junk "$work/good" --signing-key "$key" --delta-from "$work/not-a-release"
echo "publish test passed"
