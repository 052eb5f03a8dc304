#!/usr/bin/env python3
"""Runs a Windows test program under Wine inside a private network.

Usage: wine_netns.py --env-script S --state DIR [--clone-from DIR] --host HOST
                     [--proxy] -- PROGRAM [ARGS...]

The network is netns_fixture.ContentServer's: nginx on 80 and 443 for HOST
(and "other.<HOST>", for which its certificate is not valid) with a test CA
that the namespace's /etc/ssl trusts, plus the fault server of
http_fault_server.py on a port of its own for the host "fault.<HOST>".

Wine opens sockets in its wineserver, so the wineserver must run inside the
namespace: the program runs with a Wine state folder (prefix) of its own, not
the one whose wineserver serves the other tests, and every process of it ends
with the namespace.

With --proxy, a forward proxy of tests/support/http_proxy.py runs there too,
and HOST itself is reachable only through it: for everyone else HOST names an
address with no route (192.0.2.1), while "other.<HOST>" stays direct.

The program learns the set-up from its environment:
  DZ_NET_HOST        HOST
  DZ_NET_LIVE        the folder nginx serves as /live/, as a Windows path
  DZ_NET_ACCESS_LOG  nginx's access log, as a Windows path
  DZ_NET_FAULT_PORT  the fault server's port
  DZ_NET_FAULT_LOG   the fault server's request log, as a Windows path
  DZ_NET_PROXY_PORT  with --proxy: the proxy's port on 127.0.0.1
  DZ_NET_PROXY_LOG   with --proxy: its request log, as a Windows path
  DZ_NET_PROXY_SILENT_PORT  with --proxy: a port on 127.0.0.1 that takes
                     connections and never answers

Exit status: the program's, or 77 (skipped) without the privileges a network
namespace needs.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns_fixture  # noqa: E402

SKIP = 77


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def clone_prefix(source_state, state):
    """Starts the state's prefix as a copy of a ready one: hard links for the
    files Wine only reads, real copies of the registry, which it rewrites."""
    source = os.path.join(source_state, "prefix")
    target = os.path.join(state, "prefix")
    if os.path.exists(os.path.join(target, ".dz-ready")) or \
            not os.path.exists(os.path.join(source, ".dz-ready")):
        return
    os.makedirs(state, exist_ok=True)
    partial = target + ".partial"
    subprocess.run(["rm", "-rf", partial], check=True)
    subprocess.run(["cp", "-al", source, partial], check=True)
    for name in os.listdir(partial):
        if name.endswith(".reg"):
            os.remove(os.path.join(partial, name))
            subprocess.run(["cp", "-p", os.path.join(source, name), os.path.join(partial, name)],
                           check=True)
    subprocess.run(["rm", "-rf", target], check=True)
    os.rename(partial, target)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--env-script", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--clone-from", help="a Wine state folder whose prefix to start from")
    parser.add_argument("--proxy", action="store_true",
                        help="HOST only through a forward proxy")
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    if not program:
        parser.error("no program")
    if not netns_fixture.have_privileges():
        print("wine_netns: needs root and network namespaces; skipped")
        return SKIP

    if args.clone_from:
        clone_prefix(args.clone_from, args.state)
    with netns_fixture.ContentServer(args.host) as server:
        etc = os.path.join(netns_fixture.NETNS_ETC, server.name)
        with open(os.path.join(etc, "hosts"), "a", encoding="ascii") as f:
            f.write(f"127.0.0.1\tfault.{args.host}\n127.0.0.1\tother.{args.host}\n")
        fault_dir = os.path.join(server.dir, "fault")
        os.makedirs(fault_dir)
        port_file = os.path.join(fault_dir, "port")
        fault_log = os.path.join(fault_dir, "requests.log")
        fault_script = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "http_fault_server.py")
        fault = server.spawn([sys.executable, fault_script, port_file, fault_log],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60  # bounds a hang only
        while not os.path.exists(port_file):
            if fault.poll() is not None or time.monotonic() > deadline:
                print("wine_netns: the fault server did not start")
                return 1
            time.sleep(0.05)
        with open(port_file, encoding="ascii") as f:
            fault_port = f.read().strip()

        env = dict(os.environ)
        if args.proxy:
            proxy_dir = os.path.join(server.dir, "proxy")
            os.makedirs(proxy_dir)
            proxy_port_file = os.path.join(proxy_dir, "port")
            proxy_log = os.path.join(proxy_dir, "requests.log")
            proxy_script = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                        "http_proxy.py")
            proxy = server.spawn([sys.executable, proxy_script, proxy_port_file, proxy_log,
                                  f"{args.host}=127.0.0.1"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 60  # bounds a hang only
            while not os.path.exists(proxy_port_file):
                if proxy.poll() is not None or time.monotonic() > deadline:
                    print("wine_netns: the proxy did not start")
                    return 1
                time.sleep(0.05)
            with open(proxy_port_file, encoding="ascii") as f:
                env["DZ_NET_PROXY_PORT"], env["DZ_NET_PROXY_SILENT_PORT"] = f.read().split()
            env["DZ_NET_PROXY_LOG"] = windows_path(proxy_log)
            # Rewritten in place: the namespace's /etc/hosts is this file, bind-mounted.
            with open(os.path.join(etc, "hosts"), "w", encoding="ascii") as f:
                f.write(f"127.0.0.1\tlocalhost\n::1\tlocalhost\n192.0.2.1\t{args.host}\n"
                        f"127.0.0.1\tfault.{args.host}\n127.0.0.1\tother.{args.host}\n")
        env.update({
            "DZ_NET_HOST": args.host,
            "DZ_NET_LIVE": windows_path(server.live),
            "DZ_NET_ACCESS_LOG": windows_path(server.access_log),
            "DZ_NET_FAULT_PORT": fault_port,
            "DZ_NET_FAULT_LOG": windows_path(fault_log),
        })
        # Wine passes the Unix environment on to Windows programs.
        result = server.run(["bash", args.env_script, "run", args.state, *program], env=env)
        fault.kill()
        fault.wait()
        if args.proxy:
            proxy.kill()
            proxy.wait()
        return result.returncode


if __name__ == "__main__":
    sys.exit(main())
