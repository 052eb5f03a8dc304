#!/usr/bin/env python3
"""Writes the program's pictures: the loading animation (GIF), the loading
window's background (24-bit BMP) and the icon (ICO with PNG images).

Everything is computed from this file alone, so running it again gives the same
bytes. Usage: make_resources.py OUTPUT_DIR
"""
import math
import os
import struct
import sys
import zlib

YELLOW = (254, 212, 45)
DARK = (33, 34, 36)


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


# ---------------------------------------------------------------- the spinner

SIZE = 48
FRAMES = 18
COLOURS = 128
LEVELS = COLOURS - 1


def spinner_level(frame, x, y):
    """Brightness 0..1 of pixel (x, y) in `frame`, 4 x 4 samples a pixel."""
    head = frame * (360.0 / FRAMES)
    outer, inner = 17.0, 11.5
    cx = cy = SIZE / 2.0
    total = 0.0
    for sy in range(4):
        for sx in range(4):
            px = x + (sx + 0.5) / 4.0 - cx
            py = y + (sy + 0.5) / 4.0 - cy
            r = math.hypot(px, py)
            if r < inner or r > outer:
                continue
            angle = math.degrees(math.atan2(px, -py)) % 360.0  # clockwise from the top
            behind = (head - angle) % 360.0
            tail = 0.0
            if behind < 280.0:
                tail = (1.0 - behind / 280.0) ** 1.6
            total += max(0.13, tail)
    return total / 16.0


def palette():
    return [mix(DARK, YELLOW, i / LEVELS) for i in range(COLOURS)]


def spinner_frame(frame):
    return bytes(int(round(spinner_level(frame, x, y) * LEVELS))
                 for y in range(SIZE) for x in range(SIZE))


def lzw_encode(pixels, min_code_size):
    """GIF LZW with the code-width rule giflib's decoder expects."""
    clear = 1 << min_code_size
    eoi = clear + 1
    out = bytearray()
    state = {"acc": 0, "nbits": 0, "bits": min_code_size + 1, "running": eoi + 1}
    state["max1"] = 1 << state["bits"]

    def emit(code):
        state["acc"] |= code << state["nbits"]
        state["nbits"] += state["bits"]
        while state["nbits"] >= 8:
            out.append(state["acc"] & 0xFF)
            state["acc"] >>= 8
            state["nbits"] -= 8
        if state["running"] >= state["max1"] and code <= 4095 and state["bits"] < 12:
            state["bits"] += 1
            state["max1"] = 1 << state["bits"]

    table = {}
    emit(clear)
    prefix = pixels[0]
    for px in pixels[1:]:
        key = (prefix, px)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix)
        prefix = px
        if state["running"] >= 4095:
            emit(clear)
            state["running"] = eoi + 1
            state["bits"] = min_code_size + 1
            state["max1"] = 1 << state["bits"]
            table = {}
        else:
            table[key] = state["running"]
            state["running"] += 1
    emit(prefix)
    emit(eoi)
    if state["nbits"] > 0:
        out.append(state["acc"] & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def make_gif():
    out = bytearray(b"GIF89a")
    # Global table of 128 colours: flag, colour resolution 7 bits, exponent 6.
    out += struct.pack("<HHBBB", SIZE, SIZE, 0x80 | (6 << 4) | 6, 0, 0)
    for colour in palette():
        out += bytes(colour)
    # Loop for ever.
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for frame in range(FRAMES):
        out += b"\x21\xf9\x04" + struct.pack("<BHB", 2 << 2, 5, 0) + b"\x00"
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
        out += b"\x07" + sub_blocks(lzw_encode(spinner_frame(frame), 7))
    out += b"\x3b"
    # Space after the trailer, as the shipped picture has always carried.
    out += bytes(64)
    return bytes(out)


# ---------------------------------------------------------------- background

BG_W, BG_H = 410, 230


def background_pixel(x, y):
    # Flat portal dark in the middle, so the animation's own dark square
    # disappears into it, falling off gently towards the corners.
    colour = list(DARK)
    r = math.hypot(x - BG_W / 2.0, (y - BG_H / 2.0) * 1.6)
    shade = 1.0 - 0.30 * min(1.0, max(0.0, (r - 110.0) / 150.0)) ** 1.5
    colour = [c * shade for c in colour]
    # A thin accent line above the progress bar, fading at both ends.
    if y == 220 and 40 <= x < BG_W - 40:
        fade = min(1.0, min(x - 40, BG_W - 40 - x) / 80.0)
        colour = [c + (t - c) * fade * 0.30 for c, t in zip(colour, YELLOW)]
    return tuple(int(round(min(255.0, max(0.0, c)))) for c in colour)


def make_bmp():
    row_size = (BG_W * 3 + 3) & ~3
    image = bytearray()
    for y in range(BG_H - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for x in range(BG_W):
            r, g, b = background_pixel(x, y)
            row += bytes((b, g, r))
        row += bytes(row_size - len(row))
        image += row
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(image), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, BG_W, BG_H, 1, 24, 0, len(image), 3780, 3780, 0, 0)
    return header + info + bytes(image)


# ---------------------------------------------------------------- icon

def icon_rgba(size):
    out = bytearray()
    s = size / 32.0
    corner = 6.0 * s
    for y in range(size):
        for x in range(size):
            cover = 0.0
            ring = 0.0
            for sy in range(4):
                for sx in range(4):
                    px = x + (sx + 0.5) / 4.0
                    py = y + (sy + 0.5) / 4.0
                    # Rounded square.
                    qx = max(corner - px, 0.0, px - (size - corner))
                    qy = max(corner - py, 0.0, py - (size - corner))
                    if math.hypot(qx, qy) <= corner:
                        cover += 1
                        r = math.hypot(px - size / 2.0, py - size / 2.0)
                        angle = math.degrees(math.atan2(px - size / 2.0, -(py - size / 2.0))) % 360
                        if 7.0 * s <= r <= 11.5 * s and not 300.0 < angle < 345.0:
                            ring += 1
            cover /= 16.0
            ring /= 16.0
            colour = mix(DARK, YELLOW, ring / cover if cover else 0.0)
            out += bytes(colour) + bytes((int(round(cover * 255)),))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for y in range(size):
        raw.append(0)
        raw += rgba[y * size * 4:(y + 1) * size * 4]
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def make_ico():
    images = [(32, png(32, icon_rgba(32))), (16, png(16, icon_rgba(16)))]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_resources.py OUTPUT_DIR\n")
        return 2
    target = sys.argv[1]
    os.makedirs(target, exist_ok=True)
    for name, data in (("loading.gif", make_gif()), ("background.bmp", make_bmp()),
                       ("icon.ico", make_ico())):
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
