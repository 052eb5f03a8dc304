#!/usr/bin/env python3
"""The built Windows program, whole, under Wine.

Each scenario runs in a Wine session of its own (tests/support/wine_session.py):
its own wineserver, prefix and Xvfb, so Toolhelp, the window list and the
program's guard hold only what the scenario starts. The update scenarios need
root: nginx answers for the built-in host in a network namespace, and the
wineserver runs in it.

    program_e2e.py --scenario NAME --program DOZizizoz.exe --probe wine_probe.exe ...

Exit status: 0 passed, 1 failed, 77 skipped.
"""

import argparse
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import netns_fixture  # noqa: E402
import wine_session  # noqa: E402
from wine_session import near, wait_until  # noqa: E402

CHAIN_TOOL = os.path.join(HERE, "..", "..", "tools", "authenticode_tool.py")
PROGRAM_NAME = "DOZizizoz.exe"
TRIAL_NAME = "DOZizizoz.ex_"  # a new copy on trial runs from its download
VERSION_NAME = "DOZizizoz_v2.version"
PAYLOAD_NAME = "DOZizizoz_v2.ex_"
WINDOW = (410, 230)
SCREEN = (1280, 800)
BAR_BACK = 0x212224
STATUS_GREY = 0xF2F2F2
# Seconds that bound a wait for something that must happen, so that only a
# hang fails it: a loaded machine may take long, never this long.
HANG = 60


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def log(message):
    print(f"[wine e2e {time.strftime('%H:%M:%S')}] {message}", flush=True)


def launch(code, process, timeout):
    return f"-env=TarnGameStarter,{code},{process},{timeout}"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


# --- the program in a session ---------------------------------------------------

class Program:
    """The session and what the scenario looks at through it."""

    def __init__(self, args, session):
        self.args = args
        self.s = session

    def probe(self, *argv, listing=False):
        """What the probe prints. A `listing` (of processes) that the probe
        could not take is taken again: an empty list must mean no process,
        never a probe that failed on a loaded machine."""
        for _ in range(5 if listing else 1):
            # Into a file, not a pipe: a program the probe starts keeps the
            # probe's output open (Wine hands it the same Unix descriptors).
            with tempfile.TemporaryFile(dir=self.s.dir) as out:
                done = self.s.run([self.args.probe, *argv], timeout=HANG, stdout=out,
                                  stderr=subprocess.DEVNULL)
                out.seek(0)
                text = out.read().decode("utf-8", "replace")
            if not listing or done.returncode == 0:
                return text
            time.sleep(0.5)
        raise Failure(f"the probe could not list the processes ({argv}): status {done.returncode}")

    def pids(self, name=None):
        """The copies by image name; without a name, those of the program and
        of a new copy on trial (named after the file it was started from)."""
        names = [name] if name else [PROGRAM_NAME, TRIAL_NAME]
        return sorted(int(p) for n in names for p in self.probe("pids", n, listing=True).split())

    def started_by(self, parent, name=None):
        """The copies that the process `parent` started (Windows keeps a
        process's parent id after the parent has ended); without a name, those
        of the program and of a new copy on trial, as `pids`."""
        names = [name] if name else [PROGRAM_NAME, TRIAL_NAME]
        return sorted(int(p) for n in names
                      for p in self.probe("pids", n, str(parent), listing=True).split())

    def cmdline(self, pid):
        return self.probe("cmdline", str(pid))

    def windows(self, pid):
        return [line.split(" ", 4) for line in self.probe("windows", str(pid)).splitlines()]

    def start(self, path, text):
        """Starts `path` with the command line text after its token exactly as
        `text`; returns the Windows process id."""
        folder = tempfile.mkdtemp(prefix="dz-cmd-", dir=self.s.dir)
        line = os.path.join(folder, "line.txt")
        with open(line, "w", encoding="utf-8") as f:
            f.write(f'"{windows_path(path)}" {text}')
        out = self.probe("launch", line).split()
        check(out, f"could not start {path}")
        return int(out[0])

    def shown(self):
        return self.s.shown_windows(f"{WINDOW[0]}x{WINDOW[1]}")

    def wait_shown(self, timeout=HANG):
        shown = wait_until(self.shown, timeout)
        check(shown, "no loading window appeared")
        return shown

    def wait_ended(self, timeout):
        return wait_until(lambda: not self.pids(), timeout, step=0.1)


LOG_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (?P<version>\S+) pid (?P<pid>\d+): "
                      r"(?P<message>.*)\r?\n")


def local_app_data(s):
    """The session's %LOCALAPPDATA% as a Unix path."""
    found = glob.glob(os.path.join(s.prefix, "drive_c", "users", "*", "AppData", "Local"))
    found = [f for f in found if os.path.basename(os.path.dirname(os.path.dirname(f))) != "Public"]
    check(len(found) == 1, f"no one user's AppData\\Local in the prefix: {found}")
    return found[0]


def log_lines(s):
    """The diagnostic log as (version, pid, message), oldest first."""
    path = os.path.join(local_app_data(s), "TarnGames", "DOZizizoz", "DOZizizoz.log")
    if not os.path.exists(path):
        return []
    lines = []
    with open(path, encoding="utf-8", newline="") as f:
        for line in f:
            m = LOG_LINE.fullmatch(line)
            check(m, f"a log line not in its form: {line!r}")
            lines.append((m["version"], int(m["pid"]), m["message"]))
    return lines


def expect_log(s, expected, what):
    """Each (pid, message pattern) of `expected` matches a line of that
    process, in this order (other lines may come between them)."""
    lines = log_lines(s)
    at = 0
    for pid, pattern in expected:
        while at < len(lines) and not (lines[at][1] == pid and re.fullmatch(pattern, lines[at][2])):
            at += 1
        check(at < len(lines), f"{what}: no log line of pid {pid} matching {pattern!r} in its "
                               f"place; the log in {local_app_data(s)}:\n" +
                               "\n".join(f"{v} {p}: {m}" for v, p, m in lines))
        at += 1


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def after_token(commandline):
    """The text after the program token, as the program reads it."""
    if commandline.startswith('"'):
        end = commandline.find('"', 1)
        rest = commandline[end + 1:] if end >= 0 else ""
    else:
        cut = [i for i in (commandline.find(" "), commandline.find("\t")) if i >= 0]
        rest = commandline[min(cut):] if cut else ""
    return rest.lstrip(" \t")


def session(args, server=None):
    return wine_session.WineSession(args.wine_state, server,
                                  screen=f"{SCREEN[0]}x{SCREEN[1]}x24")


def installed(args, s, name=PROGRAM_NAME, source=None):
    inst = os.path.join(s.dir, "inst")
    os.makedirs(inst, exist_ok=True)
    path = os.path.join(inst, name)
    shutil.copyfile(source or args.program, path)
    return path


# --- the window -------------------------------------------------------------------

ANIMATION = (181, 75, 48, 48)  # x, y, width, height in the window


def expect_window_pixels(args, window, text_only_in_its_box=True):
    background = wine_session.read_bmp(args.background)
    check((window.width, window.height) == WINDOW, "the window's picture is of another size")
    for px, py in ((5, 5), (400, 10), (10, 200), (300, 60), (205, 130)):
        check(near(window.at(px, py), background.at(px, py), 2),
              f"background at {px},{py}: {window.at(px, py):06x}, "
              f"picture {background.at(px, py):06x}")
    grey, leftmost, outside = 0, WINDOW[0], []
    for py in range(WINDOW[1]):
        for px in range(WINDOW[0]):
            if not near(window.at(px, py), STATUS_GREY, 24) or \
                    near(background.at(px, py), STATUS_GREY, 26):
                continue
            if not (80 <= px < 380 and 140 <= py < 170):
                outside.append((px, py))
            grey += 1
            leftmost = min(leftmost, px)
    if text_only_in_its_box:
        check(not outside, f"status-grey pixels outside the status box: {outside[:10]}")
    check(grey > 100, f"no status text ({grey} grey pixels)")
    check(leftmost < 100, f"status text not left-aligned (leftmost {leftmost})")
    for row in (227, 228, 229):
        check(near(window.at(405, row), BAR_BACK, 2),
              f"bar row {row}: {window.at(405, row):06x}")
    check(near(window.at(405, 226), background.at(405, 226), 2),
          "the bar is more than three rows high")


def scenario_status_text(args):
    """Nothing of the status text's colour outside its box (the animation's
    frames included)."""
    with session(args) as s:
        p = Program(args, s)
        p.start(installed(args, s), launch("demo", "absent.exe", 300))
        [(wid, _, _)] = p.wait_shown()
        time.sleep(0.3)
        expect_window_pixels(args, s.screenshot(wid))


def scenario_window(args, shot_path=None):
    with session(args) as s:
        p = Program(args, s)
        path = installed(args, s)
        pid = p.start(path, launch("demo", "absent.exe", 300))
        [(wid, x, y)] = p.wait_shown()
        time.sleep(0.3)
        check((x, y) == ((SCREEN[0] - WINDOW[0]) // 2, (SCREEN[1] - WINDOW[1]) // 2),
              f"window at {x},{y}, not centred")
        own = p.windows(pid)
        check([w[:4] for w in own] == [[str(x), str(y), str(WINDOW[0]), str(WINDOW[1])]],
              f"the program's own windows: {own}")
        shot = s.screenshot(wid)
        if shot_path:
            shot.write_png(shot_path)
        expect_window_pixels(args, shot, text_only_in_its_box=False)  # status_text's

        # The animation moves.
        first = shot.crop(*ANIMATION).pixels
        check(wait_until(lambda: s.screenshot(wid).crop(*ANIMATION).pixels != first, HANG,
                         step=0.2), "the animation does not move")

        # Enter, Escape, Alt+F4 and WM_CLOSE change nothing, through Wine's
        # own input too.
        check(p.probe("close", str(pid)).strip() == "1", "the probe found no window to close")
        s.x(["xdotool", "windowfocus", "--sync", str(int(wid, 16)), "key", "Return", "Escape",
             "alt+F4"], timeout=10)
        time.sleep(1.5)
        check(p.pids() == [pid], f"the program ended on a close attempt: {p.pids()}")
        check([w[0] for w in p.shown()] == [wid], "the window changed after close attempts")
        # By now two ticks or more have filled the bar's left part.
        check(not near(s.screenshot(wid).at(0, 228), BAR_BACK, 2), "the bar has not moved")


ROLE_CLIENT, ROLE_PROGRESSBAR = 0x0A, 0x30
STATE_INVISIBLE = 0x8000
STATUS_LINE = "설치 준비 중입니다. 잠시만 기다려주세요."


def accessible(p, pid):
    """What a screen reader reads in the program's window, through the probe:
    the client object and its children, each a dict of role, state, place
    (screen x, y, width, height), name and value."""
    out = p.probe("accessible", str(pid)).splitlines()
    check(out and out[0].startswith("object "), f"no accessible object: {out}")
    elements = []
    for line in out:
        if line.startswith("object "):
            role, state, *place = (int(n) for n in line.split()[1:])
            elements.append({"role": role, "state": state, "place": tuple(place)})
        elif line.startswith("name: "):
            elements[-1]["name"] = line[len("name: "):]
        elif line.startswith("value: "):
            elements[-1]["value"] = line[len("value: "):]
    return elements


EVENT_SYSTEM_ALERT, EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_VALUECHANGE = 0x0002, 0x800C, 0x800E
OBJID_CLIENT = -4


def scenario_accessible(args):
    """A screen reader reads the window's client by the status line and finds
    in it one progress bar along the bottom edge, whose value follows the
    ticks; listening as a reader does, it hears of the window (an alert, for
    it takes no focus), of its name and of each value. The window's pixels
    stay as they are drawn."""
    with session(args) as s:
        p = Program(args, s)
        heard_path = os.path.join(s.dir, "events.txt")
        with open(heard_path, "w") as heard:
            # Listening before the program starts; it ends on the third tick's value.
            listener = s.spawn([args.probe, "events", "30%"], stdout=heard,
                               stderr=subprocess.DEVNULL)
        try:
            def listening():
                with open(heard_path) as f:
                    return "listening" in f.read().split("\n")

            check(wait_until(listening, HANG, step=0.1), "the listener did not start")
            pid = p.start(installed(args, s), launch("demo", "absent.exe", 300))
            [(wid, x, y)] = p.wait_shown()
            elements = accessible(p, pid)
            check(len(elements) == 2, f"not a client with one child: {elements}")
            client, bar = elements
            check(client["name"] == STATUS_LINE, f"the client's name: {client['name']!r}")
            check(client["role"] == ROLE_CLIENT and not client["state"] & STATE_INVISIBLE,
                  f"the client: {client}")
            check(client["place"] == (x, y, *WINDOW), f"the client's place: {client['place']}")
            check(bar["role"] == ROLE_PROGRESSBAR, f"the bar's role: {bar}")
            check(bar["place"] == (x, y + 227, WINDOW[0], 3), f"the bar's place: {bar['place']}")
            check(listener.wait(HANG) == 0, "the listener heard no value of 30 %")
        finally:
            if listener.poll() is None:
                listener.kill()
                listener.wait()
        with open(heard_path) as f:
            lines = f.read().splitlines()
        told = {tuple(int(n) for n in line.split()[1:]) for line in lines
                if re.fullmatch(r"\d+ \d+ -?\d+ -?\d+", line) and int(line.split()[0]) == pid}
        for event, what in ((EVENT_SYSTEM_ALERT, "an alert"), (EVENT_OBJECT_NAMECHANGE, "its name")):
            check((event, OBJID_CLIENT, 0) in told, f"the window told of no {what}: {lines}")
        check((EVENT_OBJECT_VALUECHANGE, OBJID_CLIENT, 1) in told,
              f"the bar told of no value: {lines}")
        values = [line[len("value: "):] for line in lines if line.startswith("value: ")]
        check({"10%", "20%", "30%"} <= set(values) and
              set(values) <= {f"{n}%" for n in range(0, 101, 10)},
              f"the values heard are not the ticks': {values}")
        check(re.fullmatch(r"[3-9]0%|100%", accessible(p, pid)[1]["value"]),
              "the bar's value does not follow the ticks")
        expect_window_pixels(args, s.screenshot(wid), text_only_in_its_box=False)


DESKTOP_KEY = r"HKCU\Control Panel\Desktop"


def manifest_of(path):
    """The application manifest the program carries, as text."""
    data = read_bytes(path)
    start = data.find(b"<assembly ")
    end = data.find(b"</assembly>", start)
    check(start >= 0 and end > start, "no manifest in the program")
    return data[start:end + len(b"</assembly>")].decode("utf-8")


def scenario_dpi(args):
    """The program declares itself per-monitor aware (v2, and per monitor or
    system-aware where the system knows no more); on a desktop of 144 dpi (the
    user's LogPixels) the window is drawn whole at 150 %, centred, the bar at
    its scaled place for a screen reader too. Wine has one density for all
    monitors and tells a window of no change, so the rest is the unit tests'."""
    manifest = manifest_of(args.program)
    for element in (r"<dpiAware [^>]*>true/pm</dpiAware>",
                    r"<dpiAwareness [^>]*>PerMonitorV2, PerMonitor</dpiAwareness>"):
        check(re.search(element, manifest), f"the manifest has no {element}:\n{manifest}")
    size = (615, 345)  # 410 x 230 at 144 dpi
    with session(args) as s:
        s.run(["reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"])
        p = Program(args, s)
        pid = p.start(installed(args, s), launch("demo", "absent.exe", 300))
        shown = wait_until(lambda: s.shown_windows(f"{size[0]}x{size[1]}"), HANG)
        check(shown, f"no {size[0]}x{size[1]} window appeared; windows: {p.windows(pid)}")
        [(wid, x, y)] = shown
        check((x, y) == ((SCREEN[0] - size[0]) // 2, (SCREEN[1] - size[1]) // 2),
              f"window at {x},{y}, not centred")
        bar = accessible(p, pid)[1]
        check(bar["place"] == (x, y + 341, size[0], 4), f"the bar's place: {bar['place']}")
        time.sleep(0.3)
        shot = s.screenshot(wid)
        check((shot.width, shot.height) == size, "the window's picture is of another size")
        for row in range(341, 345):
            check(near(shot.at(610, row), BAR_BACK, 2), f"bar row {row}: {shot.at(610, row):06x}")
        background = wine_session.read_bmp(args.background)
        check(not near(shot.at(610, 340), BAR_BACK, 2) and
              near(shot.at(610, 340), background.at(406, 226), 24),
              "the bar is more than four rows high")
        grey = sum(1 for py in range(210, 255) for px in range(120, 570)
                   if near(shot.at(px, py), STATUS_GREY, 24))
        check(grey > 200, f"no status text at its scaled place ({grey} grey pixels)")


def scenario_timeout(args):
    with session(args) as s:
        p = Program(args, s)
        p.start(installed(args, s), launch("demo", "absent.exe", 1))
        p.wait_shown()
        shown = time.monotonic()
        check(wait_until(lambda: not p.shown(), HANG, step=0.1), "the time-out did not close it")
        open_for = time.monotonic() - shown
        check(open_for > 0.9, f"closed after {open_for:.2f} s, before its time-out")
        check(p.wait_ended(HANG), "the program did not end after its window closed")


# The title rules against a real Win32 client: (game code, process name in the
# launch argument, the client's window title, whether the window closes).
RULE_CASES = [
    ("Vorn", "game.exe", "HOLLOWMARCH'S IRON FRONTLINES 1.0", True),
    ("vorn", "game.exe", "Launcher", False),
    ("QUILL", "GAME.EXE", "Quill Game Launcher - 한국어", True),
    ("quill", "game.exe", "quill game launcher", False),
    ("other", "GAME.EXE", "아무 제목", True),
]


def scenario_rules(args):
    with session(args) as s:
        p = Program(args, s)
        path = installed(args, s)
        game = installed(args, s, "game.exe", args.game)
        failures = []
        for code, process, title, closes in RULE_CASES:
            client = s.spawn([game, title], stdout=subprocess.PIPE)
            try:
                check(client.stdout.readline().startswith(b"ready"), "the game client did not start")
                p.start(path, launch(code, process, 300))
                p.wait_shown()
                # A tick or two sees the game; one that stays open is watched
                # for three ticks.
                ended = p.wait_ended(HANG if closes else 3.5)
                if bool(ended) != closes:
                    failures.append(f"{code}/{process}/{title!r}: "
                                    f"{'closed' if ended else 'stayed'}")
            finally:
                client.kill()
                client.wait()
                if p.pids():
                    s.run(["taskkill", "/f", "/im", PROGRAM_NAME])
                    wait_until(lambda: not p.pids(), HANG)
        check(not failures, "title rules: " + "; ".join(failures))


def scenario_guard(args):
    with session(args) as s:
        p = Program(args, s)
        path = installed(args, s)
        first = p.start(path, launch("demo", "absent.exe", 300))
        p.wait_shown()
        second = p.start(path, launch("demo", "absent.exe", 300))
        check(wait_until(lambda: second not in p.pids(), HANG), "the second copy did not end")
        check(p.pids() == [first], f"copies running: {p.pids()}, first {first}")
        check(len(p.shown()) == 1, "a second window was shown")
        expect_log(s, [(first, r'start: launch argument accepted: game code "demo", .*'),
                       (second, r"start: another copy is running; this one ends")],
                   "the guard's two copies")


# --- the update -----------------------------------------------------------------

def stamp(args, source, target, version, signer=None):
    """A copy of the program whose version resource says `version`, signed
    again with the build's certificate, or with `signer` (certificate, key,
    chain file or None) carrying that chain: the code stays the same."""
    return rewrite_signed(args, source, target, lambda data: stamp_version(args, data, version),
                          signer)


def rewrite_signed(args, source, target, change, signer=None):
    """A copy of `source` whose bytes `change` rewrites, signed again with the
    build's certificate (or `signer`, as for stamp), so that only what it does
    differs, not whether it is trusted."""
    cert, key, chain = signer or (args.cert, args.key, None)
    unsigned = target + ".unsigned"
    r = subprocess.run(["osslsigncode", "remove-signature", "-in", source, "-out", unsigned],
                       capture_output=True, check=False)
    if r.returncode != 0:
        shutil.copyfile(source, unsigned)
    # The chain goes where the build puts DZ_WIN_SIGN_CHAIN. objcopy lays the
    # image out afresh (its size among the headers), so it runs before the
    # change, which may be to those very headers.
    subprocess.run([args.objcopy, "--remove-section", ".dzchain", unsigned], check=True,
                   capture_output=True)
    if chain:
        subprocess.run([sys.executable, CHAIN_TOOL, "embed", args.objcopy, chain, unsigned],
                       check=True, capture_output=True)
    data = bytearray(read_bytes(unsigned))
    change(data)
    with open(unsigned, "wb") as f:
        f.write(data)
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256",
                    "-n", "DOZizizoz", "-in", unsigned, "-out", target],
                   check=True, capture_output=True)
    os.remove(unsigned)
    return target


def stamp_version(args, data, version):
    old_text = args.version.encode("utf-16-le")
    new_text = version.encode("utf-16-le")
    check(len(old_text) == len(new_text), "versions of another length cannot be stamped")
    check(data.count(old_text) >= 2, "the version resource's texts were not found")
    data[:] = data.replace(old_text, new_text)
    at = data.find(b"\xbd\x04\xef\xfe")  # VS_FIXEDFILEINFO
    check(at >= 0, "no fixed version information")
    parts = [int(n) for n in version.split(".")]
    ms, ls = (parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]
    for offset, value in ((8, ms), (12, ls), (16, ms), (20, ls)):
        data[at + offset:at + offset + 4] = value.to_bytes(4, "little")


def pe_headers(data):
    """The optional header's offset and the section table, as (virtual
    address, virtual size, raw offset, raw size, header offset)."""
    at = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[at:at + 4] == b"PE\0\0", "not a PE file")
    sections, optional_size = struct.unpack_from("<H", data, at + 6)[0], \
        struct.unpack_from("<H", data, at + 20)[0]
    optional = at + 24
    table = []
    for k in range(sections):
        header = optional + optional_size + 40 * k
        vsize, vaddr, rsize, roffset = struct.unpack_from("<IIII", data, header + 8)
        table.append((vaddr, vsize, roffset, rsize, header))
    return optional, table


def at_entry(code):
    """A change that puts `code` at the program's entry point."""

    def change(data):
        optional, table = pe_headers(data)
        entry = struct.unpack_from("<I", data, optional + 16)[0]
        for vaddr, vsize, roffset, _rsize, _header in table:
            if vaddr <= entry < vaddr + vsize:
                at = roffset + entry - vaddr
                data[at:at + len(code)] = code
                return
        raise Failure("the entry point is in no section")

    return change


def import_slot(data, dll, name):
    """The relative address of the import address table's slot for `name`
    of `dll` in a PE32+ image."""
    optional, table = pe_headers(data)

    def offset(rva):
        for vaddr, vsize, roffset, rsize, _header in table:
            if vaddr <= rva < vaddr + max(vsize, rsize):
                return roffset + rva - vaddr
        raise Failure(f"address {rva:#x} is in no section")

    imports = struct.unpack_from("<I", data, optional + 112 + 8)[0]
    at = offset(imports)
    while True:
        lookup, _, _, name_rva, slots = struct.unpack_from("<IIIII", data, at)
        if name_rva == 0:
            raise Failure(f"{dll} is not imported")
        end = data.index(b"\0", offset(name_rva))
        if data[offset(name_rva):end].decode("ascii").lower() == dll.lower():
            for k in range(100000):
                entry = struct.unpack_from("<Q", data, offset(lookup or slots) + 8 * k)[0]
                if entry == 0:
                    break
                if entry >> 63:
                    continue  # by ordinal
                start = offset(entry + 2)
                if data[start:data.index(b"\0", start)] == name.encode("ascii"):
                    return slots + 8 * k
            raise Failure(f"{dll} gives no {name}")
        at += 20


def sleep_at_entry(milliseconds):
    """A change that makes the program sleep before its own entry: a stub in
    the code section's slack calls Sleep and jumps on to the entry (x64)."""

    def change(data):
        optional, table = pe_headers(data)
        check(struct.unpack_from("<H", data, optional)[0] == 0x20b, "not a PE32+ image")
        entry = struct.unpack_from("<I", data, optional + 16)[0]
        sleep = import_slot(data, "kernel32.dll", "Sleep")
        for vaddr, vsize, roffset, rsize, header in table:
            if not vaddr <= entry < vaddr + vsize:
                continue
            stub_rva = vaddr + (vsize + 15) // 16 * 16
            check(stub_rva + 32 <= vaddr + rsize, "no room for the stub after the code")
            stub = bytearray(b"\x48\x83\xec\x28")                           # sub rsp, 0x28
            stub += b"\xb9" + struct.pack("<I", milliseconds)                  # mov ecx, ms
            stub += b"\xff\x15" + struct.pack("<i", sleep - (stub_rva + len(stub) + 6))
            stub += b"\x48\x83\xc4\x28"                                       # add rsp, 0x28
            stub += b"\xe9" + struct.pack("<i", entry - (stub_rva + len(stub) + 5))
            at = roffset + stub_rva - vaddr
            data[at:at + len(stub)] = stub
            struct.pack_into("<I", data, header + 8, stub_rva + len(stub) - vaddr)
            struct.pack_into("<I", data, optional + 16, stub_rva)
            return
        raise Failure("the entry point is in no section")

    return change


def unloadable(data):
    """The image claims to be smaller than its own headers: the system's loader
    refuses to map it, so the program cannot be started at all."""
    optional, _table = pe_headers(data)
    struct.pack_into("<I", data, optional + 56, 0x10)  # SizeOfImage


# ud2: the first instruction raises an illegal-instruction exception.
CRASH_AT_ENTRY = b"\x0f\x0b"
# A jump to itself: the program never gets anywhere.
HANG_AT_ENTRY = b"\xeb\xfe"


# The just-in-time debugger's key, in the 64-bit registry view and the 32-bit
# one (which 32-bit programs read).
AEDEBUG_KEYS = [r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug",
                r"HKLM\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug"]


MAX_TRIES = 3
WORD_FLOOR = 3  # seconds the new copy has at least for its window


def tries_recorded(inst):
    try:
        return read_bytes(os.path.join(inst, "DOZizizoz.refused")).replace(b"\r", b"").split(
            b"\n")[:2]
    except FileNotFoundError:
        return None


def refusal_recorded(inst):
    try:
        return read_bytes(os.path.join(inst, "DOZizizoz.refused")).replace(b"\r", b"").split(
            b"\n")
    except FileNotFoundError:
        return None


def republish(server, source):
    """Publishes `source` under the payload's name as another file than the
    one there: whatever the bytes, its time differs (nginx's ETag is the
    file's time and size)."""
    path = os.path.join(server.live, PAYLOAD_NAME)
    before = os.stat(path).st_mtime if os.path.exists(path) else time.time()
    server.publish_file(PAYLOAD_NAME, source)
    os.utime(path, (before + 60, before + 60))


def body_requests(server):
    """Requests for the payload's bytes: each names a range; the size probe
    names none."""
    return [r for r in server.requests_for(PAYLOAD_NAME) if 'range="bytes=' in r]


def probed_only(server, what):
    """The start made the payload's size probe and asked for none of its body."""
    requests = server.requests_for(PAYLOAD_NAME)
    check(requests and any('range="-"' in r for r in requests),
          f"{what}: the payload's size was not probed: {requests}")
    check(not body_requests(server),
          f"{what}: the refused payload was downloaded again: {body_requests(server)}")


def no_copy_runs(p, s, what):
    """Nothing of the program or a copy on trial runs, by Windows' list and by
    Linux's, within a bound that only catches one left running."""
    check(wait_until(lambda: not p.pids() and not unix_pids(s) and not unix_pids(s, TRIAL_NAME),
                     HANG, step=0.1),
          f"{what}: copies still running: {p.pids()}, "
          f"{describe(unix_pids(s) + unix_pids(s, TRIAL_NAME))}")


def window_is_first(p, first, since, what, listed=True):
    """The window shown is the first copy's: that copy logged it, no other copy
    started since log line `since` did, and no copy but the first runs. The
    first copy may already have ended by its time-out rule when it is looked
    at: a loaded machine can take that long to start the probe."""
    running = p.pids() if listed else []
    check(set(running) <= {first}, f"{what}: copies other than the first run with the window "
                                   f"(copies {running}, first {first})")

    def shown_by():
        return {q for _, q, m in log_lines(p.s)[since:]
                if re.fullmatch(r"window: shown, \d+ ms after the start", m)}

    check(wait_until(lambda: first in shown_by(), HANG, step=0.1),
          f"{what}: the first copy {first} logged no window")
    check(shown_by() == {first}, f"{what}: the window is not the first copy's "
                                 f"(copies that showed one: {sorted(shown_by())}, first {first})")


def window_session(p, path, what, budget):
    """One start: its window shows within the budget, the new copy's floor and
    Wine's start-up, is the first copy's, closes by its time-out rule, and
    every copy ends. The time to the window."""
    started = time.monotonic()
    since = len(log_lines(p.s))
    first = p.start(path, UPDATE_LAUNCH)
    shown = wait_until(p.shown, budget + WORD_FLOOR + 2 * STARTUP_SLACK, step=0.05)
    after = time.monotonic() - started
    check(shown, f"{what}: no loading window appeared in {after:.1f} s")
    log(f"{what}: window after {after:.2f} s")
    check(after <= budget + WORD_FLOOR + STARTUP_SLACK,
          f"{what}: the window showed {after:.2f} s after the start (budget {budget} s)")
    window_is_first(p, first, since, what)
    check(wait_until(lambda: not p.shown(), HANG, step=0.1),
          f"{what}: the window did not close by its time-out rule")
    check(p.wait_ended(HANG), f"{what}: the program did not end")
    return after


def fixed_release_taken(args, p, server, work, new, path, what):
    """A fixed release published later under a new text is installed, and the
    count of tries goes with the successful update."""
    fixed = stamp(args, args.program, os.path.join(work, "fixed.exe"), "1.0.3.0")
    server.publish_text(VERSION_NAME, "1.0.3.0")
    server.publish_file(PAYLOAD_NAME, fixed)
    run_to_end(p, path, f"{what}: the start after a fixed release")
    inst = os.path.dirname(path)
    check(read_bytes(path) == read_bytes(fixed),
          f"{what}: the fixed release was not installed; folder {sorted(os.listdir(inst))}")
    check("DOZizizoz.refused" not in os.listdir(inst),
          f"{what}: the count of tries stayed after a successful update")


def no_debugger(s):
    # As on a Windows machine with no just-in-time debugger: Wine's own holds
    # a crashed copy stopped, and its file open, for as long as the session
    # lasts.
    for key in AEDEBUG_KEYS:
        s.run(["reg", "add", key, "/v", "Debugger", "/d", "no-debugger.exe %ld %ld", "/f"])


def bad_release_case(change, started, debugger=False):
    """The published build is validly signed but does not show its window
    (`started`: the system starts it at all). Each start tries it from its
    download while the program's path keeps the old program, ends it, and
    shows its own window within the budget; after MAX_TRIES such starts the
    release is not downloaded again while its version text stays published.
    A fixed release published later is taken. With Wine's own just-in-time
    `debugger`, which keeps the crashed copy's file open, that file may stay
    as the new-copy file."""

    def scenario(args):
        if not netns_fixture.have_privileges():
            print("skipped: needs root, ip and nginx to make a network namespace")
            return netns_fixture.SKIP
        work = tempfile.mkdtemp(prefix="dz-wine-update-")
        try:
            with netns_fixture.ContentServer(args.host) as server, session(args, server) as s:
                p = Program(args, s)
                if not debugger:
                    no_debugger(s)
                old, new = update_session(args, server, work, p)
                bad = rewrite_signed(args, new, os.path.join(work, "bad.exe"), change)
                server.publish_file(PAYLOAD_NAME, bad)
                path = installed(args, s, source=old)
                inst = os.path.dirname(path)
                expected = sorted([PROGRAM_NAME, "DOZizizoz.refused"])
                for attempt in range(1, MAX_TRIES + 2):
                    what = f"start {attempt} with a bad release"
                    server.clear_log()
                    window_session(p, path, what, args.budget)
                    if not debugger:
                        no_copy_runs(p, s, what)
                    if attempt <= MAX_TRIES:
                        check(body_requests(server), f"{what}: the payload was never downloaded")
                    else:
                        probed_only(server, what)
                    folder = [name for name in sorted(os.listdir(inst))
                              if not (debugger and name == "DOZizizoz.ex_")]
                    check(read_bytes(path) == read_bytes(old),
                          f"{what}: the program's path does not hold the old program; "
                          f"folder {folder}")
                    check(folder == expected, f"{what}: folder {folder}")
                    count = str(min(attempt, MAX_TRIES)).encode()
                    check(tries_recorded(inst) == [b"1.0.2.0", count],
                          f"{what}: the tries are not counted: {tries_recorded(inst)}")
                if not debugger:
                    # Another file under the same text is fetched and tried afresh.
                    what = "another bad file under the same text"
                    republish(server, bad)
                    server.clear_log()
                    window_session(p, path, what, args.budget)
                    no_copy_runs(p, s, what)
                    check(body_requests(server), f"{what}: the new file was not downloaded")
                    check(tries_recorded(inst) == [b"1.0.2.0", b"1"],
                          f"{what}: the tries did not start again: {tries_recorded(inst)}")
                    fixed_release_taken(args, p, server, work, new, path, "a bad release")
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return 0

    return scenario


def updater_killed_case(change, at):
    """The updating copy is killed (SIGKILL, as a task manager or a log-off
    ends it) while its new copy, a release that does not show its window,
    runs on trial: `at` "start" (as soon as it runs) or "2s" (two seconds into
    the wait). Nothing of the release runs on, the path holds the old program,
    which shows its window at the next start, and a fixed release is taken."""

    def scenario(args):
        if not netns_fixture.have_privileges():
            print("skipped: needs root, ip and nginx to make a network namespace")
            return netns_fixture.SKIP
        work = tempfile.mkdtemp(prefix="dz-wine-update-")
        try:
            with netns_fixture.ContentServer(args.host) as server, session(args, server) as s:
                p = Program(args, s)
                no_debugger(s)
                old, new = update_session(args, server, work, p)
                bad = rewrite_signed(args, new, os.path.join(work, "bad.exe"), change)
                server.publish_file(PAYLOAD_NAME, bad)
                path = installed(args, s, source=old)
                inst = os.path.dirname(path)
                p.start(path, UPDATE_LAUNCH)
                updating = wait_until(lambda: unix_pids(s), HANG, step=0.01)
                check(updating, "the updating copy did not start")
                # Once the new copy has been started into its job: the
                # updating copy's line says so. (Killed inside Wine's own
                # process creation, a parent leaves a child that never
                # connects to the wineserver, which Windows, creating the
                # process in the kernel, never does.)
                reached = wait_until(lambda: any(
                    "new copy started" in m for _, _, m in log_lines(s)), 60, step=0.005)
                check(reached, f"no copy was started on trial; folder {sorted(os.listdir(inst))}")
                if at == "2s":
                    time.sleep(2)
                os.kill(updating[0], signal.SIGKILL)
                what = f"the updating copy killed at {at}"
                log(f"{what}; folder: {sorted(os.listdir(inst))}")
                no_copy_runs(p, s, what)
                check(read_bytes(path) == read_bytes(old),
                      f"{what}: the program's path does not hold the old program; "
                      f"folder {sorted(os.listdir(inst))}")
                check(tries_recorded(inst) == [b"1.0.2.0", b"1"],
                      f"{what}: the try is not counted: {tries_recorded(inst)}")
                window_session(p, path, f"{what}: the next start", args.budget)
                no_copy_runs(p, s, f"{what}: the next start")
                check(read_bytes(path) == read_bytes(old), f"{what}: the next start changed it")
                fixed_release_taken(args, p, server, work, new, path, what)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return 0

    return scenario


def scenario_second_copy_in_wait(args):
    """A copy started while a hanging release runs on trial finds the old
    program at the path and the guard held, and ends at once; the hanging
    copy is ended when the wait is over."""
    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    work = tempfile.mkdtemp(prefix="dz-wine-update-")
    try:
        with netns_fixture.ContentServer(args.host) as server, session(args, server) as s:
            p = Program(args, s)
            no_debugger(s)
            old, new = update_session(args, server, work, p)
            bad = rewrite_signed(args, new, os.path.join(work, "bad.exe"), at_entry(HANG_AT_ENTRY))
            server.publish_file(PAYLOAD_NAME, bad)
            path = installed(args, s, source=old)
            inst = os.path.dirname(path)
            since = len(log_lines(s))
            first = p.start(path, UPDATE_LAUNCH)
            check(wait_until(lambda: any("new copy started" in m for _, _, m in log_lines(s)),
                             HANG, step=0.01), "no new copy was started")
            check(read_bytes(path) == read_bytes(old), "the path changed while a copy is on trial")
            second = p.start(path, UPDATE_LAUNCH)
            check(wait_until(lambda: second not in p.pids(), HANG, step=0.1),
                  "the second copy did not end at once")
            lines = [(v, m) for v, q, m in log_lines(s) if q == second]
            check(("1.0.1.0", "start: another copy is running; this one ends") in lines,
                  f"the second copy did not run the old program and end: {lines}")
            check(wait_until(p.shown, args.budget + WORD_FLOOR + 2 * STARTUP_SLACK),
                  "no window after the wait")
            window_is_first(p, first, since, "a second copy during the wait")
            check(wait_until(lambda: not p.shown(), HANG, step=0.1), "the window did not close")
            no_copy_runs(p, s, "a second copy during the wait")
            check(read_bytes(path) == read_bytes(old), "the program's path changed")
            fixed_release_taken(args, p, server, work, new, path, "a second copy during the wait")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def scenario_slow_download_hang(args):
    """A hanging release at the end of a download that takes most of the
    budget: the window still shows within the budget plus the new copy's
    floor and Wine's start-up."""
    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    work = tempfile.mkdtemp(prefix="dz-wine-update-")
    try:
        size = os.path.getsize(args.program)
        rate = max(1, size // (1024 * max(1, args.budget - 5)))
        with netns_fixture.ContentServer(args.host, limit_rate=f"{rate}k") as server, \
                session(args, server) as s:
            p = Program(args, s)
            no_debugger(s)
            old, new = update_session(args, server, work, p)
            bad = rewrite_signed(args, new, os.path.join(work, "bad.exe"), at_entry(HANG_AT_ENTRY))
            server.publish_file(PAYLOAD_NAME, bad)
            path = installed(args, s, source=old)
            after = window_session(p, path, f"a hanging release after a slow download "
                                            f"({rate} KB/s)", args.budget)
            log(f"hanging release after a slow download: window after {after:.2f} s "
                f"(budget {args.budget} s)")
            no_copy_runs(p, s, "a hanging release after a slow download")
            check(tries_recorded(os.path.dirname(path)) is not None,
                  "the download did not finish within the budget")
            # The copy's own count from its start, free of Wine's start-up.
            shown = [int(m.split()[2]) for _, _, m in log_lines(s)
                     if re.fullmatch(r"window: shown, \d+ ms after the start", m)]
            check(shown, "the updating copy logged no time for its window")
            log(f"the updating copy's window {shown[0]} ms after its start")
            check(shown[0] <= (args.budget + WORD_FLOOR + 2) * 1000,
                  f"the window showed {shown[0]} ms after the start (budget {args.budget} s)")
            check(read_bytes(path) == read_bytes(old), "the program's path changed")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


# The relaunched copy must get this text back unchanged.
UPDATE_LAUNCH = launch('한글 "게임" 시작', "nothere.exe", 2)


def expect_reachable(p, host):
    """The session's WinHTTP reaches nginx by the built-in host name on both
    ports, trusting the namespace's test CA: else nothing after this could
    tell the program's faults from the set-up's."""
    for url in (f"http://{host}/live/{VERSION_NAME}", f"https://{host}/live/{VERSION_NAME}"):
        # A session just made may not reach the server at its first try on a
        # loaded machine: only one that never does fails.
        answers = []
        check(wait_until(lambda: answers.append(p.probe("get", url).strip()) or
                         answers[-1].startswith("200 "), HANG, step=0.5),
              f"the Wine session cannot fetch {url}: {answers[-3:]}")


def scenario_network(args):
    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    with netns_fixture.ContentServer(args.host) as server, session(args, server) as s:
        server.publish_text(VERSION_NAME, "1.0.2.0")
        expect_reachable(Program(args, s), args.host)
        check(len(server.requests_for(VERSION_NAME)) >= 2, f"log: {server.log_lines()}")
    return 0


def rotation(args, work, count):
    """The publisher's certificates in the order it used them: the build's own
    (A), then `count` made now (B, C, ...), each endorsed by the one before
    with the publisher tool. Each entry is (certificate, key, chain file from
    A to it, or None)."""
    keys = [(args.cert, args.key, None)]
    chain = os.path.join(work, "publisher.chain")
    for i in range(count):
        cert, key = os.path.join(work, f"key{i + 1}.crt"), os.path.join(work, f"key{i + 1}.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                        "-days", "30", "-subj", f"/CN=DOZizizoz publisher key {i + 1}",
                        "-addext", "extendedKeyUsage=codeSigning",
                        "-addext", "keyUsage=critical,digitalSignature",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        old_cert, old_key, _ = keys[-1]
        subprocess.run([sys.executable, CHAIN_TOOL, "endorse", old_cert, old_key, cert, key, chain],
                       check=True, capture_output=True)
        snapshot = f"{chain}.{i + 1}"
        shutil.copyfile(chain, snapshot)
        keys.append((cert, key, snapshot))
    return keys


def update_session(args, server, work, p, installed_key=0, published_key=0, rotations=0):
    """The installed and the published build, signed by the publisher's keys
    numbered `installed_key` and `published_key` after `rotations` changes of
    key (0: the build's own certificate), each carrying its chain."""
    keys = rotation(args, work, rotations)
    p.publisher_keys = keys  # for a later build signed as one of the two
    old = stamp(args, args.program, os.path.join(work, "old.exe"), "1.0.1.0", keys[installed_key])
    new = stamp(args, args.program, os.path.join(work, "new.exe"), "1.0.2.0", keys[published_key])
    server.publish_text(VERSION_NAME, "1.0.2.0")
    expect_reachable(p, args.host)
    server.clear_log()
    return old, new


def expect_session_ends(p, what):
    p.wait_shown()
    check(wait_until(lambda: not p.shown(), HANG, step=0.1),
          f"{what}: the window did not close by its time-out rule")
    check(p.wait_ended(HANG), f"{what}: the program did not end")


def scenario_update(args, log_place=True, odd_places=False, **keys):
    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    work = tempfile.mkdtemp(prefix="dz-wine-update-")
    try:
        with netns_fixture.ContentServer(args.host) as server, session(args, server) as s:
            p = Program(args, s)
            old, new = update_session(args, server, work, p, **keys)
            server.publish_file(PAYLOAD_NAME, new)
            path = installed(args, s, source=old)
            inst = os.path.dirname(path)
            blocker = os.path.join(local_app_data(s), "TarnGames")
            if not log_place:
                # A file where the log's folder should be: no log can be made.
                with open(blocker, "w") as f:
                    f.write("kept")
            log_folder = os.path.join(blocker, "DOZizizoz", "DOZizizoz.log")
            if odd_places:
                # Empty folders where the download's part, its validator and
                # the log go (Wine shows no links and has no FIFOs): the two
                # in the download's way are cleared, the log's is left alone.
                os.makedirs(os.path.join(inst, "DOZizizoz.ex_"))
                os.makedirs(os.path.join(inst, "DOZizizoz.ex_.validator"))
                os.makedirs(log_folder)
            first = p.start(path, UPDATE_LAUNCH)
            relaunched = wait_until(lambda: p.started_by(first), 60, step=0.1)
            check(len(relaunched) == 1,
                  f"not one new copy was started: {relaunched}; log: {server.log_lines()}")
            text = p.cmdline(relaunched[0])
            check(after_token(text) == UPDATE_LAUNCH,
                  f"the new copy's command line is {text!r}, not the launch text")
            check(wait_until(lambda: first not in p.pids(), HANG), "the updating copy did not end")
            expect_session_ends(p, "the updated copy")
            folder = sorted(os.listdir(inst))
            check(folder in (sorted([PROGRAM_NAME, "DOZizizoz.e__"]), [PROGRAM_NAME]),
                  f"folder after the update: {folder}")
            check(read_bytes(path) == read_bytes(new), "the program's path does not hold 1.0.2.0")
            fetched = server.requests_for(VERSION_NAME)
            # The new copy on trial makes no check of its own.
            check(len(fetched) == 1 and all("port=443" in r and " 200 " in r for r in fetched),
                  f"version text not fetched over HTTPS once: {fetched}")
            check(server.requests_for(PAYLOAD_NAME), "the payload was not downloaded")
            if odd_places:
                check(os.path.isdir(log_folder), "the folder in the log's place changed")
            elif log_place:
                expect_update_log(s, first, relaunched[0])
            else:
                check(read_bytes(blocker) == b"kept", "the file in the log's way changed")

            # The next start removes the old copy and finds nothing newer.
            server.clear_log()
            p.start(path, UPDATE_LAUNCH)
            expect_session_ends(p, "the start after the update")
            check(sorted(os.listdir(inst)) == [PROGRAM_NAME],
                  f"old copy not removed by the next start: {sorted(os.listdir(inst))}")
            check(not server.requests_for(PAYLOAD_NAME), "a download was made with nothing newer")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


STARTUP_SLACK = 25  # Wine's own start-up of the program beside the budget, on a loaded machine


def scenario_slow_converges(args):
    """A link too slow for the payload within the update's budget: every start
    shows its window within the budget, keeps its part and the part's
    validator, and the third start continues the download to its end and
    updates."""
    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    if args.budget == 0:
        print("skipped: the build has no update budget")
        return netns_fixture.SKIP
    work = tempfile.mkdtemp(prefix="dz-wine-slow-")
    try:
        new_size = os.path.getsize(args.program)
        # A little more than two and a half budgets for the whole payload.
        rate = max(1, new_size // int(1024 * args.budget * 2.5))
        with netns_fixture.ContentServer(args.host, limit_rate=f"{rate}k") as server, \
                session(args, server) as s:
            p = Program(args, s)
            old, new = update_session(args, server, work, p)
            server.publish_file(PAYLOAD_NAME, new)
            path = installed(args, s, source=old)
            part = os.path.join(os.path.dirname(path), "DOZizizoz.ex_")
            sizes = []
            for start in (1, 2, 3):
                started = time.monotonic()
                p.start(path, UPDATE_LAUNCH)
                p.wait_shown(args.budget + 2 * STARTUP_SLACK)
                shown_after = time.monotonic() - started
                check(shown_after <= args.budget + STARTUP_SLACK,
                      f"start {start}: the window showed {shown_after:.1f} s after the start "
                      f"(budget {args.budget} s)")
                check(wait_until(lambda: not p.shown(), HANG, step=0.1),
                      f"start {start}: the window did not close by its time-out rule")
                check(p.wait_ended(HANG), f"start {start}: the program did not end")
                if start == 3:
                    break
                check(read_bytes(path) == read_bytes(old), f"start {start} updated already")
                check(os.path.exists(part + ".validator"),
                      f"start {start} kept no validator: {os.listdir(os.path.dirname(path))}")
                sizes.append(os.path.getsize(part))
                check(0 < sizes[-1] < new_size and sizes[-1] == max(sizes),
                      f"part file after start {start}: {sizes}")
                check(read_bytes(part) == read_bytes(new)[:sizes[-1]],
                      f"the part file after start {start} is not the payload's beginning")
            log(f"part file after two starts: {sizes} of {new_size} bytes at {rate} KB/s")
            check(read_bytes(path) == read_bytes(new), "the third start did not update")
            downloads = [r for r in server.requests_for(PAYLOAD_NAME) if 'range="bytes=' in r]
            check(len(downloads) >= 3 and 'range="bytes=0-' in downloads[0] and
                  all(" 206 " in r and f'range="bytes={n}-' in r and 'if_range=""' not in r
                      for r, n in zip(downloads[1:3], sizes)),
                  f"the later starts did not continue the part file: {downloads}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def scenario_oversized(args):
    """A payload given as 10^12 bytes (a sparse file on nginx), with a part
    over the build's payload bound left beside the program by an earlier
    start: nothing of the payload is asked for, the part and its validator
    go, and the window shows within the budget."""
    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    work = tempfile.mkdtemp(prefix="dz-wine-oversized-")
    try:
        # Slow enough that a program without the bound could not fill the disk.
        with netns_fixture.ContentServer(args.host, limit_rate="1m") as server, \
                session(args, server) as s:
            p = Program(args, s)
            old, _ = update_session(args, server, work, p)
            with open(server._published_path(PAYLOAD_NAME), "wb") as f:
                f.truncate(10 ** 12)  # sparse: its size is what counts
            path = installed(args, s, source=old)
            inst = os.path.dirname(path)
            part = os.path.join(inst, "DOZizizoz.ex_")
            with open(part, "wb") as f:
                f.truncate(args.max_payload + 4096)
            with open(part + ".validator", "w", encoding="ascii") as f:
                f.write('"earlier"')
            started = time.monotonic()
            first = p.start(path, UPDATE_LAUNCH)
            p.wait_shown(args.budget + 2 * STARTUP_SLACK)
            shown_after = time.monotonic() - started
            check(shown_after <= args.budget + STARTUP_SLACK,
                  f"the window showed {shown_after:.1f} s after the start (budget {args.budget} s)")
            expect_session_ends(p, "the oversized payload")
            check(sorted(os.listdir(inst)) == [PROGRAM_NAME],
                  f"the part or its validator stayed: {sorted(os.listdir(inst))}")
            check(read_bytes(path) == read_bytes(old), "the installed program changed")
            ranged = [r for r in server.requests_for(PAYLOAD_NAME) if 'range="bytes=' in r]
            check(not ranged, f"part of the payload was asked for: {ranged}")
            expect_log(s, [
                (first, r"Payload refused: 1000000000000 bytes, more than the "
                        rf"{args.max_payload} allowed\."),
                (first, r'update: download of ".*DOZizizoz_v2\.ex_" to .*, result 223'),
            ], "the refusal in the log")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


# Accepts every connection on the ports it is given and never sends a byte.
SILENT_SERVER = r"""
import socket, sys, threading
held = []
def serve(port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    ready.release()
    while True:
        held.append(listener.accept()[0])
ports = [int(p) for p in sys.argv[1:]]
ready = threading.Semaphore(0)
for port in ports:
    threading.Thread(target=serve, args=(port,), daemon=True).start()
for _ in ports:
    ready.acquire()
print("ready", flush=True)
threading.Event().wait()
"""


def scenario_no_answer(args):
    """A content server that takes the connection and never answers (the TLS
    handshake of the version text waits for ever): the window shows within
    the update's budget, and the log calls it a time-out (12002), not a TLS
    failure."""
    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    if args.budget == 0:
        print("skipped: the build has no update budget")
        return netns_fixture.SKIP
    with netns_fixture.ContentServer(args.host, serve=False) as server, \
            session(args, server) as s:
        silent = server.spawn([sys.executable, "-c", SILENT_SERVER, "80", "443"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            check(silent.stdout.readline().strip() == b"ready", "the silent server did not start")
            p = Program(args, s)
            path = installed(args, s)
            started = time.monotonic()
            pid = p.start(path, launch("demo", "absent.exe", 2))
            p.wait_shown(args.budget + 2 * STARTUP_SLACK)
            shown_after = time.monotonic() - started
            check(shown_after <= args.budget + STARTUP_SLACK,
                  f"the window showed {shown_after:.1f} s after the start (budget {args.budget} s)")
            check(p.wait_ended(60), "the program did not end")
            expect_log(s, [(pid, r'update: version text ".*" not read, result 12002; no update')],
                       "a server that never answers")
        finally:
            silent.kill()
            silent.wait()
    return 0


def expect_update_log(s, first, new_pid):
    """What a whole update writes, each copy's lines in order and the two
    copies' where one waits for the other."""
    accepted = (r'start: launch argument accepted: game code "한글 "게임" 시작", process name '
                r'"nothere.exe", time-out 2 \(\d+ characters in all\)')
    expect_log(s, [
        (first, accepted),
        (first, r'update: running version "1\.0\.1\.0" at ".*\\inst\\DOZizizoz\.exe"'),
        (first, r'update: version text read: "1\.0\.2\.0"'),
        (first, r'update: published "1\.0\.2\.0" is newer than running "1\.0\.1\.0"'),
        (first, r'update: download of ".*/live/(x64/)?DOZizizoz_v2\.ex_" to ".*\\DOZizizoz\.ex_", '
                r'result 0'),
        (first, r'update: signature accepted: .*version "1\.0\.2\.0".*'),
        (first, rf'update: relaunch: new copy started on trial from ".*\\DOZizizoz\.ex_", '
                rf'pid {new_pid}, try 1 of 3; waiting .*'),
        (new_pid, accepted),
        (new_pid, r'window: shown, \d+ ms after the start'),
        (first, r'update: relaunch: the new copy has shown its window and took over'),
        (first, r'update: swap done: .*\\DOZizizoz\.e__"'),
    ], "the updating copy's log")
    expect_log(s, [
        (new_pid, accepted),
        (new_pid, r'start: on trial for the program at ".*\\inst\\DOZizizoz\.exe"; no update '
                  r'check, the word comes with the window'),
        (new_pid, r'window: shown, \d+ ms after the start'),
        (new_pid, r'window: closing: time-out, \d+ s elapsed, time-out 2 s'),
        (new_pid, r'window: closed, end code 1'),
    ], "the new copy's log")
    versions = {pid: version for version, pid, _ in log_lines(s)}
    check(versions.get(first) == "1.0.1.0" and versions.get(new_pid) == "1.0.2.0",
          f"the lines do not carry each copy's version: {versions}")


def tampered(work, new):
    data = bytearray(read_bytes(new))
    data[len(data) // 2] ^= 0x01  # one bit in the middle of the code
    path = os.path.join(work, "tampered.exe")
    with open(path, "wb") as f:
        f.write(data)
    return path


def after_refusal(args, p, server, path, good, what):
    """The start after a refusal probes the payload's size and fetches none
    of it; a good file published then under the same text is installed, and
    the refusal goes with the update."""
    server.clear_log()
    run_to_end(p, path, f"{what}: the start after the refusal")
    probed_only(server, f"{what}: the start after the refusal")
    inst = os.path.dirname(path)
    republish(server, good)
    server.clear_log()
    run_to_end(p, path, f"{what}: a good file under the same text")
    check(body_requests(server), f"{what}: the good file under the same text was not fetched")
    check(read_bytes(path) == read_bytes(good),
          f"{what}: the good file was not installed; folder {sorted(os.listdir(inst))}")
    check("DOZizizoz.refused" not in os.listdir(inst),
          f"{what}: the refusal stayed after a successful update")


def expect_refusal(inst, refused_for, what):
    recorded = refusal_recorded(inst)
    check(recorded is not None and recorded[:2] == [b"1.0.2.0", b"3"] and
          re.fullmatch(rb'\d+ ".+"', recorded[2]) and recorded[3] == refused_for.encode(),
          f"{what}: the refusal is not recorded with the file's identity: {recorded}")


def scenario_refused(args, payload=lambda work, new: new, **keys):
    """The published copy must be refused: downloaded, never swapped in, and
    not downloaded again while the same file is published."""
    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    work = tempfile.mkdtemp(prefix="dz-wine-update-")
    try:
        with netns_fixture.ContentServer(args.host) as server, session(args, server) as s:
            p = Program(args, s)
            old, new = update_session(args, server, work, p, **keys)
            server.publish_file(PAYLOAD_NAME, payload(work, new))
            path = installed(args, s, source=old)
            p.start(path, UPDATE_LAUNCH)
            expect_session_ends(p, "refused payload")
            check(body_requests(server), "the payload was never downloaded")
            check(read_bytes(path) == read_bytes(old), "the program was replaced")
            # The refused download may stay for a later resume; nothing moved.
            check("DOZizizoz.e__" not in os.listdir(os.path.dirname(path)),
                  f"a file was moved: {os.listdir(os.path.dirname(path))}")
            check(not p.pids(), "a copy is still running")
            expect_refusal(os.path.dirname(path), "its signature", "refused payload")
            # A good file signed as the installed copy is.
            good = stamp(args, args.program, os.path.join(work, "good.exe"), "1.0.2.0",
                         p.publisher_keys[keys.get("installed_key", 0)])
            after_refusal(args, p, server, path, good, "refused payload")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


SLOW_RELEASE_MS = 4000  # well within the wait for the word: the budget's rest, 3 s at least


def timed_log_lines(s):
    """The diagnostic log as (seconds since the epoch, pid, message)."""
    path = os.path.join(local_app_data(s), "TarnGames", "DOZizizoz", "DOZizizoz.log")
    lines = []
    with open(path, encoding="utf-8", newline="") as f:
        for line in f:
            m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.(\d{3})Z \S+ pid (\d+): (.*)\r?\n",
                             line)
            if m:
                stamp = time.mktime(time.strptime(m[1], "%Y-%m-%dT%H:%M:%S"))
                lines.append((stamp + int(m[2]) / 1000, int(m[3]), m[4]))
    return lines


def publish_slow_release(args, server, work):
    """Publishes a good release 1.0.2.0 that sleeps SLOW_RELEASE_MS before its
    own entry, signed again; its path."""

    def slow_change(data):
        stamp_version(args, data, "1.0.2.0")
        sleep_at_entry(SLOW_RELEASE_MS)(data)

    slow = rewrite_signed(args, args.program, os.path.join(work, "slow.exe"), slow_change)
    server.publish_file(PAYLOAD_NAME, slow)
    return slow


def scenario_slow_release(args):
    """A good release that is slow to show its window (it sleeps before its
    entry), but shows it within the wait for its word, is confirmed and
    installed, not refused, and nothing is counted against it."""
    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    program = bytearray(read_bytes(args.program))
    if struct.unpack_from("<H", program, pe_headers(program)[0])[0] != 0x20b:
        print("skipped: the slow release's stub is written for x64 programs only")
        return netns_fixture.SKIP
    work = tempfile.mkdtemp(prefix="dz-wine-update-")
    try:
        with netns_fixture.ContentServer(args.host) as server, session(args, server) as s:
            p = Program(args, s)
            old, _ = update_session(args, server, work, p)
            slow = publish_slow_release(args, server, work)
            path = installed(args, s, source=old)
            inst = os.path.dirname(path)
            first = p.start(path, UPDATE_LAUNCH)
            expect_session_ends(p, "a slow release")
            # The session is over once the copy that showed the window closed it.
            check(wait_until(lambda: any(q != first and m == "window: closed, end code 1"
                                         for _, q, m in log_lines(s)), HANG, step=0.1),
                  f"no copy but the first closed its window: {log_lines(s)}")
            check(read_bytes(path) == read_bytes(slow),
                  f"the slow release was not installed; folder {sorted(os.listdir(inst))}")
            check("DOZizizoz.refused" not in os.listdir(inst),
                  f"the count of tries stayed after the update: {sorted(os.listdir(inst))}")
            lines = timed_log_lines(s)
            started = [(t, m) for t, q, m in lines
                       if q == first and m.startswith("update: relaunch: new copy started")]
            took = [t for t, q, m in lines if q == first and m ==
                    "update: relaunch: the new copy has shown its window and took over"]
            check(started and took, f"the update's relaunch was not logged: {lines}")
            new_pid = int(re.search(r", pid (\d+), ", started[0][1])[1])
            expect_update_log(s, first, new_pid)
            # The release was slow indeed: its word came after its sleep.
            waited = took[0] - started[0][0]
            log(f"the slow release gave its word {waited:.2f} s after its start")
            check(waited >= SLOW_RELEASE_MS / 1000,
                  f"the release's word came {waited:.2f} s after its start: it was not slow")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def scenario_new_copy_killed(args):
    """A good release slow to show its window is killed on trial, before its
    window (a user or a scanner ends it): the updating copy shows its own
    window, the old program stays at the path with the try counted, and the
    next start takes the release (one unlucky start does not refuse it)."""
    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    program = bytearray(read_bytes(args.program))
    if struct.unpack_from("<H", program, pe_headers(program)[0])[0] != 0x20b:
        print("skipped: the slow release's stub is written for x64 programs only")
        return netns_fixture.SKIP
    work = tempfile.mkdtemp(prefix="dz-wine-update-")
    what = "the new copy killed on trial"
    try:
        with netns_fixture.ContentServer(args.host) as server, session(args, server) as s:
            p = Program(args, s)
            no_debugger(s)
            old, _ = update_session(args, server, work, p)
            slow = publish_slow_release(args, server, work)
            path = installed(args, s, source=old)
            inst = os.path.dirname(path)
            since = len(log_lines(s))
            first = p.start(path, UPDATE_LAUNCH)
            trial = wait_until(lambda: unix_pids(s, TRIAL_NAME), HANG, step=0.01)
            check(trial, f"no copy was started on trial; folder {sorted(os.listdir(inst))}")
            os.kill(trial[0], signal.SIGKILL)
            check(wait_until(p.shown, HANG, step=0.05), f"{what}: no loading window appeared")
            # Wine lists the killed copy while the first copy holds its handle:
            # the window is known as the first's by the log, and nothing of the
            # release runs once the first copy has ended (no_copy_runs below).
            window_is_first(p, first, since, what, listed=False)
            check(wait_until(lambda: not p.shown(), HANG, step=0.1),
                  f"{what}: the window did not close by its time-out rule")
            no_copy_runs(p, s, what)
            check(read_bytes(path) == read_bytes(old),
                  f"{what}: the program's path does not hold the old program; "
                  f"folder {sorted(os.listdir(inst))}")
            check(tries_recorded(inst) == [b"1.0.2.0", b"1"],
                  f"{what}: the try is not counted: {tries_recorded(inst)}")
            run_to_end(p, path, f"{what}: the next start", timeout=HANG)
            check(read_bytes(path) == read_bytes(slow),
                  f"{what}: a good release was not taken after one unlucky start; "
                  f"folder {sorted(os.listdir(inst))}")
            check("DOZizizoz.refused" not in os.listdir(inst),
                  f"{what}: the count of tries stayed after the update")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def scenario_other_machine(args):
    """The genuinely signed build of the other machine type (x86 for the x64
    program, x64 for the x86 one), newer and published where the program
    looks, is refused before anything moves: a 64-bit Windows without its
    32-bit layer could never start an x86 copy again, nor a 32-bit Windows an
    x64 one."""
    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    check(args.other_program and args.other_objcopy,
          "no --other-program and --other-objcopy given")
    work = tempfile.mkdtemp(prefix="dz-wine-update-")
    try:
        with netns_fixture.ContentServer(args.host) as server, session(args, server) as s:
            p = Program(args, s)
            old, new = update_session(args, server, work, p)
            # The other machine's objcopy reads its build (i686's reads no x64).
            other_args = argparse.Namespace(**{**vars(args), "objcopy": args.other_objcopy})
            other = stamp(other_args, args.other_program, os.path.join(work, "other.exe"),
                          "1.0.2.0")
            server.publish_file(PAYLOAD_NAME, other)
            path = installed(args, s, source=old)
            inst = os.path.dirname(path)
            p.start(path, UPDATE_LAUNCH)
            expect_session_ends(p, "payload of the other machine type")
            check(server.requests_for(PAYLOAD_NAME), "the payload was never downloaded")
            check(read_bytes(path) == read_bytes(old),
                  "the program was replaced by the other machine's build")
            # Refused before anything moves; the genuine download stays.
            check(sorted(os.listdir(inst)) ==
                  sorted([PROGRAM_NAME, "DOZizizoz.ex_", "DOZizizoz.refused"]),
                  f"folder after the refusal: {sorted(os.listdir(inst))}")
            check(read_bytes(os.path.join(inst, "DOZizizoz.ex_")) == read_bytes(other),
                  "the new-copy file is not the other machine's build")
            check(not p.pids(), "a copy is still running")
            expect_refusal(inst, "not for this machine type", "payload of the other machine type")
            after_refusal(args, p, server, path, new, "payload of the other machine type")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def run_to_end(p, path, what, timeout=90):
    """Starts the program and waits until it, and any copy it started, ended."""
    p.start(path, UPDATE_LAUNCH)
    check(p.wait_ended(timeout), f"{what}: a copy did not end")


def scenario_read_only(args):
    """A program file marked read-only updates twice in a row: the old copy it
    leaves keeps the mark, and the next start must still remove it."""
    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    work = tempfile.mkdtemp(prefix="dz-wine-update-")
    try:
        with netns_fixture.ContentServer(args.host) as server, session(args, server) as s:
            p = Program(args, s)
            old, second = update_session(args, server, work, p)
            third = stamp(args, args.program, os.path.join(work, "third.exe"), "1.0.3.0")
            path = installed(args, s, source=old)
            inst = os.path.dirname(path)
            for version, payload in (("1.0.2.0", second), ("1.0.3.0", third)):
                # Wine shows a file without write permission as read-only.
                os.chmod(path, 0o444)
                server.publish_text(VERSION_NAME, version)
                server.publish_file(PAYLOAD_NAME, payload)
                run_to_end(p, path, f"the update to {version}")
                check(read_bytes(path) == read_bytes(payload),
                      f"the read-only program was not updated to {version}; "
                      f"folder: {sorted(os.listdir(inst))}")
            run_to_end(p, path, "the start after both updates")
            check(sorted(os.listdir(inst)) == [PROGRAM_NAME],
                  f"leftovers after the second update: {sorted(os.listdir(inst))}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


# --- killed during the update -------------------------------------------------------

def unix_pids(s, name=PROGRAM_NAME):
    """The session's copies of the program as Linux processes (Wine names each
    after its Windows path)."""
    found = []
    prefix = f"WINEPREFIX={s.prefix}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0].decode("utf-8", "replace")
            if not argv0.replace("/", "\\").lower().endswith("\\" + name.lower()):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if prefix not in f.read().split(b"\0"):
                    continue
        except OSError:
            continue
        found.append(int(entry))
    return found


# The system calls of a select with no descriptors, by the Linux process's
# word size: pselect6 and select on x86-64; pselect6_time64, pselect6 and
# _newselect on i386 (the 32-bit Wine).
SELECT_CALLS = {64: ("270", "23"), 32: ("413", "308", "142")}


def word_bits(pid):
    """32 or 64: the ELF class of the process's program (Wine's loader)."""
    with open(f"/proc/{pid}/exe", "rb") as f:
        return 32 if f.read(5)[4] == 1 else 64


def waiting(pid):
    """Whether a thread of the process sleeps in a plain wait: Wine's Sleep is
    a select with no descriptors."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
        calls = SELECT_CALLS[word_bits(pid)]
    except OSError:
        return False
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/syscall", encoding="ascii") as f:
                fields = f.read().split()
        except OSError:
            continue
        if fields[:1] and fields[0] in calls and fields[1:5] == ["0x0"] * 4:
            return True
    return False


def threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def describe(pids):
    """What each process's threads are doing, for a failure's message."""
    states = []
    for pid in pids:
        for task in sorted(os.listdir(f"/proc/{pid}/task")):
            try:
                with open(f"/proc/{pid}/task/{task}/syscall", encoding="ascii") as f:
                    states.append(f"{pid}/{task}: {' '.join(f.read().split()[:3])}")
            except OSError:
                pass
    return "; ".join(states) or "none"


# Where the updating copy is killed: during the download; at a wait with the
# new copy downloaded and nothing moved; once it has started the new copy on
# trial; as soon as the running file has moved aside, and as soon as the new
# copy holds the program's path (both after the new copy's word).
KILL_POINTS = ["download", "before_swap", "aside", "swapped", "relaunched"]


def killed_case(point):
    """Kills the updating copy (SIGKILL, as a power loss or a task manager
    would end it) at `point` of its update. The program's path must then hold
    a whole, signed program, old or new, and the next start must finish the
    update."""

    def scenario(args):
        if not netns_fixture.have_privileges():
            print("skipped: needs root, ip and nginx to make a network namespace")
            return netns_fixture.SKIP
        work = tempfile.mkdtemp(prefix="dz-wine-update-")
        try:
            new_size = os.path.getsize(args.program)
            # Slow enough that the download lasts about two seconds.
            rate = str(max(new_size // 2, 4096))
            with netns_fixture.ContentServer(args.host, limit_rate=rate) as server, \
                    session(args, server) as s:
                p = Program(args, s)
                old, new = update_session(args, server, work, p)
                server.publish_file(PAYLOAD_NAME, new)
                old_bytes, new_bytes = read_bytes(old), read_bytes(new)
                path = installed(args, s, source=old)
                inst = os.path.dirname(path)
                ex_ = os.path.join(inst, "DOZizizoz.ex_")
                e__ = os.path.join(inst, "DOZizizoz.e__")

                def size(name):
                    try:
                        return os.path.getsize(name)
                    except OSError:
                        return -1

                def holds_new():
                    try:
                        return read_bytes(path) == new_bytes
                    except OSError:
                        return False

                p.start(path, UPDATE_LAUNCH)
                updating, killed = None, False
                deadline = time.monotonic() + 90
                while not killed and time.monotonic() < deadline:
                    copies = unix_pids(s) + unix_pids(s, TRIAL_NAME)
                    if updating is None:
                        # Until its download has begun, the copy just started
                        # is the only one.
                        check(len(copies) <= 1 and size(ex_) < 0,
                              f"copies before the update began: {copies}")
                        updating = copies[0] if copies else None
                        continue
                    if point == "download":
                        reached = 0 < size(ex_) < len(new_bytes)
                    elif point == "before_swap":
                        reached = waiting(updating) and size(ex_) == len(new_bytes) and \
                            size(e__) < 0
                    elif point == "aside":
                        # The first moment the running file has moved aside,
                        # which comes once the new copy has shown its window.
                        # A path that stays empty is the fault; one empty for
                        # a moment, between the two renames, is not.
                        reached = False
                        if size(e__) >= 0:
                            if size(path) < 0:
                                time.sleep(0.05)
                                check(not (size(path) < 0 and size(e__) >= 0),
                                      "the program's path stays empty after the old program "
                                      f"moved aside; folder: {sorted(os.listdir(inst))}")
                            reached = True
                    elif point == "swapped":
                        reached = holds_new()
                    else:
                        # Once the new copy is past Wine's own start-up (a
                        # second thread, or a wait of its own): a parent killed
                        # inside Wine's process creation leaves a child that
                        # never connects to the wineserver, which Windows,
                        # creating the process in the kernel, never does.
                        reached = any(c != updating and (threads(c) > 1 or waiting(c))
                                      for c in copies)
                    if reached:
                        try:
                            os.kill(updating, signal.SIGKILL)
                            log(f"killed at '{point}'; folder: {sorted(os.listdir(inst))}")
                        except ProcessLookupError:
                            log("the updating copy had ended on its own before the kill")
                        killed = True
                    elif updating not in copies and point != "relaunched":
                        break
                    time.sleep(0.002)
                check(killed, f"the update never reached the point '{point}'; "
                              f"folder: {sorted(os.listdir(inst))}")
                # A copy started just before the kill runs its session to the end.
                check(p.wait_ended(60), f"a copy did not end: {describe(unix_pids(s))}")
                folder = sorted(os.listdir(inst))
                check(os.path.isfile(path),
                      f"killed at '{point}': the program's path is empty; folder: {folder}")
                data = read_bytes(path)
                check(data in (old_bytes, new_bytes),
                      f"killed at '{point}': the program's path holds neither build "
                      f"({len(data)} bytes); folder: {folder}")
                verify = subprocess.run(["osslsigncode", "verify", "-in", path,
                                         "-CAfile", args.cert], capture_output=True, check=False)
                check(verify.returncode == 0,
                      f"killed at '{point}': the program is not validly signed")

                # Start again: it runs, and the update completes.
                run_to_end(p, path, f"the start after a kill at '{point}'")
                check(read_bytes(path) == new_bytes,
                      f"the start after a kill at '{point}' did not finish the update; "
                      f"folder: {sorted(os.listdir(inst))}")
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return 0

    return scenario


SCENARIOS = {
    "network": scenario_network,
    "window": scenario_window,
    "status_text": scenario_status_text,
    "accessible": scenario_accessible,
    "dpi": scenario_dpi,
    "timeout": scenario_timeout,
    "rules": scenario_rules,
    "guard": scenario_guard,
    "update": scenario_update,
    # An unwritable place for the log changes nothing else.
    "update_no_log_place": lambda args: scenario_update(args, log_place=False),
    # Folders where the download, its validator and the log go.
    "update_odd_places": lambda args: scenario_update(args, odd_places=True),
    "tampered": lambda args: scenario_refused(args, tampered),
    # The publisher changed keys: A to B with the chain A-B, A to C skipping B
    # (chain A-B-C), and B refusing a copy signed only by A.
    "succession": lambda args: scenario_update(args, published_key=1, rotations=1),
    "succession_skipped": lambda args: scenario_update(args, published_key=2, rotations=2),
    "succession_old_key": lambda args: scenario_refused(args, installed_key=1, rotations=1),
    "other_machine": scenario_other_machine,
    "slow_release": scenario_slow_release,
    "new_copy_killed": scenario_new_copy_killed,
    "slow_converges": scenario_slow_converges,
    "no_answer": scenario_no_answer,
    "oversized": scenario_oversized,
    "read_only": scenario_read_only,
    "not_startable": bad_release_case(unloadable, started=False),
    "crash_at_entry": bad_release_case(at_entry(CRASH_AT_ENTRY), started=True),
    "hang_at_entry": bad_release_case(at_entry(HANG_AT_ENTRY), started=True),
    "updater_killed_at_start_crash": updater_killed_case(at_entry(CRASH_AT_ENTRY), "start"),
    "updater_killed_2s_hang": updater_killed_case(at_entry(HANG_AT_ENTRY), "2s"),
    "second_copy_in_wait": scenario_second_copy_in_wait,
    "slow_download_hang": scenario_slow_download_hang,
    "crash_under_debugger": bad_release_case(at_entry(CRASH_AT_ENTRY), started=True,
                                             debugger=True),
}
SCENARIOS.update({f"killed_{point}": killed_case(point) for point in KILL_POINTS})


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--scenario", required=True, choices=[*SCENARIOS, "all"])
    for name in ("probe", "wine-state", "host"):
        p.add_argument(f"--{name}", required=True)
    # The program and what its scenarios compare it with.
    for name in ("program", "game", "background", "version", "cert", "key", "objcopy"):
        p.add_argument(f"--{name}")
    p.add_argument("--shot", help="window scenario: also write the window's picture (PNG) here")
    p.add_argument("--other-program",
                   help="other_machine scenario: the signed build of the other machine type")
    p.add_argument("--other-objcopy", help="other_machine scenario: that machine's objcopy")
    p.add_argument("--budget", type=int, default=15,
                   help="the build's DZ_UPDATE_BUDGET_SECONDS")
    p.add_argument("--max-payload", type=int, default=67108864,
                   help="the build's DZ_UPDATE_MAX_PAYLOAD_BYTES")
    p.add_argument("--update-folder", default="",
                   help="the program's own folder under /live/ (the build's DZ_UPDATE_FOLDER)")
    args = p.parse_args()
    # The program reads its files from its own folder under /live/; every
    # scenario publishes there and looks for its requests there.
    global VERSION_NAME, PAYLOAD_NAME
    if args.update_folder:
        VERSION_NAME = f"{args.update_folder}/{VERSION_NAME}"
        PAYLOAD_NAME = f"{args.update_folder}/{PAYLOAD_NAME}"
    failed = 0
    for name in list(SCENARIOS) if args.scenario == "all" else [args.scenario]:
        started = time.monotonic()
        try:
            if name == "window":
                result = scenario_window(args, args.shot)
            else:
                result = SCENARIOS[name](args)
            if result == netns_fixture.SKIP and args.scenario != "all":
                return result
            log(f"{name}: passed ({time.monotonic() - started:.1f} s)")
        except Failure as e:
            failed += 1
            log(f"{name}: FAILED: {e}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
