#!/usr/bin/env bash
# Sets up this machine, checks the C++ files against .clang-format, checks
# that the contracts and the core compile with the Windows compilers, builds every preset and runs all tests through ctest: the
# release build, then ASan+UBSan, then TSan (threaded tests), then clang
# (warnings as errors with the second compiler), then every fuzz target for
# about a minute over its corpus (the fuzz preset builds them), and last the
# Windows programs: x64 built and tested under Wine, x86 built only.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/check-format.sh
bash scripts/check-windows-headers.sh

jobs=$(nproc)
run_preset() {
  local preset=$1
  echo "== preset $preset"
  if [ "$preset" = fuzz ]; then
    # Every fuzz target over its corpus for a bounded time (FUZZ_SECONDS each).
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "$jobs"
    bash fuzz/run_all.sh build-fuzz "${FUZZ_SECONDS:-60}"
    return
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  # 32-bit Windows programs cannot run on this machine.
  [ "$preset" = windows-x86 ] && return
  ctest --preset "$preset"
}

presets=(default asan tsan clang fuzz windows-x64 windows-x86)
if [ $# -gt 0 ]; then presets=("$@"); fi
for preset in "${presets[@]}"; do run_preset "$preset"; done
echo "== all tests passed"
