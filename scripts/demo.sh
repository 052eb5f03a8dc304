#!/usr/bin/env bash
# Sets up this machine, builds the program and runs its main job once, as the
# portal's starter would: with a launch argument naming a game, its process
# and a time-out. Without a display it runs under its own Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

launch='-env=TarnGameStarter,demo,demo-game.exe,5'
screenshot=${DZ_SCREENSHOT:-build/demo-screenshot.png}

xvfb_pid=
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  echo "started Xvfb on $DISPLAY"
fi

echo "running: build/DOZizizoz '$launch'"
start=$SECONDS
build/DOZizizoz "$launch" &
program=$!
if [ -x scripts/screenshot.sh ]; then scripts/screenshot.sh "$program" "$screenshot" || true; fi
wait "$program" || true
echo "the program ended after $((SECONDS - start)) s"
