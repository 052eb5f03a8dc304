#!/usr/bin/env python3
"""What the loading helper costs while it shows its window, against minimal
peers measured in the same run:

  - peak resident memory while showing (40 s, the resource GIF animating),
    against a bare Xlib + cairo + fontconfig splash with the same Korean text
    and GIF (dz_bench_cost_splash); goal <= 14 MB;
  - CPU while animating, detection included, against `gifview -a` playing the
    same GIF; goal <= gifview's figure;
  - 50 copies started at once: the time until the 49 that find the guard
    taken have ended, against the same guard check linked statically
    (dz_bench_cost_guard); goal <= 1 s.

The program runs as in production: with root, in a private network whose
content-delivery server publishes the program's own version (a real HTTPS
check, no update due); without root, with no server (the check fails at once,
which the row says).

The program and its two peers show at the same time, each on an Xvfb of its
own (no window covers another), so every
figure of a row comes from the same moments. By default a parallel build of
this project (-j<cores>, ccache off, restarted until the measuring ends) runs
beside them as the load of a busy machine; --no-load measures an idle one.

    cost.py --build <build-dir> [--seconds 20] [--rounds 5] [--no-load]

Prints rows "ROW|figure|goal|measured|ratio" for bench/run_all.sh.
"""

import argparse
import contextlib
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, HERE)
import netns_fixture  # noqa: E402
from startup import Xvfb, cache_value  # noqa: E402

MEMORY_GOAL_MB = 14.0
COPIES_GOAL_S = 1.0
COPIES = 50


def cpu_seconds(pid):
    """CPU time of every live thread of `pid` (nanosecond counters)."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path, encoding="ascii") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def status_kb(pid, key):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def watch(procs, seconds, settle=2.0):
    """[(CPU share of one core over the same `seconds` after `settle`, peak
    RSS in MB)] of processes that run side by side."""
    time.sleep(settle)
    for proc in procs:
        if proc.poll() is not None:
            raise RuntimeError(f"{proc.args} ended early ({proc.returncode})")
    before = [cpu_seconds(proc.pid) for proc in procs]
    started = time.monotonic()
    time.sleep(seconds)
    after = [cpu_seconds(proc.pid) for proc in procs]
    took = time.monotonic() - started
    return [((a - b) / took * 100.0, status_kb(proc.pid, "VmHWM") / 1024.0)
            for proc, b, a in zip(procs, before, after)]


class BuildLoad:
    """A parallel build of this project in a folder of its own, started again
    each time it ends, until close()."""

    def __init__(self, jobs):
        self.dir = tempfile.mkdtemp(prefix="dz-bench-load-")
        self.jobs = jobs
        self.env = dict(os.environ, CCACHE_DISABLE="1")
        self.builds = 0
        subprocess.run(["cmake", "-S", os.path.join(HERE, ".."), "-B", self.dir,
                        "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                        "-DCMAKE_CXX_COMPILER_LAUNCHER=",
                        "-DCMAKE_C_COMPILER_LAUNCHER="],
                       env=self.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.proc = None
        self.restart()

    def restart(self):
        self.builds += 1
        self.proc = subprocess.Popen(
            ["cmake", "--build", self.dir, "--clean-first", "-j", str(self.jobs), "--", "-k", "0"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)

    def keep_going(self):
        if self.proc.poll() is not None:
            self.restart()

    def close(self):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.proc.pid, 9)
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def stop(proc):
    proc.kill()
    proc.wait()


def copies_until_others_end(argv, env):
    """Seconds from starting COPIES copies at once until all but one have
    ended; the one left (the guard's holder) is then killed."""
    started = time.monotonic()
    pids = {os.posix_spawn(argv[0], argv, env) for _ in range(COPIES)}
    ended = 0
    took = None
    while pids:
        if ended == COPIES - 1 and took is None:
            took = time.monotonic() - started
            for pid in pids:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, 9)
        pid, _ = os.wait()
        if pid in pids:
            pids.discard(pid)
            ended += 1
    return took if took is not None else time.monotonic() - started


def row(figure, goal, measured, ratio="-"):
    print(f"ROW|{figure}|{goal}|{measured}|{ratio}", flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--seconds", type=float, default=40.0)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--no-load", action="store_true", help="measure an idle machine")
    p.add_argument("--load-jobs", type=int, default=2, help="jobs of the build load")
    args = p.parse_args()
    build = os.path.abspath(args.build)
    program = os.path.join(build, "DOZizizoz")
    splash = os.path.join(build, "bench", "dz_bench_cost_splash")
    guard = os.path.join(build, "bench", "dz_bench_cost_guard")
    gif = os.path.join(HERE, "..", "resources", "loading.gif")
    for path in (program, splash, guard):
        if not os.access(path, os.X_OK):
            raise SystemExit(f"missing {path}: build it first")
    if shutil.which("gifview") is None:
        raise SystemExit("gifview (package gifsicle) is not installed")

    work = tempfile.mkdtemp(prefix="dz-bench-cost-")
    load = None if args.no_load else BuildLoad(args.load_jobs)
    loadavg = []
    display = Xvfb()
    env = dict(os.environ, DISPLAY=display.name)
    peer_displays = [Xvfb(), Xvfb()]
    splash_env = dict(os.environ, DISPLAY=peer_displays[0].name)
    gifview_env = dict(os.environ, DISPLAY=peer_displays[1].name)
    arg = "-env=TarnGameStarter,bench,nothere.exe,300"
    try:
        installed = os.path.join(work, "DOZizizoz")
        shutil.copy2(program, installed)
        with contextlib.ExitStack() as stack:
            if netns_fixture.have_privileges():
                server = stack.enter_context(
                    netns_fixture.ContentServer(cache_value(build, "DZ_UPDATE_HOST")))
                # In the build's own folder under /live/.
                folder = cache_value(build, "DZ_UPDATE_FOLDER")
                server.publish_text(f"{folder}/DOZizizoz_v2.version" if folder
                                    else "DOZizizoz_v2.version",
                                    cache_value(build, "DZ_PRODUCT_VERSION"))
                spawn = server.spawn
                how = "no update due"
            else:
                spawn = subprocess.Popen
                how = "no update server (needs root)"
            if load is not None:
                time.sleep(5)  # the build is compiling by now
            procs = [spawn([installed, arg], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)]
            try:
                procs.append(subprocess.Popen([splash, gif], env=splash_env))
                procs.append(subprocess.Popen(["gifview", "-a", gif], env=gifview_env))
                loadavg.append(os.getloadavg()[0])
                ((our_cpu, our_peak), (_, splash_peak),
                 (gifview_cpu, _)) = watch(procs, args.seconds)
                loadavg.append(os.getloadavg()[0])
            finally:
                for proc in procs:
                    stop(proc)

        ours_s, peer_s = [], []
        for _ in range(args.rounds):
            if load is not None:
                load.keep_going()
            ours_s.append(copies_until_others_end([installed, arg], env))
            peer_s.append(copies_until_others_end([guard], env))
        loadavg.append(os.getloadavg()[0])
    finally:
        display.close()
        for peer_display in peer_displays:
            peer_display.close()
        if load is not None:
            load.close()
        shutil.rmtree(work, ignore_errors=True)

    verdict = lambda ok: "met" if ok else "MISSED"  # noqa: E731
    row("bare Xlib+cairo+fontconfig splash, peak resident", "(peer)", f"{splash_peak:.1f} MB")
    row(f"peak resident memory while showing ({how})", f"<= {MEMORY_GOAL_MB:.0f} MB",
        f"{our_peak:.1f} MB",
        f"{our_peak / splash_peak:.2f} x splash ({verdict(our_peak <= MEMORY_GOAL_MB)})")
    row("gifview -a, CPU of a core", "(peer)", f"{gifview_cpu:.3f} %")
    row(f"CPU while animating, detection included ({args.seconds:.0f} s)", "<= gifview",
        f"{our_cpu:.3f} %",
        (f"{our_cpu / gifview_cpu:.2f} x gifview" if gifview_cpu > 0 else "gifview used none")
        + f" ({verdict(our_cpu <= gifview_cpu)})")
    m_ours, m_peer = statistics.median(ours_s), statistics.median(peer_s)
    row(f"{COPIES} copies, guard check linked statically, until {COPIES - 1} ended", "(peer)",
        f"{m_peer:.3f} s")
    row(f"{COPIES} copies started at once, until the {COPIES - 1} others ended",
        f"<= {COPIES_GOAL_S:.0f} s", f"{m_ours:.3f} s",
        f"{m_ours / m_peer:.1f} x static ({verdict(m_ours <= COPIES_GOAL_S)})")
    if load is not None:
        print(f"# load: a -j{args.load_jobs} build of this project throughout "
              f"({load.builds} started); 1-minute load average "
              f"{', '.join(f'{a:.1f}' for a in loadavg)} (before, after showing, at the end)")
    else:
        print("# load: none (--no-load)")
    print(f"# {COPIES} copies, medians of {args.rounds}: program "
          f"{[round(t, 3) for t in ours_s]} s, static {[round(t, 3) for t in peer_s]} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
