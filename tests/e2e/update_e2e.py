#!/usr/bin/env python3
"""End-to-end self-update of the built program, for real.

The program is started as the portal's starter starts it (one launch argument,
its built-in content-delivery host, ports 80 and 443 unchanged) inside a
network namespace of the test's own, where that host name is 127.0.0.1, the
system certificate bundle is a test CA made now, and nginx serves "/live/".
The loading window is shown on an Xvfb display started here.

    update_e2e.py --scenario NAME --program build/DOZizizoz --host HOST ...

Exit status: 0 passed, 1 failed, 77 skipped (not root).
"""

import argparse
import ctypes
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import netns_fixture  # noqa: E402

VERSION_NAME = "DOZizizoz_v2.version"
PAYLOAD_NAME = "DOZizizoz_v2.ex_"
PROGRAM_NAME = "DOZizizoz"
TIMEOUT_FIELD = 2  # the window closes on the third tick
LAUNCH_ARG = f"-env=TarnGameStarter,e2e game, nothere.exe ,{TIMEOUT_FIELD}"
WINDOW_SIZE = "410x230"
LOG_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (?P<version>\S+) pid (?P<pid>\d+): "
                      r"(?P<message>.*)\n")
# Seconds that bound a wait for something that must happen, so that only a
# hang fails it: a loaded machine may take long, never this long.
HANG = 60
PUBLISH_TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                            "publish-update.sh")


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def log(message):
    print(f"[e2e {time.strftime('%H:%M:%S')}] {message}", flush=True)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


# --- processes ----------------------------------------------------------------

def become_subreaper():
    """The relaunched copy outlives the copy that started it; as a subreaper
    this test inherits it and can reap it."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


REAPED = {}  # pid -> how it ended, for the failure messages


def reap():
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return
        REAPED[pid] = (f"signal {os.WTERMSIG(status)}" if os.WIFSIGNALED(status)
                       else f"exit {os.WEXITSTATUS(status)}")


def alive(pid):
    reap()
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state not in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def processes_in(folder):
    """PIDs of live processes whose executable lies in `folder` (by the path
    the kernel reports, which follows renames), with that path."""
    found = {}
    reap()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if exe.startswith(folder + "/") and alive(int(entry)):
            found[int(entry)] = exe
    return found


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def image_of(path):
    """What identifies an executable file, whatever it is renamed to."""
    try:
        info = os.stat(path)
        return (info.st_dev, info.st_ino)
    except OSError:
        return None


def started_by(first, first_image, folder):
    """The copies that the copy `first` (running the file `first_image`)
    started from `folder`, once each has executed its program: a child of the
    first copy runs the first copy's image until its exec (an HTTP worker
    for its whole life, a new copy until it runs the new program),
    so a process of the folder counts only when its image is another file.
    Its parent is the first copy or, once that has ended, this test (the
    subreaper that inherits it). Its exec has switched its image before it
    has set up its arguments: a copy counts once its arguments are there."""
    return [pid for pid in processes_in(folder)
            if pid != first and parent_of(pid) in (first, os.getpid()) and
            image_of(f"/proc/{pid}/exe") not in (None, first_image) and
            cmdline(pid)]  # empty while its exec is still setting up the new image


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode("utf-8", "replace") for a in f.read().split(b"\0")[:-1]]
    except OSError:
        return None


def wait_until(condition, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(step)


def kill_all_in(folder):
    for pid in processes_in(folder):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    wait_until(lambda: not processes_in(folder), HANG)


# --- display ------------------------------------------------------------------

class Display:
    """An Xvfb of its own, started inside the namespace so that a run killed
    outright leaves nothing behind that the next run's sweep does not end."""

    def __init__(self, server):
        # Every X client of this display runs in the namespace too: the server
        # listens only on an abstract socket, which belongs to the namespace.
        # The socket file in /tmp/.X11-unix is shared by all namespaces, and
        # a display of the same number elsewhere owns it: creating it here
        # would take it over, and removing it at exit would take it away.
        # Without -noreset the server resets whenever its last client leaves
        # (each xwininfo poll), and a copy of the program that connects just
        # then loses its connection or never gets one.
        self._command = server.command
        # The display number is chosen by lock files in /tmp, which servers
        # of all namespaces share; a server that ends before it names its
        # display (seen once on a loaded machine, with other tests' servers
        # starting) is started again, and what the last one said goes into
        # the failure.
        for _ in range(5):
            number, said = self._start(server)
            if number:
                break
        else:
            raise RuntimeError(f"Xvfb did not start: {said}")
        self.name = ":" + number
        self.errors = []  # what xwininfo said when it failed, for diagnostics

    def _start(self, server):
        r, w = os.pipe()
        with tempfile.TemporaryFile() as said:
            self.proc = server.spawn(
                ["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-nolisten", "unix",
                 "-noreset", "-screen", "0", "1280x800x24"],
                pass_fds=[w], stdout=subprocess.DEVNULL, stderr=said)
            os.close(w)
            number = b""
            while not number.endswith(b"\n"):
                chunk = os.read(r, 16)
                if not chunk:
                    break
                number += chunk
            os.close(r)
            if number.strip():
                return number.decode().strip(), ""
            self.proc.wait()
            said.seek(0)
            return "", said.read().decode("utf-8", "replace").strip()[-500:]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def loading_windows(self):
        """Ids of viewable top-level windows of the loading window's size."""
        r = subprocess.run(
            self._command(["xwininfo", "-display", self.name, "-root", "-children"]),
            capture_output=True, text=True, check=False)
        tree = r.stdout
        if r.returncode != 0 or r.stderr:
            self.errors.append(f"{time.strftime('%H:%M:%S')} rc={r.returncode} {r.stderr[-300:]}")
        ids = []
        for line in tree.splitlines():
            line = line.strip()
            if not line.startswith("0x") or f" {WINDOW_SIZE}+" not in line:
                continue
            wid = line.split()[0]
            info = subprocess.run(self._command(["xwininfo", "-display", self.name, "-id", wid]),
                                  capture_output=True, text=True, check=False).stdout
            if "IsViewable" in info:
                ids.append(wid)
        return ids


# --- the programs under test --------------------------------------------------

class Tools:
    """Publisher tools and the version re-stamper, as CMake hands them in."""

    def __init__(self, args):
        self.sign_tool = args.sign_tool
        self.stamp_tool = args.stamp_tool
        self.key = args.key
        self.version = args.version

    def stamp(self, source, target, version, key=None, chain=None):
        """A copy of `source` whose version record says `version`, signed with
        `key` (the build's own key when None), carrying `chain` when given."""
        subprocess.run([self.stamp_tool, source, target, version], check=True)
        self.sign(target, key or self.key, chain)

    def keygen(self, folder, name="other"):
        secret = os.path.join(folder, f"{name}.key")
        public = os.path.join(folder, f"{name}.pub")
        subprocess.run([self.sign_tool, "keygen", secret, public], check=True,
                       capture_output=True)
        return secret

    def endorse(self, old_secret, new_secret, chain):
        """Appends "the key of `new_secret` succeeds the key of `old_secret`"."""
        new_public = new_secret[:-len(".key")] + ".pub"
        subprocess.run([self.sign_tool, "endorse", old_secret, new_public, chain], check=True,
                       capture_output=True)

    def sign(self, path, key, chain=None):
        subprocess.run([self.sign_tool, "sign", key, path] + ([chain] if chain else []),
                       check=True, capture_output=True)
        os.chmod(path, 0o755)

    def verify(self, path):
        r = subprocess.run([self.sign_tool, "verify", path], capture_output=True, check=False)
        return r.returncode == 0


class Run:
    """One start of the installed program inside the namespace."""

    def __init__(self, server, display, path, arg=LAUNCH_ARG, out=None, state=None,
                 extra_env=None, prefix=()):
        self.path = path
        self.folder = os.path.dirname(path)
        self.out_path = out or os.path.join(self.folder, "..", f"out-{time.monotonic_ns()}.txt")
        self.out = open(self.out_path, "wb")
        env = dict(os.environ, DISPLAY=display.name, **(extra_env or {}))
        if state is not None:
            env["XDG_STATE_HOME"] = state
        # The guard's lock file is seen from every network namespace: each
        # scenario's copies have a runtime folder of their own, so scenarios
        # run at once never meet.
        runtime = os.path.join(self.folder, "..", "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = os.path.realpath(runtime)
        self.started = time.monotonic()
        self.image = image_of(path)  # the file this copy runs, moved or not
        # `prefix`: programs that exec the program in the end (same pid).
        self.proc = server.spawn([*prefix, path, arg], env=env, stdout=self.out,
                                 stderr=subprocess.STDOUT)
        self.pid = self.proc.pid

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def output(self):
        self.out.flush()
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()


class Scenario:
    def __init__(self, args):
        self.args = args
        self.tools = Tools(args)
        self.work = tempfile.mkdtemp(prefix="dz-e2e-")
        self.inst = os.path.join(self.work, "inst")
        os.makedirs(self.inst)
        self.path = os.path.join(self.inst, PROGRAM_NAME)
        # The user's folder for program state, where the diagnostic log goes.
        self.state = os.path.join(self.work, "state")
        self.display = None
        self.mounts = []
        self.keys = []  # the publisher's keys, once made

    def close(self):
        kill_all_in(self.inst)
        for mount in self.mounts:
            subprocess.run(["umount", "-l", mount], check=False)
        if self.display:
            self.display.close()
        if os.environ.get("DZ_E2E_KEEP"):
            log(f"kept {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    # Builds made from the program under test.
    def build(self, name, version, key=None, chain=None):
        target = os.path.join(self.work, name)
        self.tools.stamp(self.args.program, target, version, key, chain)
        return target

    def rotation(self, count):
        """The publisher's keys in the order it used them: the build's own key
        (A), then `count` keys made now (B, C, ...), each endorsed by the one
        before. Each entry is (secret key file, chain file from A to it). Made
        once: a later call with the same count gives the same keys."""
        if len(self.keys) == count + 1:
            return self.keys
        chain = os.path.join(self.work, "publisher.chain")
        keys = [(self.tools.key, None)]
        for i in range(count):
            secret = self.tools.keygen(self.work, f"key{i + 1}")
            self.tools.endorse(keys[-1][0], secret, chain)
            snapshot = f"{chain}.{i + 1}"
            shutil.copyfile(chain, snapshot)
            keys.append((secret, snapshot))
        self.keys = keys
        return keys

    def install(self, source):
        shutil.copyfile(source, self.path)
        os.chmod(self.path, 0o755)

    def folder(self):
        return sorted(os.listdir(self.inst))

    def start(self, server, arg=LAUNCH_ARG, extra_env=None, prefix=()):
        if self.display is None:
            self.display = Display(server)
        return Run(server, self.display, self.path, arg, state=self.state, extra_env=extra_env,
                   prefix=prefix)

    def log_path(self):
        return os.path.join(self.state, "TarnGames", PROGRAM_NAME, PROGRAM_NAME + ".log")

    def log_lines(self):
        """The diagnostic log as (version, pid, message), oldest first."""
        if not os.path.exists(self.log_path()):
            return []
        lines = []
        with open(self.log_path(), encoding="utf-8") as f:
            for line in f:
                m = LOG_LINE.match(line)
                check(m, f"a log line not in its form: {line!r}")
                lines.append((m["version"], int(m["pid"]), m["message"]))
        return lines

    def expect_log(self, expected, what, since=0):
        """`expected` is a list of (pid, message pattern): each must match a
        line of that process, in this order, from line `since` on (other lines
        may come between them)."""
        lines = self.log_lines()[since:]
        at = 0
        for pid, pattern in expected:
            while at < len(lines) and not (lines[at][1] == pid and
                                           re.fullmatch(pattern, lines[at][2])):
                at += 1
            check(at < len(lines), f"{what}: no log line of pid {pid} matching {pattern!r} "
                                   f"in its place; the log:\n" +
                                   "\n".join(f"{v} {p}: {m}" for v, p, m in lines))
            at += 1

    def expect_window_session(self, server, run, what, only_first=False, within=HANG):
        """`run` (or the copy it started) shows the loading window, which then
        closes by its time-out rule, and every copy ends. When no window shows,
        the failure says which copies ran, for how long and how they ended.
        With `only_first`, the window must be the first copy's: it is the only
        copy running while the window shows."""
        seen = {}  # pid -> [first, last] time it was seen running from the folder

        def shown_or_ended():
            now = time.monotonic() - run.started
            for pid, exe in processes_in(self.inst).items():
                seen.setdefault((pid, exe), [now, now])[1] = now
            if self.display.loading_windows():
                self.shown_after = now
                return "shown"
            # Until `ip netns exec` has exec'd the program, its process does
            # not run from the folder yet: look at the process itself first.
            return "ended" if run.proc.poll() is not None and not processes_in(self.inst) \
                else None

        def copies():
            return (f"copies seen (pid, exe: from, to s): "
                    f"{ {k: [round(t, 2) for t in v] for k, v in seen.items()} }; "
                    f"how they ended: { {p: REAPED.get(p, '?') for p, _ in seen} }")

        self.shown_after = None
        state = wait_until(shown_or_ended, within)
        if state == "ended":  # the last copy may have mapped its window meanwhile
            state = "shown" if self.display.loading_windows() else state
        if state != "shown":
            tree = server.run(["xwininfo", "-display", self.display.name, "-root", "-tree"],
                              capture_output=True, text=True)
            raise Failure(f"{what}: no loading window appeared "
                          f"({'the program ended' if state else 'time-out'} after "
                          f"{time.monotonic() - run.started:.2f} s, first copy's "
                          f"status {run.proc.poll()}; {copies()})"
                          f"\n--- windows:\n{tree.stdout}{tree.stderr}"
                          f"--- xwininfo failures: {self.display.errors[-5:]}\n"
                          f"--- output:\n{run.output()}")
        if only_first:
            # The first copy may have ended by its time-out rule already when a
            # loaded machine comes to look: it is known by its log line.
            running = sorted(processes_in(self.inst))
            check(set(running) <= {run.pid},
                  f"{what}: copies other than the first run with the window (copies running: "
                  f"{running}, first copy {run.pid}; {copies()})")

            def shown_by():
                return {q for _, q, m in self.log_lines()
                        if re.fullmatch(r"window: shown, \d+ ms after the start", m)
                        and (q == run.pid or q in {pid for pid, _ in seen})}

            check(wait_until(lambda: run.pid in shown_by(), HANG),
                  f"{what}: the first copy logged no window ({copies()})")
            check(shown_by() == {run.pid},
                  f"{what}: the window is not the first copy's (copies that showed one: "
                  f"{sorted(shown_by())}, first copy {run.pid}; {copies()})")
        gone = wait_until(lambda: not self.display.loading_windows(), HANG)
        check(gone, f"{what}: the loading window did not close by its time-out rule")
        ended = wait_until(lambda: not processes_in(self.inst), HANG)
        check(ended, f"{what}: the program did not end after its window closed")


# --- scenarios ----------------------------------------------------------------

def update_case(installed_key=0, published_key=0, rotations=0, log_place=True):
    """An older signed build updates itself to the published build, starts the
    new copy with the same argument, and the new copy shows the window. The
    builds are signed by the publisher's keys numbered `installed_key` and
    `published_key` after `rotations` changes of key (0: the build's own key),
    each carrying its chain from the first key."""

    def scenario(s, args):
        keys = s.rotation(rotations)
        old = s.build("old", "1.0.0.0", *keys[installed_key])
        new = s.build("new", "1.0.3.0", *keys[published_key])
        if not log_place:
            # A file where the state folder's parent should be: no log can be
            # made there, by root either.
            with open(os.path.join(s.work, "not-a-folder"), "w") as f:
                f.write("kept")
            s.state = os.path.join(s.work, "not-a-folder", "state")
        updated(s, args, old, new, keys[installed_key][0][:-len(".key")] + ".pub")
        if not log_place:
            check(read_bytes(os.path.join(s.work, "not-a-folder")) == b"kept",
                  "the file in the log's way changed")

    return scenario


def updated(s, args, old, new, installed_public_key):
    s.install(old)
    with netns_fixture.ContentServer(args.host) as server:
        # The two files as the publisher tool makes them for upload, checked
        # against the key of the installed copies; the out-dir is "/live/" and
        # the tool puts them in the program's own folder under it.
        subprocess.run(["bash", PUBLISH_TOOL, "--sign-tool", s.tools.sign_tool, "--public-key",
                        installed_public_key, new, server.live], check=True, capture_output=True)
        check(read_bytes(os.path.join(server.live, VERSION_NAME)) == b"1.0.3.0",
              "the publisher tool wrote another version text")

        run = s.start(server)
        first = run.pid
        relaunched = wait_until(lambda: started_by(first, run.image, s.inst), HANG)
        check(len(relaunched) == 1,
              f"not one new copy was started: {relaunched}\n--- output:\n{run.output()}")
        new_pid = relaunched[0]
        argv = cmdline(new_pid)
        check(argv is not None and argv[1:] == [LAUNCH_ARG],
              f"the new copy got {argv!r}, not exactly the launch argument")
        # It runs on trial from its download until its word; then the swap
        # gives it the program's path.

        def runs_from_the_path():
            try:
                return os.readlink(f"/proc/{new_pid}/exe") == s.path
            except OSError:
                return False

        check(wait_until(runs_from_the_path, HANG),
              "the new copy does not run from the program's path")
        check(run.wait(HANG) is not None, "the updating copy did not end after the relaunch")
        s.expect_window_session(server, run, "the updated copy")
        if os.path.isdir(os.path.dirname(s.state)):
            expect_update_log(s, first, new_pid)

        # The old copy stays until a start deletes it. The new copy's own start
        # may already have done so: unlike Windows, Linux lets a file still
        # running in the old process be deleted.
        check(s.folder() in ([PROGRAM_NAME, PROGRAM_NAME + ".e__"], [PROGRAM_NAME]),
              f"folder after the update: {s.folder()}")
        check(read_bytes(s.path) == read_bytes(new), "the program's path does not hold the new copy")
        if PROGRAM_NAME + ".e__" in s.folder():
            check(read_bytes(s.path + ".e__") == read_bytes(old), "the old copy is not the old build")
        check(os.access(s.path, os.X_OK), "the new copy is not executable")
        fetched = server.requests_for(VERSION_NAME)
        # The new copy on trial makes no check of its own.
        check(len(fetched) == 1 and all("port=443" in r and " 200 " in r for r in fetched),
              f"version text not fetched over HTTPS once: {fetched}")
        downloads = server.requests_for(PAYLOAD_NAME)
        check(downloads and all("port=80" in r for r in downloads),
              f"the payload was not downloaded over HTTP: {downloads}")

        # The next start removes the old copy and finds nothing newer.
        server.clear_log()
        run = s.start(server)
        s.expect_window_session(server, run, "the start after the update")
        check(s.folder() == [PROGRAM_NAME], f"old copy not removed by the next start: {s.folder()}")
        check(not server.requests_for(PAYLOAD_NAME), "a download was made with nothing newer")


# --- a slow link: the update's time budget -----------------------------------------

STARTUP_SLACK = 12  # the window's own start-up beside the budget, on a loaded machine


def slow_start(s, server, args, what):
    """One start on a slow link: the window shows within the budget plus its
    start-up time, and the session ends as usual."""
    run = s.start(server)
    s.expect_window_session(server, run, what, within=args.budget + 2 * STARTUP_SLACK)
    check(s.shown_after is not None and s.shown_after <= args.budget + STARTUP_SLACK,
          f"{what}: the window showed {s.shown_after} s after the start "
          f"(budget {args.budget} s)")
    return run


def payload_requests(server):
    return [r for r in server.requests_for(PAYLOAD_NAME) if 'range="bytes=' in r]


def rate_for(path, budget, starts):
    """An nginx limit_rate (in KB/s) at which `path` takes a little more than
    `starts` - 0.5 budgets to download, so that it needs `starts` starts."""
    return max(1, os.path.getsize(path) // int(1024 * budget * (starts - 0.5)))


def slow_converges(s, args):
    """A payload that takes longer than the budget: each start shows the window
    in time, keeps its part and the part's validator, and the third start
    continues it to the end and updates."""
    old = s.build("old", "1.0.0.0")
    new = s.build("new", "1.0.3.0")
    s.install(old)
    rate = rate_for(new, args.budget, 3)
    with netns_fixture.ContentServer(args.host, limit_rate=f"{rate}k") as server:
        server.publish_text(VERSION_NAME, "1.0.3.0")
        server.publish_file(PAYLOAD_NAME, new)
        sizes = []
        for start in (1, 2):
            slow_start(s, server, args, f"start {start} at {rate} KB/s")
            check(read_bytes(s.path) == read_bytes(old), f"start {start} updated already")
            part = s.path + ".ex_"
            check(os.path.exists(part + ".validator"),
                  f"start {start} kept no validator: {s.folder()}")
            sizes.append(os.path.getsize(part))
            check(0 < sizes[-1] < os.path.getsize(new) and sizes[-1] == max(sizes),
                  f"part file after start {start}: {sizes}")
            check(read_bytes(part) == read_bytes(new)[:sizes[-1]],
                  f"the part file after start {start} is not the payload's beginning")
        log(f"part file after two starts: {sizes} of {os.path.getsize(new)} bytes")
        s.expect_window_session(server, s.start(server), "start 3, the updating one",
                                within=args.budget + 2 * STARTUP_SLACK)
        check(read_bytes(s.path) == read_bytes(new), "the third start did not update")
        check(PROGRAM_NAME + ".ex_.validator" not in s.folder(),
              f"the validator outlived the download: {s.folder()}")
        downloads = payload_requests(server)
        check(len(downloads) >= 3 and 'range="bytes=0-' in downloads[0] and
              all(" 206 " in r and f'range="bytes={n}-' in r and 'if_range=""' not in r
                  for r, n in zip(downloads[1:3], sizes)),
              f"the later starts did not continue the part file: {downloads}")


def replaced_between_starts(s, args):
    """The publisher replaces the payload between two starts: the second start
    downloads it afresh (the server answers the range with all of it) and
    updates to the replacement, which verifies; nothing is spliced."""
    old = s.build("old", "1.0.0.0")
    first = s.build("new", "1.0.3.0")
    second = s.build("newer", "1.0.4.0")
    s.install(old)
    rate = rate_for(first, args.budget, 3)
    with netns_fixture.ContentServer(args.host, limit_rate=f"{rate}k") as server:
        server.publish_text(VERSION_NAME, "1.0.3.0")
        server.publish_file(PAYLOAD_NAME, first)
        slow_start(s, server, args, "the first start")
        kept = os.path.getsize(s.path + ".ex_")
        check(0 < kept < os.path.getsize(first), f"part file of {kept} bytes")
    # The display lived in that server's namespace.
    s.display.close()
    s.display = None
    with netns_fixture.ContentServer(args.host) as server:
        server.publish_file(PAYLOAD_NAME, second)
        server.publish_text(VERSION_NAME, "1.0.4.0")
        s.expect_window_session(server, s.start(server), "the start after the replacement")
        check(read_bytes(s.path) == read_bytes(second),
              "the program is not the replacement after the second start")
        check(s.tools.verify(s.path), "the installed program does not verify")
        downloads = payload_requests(server)
        check(downloads and f'range="bytes={kept}-' in downloads[0] and " 200 " in downloads[0]
              and 'if_range=""' not in downloads[0],
              f"the replaced payload was not answered whole: {downloads}")


def slow_link_window(s, args):
    """A link far too slow for the payload (it would take many minutes): the
    window shows within the budget, the installed program stays, and the next
    start continues the part file."""
    old = s.build("old", "1.0.0.0")
    s.install(old)
    with netns_fixture.ContentServer(args.host, limit_rate="2k") as server:
        server.publish_text(VERSION_NAME, "1.0.3.0")
        server.publish_file(PAYLOAD_NAME, s.build("new", "1.0.3.0"))
        slow_start(s, server, args, "the trickling download")
        check(read_bytes(s.path) == read_bytes(old), "the installed file changed")
        check(os.path.exists(s.path + ".ex_.validator"), f"no validator kept: {s.folder()}")
        kept = os.path.getsize(s.path + ".ex_")
        slow_start(s, server, args, "the next start")
        downloads = payload_requests(server)
        check(len(downloads) == 2 and f'range="bytes={kept}-' in downloads[1],
              f"the next start did not continue at byte {kept}: {downloads}")


def http_workers(pid):
    """The live HTTP workers of the program `pid`: its children that it
    started in worker mode (their first argument says so)."""
    found = []
    reap()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as f:
                state, parent = f.read().rsplit(")", 1)[1].split()[:2]
        except (OSError, ValueError, IndexError):
            continue
        if int(parent) == pid and state not in ("Z", "X") and \
                (cmdline(int(entry)) or [""])[0] == "dz-http-worker":
            found.append(int(entry))
    return found


def stopped_worker_case(during):
    """The program's HTTP worker is stopped (SIGSTOP) while it carries the
    version fetch or the download, on a link slow enough that it is still at
    it: the window shows within the budget all the same, the stopped worker is
    ended, the log says why the transfer failed, and the session ends as
    usual."""

    def scenario(s, args):
        if args.budget == 0:
            raise Skip("the build has no update budget")
        old = s.build("old", "1.0.0.0")
        s.install(old)
        part = s.path + ".ex_"
        # 20 bytes/s: the version text's answer (its headers alone) takes
        # about 12 s; 2 KB/s: the version text comes at once and the download
        # takes minutes.
        rate = "20" if during == "version" else "2k"
        with netns_fixture.ContentServer(args.host, limit_rate=rate) as server:
            server.publish_text(VERSION_NAME, "1.0.3.0")
            server.publish_file(PAYLOAD_NAME, s.build("new", "1.0.3.0"))
            run = s.start(server)

            def carrying():
                # During the download: a worker seen once bytes are in the part
                # file is the download's (the size probe's session has ended).
                if during == "download" and not (os.path.exists(part) and
                                                 os.path.getsize(part) > 0):
                    return None
                return http_workers(run.pid)

            workers = wait_until(carrying, args.budget, step=0.005)
            check(workers, f"no HTTP worker seen during the {during} "
                           f"(program status {run.proc.poll()}); output:\n{run.output()}")
            worker = workers[0]
            os.kill(worker, signal.SIGSTOP)
            log(f"stopped the HTTP worker {worker} during the {during}, "
                f"{time.monotonic() - run.started:.2f} s after the start")
            s.expect_window_session(server, run, f"a worker stopped during the {during}",
                                    within=args.budget + 2 * STARTUP_SLACK)
            check(s.shown_after <= args.budget + STARTUP_SLACK,
                  f"the window showed {s.shown_after} s after the start (budget {args.budget} s)")
            check(not os.path.exists(f"/proc/{worker}"),
                  f"the stopped worker {worker} was not ended and reaped")
            check(run.wait(10) == 0, f"the program ended with {run.proc.poll()}; output:\n{run.output()}")
            cause = r"the HTTP worker did not answer by the request's time limit; it was ended"
            line = (r'update: version text ".*" not read, result 12002 \(' + cause +
                    r'\); no update' if during == "version" else
                    r'update: download of ".*" to ".*", result 12002 \(' + cause + r'\)')
            s.expect_log([(run.pid, line)], f"the log of a worker stopped during the {during}")
            check(read_bytes(s.path) == read_bytes(old), "the installed program changed")

    return scenario


def full_disk(s, args):
    """The install folder's file system fills up during the download: the
    window shows, the program stays as it was, and the log names the full disk
    beside the result (1, which a short transfer gives too)."""
    old = s.build("old", "1.0.0.0")
    size = os.path.getsize(old)
    # Room for the program and half a payload of the same size.
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size + size // 2},mode=0755",
                    "dz-e2e-full", s.inst], check=True)
    s.mounts.append(s.inst)
    s.install(old)
    with netns_fixture.ContentServer(args.host) as server:
        server.publish_text(VERSION_NAME, "1.0.3.0")
        server.publish_file(PAYLOAD_NAME, s.build("new", "1.0.3.0"))
        run = s.start(server)
        s.expect_window_session(server, run, "a full disk")
        check(read_bytes(s.path) == read_bytes(old), "the installed program changed")
        s.expect_log([(run.pid, r'update: download of ".*" to ".*", result 1 '
                                r'\(could not write the part file: No space left on device\)')],
                     "the log of a full disk")


def process_limit_case(nproc, cause):
    """The program runs as a user at its limit of processes (RLIMIT_NPROC,
    which counts threads; root is exempt, so a user of the test's own): the
    version text cannot be read, and the log says why with a result code of
    its own, not the name lookup's (6) or libcurl's set-up failure (2)."""

    def scenario(s, args):
        # A user id no other test takes: the limit counts all its processes.
        uid = 3_000_000 + os.getpid()
        old = s.build("old", "1.0.0.0")
        s.install(old)
        os.makedirs(s.state, exist_ok=True)
        os.chmod(s.work, 0o755)
        for folder in (s.inst, s.state):
            os.chown(folder, uid, uid)
        os.chown(s.path, uid, uid)
        with netns_fixture.ContentServer(args.host) as server:
            server.publish_text(VERSION_NAME, "1.0.3.0")
            server.publish_file(PAYLOAD_NAME, s.build("new", "1.0.3.0"))
            run = s.start(server, prefix=["setpriv", f"--reuid={uid}", f"--regid={uid}",
                                          "--clear-groups", "prlimit", f"--nproc={nproc}"])
            check(run.wait(60) is not None, "the program did not end")
            s.expect_log([(run.pid, r'update: version text ".*" not read, result 1450 \(' +
                           re.escape(cause) + r'\); no update')],
                         f"the log at a limit of {nproc} processes")
            check(not server.requests_for(PAYLOAD_NAME), "a download was asked for")
            check(read_bytes(s.path) == read_bytes(old), "the installed program changed")

    return scenario


# --- files beside the program that are not what they seem -----------------------

ODD_PLACES = ("part", "validator", "log", "refused")
ODD_KINDS = ("fifo", "link", "folder")


def odd_file_case(place, kind):
    """Something that is not a file of the program's own where it keeps one: a
    FIFO, a link to a file outside the install folder or an empty folder, as
    the download's part file, as its validator beside a part, as the log or
    as the file of refused releases. The program neither waits on it nor
    writes through it: the first start shows the window and updates itself (a
    part, validator or file of refused releases in the way is cleared, so no
    later start fails on it), and the link's target stays as it was."""

    def scenario(s, args):
        old = s.build("old", "1.0.0.0")
        new = s.build("new", "1.0.3.0")
        s.install(old)
        outside = os.path.join(s.work, "outside")
        with open(outside, "wb") as f:
            f.write(b"not the program's")
        if place == "log":
            target = s.log_path()
            os.makedirs(os.path.dirname(target))
        elif place == "part":
            target = s.path + ".ex_"
        elif place == "refused":
            target = s.path + ".refused"
        else:
            target = s.path + ".ex_.validator"
            with open(s.path + ".ex_", "wb") as f:
                f.write(read_bytes(new)[:4096])
        if kind == "fifo":
            os.mkfifo(target, 0o600)
        elif kind == "link":
            os.symlink(outside, target)
        else:
            os.mkdir(target)
        what = f"a {kind} as the {place}"
        with netns_fixture.ContentServer(args.host) as server:
            server.publish_text(VERSION_NAME, "1.0.3.0")
            server.publish_file(PAYLOAD_NAME, new)
            s.expect_window_session(server, s.start(server), what)
        check(read_bytes(outside) == b"not the program's",
              f"{what}: the file outside the install folder changed")
        check(read_bytes(s.path) == read_bytes(new) and not os.path.islink(s.path),
              f"{what}: the program did not update itself; folder: {s.folder()}")
        if place == "log":
            kept = {"fifo": lambda p: stat.S_ISFIFO(os.lstat(p).st_mode),
                    "link": os.path.islink, "folder": os.path.isdir}[kind]
            check(kept(target), f"{what}: the {kind} changed")
        else:
            check(not os.path.lexists(target), f"{what}: not cleared; folder: {s.folder()}")

    return scenario


def oversized(s, args):
    """A payload given as 10^12 bytes (a sparse file on nginx), with a part
    over the build's payload bound left by an earlier start: the payload is
    refused before any of it is asked for, the part and its validator go, and
    the window shows within the budget."""
    old = s.build("old", "1.0.0.0")
    s.install(old)
    part = s.path + ".ex_"
    with open(part, "wb") as f:  # sparse: its size is what counts
        f.truncate(args.max_payload + 4096)
    with open(part + ".validator", "w", encoding="ascii") as f:
        f.write('"earlier"')
    # Slow enough that a program without the bound could not fill the disk.
    with netns_fixture.ContentServer(args.host, limit_rate="1m") as server:
        server.publish_text(VERSION_NAME, "1.0.3.0")
        with open(server._published_path(PAYLOAD_NAME), "wb") as f:
            f.truncate(10 ** 12)
        first = slow_start(s, server, args, "the oversized payload")
        check(s.folder() == [PROGRAM_NAME], f"the part or its validator stayed: {s.folder()}")
        check(read_bytes(s.path) == read_bytes(old), "the installed file changed")
        check(not payload_requests(server),
              f"part of the payload was asked for: {payload_requests(server)}")
        s.expect_log([
            (first.pid, r"Payload refused: 1000000000000 bytes, more than the "
                        rf"{args.max_payload} allowed\."),
            (first.pid, rf'update: download of ".*/live/{re.escape(PAYLOAD_NAME)}" to .*, result 223'),
        ], "the refusal in the log")


def expect_update_log(s, first, new_pid):
    """What a whole update writes, each copy's lines in order and the two
    copies' where one waits for the other."""
    quoted_path = re.escape(f'"{s.path}"')
    accepted = (r'start: launch argument accepted: game code "e2e game", process name '
                r'"nothere.exe", time-out 2 \(\d+ characters in all\)')
    s.expect_log([
        (first, accepted),
        (first, r'update: running version "1\.0\.0\.0" at ' + quoted_path),
        (first, r'update: version text read: "1\.0\.3\.0"'),
        (first, r'update: published "1\.0\.3\.0" is newer than running "1\.0\.0\.0"'),
        (first, r'update: download of ".*/live/' + re.escape(PAYLOAD_NAME) + '" to ' +
         re.escape(f'"{s.path}.ex_"') + r', result 0'),
        (first, r'update: signature accepted: .*version "1\.0\.3\.0".*'),
        (first, r'update: relaunch: new copy started on trial from ' +
         re.escape(f'"{s.path}.ex_"') + rf', pid {new_pid}, try 1 of 3; waiting .*'),
        (new_pid, accepted),
        (new_pid, r'window: shown, \d+ ms after the start'),
        (first, r'update: relaunch: the new copy has shown its window and took over'),
        (first, r'update: swap done: .*' + re.escape(f'"{s.path}.e__"')),
    ], "the updating copy's log")
    s.expect_log([
        (new_pid, accepted),
        (new_pid, r'start: on trial for the program at ' + quoted_path +
                  r'; no update check, the word comes with the window'),
        (new_pid, r'window: shown, \d+ ms after the start'),
        (new_pid, r'window: closing: time-out, \d+ s elapsed, time-out 2 s'),
        (new_pid, r'window: closed, end code 1'),
    ], "the new copy's log")
    versions = {pid: version for version, pid, _ in s.log_lines()}
    check(versions.get(first) == "1.0.0.0" and versions.get(new_pid) == "1.0.3.0",
          f"the lines do not carry each copy's version: {versions}")


def no_update_case(published, serve=True, payload_version="1.0.3.0"):
    """The window shows after the check, no download is asked for and the
    installed file stays as it is."""

    def scenario(s, args):
        old = s.build("old", "1.0.0.0")
        s.install(old)
        with netns_fixture.ContentServer(args.host, serve=serve) as server:
            if published is not None:
                server.publish_text(VERSION_NAME, published)
            server.publish_file(PAYLOAD_NAME, s.build("new", payload_version))
            run = s.start(server)
            s.expect_window_session(server, run, "no update")
            if serve:
                check(server.requests_for(VERSION_NAME), "the version text was not asked for")
                check(not server.requests_for(PAYLOAD_NAME),
                      f"a download request reached the server: {server.requests_for(PAYLOAD_NAME)}")
            check(s.folder() == [PROGRAM_NAME], f"folder changed: {s.folder()}")
            check(read_bytes(s.path) == read_bytes(old), "the installed file changed")

    return scenario


def republish(server, source):
    """Publishes `source` under the payload's name as another file than the
    one there: whatever the bytes, its time differs (nginx's ETag is the
    file's time and size)."""
    path = os.path.join(server.live, PAYLOAD_NAME)
    before = os.stat(path).st_mtime if os.path.exists(path) else time.time()
    server.publish_file(PAYLOAD_NAME, source)
    os.utime(path, (before + 60, before + 60))


def probed_only(server, what):
    """The start made the size probe of the payload and asked for no byte of
    its body (every body request names a range; the probe names none)."""
    requests = server.requests_for(PAYLOAD_NAME)
    check(requests and any('range="-"' in r for r in requests),
          f"{what}: the payload's size was not probed: {requests}")
    check(not payload_requests(server), f"{what}: the refused payload was downloaded again: "
                                        f"{payload_requests(server)}")


def refusal_recorded(s):
    try:
        return read_bytes(s.path + ".refused").split(b"\n")
    except FileNotFoundError:
        return None


def rejected_case(make_payload, make_installed=lambda s: s.build("old", "1.0.0.0"),
                  reason=r"update: signature refused: .*", refused_for="its signature",
                  make_good=lambda s: s.build("good", "1.0.3.0")):
    """A newer version is published but its payload must be refused: the
    download happens, nothing is swapped, the window shows. The refusal is
    remembered with the file's identity: the next start probes the payload's
    size and asks for none of it; a good file published later under the same
    text is fetched and installed, and the refusal goes."""

    def scenario(s, args):
        old = make_installed(s)
        s.install(old)
        payload = make_payload(s)
        with netns_fixture.ContentServer(args.host) as server:
            server.publish_text(VERSION_NAME, "1.0.3.0")
            server.publish_file(PAYLOAD_NAME, payload)
            run = s.start(server)
            s.expect_window_session(server, run, "rejected payload")
            check(payload_requests(server), "the payload was never downloaded")
            check(read_bytes(s.path) == read_bytes(old), "the running file was replaced")
            check(PROGRAM_NAME + ".e__" not in s.folder(), f"a file was moved: {s.folder()}")
            check(len(processes_in(s.inst)) == 0, "a copy is still running")
            s.expect_log([(run.pid, r"update: download of .*, result 0"), (run.pid, reason),
                          (run.pid, r'update: release "1\.0\.3\.0" remembered as refused in .* '
                                    rf'for {refused_for}; not downloaded again while this file '
                                    r'\(\d+ ".*"\) is published'),
                          (run.pid, r"window: closed, end code 1")], "rejected payload")
            recorded = refusal_recorded(s)
            check(recorded is not None and recorded[:2] == [b"1.0.3.0", b"3"] and
                  re.fullmatch(rb'\d+ ".+"', recorded[2]) and
                  recorded[3] == refused_for.encode(),
                  f"the refusal is not recorded with the file's identity: {recorded}")

            what = "the start after the refusal"
            server.clear_log()
            since = len(s.log_lines())
            run = s.start(server)
            s.expect_window_session(server, run, what)
            probed_only(server, what)
            s.expect_log([(run.pid, r'update: release "1\.0\.3\.0" was refused here for '
                                    rf'{refused_for} and the same file is still published; no '
                                    r'download')], what, since)
            check(read_bytes(s.path) == read_bytes(old), f"{what}: the running file was replaced")

            what = "a good file under the same text"
            good = make_good(s)
            republish(server, good)
            server.clear_log()
            run = s.start(server)
            s.expect_window_session(server, run, what)
            check(payload_requests(server), f"{what}: the new file was not downloaded")
            check(read_bytes(s.path) == read_bytes(good), f"{what}: not installed: {s.folder()}")
            check(PROGRAM_NAME + ".refused" not in s.folder(),
                  f"{what}: the refusal stayed after a successful update: {s.folder()}")

    return scenario


def tampered(s):
    payload = s.build("new", "1.0.3.0")
    data = bytearray(read_bytes(payload))
    data[len(data) // 2] ^= 0x01  # one bit in the middle of the code
    with open(payload, "wb") as f:
        f.write(data)
    return payload


def other_key(s):
    return s.build("new", "1.0.3.0", key=s.tools.keygen(s.work))


def signed_by_first_key(s):
    # Properly signed, but by a key the installed copy's publisher has left.
    return s.build("new", "1.0.3.0")


def signed_by_second_key(s):
    return s.build("old", "1.0.0.0", *s.rotation(1)[1])


def version_mismatch(s):
    # Properly signed, but its own record is older than what is published.
    return s.build("new", "1.0.2.0")


# --- releases that do not start --------------------------------------------------

def elf_load_offset(data, address):
    """The file offset of a virtual address, through the program headers."""
    check(data[:4] == b"\x7fELF" and data[4] == 2, "not a 64-bit ELF file")
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for k in range(phnum):
        kind, _flags, offset, vaddr, _paddr, filesz = struct.unpack_from(
            "<IIQQQQ", data, phoff + k * phentsize)
        if kind == 1 and vaddr <= address < vaddr + filesz:  # PT_LOAD
            return offset + address - vaddr
    raise Failure(f"address {address:#x} is in no loaded segment")


def rewrite_signed(s, path, change):
    """`change` rewrites the bytes of `path`; the file is then signed again with
    the build's key, so only what it does differs, not whether it is trusted."""
    data = bytearray(read_bytes(path))
    change(data)
    with open(path, "wb") as f:
        f.write(data)
    s.tools.sign(path, s.tools.key)
    check(s.tools.verify(path), "the changed build does not verify after signing")


def at_entry(code):
    """A change that puts `code` at the program's entry point."""

    def change(data):
        entry, = struct.unpack_from("<Q", data, 0x18)
        at = elf_load_offset(data, entry)
        data[at:at + len(code)] = code

    return change


def no_interpreter(data):
    """The program interpreter's path names a file that does not exist, so the
    system refuses to start the program at all."""
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for k in range(phnum):
        kind, _flags, offset, _vaddr, _paddr, filesz = struct.unpack_from(
            "<IIQQQQ", data, phoff + k * phentsize)
        if kind == 3:  # PT_INTERP
            path = bytes(data[offset:offset + filesz]).rstrip(b"\0")
            gone = b"/nonexistent-ld.so"[:len(path)].ljust(len(path), b"x")
            data[offset:offset + len(path)] = gone
            return
    raise Failure("the build has no program interpreter")


# ud2: the first instruction raises SIGILL.
CRASH_AT_ENTRY = b"\x0f\x0b"
# pause() in a loop: the program sleeps for ever without using the processor.
HANG_AT_ENTRY = b"\xb8\x22\x00\x00\x00\x0f\x05\xeb\xf7"


# fork(), then pause() in a loop: the release and the child it forked both sleep.
FORK_AT_ENTRY = b"\xb8\x39\x00\x00\x00\x0f\x05" + HANG_AT_ENTRY
MAX_TRIES = 3
WORD_FLOOR = 3  # seconds the new copy has at least for its window


def bad_release(s, change):
    bad = s.build("bad", "1.0.3.0")
    rewrite_signed(s, bad, change)
    return bad


def tries_recorded(s):
    try:
        return read_bytes(s.path + ".refused").split(b"\n")[:2]
    except FileNotFoundError:
        return None


def no_copy_runs(s, what):
    """Nothing runs from the folder any more (the bad release and what it
    started included), within a bound that only catches one left running."""
    check(wait_until(lambda: not processes_in(s.inst), HANG),
          f"{what}: copies still running: {processes_in(s.inst)}")


def fixed_release_taken(s, server, what):
    """A fixed release published later under a new text is installed, and
    the count of tries is gone with the successful update."""
    good = s.build("good", "1.0.4.0")
    server.publish_text(VERSION_NAME, "1.0.4.0")
    server.publish_file(PAYLOAD_NAME, good)
    run = s.start(server)
    s.expect_window_session(server, run, f"{what}: the start after a fixed release")
    check(read_bytes(s.path) == read_bytes(good),
          f"{what}: the fixed release was not installed; folder: {s.folder()}")
    check(PROGRAM_NAME + ".refused" not in s.folder(),
          f"{what}: the count of tries stayed after a successful update: {s.folder()}")
    run = s.start(server)
    s.expect_window_session(server, run, f"{what}: the start after the fixed release")


def bad_release_case(change, started):
    """The published build is validly signed but does not show its window
    (`started`: the system starts it at all). Each start tries it from the file
    it was downloaded to while the program's path keeps the old program, ends
    it and everything it started, and shows its own window within the budget;
    after MAX_TRIES such starts the release is not downloaded again while its
    version text stays published. A newer good release is installed as usual
    afterwards, and the count goes with it."""

    def scenario(s, args):
        old = s.build("old", "1.0.0.0")
        bad = bad_release(s, change)
        s.install(old)
        old_bytes = read_bytes(old)
        with netns_fixture.ContentServer(args.host) as server:
            server.publish_text(VERSION_NAME, "1.0.3.0")
            server.publish_file(PAYLOAD_NAME, bad)
            for attempt in range(1, MAX_TRIES + 2):
                what = f"start {attempt} with a bad release"
                server.clear_log()
                since = len(s.log_lines())
                run = s.start(server)
                s.expect_window_session(server, run, what, only_first=True,
                                        within=args.budget + 2 * STARTUP_SLACK)
                log(f"{what}: window after {s.shown_after:.2f} s")
                check(s.shown_after <= args.budget + WORD_FLOOR + STARTUP_SLACK,
                      f"{what}: the window showed {s.shown_after:.2f} s after the start")
                no_copy_runs(s, what)
                if attempt <= MAX_TRIES:
                    check(payload_requests(server), f"{what}: the payload was never downloaded")
                else:
                    probed_only(server, what)
                check(read_bytes(s.path) == old_bytes,
                      f"{what}: the program's path does not hold the old program")
                check(os.access(s.path, os.X_OK), f"{what}: the program is not executable")
                check(s.folder() == sorted([PROGRAM_NAME, PROGRAM_NAME + ".refused"]),
                      f"{what}: folder {s.folder()}")
                count = min(attempt, MAX_TRIES)
                check(tries_recorded(s) == [b"1.0.3.0", str(count).encode()],
                      f"{what}: the tries are not counted: {tries_recorded(s)}")
                if attempt <= MAX_TRIES:
                    word = (r"update: relaunch: the new copy (ended without its word|gave no word "
                            r"in time); it is ended, the program stays as it was" if started else
                            rf"update: relaunch: the system would not start the new copy "
                            rf"\(try {attempt} of 3\)")
                    last = (rf'update: release "1\.0\.3\.0" remembered as refused in .* after '
                            rf'{attempt} tries' if attempt == MAX_TRIES else
                            rf'update: release "1\.0\.3\.0" tried {attempt} of 3 times; tried '
                            r'again at the next start')
                    s.expect_log([(run.pid, word), (run.pid, last),
                                  (run.pid, r"window: shown, \d+ ms after the start"),
                                  (run.pid, r"window: closed, end code 1")], what, since)
                else:
                    s.expect_log([(run.pid, r'update: release "1\.0\.3\.0" gave no word in 3 '
                                            r'tries here \(refused\) and the same file is still '
                                            r'published; no download')],
                                 what, since)
            # Another file under the same text is fetched and tried afresh.
            what = "another bad file under the same text"
            republish(server, bad_release(s, change))
            server.clear_log()
            since = len(s.log_lines())
            run = s.start(server)
            s.expect_window_session(server, run, what, only_first=True,
                                    within=args.budget + 2 * STARTUP_SLACK)
            no_copy_runs(s, what)
            check(payload_requests(server), f"{what}: the new file was not downloaded")
            check(tries_recorded(s) == [b"1.0.3.0", b"1"],
                  f"{what}: the tries did not start again: {tries_recorded(s)}")
            s.expect_log([(run.pid, r'update: release "1\.0\.3\.0": another file is published '
                                    r'under that text \(.*\); its earlier tries no longer count'),
                          (run.pid, r'update: release "1\.0\.3\.0" tried 1 of 3 times; tried '
                                    r'again at the next start')], what, since)
            fixed_release_taken(s, server, "bad release")

    return scenario


# --- the updating copy or the new one ended during the hand-over -------------------

SLOW_START_SOURCE = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
/* A good build that is slow to start: a copy started by another program of
   its own folder (the updating copy) sleeps before its entry for as long as
   DZ_E2E_SLOW_START says. */
static int exe_of(const char* proc, char* out, size_t size) {
  ssize_t n = readlink(proc, out, size - 1);
  if (n < 0) return 0;
  out[n] = 0;
  return 1;
}
__attribute__((constructor)) static void slow_start(void) {
  const char* seconds = getenv("DZ_E2E_SLOW_START");
  char self[4096], parent[4096], proc[64];
  snprintf(proc, sizeof proc, "/proc/%d/exe", (int)getppid());
  if (seconds == NULL || !exe_of("/proc/self/exe", self, sizeof self) ||
      !exe_of(proc, parent, sizeof parent) || strcmp(self, parent) == 0) {
    return;
  }
  char* a = strrchr(self, '/');
  char* b = strrchr(parent, '/');
  if (a && b && a - self == b - parent && strncmp(self, parent, (size_t)(a - self)) == 0) {
    sleep((unsigned)atoi(seconds));
  }
}
"""


def slow_start_env(s, seconds):
    """An environment, passed on by the updating copy to the copy it starts,
    that makes the copy on trial start `seconds` late."""
    source = os.path.join(s.work, "slow_start.c")
    library = os.path.join(s.work, "slow_start.so")
    if not os.path.exists(library):
        with open(source, "w") as f:
            f.write(SLOW_START_SOURCE)
        subprocess.run(["cc", "-shared", "-fPIC", "-o", library, source], check=True)
    # A build with AddressSanitizer wants its runtime first among the
    # libraries; preloaded before it, ours is let be.
    asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    return {"LD_PRELOAD": library, "DZ_E2E_SLOW_START": str(seconds), "ASAN_OPTIONS": asan}


def trial_copy(s, run, timeout=30):
    """The copy the updating one started: its child, once it has exec'd a
    program of the folder (on trial, the downloaded file)."""
    def found():
        try:
            own = os.readlink(f"/proc/{run.pid}/exe")
        except OSError:
            return None
        for pid, exe in processes_in(s.inst).items():
            if parent_of(pid) == run.pid and exe != own:
                return pid
        return None
    return wait_until(found, timeout)


def kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def after_a_kill(s, server, old_bytes, what, retried=True, strays=0):
    """What must hold after a kill during a hand-over: nothing of the new
    release runs (but the `strays` it forked, which the next start ends), the
    program's path holds the old program, which starts and shows its window at
    the next start."""
    if strays:
        check(wait_until(lambda: len(processes_in(s.inst)) == strays, HANG),
              f"{what}: not just the {strays} forked copies run on: {processes_in(s.inst)}")
    else:
        no_copy_runs(s, what)
    check(read_bytes(s.path) == old_bytes,
          f"{what}: the program's path does not hold the old program; folder {s.folder()}")
    check(os.access(s.path, os.X_OK), f"{what}: the program is not executable")
    if retried:
        check(tries_recorded(s) == [b"1.0.3.0", b"1"],
              f"{what}: the try is not counted: {tries_recorded(s)}")


def updater_killed_case(change, at, forks=False):
    """The updating copy is killed while its new copy, a release that does not
    show its window, runs on trial: `at` "start" (as soon as it runs) or
    "2s" (two seconds into the wait). A release that `forks` leaves its child
    running past the kill (the kill takes only the copy it tied to itself):
    the next start ends it before anything else."""

    def scenario(s, args):
        old = s.build("old", "1.0.0.0")
        bad = bad_release(s, change)
        s.install(old)
        old_bytes = read_bytes(old)
        with netns_fixture.ContentServer(args.host) as server:
            server.publish_text(VERSION_NAME, "1.0.3.0")
            server.publish_file(PAYLOAD_NAME, bad)
            run = s.start(server)
            # A release that crashes at entry may be gone before it is seen:
            # then the updating copy's line about its start is what is seen.
            started = wait_until(lambda: trial_copy(s, run, 0) or any(
                p == run.pid and "new copy started" in m for _, p, m in s.log_lines()),
                30, step=0.005)
            check(started, f"no copy was started on trial\n--- output:\n{run.output()}")
            if at == "2s":
                time.sleep(2)
            kill(run.pid)
            run.wait(HANG)
            what = f"the updating copy killed at {at}"
            after_a_kill(s, server, old_bytes, what, strays=1 if forks else 0)
            run = s.start(server)
            s.expect_window_session(server, run, f"{what}: the next start", only_first=True,
                                    within=args.budget + 2 * STARTUP_SLACK)
            no_copy_runs(s, f"{what}: the next start")
            check(read_bytes(s.path) == old_bytes, f"{what}: the next start changed the program")
            fixed_release_taken(s, server, what)

    return scenario


def new_copy_killed(s, args):
    """A good release slow to start is killed on trial, before its window: the
    old program stays, and the next start takes the release (one unlucky
    start does not refuse it)."""
    old = s.build("old", "1.0.0.0")
    new = s.build("new", "1.0.3.0")
    s.install(old)
    old_bytes = read_bytes(old)
    env = slow_start_env(s, 4)
    with netns_fixture.ContentServer(args.host) as server:
        server.publish_text(VERSION_NAME, "1.0.3.0")
        server.publish_file(PAYLOAD_NAME, new)
        run = s.start(server, extra_env=env)
        trial = trial_copy(s, run)
        check(trial, f"no copy was started on trial\n--- output:\n{run.output()}")
        kill(trial)
        s.expect_window_session(server, run, "the new copy killed on trial", only_first=True)
        after_a_kill(s, server, old_bytes, "the new copy killed on trial")
        # Slow, not killed: it shows its window within the wait and is taken.
        run = s.start(server, extra_env=env)
        s.expect_window_session(server, run, "the start after the new copy was killed")
        log(f"slow release: window after {s.shown_after:.2f} s")
        check(read_bytes(s.path) == read_bytes(new),
              f"a good release was not taken after one unlucky start; folder {s.folder()}")
        check(PROGRAM_NAME + ".refused" not in s.folder(),
              f"the count of tries stayed after the update: {s.folder()}")


def second_copy_in_wait(s, args):
    """A copy started while a hanging release runs on trial finds the old
    program at the path and the guard held, and ends at once; the hanging
    copy is ended when the wait is over, and nothing of it runs on."""
    old = s.build("old", "1.0.0.0")
    bad = bad_release(s, at_entry(HANG_AT_ENTRY))
    s.install(old)
    old_bytes = read_bytes(old)
    with netns_fixture.ContentServer(args.host) as server:
        server.publish_text(VERSION_NAME, "1.0.3.0")
        server.publish_file(PAYLOAD_NAME, bad)
        run = s.start(server)
        check(trial_copy(s, run), f"no copy was started on trial\n--- output:\n{run.output()}")
        check(read_bytes(s.path) == old_bytes, "the path changed while the new copy is on trial")
        second = s.start(server)
        check(second.wait(20) is not None, "the second copy did not end at once")
        s.expect_log([(second.pid, r"start: another copy is running; this one ends")],
                     "the second copy")
        versions = {v for v, p, _ in s.log_lines() if p == second.pid}
        check(versions == {"1.0.0.0"}, f"the second copy did not run the old program: {versions}")
        s.expect_window_session(server, run, "the first copy after the wait",
                                within=args.budget + 2 * STARTUP_SLACK)
        after_a_kill(s, server, old_bytes, "a second copy during the wait")
        fixed_release_taken(s, server, "a second copy during the wait")


def slow_download_hang(s, args):
    """A hanging release at the end of a download that takes most of the
    budget: the window still shows within the budget plus the new copy's
    floor and start-up."""
    old = s.build("old", "1.0.0.0")
    bad = bad_release(s, at_entry(HANG_AT_ENTRY))
    s.install(old)
    rate = max(1, os.path.getsize(bad) // (1024 * max(1, args.budget - 4)))
    with netns_fixture.ContentServer(args.host, limit_rate=f"{rate}k") as server:
        server.publish_text(VERSION_NAME, "1.0.3.0")
        server.publish_file(PAYLOAD_NAME, bad)
        run = s.start(server)
        s.expect_window_session(server, run, "a hanging release after a slow download",
                                only_first=True, within=args.budget + 2 * STARTUP_SLACK)
        log(f"hanging release after a slow download ({rate} KB/s): window after "
            f"{s.shown_after:.2f} s (budget {args.budget} s)")
        check(s.shown_after <= args.budget + WORD_FLOOR + STARTUP_SLACK,
              f"the window showed {s.shown_after:.2f} s after the start (budget {args.budget} s)")
        check(tries_recorded(s) is not None, "the download did not finish within the budget")
        # The copy's own count from its start, free of the display's polling.
        shown = [int(m.split()[2]) for _, p, m in s.log_lines()
                 if p == run.pid and re.fullmatch(r"window: shown, \d+ ms after the start", m)]
        check(shown, "the updating copy logged no time for its window")
        log(f"the updating copy's window {shown[0]} ms after its start")
        check(shown[0] <= (args.budget + WORD_FLOOR + 2) * 1000,
              f"the window showed {shown[0]} ms after the start (budget {args.budget} s)")
        after_a_kill(s, server, read_bytes(old), "a hanging release after a slow download")


# --- crash safety ---------------------------------------------------------------

IN_MODIFY, IN_CLOSE_WRITE, IN_OPEN, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = (
    0x2, 0x8, 0x20, 0x40, 0x80, 0x100, 0x200)


class Inotify:
    """Events in one folder, as (mask, name)."""

    def __init__(self, folder):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        mask = (IN_MODIFY | IN_CLOSE_WRITE | IN_OPEN | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                IN_DELETE)
        if self._libc.inotify_add_watch(self.fd, folder.encode(), mask) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def close(self):
        os.close(self.fd)

    def events(self, timeout):
        import select
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return []
        data = os.read(self.fd, 65536)
        out, at = [], 0
        while at + 16 <= len(data):
            _wd, mask, _cookie, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0").decode("utf-8", "replace")
            out.append((mask, name))
            at += 16 + length
        return out


def crash_case(point):
    """Kills the updating copy with SIGKILL at `point` of its update. The
    program's path must then hold a whole, signed, runnable program, and a new
    start must finish the update."""

    def scenario(s, args):
        old = s.build("old", "1.0.0.0")
        new = s.build("new", "1.0.3.0")
        s.install(old)
        old_bytes, new_bytes = read_bytes(old), read_bytes(new)
        ex_ = s.path + ".ex_"
        # Slow enough that the download lasts about two seconds.
        rate = str(max(len(new_bytes) // 2, 4096))
        with netns_fixture.ContentServer(args.host, limit_rate=rate) as server:
            server.publish_text(VERSION_NAME, "1.0.3.0")
            server.publish_file(PAYLOAD_NAME, new)
            watch = Inotify(s.inst)
            try:
                run = s.start(server)
                killed = False
                swapped = False  # the new copy has taken the program's path
                deadline = time.monotonic() + 60
                while not killed and time.monotonic() < deadline:
                    if point != "after_relaunch" and not alive(run.pid):
                        break
                    for mask, name in watch.events(0.05):
                        if point == "download" and name == PROGRAM_NAME + ".ex_" and \
                                mask & IN_MODIFY and os.path.exists(ex_) and \
                                0 < os.path.getsize(ex_) < len(new_bytes):
                            killed = True
                        elif point == "downloaded" and name == PROGRAM_NAME + ".ex_" and \
                                os.path.exists(ex_) and os.path.getsize(ex_) == len(new_bytes):
                            killed = True
                        elif point == "between_renames" and name == PROGRAM_NAME + ".e__" \
                                and mask & (IN_MOVED_TO | IN_CREATE):
                            killed = True
                        elif name == PROGRAM_NAME and mask & (IN_MOVED_TO | IN_CREATE):
                            swapped = True
                            killed = point == "before_relaunch"
                        elif point == "after_relaunch" and swapped and name == PROGRAM_NAME \
                                and mask & IN_OPEN:
                            killed = True  # the new copy's exec opens the file
                        if killed:
                            break
                    if point == "after_relaunch" and not killed and swapped:
                        killed = bool(started_by(run.pid, run.image, s.inst))
                    if killed:
                        try:
                            os.kill(run.pid, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
                        if point == "after_relaunch" and run.proc.poll() is not None and \
                                run.proc.returncode != -signal.SIGKILL:
                            log("the updating copy had ended on its own before the kill")
            finally:
                watch.close()
            check(killed, f"the update never reached the point '{point}'\n--- output:\n"
                          f"{run.output()}")
            run.wait(HANG)
            # A copy started just before the kill runs its session to the end.
            check(wait_until(lambda: not processes_in(s.inst), HANG), "a copy did not end")

            after_kill = s.folder()
            check(os.path.isfile(s.path),
                  f"killed at '{point}': the program's path is empty; folder: {after_kill}")
            data = read_bytes(s.path)
            check(data in (old_bytes, new_bytes),
                  f"killed at '{point}': the program's path holds neither build "
                  f"({len(data)} bytes); folder: {after_kill}")
            check(os.access(s.path, os.X_OK), f"killed at '{point}': the program is not executable")
            check(s.tools.verify(s.path), f"killed at '{point}': the program is not validly signed")

            # Start again: it runs, and the update completes.
            run = s.start(server)
            s.expect_window_session(server, run, f"the start after a kill at '{point}'")
            check(read_bytes(s.path) == new_bytes,
                  f"the start after a kill at '{point}' did not finish the update; "
                  f"folder: {s.folder()}")

    return scenario


CRASH_POINTS = ["download", "downloaded", "between_renames", "before_relaunch", "after_relaunch"]

SCENARIOS = {
    "update": update_case(),
    # An unwritable place for the log changes nothing else.
    "update_no_log_place": update_case(log_place=False),
    # The publisher changed keys: A to B with the chain A-B, A to C skipping B
    # (chain A-B-C), and B refusing a copy signed only by A.
    "succession": update_case(installed_key=0, published_key=1, rotations=1),
    "succession_skipped": update_case(installed_key=0, published_key=2, rotations=2),
    "succession_old_key": rejected_case(
        signed_by_first_key, signed_by_second_key,
        reason=r"update: signature refused: signed by another publisher .*",
        make_good=lambda s: s.build("good", "1.0.3.0", *s.rotation(1)[1])),
    "no_server": no_update_case("1.0.3.0", serve=False),
    "html": no_update_case("<html><body>1.0.3.0</body></html>"),
    "equal": no_update_case("1.0.0.0"),
    "older": no_update_case("0.9.9.9"),
    "tampered": rejected_case(
        tampered, reason=r"update: signature refused: the signature does not match the "
                         r"download's bytes \(changed after signing\); the download is deleted"),
    "other_key": rejected_case(
        other_key, reason=r"update: signature refused: signed by another publisher \(a key that "
                          r"is neither this program's nor reached from it by a key chain\); the "
                          r"download is deleted"),
    "version_mismatch": rejected_case(
        version_mismatch, reason=r'update: download refused: its version "1\.0\.2\.0" is older '
                                 r'than the published "1\.0\.3\.0"', refused_for="its version"),
    "slow_converges": slow_converges,
    "replaced_between_starts": replaced_between_starts,
    "slow_link_window": slow_link_window,
    "stopped_worker_version": stopped_worker_case("version"),
    "stopped_worker_download": stopped_worker_case("download"),
    "full_disk": full_disk,
    # No second process: the worker cannot start. A second but no third: the
    # worker runs, the thread of its name lookup cannot start.
    "process_limit_worker": process_limit_case(
        1, "could not start the HTTP worker: Resource temporarily unavailable"),
    "process_limit_lookup": process_limit_case(
        2, "could not start a thread for the name lookup "
           "(libcurl: getaddrinfo() thread failed to start)"),
    "oversized": oversized,
    "not_startable": bad_release_case(no_interpreter, started=False),
    "crash_at_entry": bad_release_case(at_entry(CRASH_AT_ENTRY), started=True),
    "hang_at_entry": bad_release_case(at_entry(HANG_AT_ENTRY), started=True),
    "fork_at_entry": bad_release_case(at_entry(FORK_AT_ENTRY), started=True),
    "updater_killed_at_start_crash": updater_killed_case(at_entry(CRASH_AT_ENTRY), "start"),
    "updater_killed_at_start_hang": updater_killed_case(at_entry(HANG_AT_ENTRY), "start"),
    "updater_killed_2s_hang": updater_killed_case(at_entry(HANG_AT_ENTRY), "2s"),
    "updater_killed_2s_fork": updater_killed_case(at_entry(FORK_AT_ENTRY), "2s", forks=True),
    "new_copy_killed": new_copy_killed,
    "second_copy_in_wait": second_copy_in_wait,
    "slow_download_hang": slow_download_hang,
}
SCENARIOS.update({f"crash_{p}": crash_case(p) for p in CRASH_POINTS})
SCENARIOS.update({f"odd_{p}_{k}": odd_file_case(p, k) for p in ODD_PLACES for k in ODD_KINDS})


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--scenario", required=True)
    p.add_argument("--program", required=True)
    p.add_argument("--host", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--sign-tool", required=True)
    p.add_argument("--stamp-tool", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--budget", type=int, default=15,
                   help="the build's DZ_UPDATE_BUDGET_SECONDS")
    p.add_argument("--update-folder", default="",
                   help="the program's own folder under /live/ (the build's DZ_UPDATE_FOLDER)")
    p.add_argument("--max-payload", type=int, default=67108864,
                   help="the build's DZ_UPDATE_MAX_PAYLOAD_BYTES")
    args = p.parse_args()
    # The program reads its files from its own folder under /live/; every
    # scenario publishes there and looks for its requests there.
    global VERSION_NAME, PAYLOAD_NAME
    if args.update_folder:
        VERSION_NAME = f"{args.update_folder}/{VERSION_NAME}"
        PAYLOAD_NAME = f"{args.update_folder}/{PAYLOAD_NAME}"
    if args.scenario.startswith(("slow_", "replaced_")) and args.budget == 0:
        print("skipped: the build has no update budget")
        return 77

    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    become_subreaper()
    scenarios = list(SCENARIOS) if args.scenario == "all" else [args.scenario]
    failed = 0
    skipped = 0
    for name in scenarios:
        s = Scenario(args)
        started = time.monotonic()
        try:
            SCENARIOS[name](s, args)
            log(f"{name}: passed ({time.monotonic() - started:.1f} s)")
        except Skip as e:
            skipped += 1
            log(f"{name}: skipped: {e}")
        except Failure as e:
            failed += 1
            log(f"{name}: FAILED: {e}")
        finally:
            s.close()
    if failed:
        return 1
    return 77 if skipped == len(scenarios) else 0


if __name__ == "__main__":
    sys.exit(main())
