#!/usr/bin/env bash
# Runs the transfer benchmark of an existing build (builds nothing).
#
#   bench/transfer_bench.sh <build-dir> [--size-mib N] [--throttle-seconds S]
#
# Needs nginx, openssl and curl; takes about a minute and 4 GiB of scratch
# space under the temporary folder. Prints ROW| lines and a table.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 <build-dir> [--size-mib N] [--throttle-seconds S]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
program="$build/bench-programs/dz_bench_transfer"
if [ ! -x "$program" ]; then
  echo "no $program: build the target dz_bench_transfer first" >&2
  exit 1
fi
exec "$program" "$@"
