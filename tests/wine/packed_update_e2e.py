#!/usr/bin/env python3
"""End-to-end self-update of the Windows program under Wine through the
smaller published forms: a delta from the installed program, the program
compressed whole, the plain file last.

Each case publishes 1.0.2.0 with the publisher tool (its index signed with the
build's Authenticode key) beside an installed 1.0.1.0, changes what the server
holds as the case says, starts the installed copy and checks which files it
fetched and that the program's path then holds the published bytes exactly.

    packed_update_e2e.py --scenario NAME [the arguments of program_e2e.py]

Exit status: 0 passed, 1 failed, 77 skipped (not root).
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_e2e as e2e  # noqa: E402
from program_e2e import HANG, check, netns_fixture, read_bytes, wait_until  # noqa: E402

PUBLISH_TOOL = os.path.join(e2e.HERE, "..", "..", "tools", "publish-update.sh")
INDEX_NAME = "DOZizizoz_v2.index"
PACKED_NAME = "DOZizizoz_v2.ex_.zst"
MAGIC = b"DZRSA\x01\x00\x00"


def sha256(path):
    return subprocess.run(["sha256sum", path], capture_output=True, text=True,
                          check=True).stdout.split()[0]


def delta_name(old):
    return f"DOZizizoz_v2.{sha256(old)}.delta"


def flip_middle(path):
    data = bytearray(read_bytes(path))
    data[len(data) // 2] ^= 0xFF
    with open(path, "wb") as f:
        f.write(data)


def index_text(path):
    data = read_bytes(path)
    return data[:data.index(b"\nend\n") + len(b"\nend\n")]


def sign_index(path, text, key, work):
    """Writes `text` to `path` with the Windows index signature made with `key`."""
    with open(os.path.join(work, "index.txt"), "wb") as f:
        f.write(text)
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key,
                                os.path.join(work, "index.txt")],
                               capture_output=True, check=True).stdout
    with open(path, "wb") as f:
        f.write(text + signature + struct.pack("<I", len(signature)) + MAGIC)


def publish(args, server, new, delta_from=(), smaller=True):
    argv = ["bash", PUBLISH_TOOL, "--certificate", args.cert]
    if smaller:
        argv += ["--signing-key", args.key]
    for old in delta_from:
        argv += ["--delta-from", old]
    r = subprocess.run(argv + [new, server.live], capture_output=True, text=True, check=False)
    check(r.returncode == 0, f"the publisher tool failed: {r.stderr}")
    return os.path.join(server.live, os.path.dirname(e2e.PAYLOAD_NAME))


def fetched(server, name):
    """The downloads of `name` that nginx answered 200 or 206: ranged requests,
    not the size probe (which asks for no range)."""
    folder = os.path.dirname(e2e.PAYLOAD_NAME)
    path = f"{folder}/{name}" if folder else name
    return [r for r in server.requests_for(path)
            if (" 200 " in r or " 206 " in r) and 'range="bytes=' in r]


def through_delta(args, server, work, old, new):
    return publish(args, server, new, delta_from=[old])


def no_fitting_delta(args, server, work, old, new):
    return publish(args, server, new, delta_from=[args.probe])


def neither(args, server, work, old, new):
    return publish(args, server, new, smaller=False)


def corrupt_delta(args, server, work, old, new):
    folder = publish(args, server, new, delta_from=[old])
    flip_middle(os.path.join(folder, delta_name(old)))
    return folder


def corrupt_packed(args, server, work, old, new):
    folder = publish(args, server, new)
    flip_middle(os.path.join(folder, PACKED_NAME))
    return folder


def delta_from_another_release(args, server, work, old, new):
    # A delta from another program of the same kind under the installed
    # program's name, listed for it by a well-signed index.
    folder = publish(args, server, new, delta_from=[args.probe])
    os.replace(os.path.join(folder, delta_name(args.probe)), os.path.join(folder, delta_name(old)))
    index = os.path.join(folder, INDEX_NAME)
    text = index_text(index).replace(sha256(args.probe).encode(), sha256(old).encode())
    sign_index(index, text, args.key, work)
    return folder


def index_with_wrong_hash(args, server, work, old, new):
    folder = publish(args, server, new, delta_from=[old])
    index = os.path.join(folder, INDEX_NAME)
    real = sha256(new).encode()
    text = index_text(index)
    check(real in text, "the index does not list the program's digest")
    sign_index(index, text.replace(real, b"0" * len(real)), args.key, work)
    return folder


def index_by_another_key(args, server, work, old, new):
    folder = publish(args, server, new, delta_from=[old])
    other = os.path.join(work, "other.key")
    subprocess.run(["openssl", "genrsa", "-out", other, "2048"], check=True, capture_output=True)
    index = os.path.join(folder, INDEX_NAME)
    sign_index(index, index_text(index), other, work)
    return folder


def case(prepare, expect):
    def scenario(args):
        if not netns_fixture.have_privileges():
            print("skipped: needs root, ip and nginx to make a network namespace")
            return netns_fixture.SKIP
        work = tempfile.mkdtemp(prefix="dz-wine-packed-")
        try:
            with netns_fixture.ContentServer(args.host) as server, e2e.session(args, server) as s:
                p = e2e.Program(args, s)
                old, new = e2e.update_session(args, server, work, p)
                folder = prepare(args, server, work, old, new)
                served = sorted(os.listdir(folder))
                path = e2e.installed(args, s, source=old)
                inst = os.path.dirname(path)
                first = p.start(path, e2e.UPDATE_LAUNCH)
                relaunched = wait_until(lambda: p.started_by(first), 60, step=0.1)
                check(len(relaunched) == 1,
                      f"not one new copy was started: {relaunched}; log: {server.log_lines()}")
                check(wait_until(lambda: first not in p.pids(), HANG),
                      "the updating copy did not end")
                e2e.expect_session_ends(p, "the updated copy")
                check(read_bytes(path) == read_bytes(new),
                      "the program's path does not hold 1.0.2.0")
                left = [n for n in os.listdir(inst) if n not in (e2e.PROGRAM_NAME, "DOZizizoz.e__")]
                check(not left, f"files left beside the program: {left}")
                got = {
                    "delta": bool(fetched(server, delta_name(old))),
                    "packed": bool(fetched(server, PACKED_NAME)),
                    "plain": bool(fetched(server, os.path.basename(e2e.PAYLOAD_NAME))),
                }
                check(got == {k: k in expect for k in got},
                      f"downloads {got}, expected {expect}; served {served}\n--- log:\n" +
                      "\n".join(m for _, _, m in e2e.log_lines(s)))
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return 0

    return scenario


def scenario_delta_continued(args):
    """A delta too large for one start's budget on a slow link is cut by the
    budget, kept, and continued under If-Range by the next start, which then
    installs the release; neither the compressed copy nor the plain file is
    fetched."""
    if not netns_fixture.have_privileges():
        print("skipped: needs root, ip and nginx to make a network namespace")
        return netns_fixture.SKIP
    if args.budget == 0:
        print("skipped: the build has no update budget")
        return netns_fixture.SKIP
    work = tempfile.mkdtemp(prefix="dz-wine-packed-slow-")
    try:
        old = e2e.stamp(args, args.program, os.path.join(work, "old.exe"), "1.0.1.0")
        background = read_bytes(os.path.join(e2e.HERE, "..", "..", "resources", "background.bmp"))
        pixels = background[54 + 4096:54 + 4096 + 256]

        def noisy(data):
            # 1.0.2.0 with 200 KB of its background's pixels that no earlier
            # release has: its delta is that large.
            e2e.stamp_version(args, data, "1.0.2.0")
            at = bytes(data).find(pixels)
            check(at > 0, "the background's pixels are not in the program")
            data[at:at + 200 * 1024] = os.urandom(200 * 1024)

        new = e2e.rewrite_signed(args, args.program, os.path.join(work, "new.exe"), noisy)
        with netns_fixture.ContentServer(args.host) as server:
            folder = publish(args, server, new, delta_from=[old])
            delta_size = os.path.getsize(os.path.join(folder, delta_name(old)))
        # About one and a half budgets for the delta: two starts.
        rate = max(1, delta_size // int(1024 * args.budget * 1.5))
        with netns_fixture.ContentServer(args.host, limit_rate=f"{rate}k") as server, \
                e2e.session(args, server) as s:
            p = e2e.Program(args, s)
            publish(args, server, new, delta_from=[old])
            e2e.expect_reachable(p, args.host)
            path = e2e.installed(args, s, source=old)
            inst = os.path.dirname(path)
            e2e.window_session(p, path, "the start whose delta the budget cuts", args.budget)
            check(read_bytes(path) == read_bytes(old), "the first start changed the program")
            part = os.path.join(inst, "DOZizizoz.ex_.delta")
            check(os.path.exists(part) and 0 < os.path.getsize(part) < delta_size,
                  f"no part of the delta kept after the first start: {os.listdir(inst)}")
            server.clear_log()
            first = p.start(path, e2e.UPDATE_LAUNCH)
            relaunched = wait_until(lambda: p.started_by(first), 60 + args.budget, step=0.1)
            check(len(relaunched) == 1, f"the second start started no new copy: {relaunched}\n"
                  + "\n".join(m for _, _, m in e2e.log_lines(s)))
            check(wait_until(lambda: first not in p.pids(), HANG), "the updating copy did not end")
            e2e.expect_session_ends(p, "the updated copy")
            check(read_bytes(path) == read_bytes(new), "the program's path does not hold 1.0.2.0")
            continued = [r for r in fetched(server, delta_name(old)) if 'range="bytes=' in r]
            check(continued and all(" 206 " in r for r in continued),
                  f"the delta was not continued with a range: {server.log_lines()}")
            check(not fetched(server, PACKED_NAME) and
                  not fetched(server, os.path.basename(e2e.PAYLOAD_NAME)),
                  f"another form was fetched: {server.log_lines()}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


SCENARIOS = {
    "packed_delta": case(through_delta, {"delta"}),
    "packed_packed": case(no_fitting_delta, {"packed"}),
    "packed_plain": case(neither, {"plain"}),
    "packed_corrupt_delta": case(corrupt_delta, {"delta", "packed"}),
    "packed_corrupt_packed": case(corrupt_packed, {"packed", "plain"}),
    "packed_delta_from_another_release": case(delta_from_another_release, {"delta", "packed"}),
    "packed_index_wrong_hash": case(index_with_wrong_hash, {"delta", "packed", "plain"}),
    "packed_index_other_key": case(index_by_another_key, {"plain"}),
    "packed_delta_continued": scenario_delta_continued,
}


if __name__ == "__main__":
    e2e.SCENARIOS = SCENARIOS
    sys.exit(e2e.main())
