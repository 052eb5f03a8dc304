#!/usr/bin/env bash
# Sets up this machine, checks the C++ files against .clang-format, checks
# that the contracts and the core compile with the Windows compilers, builds every preset and runs all tests through ctest: the
# release build, then ASan+UBSan, then TSan (threaded tests), then clang
# (warnings as errors with the second compiler), then every fuzz target for
# about a minute over its corpus (the fuzz preset builds them), and last the
# Windows programs: x64 built and tested under the machine's wine64, then x86
# built and tested under the 32-bit Wine of scripts/wine32-root.sh (made once,
# then reused). Where this kernel runs no 32-bit code or that root cannot be
# made, the x86 program is built only, and the run says so.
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
  if [ "$preset" = windows-x86 ]; then
    local why=
    if ! bash scripts/wine32-root.sh check; then
      why="this kernel runs no 32-bit x86 code"
    elif [ "$(id -u)" -ne 0 ]; then
      why="making and entering the 32-bit Wine root needs root"
    elif ! bash scripts/wine32-root.sh make 2>/dev/null; then
      why="the 32-bit Wine root could not be made (see ${DZ_WINE32_DIR:-/var/cache/dz-wine32}/make.log)"
    fi
    if [ -n "$why" ]; then
      echo "== windows-x86 tests skipped: $why"
      return
    fi
  fi
  ctest --preset "$preset"
}

presets=(default asan tsan clang fuzz windows-x64 windows-x86)
if [ $# -gt 0 ]; then presets=("$@"); fi
for preset in "${presets[@]}"; do run_preset "$preset"; done
echo "== all tests passed"
