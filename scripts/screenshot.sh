#!/usr/bin/env bash
# Waits until the loading window of the program with the given process ID is on
# the screen, then writes a PNG of it.
#   scripts/screenshot.sh <program-pid> <png-path>
# Uses the display in DISPLAY and the window_shot tool of the build in
# DZ_BUILD_DIR (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

pid=${1:?program pid}
png=${2:?png path}
shot="${DZ_BUILD_DIR:-build}/tests/window/window_shot"
[ -x "$shot" ] || { echo "screenshot: $shot is not built" >&2; exit 1; }

window=
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || { echo "screenshot: the program ended before its window showed" >&2; exit 1; }
  window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: no window of process $pid" >&2; exit 1; }

# Give the first paint and a few animation frames time to land.
sleep 0.5
mkdir -p "$(dirname "$png")"
"$shot" "$window" "$png" >/dev/null
echo "screenshot of the loading window written to $png"
