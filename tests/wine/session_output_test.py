#!/usr/bin/env python3
"""Wine's sessions end what they start, and nothing Wine starts on a test
program's behalf keeps that program's output open.

A program's first use of the desktop starts Wine's desktop process (explorer)
if none is running, and Wine hands every process it starts the starter's
standard error. ctest waits for a test's output to close, so a desktop
process started by a test program held that test open until the desktop
ended, which it does only once no program has used it for a second. The test
environment and every WineSession therefore start the desktop themselves,
with no one's output, and keep it for their whole life.

    session_output_test.py --window-program game_client.exe --wine-state STATE \
                           --env-script wine-test-env.sh
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import wine_session  # noqa: E402
from wine_session import wait_until  # noqa: E402


def holders(pipe_file):
    """The processes other than this one that hold the pipe of `pipe_file`."""
    target = f"pipe:[{os.fstat(pipe_file.fileno()).st_ino}]"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            fds = os.listdir(f"/proc/{entry}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{entry}/fd/{fd}") == target:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        program = f.read().split(b"\0")[0].decode(errors="replace")
                    found.append(f"{entry} {program}")
                    break
            except OSError:
                continue
    return found


def desktops_of(prefix):
    return [pid for pid in processes_of(prefix) if b"explorer.exe" in cmdline(pid)]


def check_output_closed(what, prefix, command, env=None):
    """Runs `command` (a program that shows a window, which starts the
    desktop where there is none), ends it once its window is up, and checks
    that no process holds its standard output or error any more. First it
    gives the desktop the time to end that it takes when no program holds it."""
    wait_until(lambda: not desktops_of(prefix), 5, step=0.1)
    p = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env)
    try:
        ready = False
        for line in p.stdout:
            if line.strip() == b"ready":
                ready = True
                break
    finally:
        p.kill()
        p.wait(timeout=60)
    held = holders(p.stdout) + holders(p.stderr)
    p.stdout.close()
    p.stderr.close()
    if not ready:
        return f"{what}: the window program did not start"
    if held:
        return f"{what}: the program's output is still held by {held}"
    return None


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def processes_of(prefix):
    found = []
    marker = f"WINEPREFIX={prefix}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def main():
    p = argparse.ArgumentParser()
    for name in ("window-program", "wine-state", "env-script"):
        p.add_argument(f"--{name}", required=True)
    args = p.parse_args()
    failures = []

    # The build's shared environment, as ctest runs every test program.
    failures.append(check_output_closed(
        "the test environment", os.path.join(os.path.abspath(args.wine_state), "prefix"),
        ["bash", args.env_script, "run", args.wine_state, args.window_program, "--window",
         "output test"]))

    # A session of a test's own; once closed, none of its processes is left.
    s = wine_session.WineSession(args.wine_state)
    try:
        failures.append(check_output_closed(
            "a session", s.prefix, s.command([args.window_program, "--window", "output test"]),
            env=s.env))
    finally:
        s.close()
    left = processes_of(s.prefix)
    if left:
        failures.append(f"a closed session left processes {left}")

    failures = [f for f in failures if f]
    for f in failures:
        print(f"FAILED: {f}")
    if not failures:
        print("nothing held the programs' output; the closed session left nothing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
