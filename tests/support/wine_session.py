"""A Wine session of a test's own, optionally inside a network namespace.

Each session has its own prefix (hard links to the build's prepared prefix, so
making one costs no wineboot), its own wineserver and its own Xvfb. Wine's
process list, window list and named objects (the program's guard) belong to
the wineserver, so a session's programs neither see nor block those of other
tests. Inside a `netns_fixture.ContentServer` namespace the wineserver is
started there too: Wine opens its sockets in the wineserver, so a wineserver
outside the namespace cannot reach the namespace's nginx.
"""

import os
import shutil
import struct
import subprocess
import tempfile
import time


def wine_tool(name):
    for candidate in (shutil.which(name), f"/usr/lib/wine/{name}"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError(f"{name} not found (install wine64)")


class _Plain:
    """Runs commands as they are, for a session without a namespace."""

    @staticmethod
    def command(argv):
        return list(argv)


_PLAIN = _Plain()


class WineSession:
    """template: the build's Wine state folder (scripts/wine-test-env.sh),
    whose prefix is ready. server: a ContentServer, or None."""

    def __init__(self, template, server=None, screen="1280x800x24"):
        self._ns = server or _PLAIN
        self.dir = tempfile.mkdtemp(prefix="dz-wine-")
        os.chmod(self.dir, 0o755)
        self.prefix = os.path.join(self.dir, "prefix")
        self._xvfb = None
        self._holder = None
        self.display = None
        self.wine = wine_tool("wine64")
        self.wineserver = wine_tool("wineserver")
        try:
            self._make_prefix(os.path.join(template, "prefix"))
            self._start_display(screen)
            self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEARCH="win64",
                            WINEDLLOVERRIDES="mscoree,mshtml=", WINEDEBUG="-all",
                            DISPLAY=self.display)
            subprocess.run(self._ns.command([self.wineserver, "-p"]), env=self.env, check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            self._hold_desktop()
            # The session's services start with its first program and live as
            # long as the wineserver; they must not hold anyone's output.
            subprocess.run(self._ns.command([self.wine, "wineboot"]), env=self.env, check=False,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=120)
        except BaseException:
            self.close()
            raise

    def _hold_desktop(self):
        """Wine starts its desktop process with the first program that uses
        the desktop, handing it that program's standard error, and ends it a
        second after the last such program. A program that only waits (cmd,
        on a pipe that never ends) keeps it for the session's whole life, and
        the wineboot after this starts it with no one's output."""
        hold = os.path.join(self.dir, "desktop.hold")
        os.mkfifo(hold)
        fd = os.open(hold, os.O_RDWR)
        try:
            self._holder = subprocess.Popen(self._ns.command([self.wine, "cmd"]), env=self.env,
                                            stdin=fd, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
        finally:
            os.close(fd)

    def _make_prefix(self, template):
        if not os.path.isfile(os.path.join(template, ".dz-ready")):
            raise RuntimeError(f"no prepared Wine prefix at {template}")
        subprocess.run(["cp", "-al", template, self.prefix], check=True)
        # Wine rewrites its registry files by replacing them, but give the
        # session its own copies all the same: they are small.
        for name in os.listdir(template):
            if name.endswith(".reg"):
                os.remove(os.path.join(self.prefix, name))
                shutil.copy2(os.path.join(template, name), os.path.join(self.prefix, name))

    def _start_display(self, screen):
        r, w = os.pipe()
        # -noreset: the server would otherwise reset whenever its last client
        # leaves, under a program that is just connecting. In a namespace it
        # listens only on its abstract socket, which belongs to the namespace:
        # the socket files in /tmp/.X11-unix are shared by all namespaces, and
        # it would take over (and at its end remove) another display's file
        # of the same number.
        local = ["-nolisten", "unix"] if self._ns is not _PLAIN else []
        self._xvfb = subprocess.Popen(
            self._ns.command(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", *local,
                              "-noreset", "-screen", "0", screen]),
            pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def close(self):
        if os.path.isdir(self.prefix):
            subprocess.run([self.wineserver, "-k"], env=dict(os.environ, WINEPREFIX=self.prefix),
                           check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run([self.wineserver, "-w"], env=dict(os.environ, WINEPREFIX=self.prefix),
                           check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=30)
        # wineserver -k ended every Wine process of the session, the holder too.
        if self._holder is not None:
            try:
                self._holder.wait(30)
            except subprocess.TimeoutExpired:
                self._holder.kill()
                self._holder.wait()
        if self._xvfb is not None and self._xvfb.poll() is None:
            self._xvfb.terminate()
            try:
                self._xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self._xvfb.kill()
                self._xvfb.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # --- programs ---------------------------------------------------------------

    def command(self, argv):
        return self._ns.command([self.wine, *argv])

    def spawn(self, argv, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen(self.command(argv), env=self.env, **kw)

    def run(self, argv, timeout=60, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        if "stdout" not in kw:
            kw["capture_output"] = True
        return subprocess.run(self.command(argv), env=self.env, timeout=timeout, check=False, **kw)

    def x(self, argv, **kw):
        """An X client of the session's display (xwininfo, xwd, xdotool)."""
        return subprocess.run(self._ns.command(argv), env=self.env, capture_output=True,
                              check=False, **kw)

    # --- the screen ---------------------------------------------------------------

    def shown_windows(self, size):
        """Viewable top-level X windows of `size` ("410x230") as (id, x, y)."""
        tree = self.x(["xwininfo", "-display", self.display, "-root", "-children"], text=True)
        found = []
        for line in tree.stdout.splitlines():
            line = line.strip()
            if not line.startswith("0x") or f" {size}+" not in line:
                continue
            wid = line.split()[0]
            info = self.x(["xwininfo", "-display", self.display, "-id", wid], text=True).stdout
            if "IsViewable" not in info:
                continue
            fields = dict(l.strip().split(":", 1) for l in info.splitlines() if ":" in l)
            found.append((wid, int(fields["Absolute upper-left X"]),
                          int(fields["Absolute upper-left Y"])))
        return found

    def screenshot(self, window=None):
        """The whole screen, or what X window `window` (an id) shows, as an Image."""
        target = ["-id", window] if window else ["-root"]
        r = self.x(["xwd", "-display", self.display, *target, "-silent"])
        if r.returncode != 0:
            raise RuntimeError(f"xwd failed: {r.stderr!r}")
        return Image.from_xwd(r.stdout)


class Image:
    """Pixels as 0xRRGGBB, row by row."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def at(self, x, y):
        return self.pixels[y * self.width + x]

    def crop(self, x, y, width, height):
        rows = [self.pixels[(y + r) * self.width + x:(y + r) * self.width + x + width]
                for r in range(height)]
        return Image(width, height, [p for row in rows for p in row])

    @staticmethod
    def from_xwd(data):
        # X Window Dump: a big-endian header of 25 words, the window name,
        # colormap entries, then ZPixmap rows of 24 or 32 bits a pixel on a
        # TrueColor screen.
        header = struct.unpack(">25I", data[:100])
        header_size, fmt, depth, width, height = header[0], header[2], header[3], header[4], \
            header[5]
        byte_order, bits_per_pixel, line_bytes = header[7], header[11], header[12]
        red_mask, green_mask, blue_mask = header[14], header[15], header[16]
        ncolors = header[19]
        if fmt != 2 or bits_per_pixel not in (24, 32) or depth not in (24, 32):
            raise RuntimeError(f"unexpected xwd image: format {fmt}, depth {depth}, "
                               f"{bits_per_pixel} bits a pixel")
        at = header_size + ncolors * 12
        step = bits_per_pixel // 8
        order = "little" if byte_order == 0 else "big"

        def shift(mask):
            return (mask & -mask).bit_length() - 1

        rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
        pixels = []
        for y in range(height):
            row = data[at + y * line_bytes:at + y * line_bytes + width * step]
            for x in range(0, width * step, step):
                p = int.from_bytes(row[x:x + step], order)
                pixels.append((((p & red_mask) >> rs) << 16) | (((p & green_mask) >> gs) << 8) |
                              ((p & blue_mask) >> bs))
        return Image(width, height, pixels)

    def write_png(self, path):
        import zlib
        raw = b"".join(b"\0" + b"".join(struct.pack(">I", p)[1:] for p in
                                        self.pixels[y * self.width:(y + 1) * self.width])
                       for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" +
                    chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0,
                                               0)) +
                    chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def read_bmp(path):
    """A 24- or 32-bit uncompressed BMP as an Image (the window's background)."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    if bits not in (24, 32):
        raise RuntimeError(f"{path}: {bits} bits a pixel")
    step = bits // 8
    line = (width * step + 3) & ~3
    top_down = height < 0
    height = abs(height)
    pixels = []
    for y in range(height):
        row = offset + (y if top_down else height - 1 - y) * line
        for x in range(width):
            b, g, r = data[row + x * step:row + x * step + 3]
            pixels.append((r << 16) | (g << 8) | b)
    return Image(width, height, pixels)


def near(a, b, tolerance):
    return all(abs(((a >> s) & 0xFF) - ((b >> s) & 0xFF)) <= tolerance for s in (0, 8, 16))


def wait_until(condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)
