#!/usr/bin/env python3
"""Start to first paint of the loading helper with no update due.

The program runs as in production (built-in host, ports 80/443) against a
local nginx in a private network namespace that publishes the program's own
version, so it checks, finds nothing newer and shows its window. The figure is
the median time from starting the process to the first painted window content
on the X server. Its goal is 1.2 x the sum of three things measured in the
same run and the same namespace:
  - a minimal Xlib + cairo program's start to first paint (startup_peer),
  - the fixed 100 ms wait of the update check,
  - the curl tool fetching the same version text over HTTPS.
Then the same start at Xft.dpi 192, where the window and all in it are twice
the size, against the figure at 96.

    startup.py --build <build-dir> [--runs N]

Prints rows "ROW|figure|goal|measured|ratio" for bench/run_all.sh (and a
readable summary). Needs root for the namespace; prints a SKIP row otherwise.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import netns_fixture  # noqa: E402

FIXED_WAIT = 0.100
GOAL_FACTOR = 1.2
SCALED_SIZE = (820, 460)


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"{name} not in {build}/CMakeCache.txt")


class Xvfb:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-noreset", "-screen", "0",
             "1280x800x24"],
            pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.name = ":" + f.readline().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def first_paint(server, display, watch, argv, size=(410, 230)):
    """Seconds from spawning argv in the namespace to its first painted window
    of `size`, as the observer on the X server sees it."""
    env = dict(os.environ, DISPLAY=display.name)
    observer = subprocess.Popen([watch, "20", str(size[0]), str(size[1])], env=env,
                                stdout=subprocess.PIPE, text=True)
    try:
        if observer.stdout.readline().strip() != "ready":
            raise RuntimeError("observer did not start")
        started = time.monotonic()
        proc = server.spawn(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        painted = None
        for line in observer.stdout:
            if line.startswith("painted "):
                painted = float(line.split()[1])
                break
        proc.kill()
        proc.wait()
        if painted is None:
            raise RuntimeError(f"{os.path.basename(argv[0])} painted no window")
        return painted - started
    finally:
        observer.kill()
        observer.wait()


def timed_run(server, argv):
    started = time.monotonic()
    r = server.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.monotonic() - started
    if r.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed ({r.returncode})")
    return took


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--runs", type=int, default=7)
    args = p.parse_args()
    build = os.path.abspath(args.build)
    figure = "start to first paint, no update due"

    if not netns_fixture.have_privileges():
        print(f"ROW|{figure}|<= {GOAL_FACTOR} x peer sum|skipped (needs root)|-")
        return 0
    host = cache_value(build, "DZ_UPDATE_HOST")
    version = cache_value(build, "DZ_PRODUCT_VERSION")
    # The build reads its updates from its own folder under /live/.
    folder = cache_value(build, "DZ_UPDATE_FOLDER")
    live = f"{folder}/" if folder else ""
    program = os.path.join(build, "DOZizizoz")
    peer = os.path.join(build, "bench", "dz_bench_startup_peer")
    watch = os.path.join(build, "bench", "dz_bench_startup_watch")
    for path in (program, peer, watch):
        if not os.access(path, os.X_OK):
            raise SystemExit(f"missing {path}: build it first")

    work = tempfile.mkdtemp(prefix="dz-bench-")
    display = Xvfb()
    try:
        installed = os.path.join(work, "DOZizizoz")
        shutil.copy2(program, installed)
        with netns_fixture.ContentServer(host) as server:
            server.publish_text(f"{live}DOZizizoz_v2.version", version)
            url = f"https://{host}/live/{live}DOZizizoz_v2.version"
            arg = "-env=TarnGameStarter,bench,nothere.exe,1"
            prog, peer_t, curl_t = [], [], []
            # One unmeasured round warms the page cache and the font cache.
            first_paint(server, display, watch, [installed, arg])
            first_paint(server, display, watch, [peer])
            for _ in range(args.runs):
                prog.append(first_paint(server, display, watch, [installed, arg]))
                peer_t.append(first_paint(server, display, watch, [peer]))
                curl_t.append(timed_run(server, ["curl", "-sS", "-o", "/dev/null", url]))
            # The same at Xft.dpi 192: the window and everything in it at twice
            # the size.
            subprocess.run(["xrdb", "-merge"], input="Xft.dpi: 192\n", text=True, check=True,
                           env=dict(os.environ, DISPLAY=display.name))
            first_paint(server, display, watch, [installed, arg], SCALED_SIZE)
            scaled = [first_paint(server, display, watch, [installed, arg], SCALED_SIZE)
                      for _ in range(args.runs)]
            if any(f" /live/{live}DOZizizoz_v2.ex_ " in line for line in server.log_lines()):
                raise RuntimeError("the program downloaded an update during the benchmark")
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)

    m_prog = statistics.median(prog)
    m_peer = statistics.median(peer_t)
    m_curl = statistics.median(curl_t)
    base = m_peer + FIXED_WAIT + m_curl
    ratio = m_prog / base
    ms = lambda s: f"{s * 1000:.1f} ms"  # noqa: E731
    print(f"ROW|minimal Xlib+cairo window, start to first paint|(peer)|{ms(m_peer)}|-")
    print(f"ROW|curl HTTPS fetch of the version text|(peer)|{ms(m_curl)}|-")
    print(f"ROW|fixed wait of the update check|(peer)|{ms(FIXED_WAIT)}|-")
    print(f"ROW|{figure}|<= {GOAL_FACTOR} x {ms(base)}|{ms(m_prog)}|"
          f"{ratio:.2f} x peer sum ({'met' if ratio <= GOAL_FACTOR else 'MISSED'})")
    m_scaled = statistics.median(scaled)
    print(f"ROW|start to first paint at Xft.dpi 192 ({SCALED_SIZE[0]} x {SCALED_SIZE[1]})|"
          f"(against 96 dpi)|{ms(m_scaled)}|{m_scaled / m_prog:.2f} x 96 dpi")
    print(f"# medians of {args.runs} runs; program {[round(t * 1000) for t in prog]} ms, "
          f"peer {[round(t * 1000) for t in peer_t]} ms, curl {[round(t * 1000) for t in curl_t]} ms, "
          f"at 192 dpi {[round(t * 1000) for t in scaled]} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
