#!/usr/bin/env bash
# The Windows backend's compilers read the code the way the Windows build will:
# every contract header in platform/ after <windows.h> (whose macros rename
# DrawText, DeleteFile, TRANSPARENT and many more), and every core source on
# its own (the core includes no operating-system header). Syntax only: nothing
# is linked. Uses mingw-w64's -posix compilers (std::thread, std::mutex).
set -euo pipefail
cd "$(dirname "$0")/.."

compilers=(x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix)
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Werror -I.)
core=(app text update transfer window controls)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The generated header the core includes, with the default values.
mkdir -p "$work/generated/app"
sed -e 's/@DZ_UPDATE_HOST@/cdn.tarngames.example/' -e 's/@DZ_UPDATE_BUDGET_SECONDS@/15/' \
  -e 's/@DZ_UPDATE_MAX_PAYLOAD_BYTES@/67108864/' app/BuildConfig.h.in >"$work/generated/app/BuildConfig.h"
flags+=(-I"$work/generated")

failed=0
for cxx in "${compilers[@]}"; do
  command -v "$cxx" >/dev/null || { echo "missing $cxx (Debian package mingw-w64)"; exit 1; }
  # Compiling is not enough: a member called DrawText compiles after
  # <windows.h> too, as DrawTextW, and then no longer links with the core. So
  # no name in a contract may be one of <windows.h>'s macros.
  printf '#include <windows.h>\n' | "$cxx" -std=c++20 -dM -E -x c++ - |
    awk '{ sub(/\(.*/, "", $2); print $2 }' | sort -u >"$work/macros"
  for header in platform/*.h; do
    clashes=$("$cxx" -std=c++20 -fpreprocessed -dD -E -P -x c++ "$header" 2>/dev/null |
      sed -E 's/"([^"\\]|\\.)*"//g' | grep -oE '\b[A-Za-z_][A-Za-z0-9_]*\b' | sort -u |
      comm -12 - "$work/macros")
    if [ -n "$clashes" ]; then
      echo "== $cxx: $header uses names that <windows.h> defines as macros:" $clashes
      failed=1
    fi
    printf '#include <windows.h>\n#include "%s"\n' "$header" >"$work/probe.cpp"
    if ! "$cxx" "${flags[@]}" "$work/probe.cpp" 2>"$work/errors"; then
      echo "== $cxx: $header after <windows.h>"
      head -n 20 "$work/errors"
      failed=1
    fi
  done
  while IFS= read -r source; do
    if ! "$cxx" "${flags[@]}" "$source" 2>"$work/errors"; then
      echo "== $cxx: $source"
      head -n 20 "$work/errors"
      failed=1
    fi
  done < <(find "${core[@]}" -name '*.cpp' | sort)
done
[ "$failed" -eq 0 ] && echo "windows headers and core: clean"
exit "$failed"
