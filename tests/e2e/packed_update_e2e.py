#!/usr/bin/env python3
"""End-to-end self-update through the smaller published forms: a delta from
the installed program, the program compressed whole, the plain file last.

Each case publishes 1.0.2.0 with the publisher tool (its index signed with the
build's key) beside an installed 1.0.1.0, changes what the server holds as the
case says, starts the installed copy and checks which files it fetched and
that the program's path then holds the published bytes exactly.

    packed_update_e2e.py --scenario NAME [the arguments of update_e2e.py]

Exit status: 0 passed, 1 failed, 77 skipped (not root).
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import update_e2e as e2e  # noqa: E402
from update_e2e import HANG, check, netns_fixture, read_bytes, started_by, wait_until  # noqa: E402

INDEX_NAME = "DOZizizoz_v2.index"
PACKED_NAME = "DOZizizoz_v2.ex_.zst"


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


def publish(s, server, new, delta_from=(), signing_key=None):
    argv = ["bash", e2e.PUBLISH_TOOL, "--sign-tool", s.tools.sign_tool]
    if signing_key is not False:
        argv += ["--signing-key", signing_key or s.tools.key]
    for old in delta_from:
        argv += ["--delta-from", old]
    r = subprocess.run(argv + [new, server.live], capture_output=True, text=True, check=False)
    check(r.returncode == 0, f"the publisher tool failed: {r.stderr}")
    return os.path.join(server.live, os.path.dirname(e2e.PAYLOAD_NAME))


def fetched(server, name):
    """The downloads of `name` in the program's folder that nginx answered 200
    or 206: ranged requests, not the size probe (which asks for no range)."""
    folder = os.path.dirname(e2e.PAYLOAD_NAME)
    path = f"{folder}/{name}" if folder else name
    return [r for r in server.requests_for(path)
            if (" 200 " in r or " 206 " in r) and 'range="bytes=' in r]


def update_through(s, server, old, new, install=True):
    """Starts the installed `old`: it updates to `new` and the new copy shows
    its window; the program's path then holds `new` byte for byte."""
    if install:
        s.install(old)
    run = s.start(server)
    relaunched = wait_until(lambda: started_by(run.pid, run.image, s.inst), HANG)
    check(len(relaunched) == 1, f"not one new copy was started: {relaunched}\n"
                                f"--- log:\n" + "\n".join(m for _, _, m in s.log_lines()))
    check(run.wait(HANG) is not None, "the updating copy did not end after the relaunch")
    s.expect_window_session(server, run, "the updated copy")
    check(read_bytes(s.path) == read_bytes(new), "the program's path does not hold the new copy")
    leftovers = [n for n in s.folder() if n not in (e2e.PROGRAM_NAME, e2e.PROGRAM_NAME + ".e__")]
    check(not leftovers, f"files left beside the program: {leftovers}")


def case(prepare, expect):
    """`prepare(s, server, old, new, other)` publishes; `expect` names which of
    "delta", "packed", "plain" must have been downloaded (the others not)."""

    def scenario(s, args):
        old = s.build("old", "1.0.1.0")
        new = s.build("new", "1.0.2.0")
        other = s.build("other", "1.0.0.9")  # another earlier release
        with netns_fixture.ContentServer(args.host) as server:
            folder = prepare(s, server, old, new, other)
            served = set(os.listdir(folder))
            update_through(s, server, old, new)
            got = {
                "delta": bool(fetched(server, delta_name(old))),
                "packed": bool(fetched(server, PACKED_NAME)),
                "plain": bool(fetched(server, os.path.basename(e2e.PAYLOAD_NAME))),
            }
            check(got == {k: k in expect for k in got},
                  f"downloads {got}, expected {expect}; served {sorted(served)}\n--- log:\n" +
                  "\n".join(m for _, _, m in s.log_lines()))

    return scenario


def through_delta(s, server, old, new, other):
    return publish(s, server, new, delta_from=[other, old])


def no_fitting_delta(s, server, old, new, other):
    return publish(s, server, new, delta_from=[other])


def neither(s, server, old, new, other):
    return publish(s, server, new, signing_key=False)


def parts_of_forms_gone(s, server, old, new, other):
    # Parts of a delta and a compressed copy from earlier starts, with their
    # validators; the server now offers neither: they go.
    for name in ("DOZizizoz.ex_.delta", "DOZizizoz.ex_.zst"):
        for suffix in ("", ".validator"):
            with open(os.path.join(s.inst, name + suffix), "wb") as f:
                f.write(b"part of an earlier start")
    return neither(s, server, old, new, other)


def corrupt_delta(s, server, old, new, other):
    folder = publish(s, server, new, delta_from=[old])
    flip_middle(os.path.join(folder, delta_name(old)))
    return folder


def corrupt_packed(s, server, old, new, other):
    folder = publish(s, server, new)
    flip_middle(os.path.join(folder, PACKED_NAME))
    return folder


def delta_from_another_release(s, server, old, new, other):
    # A delta made from another program of the same kind (builds stamped from
    # one program differ in their version records alone, and a delta from one
    # of them fits the others), served under the installed program's name.
    unlike = os.path.join(s.work, "unlike")
    subprocess.run(["cp", s.tools.stamp_tool, unlike], check=True)
    folder = publish(s, server, new, delta_from=[unlike])
    os.replace(os.path.join(folder, delta_name(unlike)), os.path.join(folder, delta_name(old)))
    index = os.path.join(folder, INDEX_NAME)
    with open(index, "rb") as f:
        text = f.read()
    text = text[:text.index(b"\nend\n") + len(b"\nend\n")]
    with open(index, "wb") as f:
        f.write(text.replace(sha256(unlike).encode(), sha256(old).encode()))
    s.tools.sign(index, s.tools.key)
    return folder


def index_with_wrong_hash(s, server, old, new, other):
    folder = publish(s, server, new, delta_from=[old])
    index = os.path.join(folder, INDEX_NAME)
    text = read_bytes(index)
    text = text[:text.index(b"\nend\n") + len(b"\nend\n")]
    real = sha256(new).encode()
    check(real in text, "the index does not list the program's digest")
    with open(index, "wb") as f:
        f.write(text.replace(real, b"0" * len(real)))
    s.tools.sign(index, s.tools.key)
    return folder


def index_by_another_key(s, server, old, new, other):
    folder = publish(s, server, new, delta_from=[old])
    s.tools.sign(os.path.join(folder, INDEX_NAME), s.tools.keygen(s.work))
    return folder


def delta_continued(s, args):
    """A delta too large for one start's budget on a slow link is cut by the
    budget, kept, and continued under If-Range by the next start, which then
    installs the release; neither the compressed copy nor the plain file is
    fetched."""
    if args.budget == 0:
        raise e2e.Skip("the build has no update budget")
    old = s.build("old", "1.0.1.0")
    # A release with 300 KB that no earlier one has: its delta is that large.
    raw = os.path.join(s.work, "raw")
    with open(raw, "wb") as f:
        f.write(read_bytes(args.program) + os.urandom(300 * 1024))
    new = os.path.join(s.work, "new")
    s.tools.stamp(raw, new, "1.0.2.0")
    probe = os.path.join(s.work, "probe")
    with netns_fixture.ContentServer(args.host) as server:
        folder = publish(s, server, new, delta_from=[old])
        subprocess.run(["cp", os.path.join(folder, delta_name(old)), probe], check=True)
    # About one and a half budgets for the delta: two starts.
    rate = e2e.rate_for(probe, args.budget, 2)
    with netns_fixture.ContentServer(args.host, limit_rate=f"{rate}k") as server:
        publish(s, server, new, delta_from=[old])
        s.install(old)
        e2e.slow_start(s, server, args, "the start whose delta the budget cuts")
        check(read_bytes(s.path) == read_bytes(old), "the first start changed the program")
        part = s.path + ".ex_.delta"
        check(os.path.exists(part) and 0 < os.path.getsize(part) < os.path.getsize(probe),
              f"no part of the delta kept after the first start: {s.folder()}")
        server.clear_log()
        update_through(s, server, old, new, install=False)
        continued = [r for r in fetched(server, delta_name(old)) if 'range="bytes=' in r]
        check(continued and all(" 206 " in r for r in continued),
              f"the delta was not continued with a range: {server.log_lines()}")
        check(not fetched(server, PACKED_NAME) and
              not fetched(server, os.path.basename(e2e.PAYLOAD_NAME)),
              f"another form was fetched: {server.log_lines()}")


SCENARIOS = {
    "delta": case(through_delta, {"delta"}),
    "packed": case(no_fitting_delta, {"packed"}),
    "plain": case(neither, {"plain"}),
    "parts_of_forms_gone": case(parts_of_forms_gone, {"plain"}),
    "corrupt_delta": case(corrupt_delta, {"delta", "packed"}),
    "corrupt_packed": case(corrupt_packed, {"packed", "plain"}),
    "delta_from_another_release": case(delta_from_another_release, {"delta", "packed"}),
    "index_wrong_hash": case(index_with_wrong_hash, {"delta", "packed", "plain"}),
    "index_other_key": case(index_by_another_key, {"plain"}),
    "delta_continued": delta_continued,
}


if __name__ == "__main__":
    e2e.SCENARIOS = SCENARIOS
    sys.exit(e2e.main())
