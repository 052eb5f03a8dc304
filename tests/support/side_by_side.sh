#!/usr/bin/env bash
# Runs one test program in several processes at the same moment, a few rounds,
# as ctest does under load: a test that names a temporary file after something
# two processes can share (an address, a counter) fails here.
#
#   side_by_side.sh COPIES ROUNDS PROGRAM [ARG ...]
set -euo pipefail
copies=${1:?copies}
rounds=${2:?rounds}
shift 2
out=$(mktemp -d "${TMPDIR:-/tmp}/dz-side-by-side-XXXXXX")
trap 'rm -rf "$out"' EXIT
for round in $(seq "$rounds"); do
  pids=()
  for copy in $(seq "$copies"); do
    "$@" >"$out/$round-$copy.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "round $round, copy $((i + 1)) failed:"
      tail -n 40 "$out/$round-$((i + 1)).log"
      exit 1
    fi
  done
done
echo "$copies copies side by side, $rounds rounds: all passed"
