#!/usr/bin/env bash
# The Windows build's rows under Wine (bench/wine_bench.py), beside the Linux
# build given by run_all.sh. The Windows build is build-windows-x64 next to it
# unless DZ_WINDOWS_BUILD names another. With --x86, the 32-bit program's rows
# instead (build-windows-x86, or DZ_WINDOWS_X86_BUILD), beside the x64
# program's, both under the 32-bit Wine root (scripts/wine32-root.sh).
#
#   bench/wine.sh <linux-build-dir> [--x86]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "${1:?linux build dir}" && pwd)
windows=${DZ_WINDOWS_BUILD:-$linux/../build-windows-x64}
if [ ! -d "$windows" ]; then
  echo "ROW|Windows build under Wine|-|not built ($windows)|-"
  exit 0
fi
extra=()
if [ "${2:-}" = --x86 ]; then
  x86=${DZ_WINDOWS_X86_BUILD:-$linux/../build-windows-x86}
  if [ ! -f "$x86/tests/wine/wine_probe.exe" ]; then
    echo "ROW|x86 program under Wine|-|not built with its tests ($x86)|-"
    exit 0
  fi
  if ! bash "$here/scripts/wine32-root.sh" check || ! bash "$here/scripts/wine32-root.sh" make 2>/dev/null; then
    echo "ROW|x86 program under Wine|-|skipped: no 32-bit Wine root on this machine|-"
    exit 0
  fi
  export PATH=$here/scripts/wine32:$PATH
  windows_env=$x86
  extra=(--x86-build "$x86")
else
  windows_env=$windows
fi
# The prefix of the build's Wine test environment, made once.
bash "$here/scripts/wine-test-env.sh" start "$windows_env/wine" >/dev/null
trap 'bash "$here/scripts/wine-test-env.sh" stop "$windows_env/wine"' EXIT
python3 "$here/bench/wine_bench.py" --windows-build "$windows" --linux-build "$linux" \
  --resource-minutes "${DZ_WINE_RESOURCE_MINUTES:-10}" "${extra[@]}"
