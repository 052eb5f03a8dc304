#!/usr/bin/env bash
# The update's smaller forms, as the publisher tool writes them from a build:
# bytes one update fetches (the index and the delta, or the index and the
# compressed program) as a share of the program, the time and peak memory of
# applying it with the program's own decoder, and the update's time on an
# 8 KB/s link against the 15 s budget of one start.
# Goals: at most 5 % one release apart (the first older program given), at
# most 30 % for any update, one start.
#
#   bench/packed.sh <build-dir> [<older release program>...]
#
# Without older releases given, "one release apart" is the build against a
# copy of itself with another version record (the least any release
# changes); give earlier builds of the program (release by release, the
# nearest first) for figures between real releases.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 <build-dir> [<older release program>...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
apply=$build/bench-programs/dz_bench_packed_apply
sign=$build/tools/dz-sign
key=$build/signing/dev-signing.key
for need in "$apply" "$sign" "$key"; do
  [ -e "$need" ] || { echo "ROW|smaller updates|-|not built ($need missing)|-"; exit 0; }
done

new=$work/new
cp "$build/DOZizizoz" "$new"
olds=("$@")
if [ ${#olds[@]} -eq 0 ]; then
  stamp=$(find "$build" -name dz_e2e_version_stamp -type f -perm -u+x | head -n1)
  [ -n "$stamp" ] || { echo "ROW|smaller updates|-|no version stamp tool in the build|-"; exit 0; }
  "$stamp" "$build/DOZizizoz" "$work/old-1" 1.0.0.1 >/dev/null
  "$sign" sign "$key" "$work/old-1" >/dev/null
  olds=("$work/old-1")
  labels=("one release apart (version record only)")
else
  labels=()
  # Named by the path's last three parts (a release's folder says which).
  for old in "${olds[@]}"; do labels+=("from $(echo "$old" | awk -F/ '{ print $(NF-2) "/" $(NF-1) "/" $NF }')"); done
fi
delta_args=()
for old in "${olds[@]}"; do delta_args+=(--delta-from "$old"); done
bash "$here/../tools/publish-update.sh" --sign-tool "$sign" --signing-key "$key" \
  "${delta_args[@]}" "$new" "$work/live" >"$work/publish.log"
live=$work/live/linux
size=$(stat -c %s "$live/DOZizizoz_v2.ex_")
index=$(stat -c %s "$live/DOZizizoz_v2.index")
budget=15
row() {  # <figure> <goal %> <fetched bytes> <frame> <reference or empty>
  local figure=$1 goal=$2 fetched=$3 frame=$4 reference=${5:-} share verdict seconds starts applied
  share=$(awk -v a="$fetched" -v b="$size" 'BEGIN { printf "%.1f", 100 * a / b }')
  verdict=$(awk -v s="$share" -v g="$goal" 'BEGIN { print (s <= g ? "met" : "MISSED") }')
  echo "ROW|update bytes fetched, $figure|<= $goal % of the program|$fetched B of $size B|$share % ($verdict)"
  # shellcheck disable=SC2086
  applied=$("$apply" "$frame" "$work/out" "$size" $reference)
  cmp -s "$work/out" "$live/DOZizizoz_v2.ex_" || { echo "ROW|apply, $figure|-|wrong bytes|-"; return; }
  echo "ROW|time to apply, $figure|-|$(echo "$applied" | cut -d' ' -f1) ms|-"
  echo "ROW|peak memory applying, $figure|old program + a few MB|$(echo "$applied" | awk '{ printf "%.1f MB", $2 / 1024 }') resident|program $(awk -v b="$size" 'BEGIN { printf "%.2f MB", b / 1048576 }')"
  # What 8 KB/s takes for these bytes (the version text's request aside).
  seconds=$(awk -v b="$fetched" 'BEGIN { printf "%.1f", b / 8192 }')
  starts=$(awk -v s="$seconds" -v t="$budget" 'BEGIN { n = int((s + t - 0.001) / t); print (n < 1 ? 1 : n) }')
  echo "ROW|update time at 8 KB/s (computed), $figure|one start ($budget s)|$seconds s|$starts start(s) ($([ "$starts" -le 1 ] && echo met || echo MISSED))"
}
for i in "${!olds[@]}"; do
  old=${olds[$i]}
  name="DOZizizoz_v2.$(sha256sum "$old" | cut -d' ' -f1).delta"
  [ -f "$live/$name" ] || continue
  goal=30
  [ "$i" -eq 0 ] && goal=5
  row "${labels[$i]}" "$goal" $((index + $(stat -c %s "$live/$name"))) "$live/$name" "$old"
done
row "no delta fits (compressed program)" 30 $((index + $(stat -c %s "$live/DOZizizoz_v2.ex_.zst"))) \
  "$live/DOZizizoz_v2.ex_.zst"
