#!/usr/bin/env python3
"""The Windows build under Wine: start to first paint (against the Linux build
on the same machine, for information), the throttle's accuracy at 1 and
4 MiB/s through WinHTTP and the Windows clock, and what one loading session
holds over ten minutes of animation: GDI and USER objects, handles and
private bytes, sampled every few seconds from outside, each of which must stay
flat.

    wine_bench.py --windows-build build-windows-x64 [--linux-build build]
                  [--resource-minutes 10] [--x86-build build-windows-x86]

With --x86-build, the rows are the 32-bit program's instead: its start to
first paint and its resources beside the x64 program's, both under the 32-bit
Wine root's Wine (bench/wine.sh --x86 puts its wrappers first on PATH).

Both programs run in one network namespace where nginx answers for the
built-in host with the version they already have (no update due), on one
Xvfb, timed the same way: from the start of the process to the loading
window being viewable. Needs root (the namespace); prints ROW lines.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import netns_fixture  # noqa: E402
import wine_session  # noqa: E402

MIB = 1024 * 1024
LAUNCH = "-env=TarnGameStarter,demo,absent.exe,300"


def row(figure, goal, measured, ratio):
    print(f"ROW|{figure}|{goal}|{measured}|{ratio}", flush=True)


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return None


def first_paint(session, spawn, runs):
    """Median seconds from starting a copy to its window being viewable."""
    times = []
    for _ in range(runs):
        started = time.monotonic()
        proc = spawn()
        shown = wine_session.wait_until(lambda: session.shown_windows("410x230"), 30, step=0.005)
        took = time.monotonic() - started
        proc.kill()
        proc.wait()
        wine_session.wait_until(lambda: not session.shown_windows("410x230"), 10)
        time.sleep(0.3)  # the guard goes with the process
        if shown:
            times.append(took)
    return statistics.median(times) if times else None


def resource_rows(runs, minutes, step):
    """Starts one loading session of each program in `runs` ((label, session,
    program, probe); each in a Wine session of its own, as the guard allows
    one copy a session) that lasts longer than the run, samples what each
    holds every `step` seconds for `minutes`, and prints a row per figure and
    program. After a minute of warming up, a figure is flat when its floor in
    the second half of the run is no higher than in the first half (private
    bytes: within 1 %, for the allocator's page-sized steps): what a leak
    keeps raises the floor, while a handle the tick holds for a moment (its
    process snapshot) only shows in a sample now and then."""
    timeout = int(minutes * 60 + 120)
    procs = []
    try:
        watched = []
        for label, session, program, probe in runs:
            what = f"resources over a loading session under Wine{label}"
            proc = session.spawn([program, f"-env=TarnGameStarter,demo,absent.exe,{timeout}"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.append(proc)
            if not wine_session.wait_until(lambda: session.shown_windows("410x230"), 60):
                row(what, "flat", "no window", "-")
                continue
            ids = session.run([probe, "pids", "DOZizizoz.exe"]).stdout.split()
            if len(ids) != 1:
                row(what, "flat", f"copies {ids}", "-")
                continue
            watched.append((label, session, probe, ids[0].decode(), proc, []))
        warm_until = time.monotonic() + 60
        end = time.monotonic() + minutes * 60
        while watched and time.monotonic() < end:
            for _label, session, probe, pid, _proc, samples in watched:
                out = session.run([probe, "resources", pid]).stdout.split()
                if len(out) == 5 and time.monotonic() >= warm_until:
                    samples.append([int(v) for v in out])
            time.sleep(step)
        for label, _session, _probe, _pid, proc, samples in watched:
            if proc.poll() is not None or len(samples) < 4:
                row(f"resources over a loading session under Wine{label}", "flat",
                    f"the session ended early ({len(samples)} samples)", "-")
                continue
            sample_rows(label, samples, minutes)
    finally:
        for proc in procs:
            proc.kill()
            proc.wait()


def sample_rows(label, samples, minutes):
    half = len(samples) // 2
    # Wine 8's GetGuiResources answers 0: its rows say so, and the
    # windows the process owns stand beside them.
    names = ("GDI objects (GetGuiResources)", "USER objects (GetGuiResources)", "handles",
             "private bytes (KB)", "windows with their children")
    for i, name in enumerate(names):
        values = [sample[i] for sample in samples]
        if i < 2 and max(values) == 0:
            row(f"{name} over {minutes} min of animation under Wine{label}", "flat",
                "not counted: Wine 8's GetGuiResources is a stub that answers 0", "-")
            continue
        scale = 1024 if i == 3 else 1
        first, second = min(values[:half]), min(values[half:])
        allowed = first * 1.01 if i == 3 else first
        verdict = "flat" if second <= allowed else "GROWS"
        row(f"{name} over {minutes} min of animation under Wine{label}, {len(samples)} samples",
            "flat: 2nd half floor <= 1st half floor",
            f"{verdict}: first {values[0] // scale}, last {values[-1] // scale}, "
            f"floors {first // scale} then {second // scale}, peak {max(values) // scale}",
            f"{second / first:.3f}" if first else "-")


def side_by_side(args, x64_build, x86_build):
    """The 32-bit program beside the x64 one, both under the 32-bit Wine root's
    Wine (scripts/wine32 first on PATH; its wine64 runs the x64 program in the
    same kind of prefix): start to first paint, and what each holds over the
    same minutes, each copy in a session of its own on one content server."""
    x86_program = os.path.join(x86_build, "DOZizizoz.exe")
    x64_program = os.path.join(x64_build, "DOZizizoz.exe")
    for program in (x86_program, x64_program):
        if not os.path.exists(program):
            row("x86 program beside the x64 one under Wine", "-", f"not built ({program})", "-")
            return 0
    host = cache_value(x86_build, "DZ_UPDATE_HOST")
    template = os.path.join(x86_build, "wine")
    with netns_fixture.ContentServer(host) as server, \
            wine_session.WineSession(template, server) as s86, \
            wine_session.WineSession(template, server) as s64:
        for build in (x86_build, x64_build):
            folder = cache_value(build, "DZ_UPDATE_FOLDER")
            name = f"{folder}/DOZizizoz_v2.version" if folder else "DOZizizoz_v2.version"
            server.publish_text(name, cache_value(build, "DZ_PRODUCT_VERSION"))
        paint = {}
        for label, s, program in (("x86", s86, x86_program), ("x64", s64, x64_program)):
            paint[label] = first_paint(s, lambda: s.spawn([program, LAUNCH],
                                                          stdout=subprocess.DEVNULL,
                                                          stderr=subprocess.DEVNULL), args.runs)
        if paint["x86"] is None or paint["x64"] is None:
            row("start to first paint, x86 program under the 32-bit Wine (ms)", "-",
                f"no window ({paint})", "-")
        else:
            row("start to first paint, x86 program under the 32-bit Wine (ms)",
                "for information, x the x64 program",
                f"{paint['x86'] * 1000:.0f} vs x64 {paint['x64'] * 1000:.0f}",
                f"{paint['x86'] / paint['x64']:.2f}")
        if args.resource_minutes > 0:
            probe = os.path.join(x86_build, "tests", "wine", "wine_probe.exe")
            resource_rows([(", x86 program", s86, x86_program, probe),
                           (", x64 program beside it", s64, x64_program, probe)],
                          args.resource_minutes, args.resource_step)
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--windows-build", required=True)
    p.add_argument("--linux-build")
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--throttle-seconds", type=int, default=8)
    p.add_argument("--resource-minutes", type=float, default=10,
                   help="length of the resource run (0: none)")
    p.add_argument("--resource-step", type=float, default=5)
    p.add_argument("--x86-build",
                   help="only the x86 program's rows, beside the x64 program of --windows-build, "
                        "under the 32-bit Wine root (scripts/wine32 first on PATH)")
    args = p.parse_args()
    win = os.path.abspath(args.windows_build)
    if args.x86_build:
        if not netns_fixture.have_privileges():
            row("x86 program under Wine", "-", "skipped: needs root for its network namespace",
                "-")
            return 0
        return side_by_side(args, win, os.path.abspath(args.x86_build))
    program = os.path.join(win, "DOZizizoz.exe")
    throttle = os.path.join(win, "bench-programs", "wine_throttle.exe")
    probe = os.path.join(win, "tests", "wine", "wine_probe.exe")
    if not os.path.exists(program):
        row("Windows build under Wine", "-", f"not built ({program})", "-")
        return 0
    if not netns_fixture.have_privileges():
        row("Windows build under Wine", "-", "skipped: needs root for its network namespace", "-")
        return 0
    host = cache_value(win, "DZ_UPDATE_HOST")
    version = cache_value(win, "DZ_PRODUCT_VERSION")

    with netns_fixture.ContentServer(host) as server, \
            wine_session.WineSession(os.path.join(win, "wine"), server) as s:
        server.publish_text("DOZizizoz_v2.version", version)
        # The Windows build reads its updates from its own folder, if it has one.
        folder = cache_value(win, "DZ_UPDATE_FOLDER")
        if folder:
            server.publish_text(f"{folder}/DOZizizoz_v2.version", version)
        ours = first_paint(s, lambda: s.spawn([program, LAUNCH], stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL), args.runs)
        peer = None
        linux = os.path.join(os.path.abspath(args.linux_build), "DOZizizoz") \
            if args.linux_build else None
        if linux and os.path.exists(linux):
            # So does the Linux build (linux/ by default): its own version there.
            linux_build = os.path.abspath(args.linux_build)
            linux_folder = cache_value(linux_build, "DZ_UPDATE_FOLDER")
            if linux_folder:
                server.publish_text(f"{linux_folder}/DOZizizoz_v2.version",
                                    cache_value(linux_build, "DZ_PRODUCT_VERSION") or version)
            env = dict(os.environ, DISPLAY=s.display)
            peer = first_paint(s, lambda: server.spawn([linux, LAUNCH], env=env,
                                                      stdout=subprocess.DEVNULL,
                                                      stderr=subprocess.DEVNULL), args.runs)
        if ours is None:
            row("start to first paint, Windows build under Wine (ms)", "-", "no window", "-")
        else:
            row("start to first paint, Windows build under Wine (ms)",
                "for information, x Linux build",
                f"{ours * 1000:.0f}" + (f" vs Linux {peer * 1000:.0f}" if peer else ""),
                f"{ours / peer:.2f}" if peer else "-")

        if args.resource_minutes > 0:
            resource_rows([("", s, program, probe)], args.resource_minutes, args.resource_step)

        if not os.path.exists(throttle):
            row("throttle under Wine", "within 3 % of the limit", "not built", "-")
            return 0
        for limit in (1, 4):
            name = f"t{limit}.ex_"
            size = limit * MIB * args.throttle_seconds
            with open(os.path.join(server.live, name), "wb") as f:
                f.write(os.urandom(size))
            out = os.path.join(s.dir, name)
            r = s.run([throttle, host, name, str(limit), str(size),
                       "Z:" + out.replace("/", "\\")], timeout=args.throttle_seconds * 4 + 60)
            fields = r.stdout.decode(errors="replace").split()
            if r.returncode != 0 or len(fields) != 2 or os.path.getsize(out) != size:
                row(f"throttle at {limit} MiB/s under Wine", "within 3 % of the limit",
                    f"failed: {r.stdout!r} {r.stderr[-300:]!r}", "-")
                continue
            seconds = float(fields[0])
            rate = size / MIB / seconds
            row(f"throttle at {limit} MiB/s under Wine over {seconds:.1f} s (MiB/s)",
                "within 3 % of the limit", f"{rate:.3f}", f"{rate / limit:.3f}")
            os.remove(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
