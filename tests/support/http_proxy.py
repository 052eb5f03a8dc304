#!/usr/bin/env python3
"""A small forward proxy, as a company's network puts one between a player and
the internet: CONNECT tunnels (HTTPS) and requests in absolute form (plain
HTTP), each logged, to the hosts of a fixed table only.

Usage: http_proxy.py PORT_FILE LOG HOST=ADDRESS [HOST=ADDRESS...]

It listens on 127.0.0.1 on a port of the system's choosing, and on a second
one that takes connections and never answers (a proxy that hangs); both are
written to PORT_FILE, "PORT SILENT_PORT", once they accept. A host is reached at the address the table gives,
never through the name service, so the proxy's way to the server can stay
open while the client's own way is blocked. One line per request goes to LOG:
"CONNECT host:port" or "GET http://host/path". A request for a host outside the
table is answered 502.
"""
import os
import socket
import sys
import threading

_log_lock = threading.Lock()


def log(path, line):
    with _log_lock, open(path, "a", encoding="ascii") as f:
        f.write(line + "\n")


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None, b""
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1").split("\r\n"), rest


def pipe(source, target):
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            target.sendall(chunk)
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def relay(client, upstream):
    back = threading.Thread(target=pipe, args=(upstream, client), daemon=True)
    back.start()
    pipe(client, upstream)
    back.join()


def serve(client, table, log_path):
    with client:
        lines, rest = read_head(client)
        if not lines:
            return
        method, target, _version = (lines[0].split(" ") + ["", ""])[:3]
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            log(log_path, f"CONNECT {target}")
            if host not in table:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with socket.create_connection((table[host], int(port))) as upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
                relay(client, upstream)
            return
        log(log_path, f"{method} {target}")
        if not target.startswith("http://"):
            client.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        authority, _, path = target[len("http://"):].partition("/")
        host, _, port = authority.partition(":")
        if host not in table:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        headers = [h for h in lines[1:]
                   if h.split(":", 1)[0].strip().lower() not in ("connection", "proxy-connection")]
        request = "\r\n".join([f"{method} /{path} HTTP/1.1", *headers, "Connection: close", "", ""])
        with socket.create_connection((table[host], int(port or 80))) as upstream:
            upstream.sendall(request.encode("latin-1") + rest)
            pipe(upstream, client)


def main():
    port_file, log_path = sys.argv[1], sys.argv[2]
    table = dict(entry.split("=", 1) for entry in sys.argv[3:])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    held = []

    def hang():
        while True:
            held.append(silent.accept()[0])  # kept open, never read nor answered

    threading.Thread(target=hang, daemon=True).start()
    open(log_path, "a", encoding="ascii").close()
    with open(port_file + ".partial", "w", encoding="ascii") as f:
        f.write(f"{listener.getsockname()[1]} {silent.getsockname()[1]}")

    os.rename(port_file + ".partial", port_file)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, table, log_path), daemon=True).start()


if __name__ == "__main__":
    main()
