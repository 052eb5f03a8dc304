#!/usr/bin/env bash
# Size of the update payload (DOZizizoz_v2.ex_, also the packaged program) as
# the publisher tool writes it from a build, against the floor: the same build
# after `strip`. Goal: at most 1.1 x the stripped size.
#
#   bench/payload.sh <build-dir>
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$here/../tools/publish-update.sh" "$build/DOZizizoz" "$work/live" >"$work/publish.log"
# The tool puts the Linux program in its own folder, linux/.
payload="$work/live/linux/DOZizizoz_v2.ex_"
cp "$build/DOZizizoz" "$work/stripped"
strip "$work/stripped"
size=$(stat -c %s "$payload")
floor=$(stat -c %s "$work/stripped")
mb() { awk -v b="$1" 'BEGIN { printf "%.2f MB", b / 1e6 }'; }
ratio=$(awk -v a="$size" -v b="$floor" 'BEGIN { printf "%.3f", a / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.1 ? "met" : "MISSED") }')
echo "ROW|update payload, stripped build (peer)|(floor)|$(mb "$floor")|-"
echo "ROW|update payload DOZizizoz_v2.ex_|<= 1.1 x stripped|$(mb "$size")|$ratio x stripped ($verdict)"
