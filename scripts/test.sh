#!/usr/bin/env bash
# Sets up this machine, builds every preset and runs all tests through ctest:
# the release build, then ASan+UBSan, then TSan (threaded tests), then clang
# (warnings as errors with the second compiler, and the fuzz targets).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
run_preset() {
  local preset=$1
  echo "== preset $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset"
}

presets=(default asan tsan clang)
if [ $# -gt 0 ]; then presets=("$@"); fi
for preset in "${presets[@]}"; do run_preset "$preset"; done
echo "== all tests passed"
