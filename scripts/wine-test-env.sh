#!/usr/bin/env bash
# The Windows build's test environment under Wine, kept in one state folder
# (the build folder's "wine"): its own prefix, an Xvfb display and one
# wineserver that stays up for the whole test run, so each test program starts
# warm (about 60 ms) instead of cold (seconds).
#
#   wine-test-env.sh start STATE        prefix (made once), Xvfb, wineserver -p,
#                                       the desktop
#   wine-test-env.sh run STATE EXE ...  run EXE under wine64 in that environment
#   wine-test-env.sh stop STATE         end the wineserver (and with it every
#                                       Wine process) and the display
#
# `run` works without `start` too (then without a display, and the wineserver
# ends a few seconds after its last program): ctest lists the test programs'
# cases that way before any test runs.
set -euo pipefail

cmd=${1:?command}
state=${2:?state folder}
shift 2
mkdir -p "$state"
state=$(cd "$state" && pwd)

find_wine_tool() {
  local name=$1
  for candidate in "$(command -v "$name" 2>/dev/null || true)" "/usr/lib/wine/$name"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then echo "$candidate"; return; fi
  done
  echo "wine-test-env: $name not found (install wine64)" >&2
  exit 1
}
wine=$(find_wine_tool wine64)
wineserver=$(find_wine_tool wineserver)

export WINEPREFIX="$state/prefix"
export WINEARCH=win64
# No Mono or Gecko installer prompts; no debug chatter in test output.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=${WINEDEBUG:--all}

make_prefix() {
  [ -f "$WINEPREFIX/.dz-ready" ] && return
  (
    flock 9
    [ -f "$WINEPREFIX/.dz-ready" ] && exit 0
    rm -rf "$WINEPREFIX"
    DISPLAY= "$wine" wineboot --init >/dev/null 2>&1
    # Windows' Korean face names map to a Hangul font the machine has
    # (fonts-nanum); Xvfb has no window manager, so Wine manages its windows.
    local reg="$state/settings.reg"
    {
      printf 'Windows Registry Editor Version 5.00\r\n\r\n'
      printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n"Decorated"="N"\r\n\r\n'
      printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\r\n'
      printf '"맑은 고딕"="NanumGothic"\r\n"Malgun Gothic"="NanumGothic"\r\n\r\n'
    } | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$reg"
    DISPLAY= "$wine" regedit /S "$(WINEDEBUG=-all "$wine" winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1
    "$wineserver" -w
    touch "$WINEPREFIX/.dz-ready"
  ) 9>"$state/prefix.lock"
}

case "$cmd" in
  start)
    make_prefix
    if [ ! -s "$state/display" ] || ! kill -0 "$(cat "$state/xvfb.pid" 2>/dev/null)" 2>/dev/null; then
      rm -f "$state/display"
      # Nothing that outlives this script may keep its output open: ctest
      # waits for a test's output to close.
      Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$state/display.fd" \
        </dev/null >"$state/xvfb.log" 2>&1 &
      echo $! >"$state/xvfb.pid"
      for _ in $(seq 100); do [ -s "$state/display.fd" ] && break; sleep 0.1; done
      [ -s "$state/display.fd" ] || { echo "Xvfb did not start" >&2; cat "$state/xvfb.log" >&2; exit 1; }
      echo ":$(tr -d '\n' <"$state/display.fd")" >"$state/display"
    fi
    "$wineserver" -p </dev/null >/dev/null 2>&1
    # Wine starts its desktop process with the first program that uses the
    # desktop, handing it that program's standard error, and ends it a second
    # after the last such program: a later test program would start it again
    # and ctest would wait for that desktop to end. A program that only waits
    # (cmd, on a pipe that never ends) keeps the desktop up from here to the
    # session's end (wineserver -k), and wineboot starts it with no one's output.
    rm -f "$state/desktop.hold"
    mkfifo "$state/desktop.hold"
    DISPLAY=$(cat "$state/display") "$wine" cmd <>"$state/desktop.hold" >/dev/null 2>&1 &
    # The session's own services start with the first program and stay as long
    # as the wineserver; they must not hold a test's output, so start them here.
    DISPLAY=$(cat "$state/display") "$wine" wineboot </dev/null >/dev/null 2>&1
    ;;
  run)
    make_prefix
    if [ -s "$state/display" ]; then export DISPLAY=$(cat "$state/display"); else export DISPLAY=; fi
    exec "$wine" "$@"
    ;;
  stop)
    "$wineserver" -k 2>/dev/null || true
    if [ -s "$state/xvfb.pid" ]; then kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true; fi
    rm -f "$state/display" "$state/xvfb.pid" "$state/display.fd" "$state/desktop.hold"
    ;;
  *)
    echo "usage: $0 start|run|stop STATE [EXE ARGS...]" >&2
    exit 2
    ;;
esac
