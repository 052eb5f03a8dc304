#!/usr/bin/env python3
"""A small HTTP/1.1 server that misbehaves on purpose, for what nginx will not do.

Usage: http_fault_server.py PORT_FILE REQUEST_LOG

Listens on 127.0.0.1 on a port of its own choosing and writes that port to
PORT_FILE once it accepts connections. Each request is appended to REQUEST_LOG
as one line, as its answer begins: path, Range header, User-Agent and If-Range
header ("-" for one not sent) byte for byte as received, and the status
answered ("-" for none), separated by tabs. Every answer
closes the connection. The files it serves are made of the byte pattern
i % 251 at offset i. Requests with an absolute target, as sent to a forward
proxy (http_proxy pointing here), are served the same way.

Paths:
  /file/N            N bytes; honours "Range: bytes=A-B" (206), 416 past the end;
                     ETag "file-N" and a fixed Last-Modified; a range with an
                     If-Range that names neither gets the whole file (200)
  /no-continue/N     like /file/N, but a range that starts past byte 0 gets 416
  /etag-bytes/N/K/T  like /file/N with the ETag '"e\xe9t\x80\xff"' (bytes past
                     ASCII, as HTTP allows) and Last-Modified, and the first T
                     requests end after K body bytes
  /etag-latin/N/K/T  the same with the ETag '"\xe9t\xe9"'
  /claim/N           any request: 200 claiming N bytes (Content-Length), then
                     the pattern until the client goes (at most 4 MiB)
  /overlong/N        without a Range (the size probe): N bytes; with one: 200
                     without Content-Length and the pattern until the client goes
                     (at most 4 MiB)
  /overlong/N/M      as above, but with a Range: 200 with all of M bytes
  /drop/N/K/T        like /file/N, but the first T requests end after K body bytes
  /ignore-range/N    always 200 with the whole file
  /wrong-range/N/S   always 206 with the part from S and its Content-Range
  /no-length/N       200 without Content-Length, the body ends when the connection does
  /status/C          status C
  /html              an HTML page
  /body300           300 bytes: 259 "a", a two-byte character, 39 "b"
  /zero              "1.0.2.0", a zero byte, more text
  /stall-headers     reads the request and answers nothing
  /stall-body/N/T    like /file/N, but the first T requests stall after 10 body bytes
  /trickle/N/MS      200 with N bytes, one every MS milliseconds
"""
import os
import re
import socketserver
import sys
import threading
import time

REASONS = {200: "OK", 206: "Partial Content", 304: "Not Modified", 404: "Not Found",
           416: "Range Not Satisfiable", 500: "Internal Server Error"}


def pattern(size, start=0):
    return bytes((start + i) % 251 for i in range(size))


class State:
    lock = threading.Lock()
    counts = {}
    log_path = None

    @classmethod
    def count(cls, path):
        with cls.lock:
            cls.counts[path] = cls.counts.get(path, 0) + 1
            return cls.counts[path]

    @classmethod
    def log(cls, line):
        with cls.lock:
            with open(cls.log_path, "a", encoding="latin-1") as out:
                out.write(line + "\n")


# The pattern repeats every 251 bytes: a block of whole periods streams it.
BLOCK = pattern(251 * 256)
# "Until the client goes" ends here all the same, so that a client that
# never goes cannot fill a disk.
STREAM_CAP = 4 * 1024 * 1024


class Handler(socketserver.StreamRequestHandler):
    def log_request_line(self, status):
        State.log("\t".join(self.request_fields + [status]))

    def send(self, status, body=b"", headers=(), length=True, body_limit=None, stream=None):
        """`stream`: after `body`, that many pattern bytes follow (None: none, -1: until the
        client goes, or STREAM_CAP bytes)."""
        self.log_request_line(str(status))
        lines = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Status"))]
        lines += list(headers)
        if length:
            lines.append("Content-Length: %d" % len(body))
        lines.append("Connection: close")
        self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        self.wfile.write(body if body_limit is None else body[:body_limit])
        self.wfile.flush()
        left = STREAM_CAP if stream == -1 else stream
        while left is not None and left != 0:
            block = BLOCK if left >= len(BLOCK) else BLOCK[:left]
            self.wfile.write(block)
            left -= len(block)
        self.wfile.flush()

    def ranged(self, size, range_header, validators=(), **extra):
        match = re.fullmatch(r"\s*bytes\s*=\s*(\d+)-(\d*)\s*", range_header or "")
        if not match:
            return self.send(200, pattern(size), headers=list(validators), **extra)
        first = int(match.group(1))
        last = min(int(match.group(2)) if match.group(2) else size - 1, size - 1)
        if first >= size or first > last:
            return self.send(416, headers=["Content-Range: bytes */%d" % size])
        return self.send(206, pattern(last - first + 1, first),
                         headers=["Content-Range: bytes %d-%d/%d" % (first, last, size)] +
                         list(validators), **extra)

    def handle(self):
        try:
            self.serve()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up, as some tests make it

    def serve(self):
        request_line = self.rfile.readline().decode("latin-1").strip()
        if not request_line:
            return  # a connection that only checked the port
        headers = {}
        while True:
            line = self.rfile.readline().decode("latin-1")
            if line in ("\r\n", "\n", ""):
                break
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        parts = request_line.split(" ")
        path = parts[1] if len(parts) > 1 else "/"
        # As a forward proxy (http_proxy pointing here) the target comes whole.
        path = re.sub(r"^http://[^/]*", "", path) or "/"
        rng = headers.get("range")
        if_range = headers.get("if-range")
        self.request_fields = [path, rng or "-", headers.get("user-agent", "-"), if_range or "-"]
        seg = path.strip("/").split("/")
        kind, args = seg[0], [int(a) for a in seg[1:] if a.isdigit()]

        if kind == "file":
            etag, modified = '"file-%d"' % args[0], "Sat, 02 Jan 2027 00:00:00 GMT"
            if if_range is not None and if_range not in (etag, modified):
                rng = None
            self.ranged(args[0], rng,
                        validators=["ETag: " + etag, "Last-Modified: " + modified])
        elif kind == "no-continue":
            etag, modified = '"file-%d"' % args[0], "Sat, 02 Jan 2027 00:00:00 GMT"
            match = re.fullmatch(r"\s*bytes\s*=\s*(\d+)-(\d*)\s*", rng or "")
            if match and int(match.group(1)) > 0:
                self.send(416, headers=["Content-Range: bytes */%d" % args[0]])
            else:
                self.ranged(args[0], rng,
                            validators=["ETag: " + etag, "Last-Modified: " + modified])
        elif kind in ("etag-bytes", "etag-latin"):
            size, keep, times = args
            # Sent as these bytes (the head is Latin-1).
            etag = '"e\xe9t\x80\xff"' if kind == "etag-bytes" else '"\xe9t\xe9"'
            modified = "Sat, 02 Jan 2027 00:00:00 GMT"
            if if_range is not None and if_range not in (etag, modified):
                rng = None
            limit = keep if State.count(path) <= times else None
            self.ranged(size, rng, validators=["ETag: " + etag, "Last-Modified: " + modified],
                        body_limit=limit)
        elif kind == "claim":
            self.send(200, headers=["Content-Length: %d" % args[0]], length=False, stream=-1)
        elif kind == "overlong":
            if rng is None:
                self.send(200, pattern(args[0]))
            elif len(args) > 1:
                self.send(200, headers=["Content-Length: %d" % args[1]], length=False,
                          stream=args[1])
            else:
                self.send(200, length=False, stream=-1)
        elif kind == "drop":
            size, keep, times = args
            limit = keep if State.count(path) <= times else None
            self.ranged(size, rng, body_limit=limit)
        elif kind == "ignore-range":
            self.send(200, pattern(args[0]))
        elif kind == "wrong-range":
            size, start = args
            self.send(206, pattern(size - start, start),
                      headers=["Content-Range: bytes %d-%d/%d" % (start, size - 1, size)])
        elif kind == "no-length":
            self.send(200, pattern(args[0]), length=False)
        elif kind == "status":
            code = args[0]
            self.send(code, b"" if code == 304 else b"status %d\n" % code)
        elif kind == "html":
            self.send(200, b"<!DOCTYPE html>\n<html><head><title>x</title></head></html>\n",
                      headers=["Content-Type: text/html"])
        elif kind == "body300":
            self.send(200, b"a" * 259 + "\u00e9".encode("utf-8") + b"b" * 39)
        elif kind == "zero":
            self.send(200, b"1.0.2.0\0tail")
        elif kind == "trickle":
            size, every = args
            self.send(200, headers=["Content-Length: %d" % size], length=False)
            for byte in pattern(size):
                time.sleep(every / 1000)
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
        elif kind == "stall-headers":
            self.log_request_line("-")
            time.sleep(120)
        elif kind == "stall-body":
            size, times = args
            if State.count(path) <= times:
                self.ranged(size, rng, body_limit=10)
                time.sleep(120)
            else:
                self.ranged(size, rng)
        else:
            self.send(404, b"unknown\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    port_file, State.log_path = sys.argv[1], sys.argv[2]
    open(State.log_path, "w").close()
    with Server(("127.0.0.1", 0), Handler) as server:
        with open(port_file + ".tmp", "w") as out:
            out.write(str(server.server_address[1]))
        os.rename(port_file + ".tmp", port_file)
        server.serve_forever()


if __name__ == "__main__":
    main()
