#!/usr/bin/env bash
# The Windows build's rows under Wine (bench/wine_bench.py), beside the Linux
# build given by run_all.sh. The Windows build is build-windows-x64 next to it
# unless DZ_WINDOWS_BUILD names another.
#
#   bench/wine.sh <linux-build-dir>
set -euo pipefail
linux=$(cd "${1:?linux build dir}" && pwd)
windows=${DZ_WINDOWS_BUILD:-$linux/../build-windows-x64}
if [ ! -d "$windows" ]; then
  echo "ROW|Windows build under Wine|-|not built ($windows)|-"
  exit 0
fi
# The prefix of the build's Wine test environment, made once.
bash "$(dirname "$0")/../scripts/wine-test-env.sh" start "$windows/wine" >/dev/null
trap 'bash "$(dirname "$0")/../scripts/wine-test-env.sh" stop "$windows/wine"' EXIT
python3 "$(dirname "$0")/wine_bench.py" --windows-build "$windows" --linux-build "$linux"
