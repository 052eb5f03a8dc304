#!/usr/bin/env python3
"""Writes the hostile pictures beside this script, and the same files as seeds
of the picture fuzz target (fuzz/corpus/picture/).

    python3 tests/controls/pictures/make_pictures.py

Each file is a few bytes whose headers claim what the bytes do not hold:
- png_chunk_past_end.png: a 1 x 1 PNG whose image-data chunk claims
  2^31 - 1 bytes, of which the file holds a few.
- bmp_index_past_palette.bmp: an 8-bit BMP of 4 x 2 pixels with a palette of
  two colours whose pixels use index 200.
- bmp_os2_two_colours.bmp: a 1-bit BMP of 4 x 1 pixels behind an OS/2 1.x
  header (12 bytes, entries of three bytes), its two colours both used: a
  sound file that not every decoder reads whole.
- bmp_width_min_int.bmp: a 24-bit BMP whose width is -2^31.
- bmp_height_min_int.bmp: the same, its height -2^31.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "..", "fuzz", "corpus", "picture")


def chunk(kind, data, length=None):
    if length is None:
        length = len(data)
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", length) + kind + data + struct.pack(">I", crc)


def png_chunk_past_end():
    header = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)  # 1 x 1, 8-bit RGBA
    data = zlib.compress(b"\x00\x00\x00\x00\x00")
    # The chunk's length field claims 2^31 - 1 bytes; its data and CRC are
    # the few bytes that follow.
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data, 0x7FFFFFFF)


def bmp(width, height, bits, palette, pixels):
    offset = 14 + 40 + 4 * len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835,
                       len(palette), 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    head = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    return head + info + table + pixels


def bmp_index_past_palette():
    # Two rows of four indices (a row of 8-bit indices is padded to 4 bytes).
    return bmp(4, 2, 8, [(0xFF, 0, 0), (0, 0xFF, 0)], bytes([0, 1, 200, 200, 200, 200, 1, 0]))


def bmp_os2_two_colours():
    offset = 14 + 12 + 2 * 3
    info = struct.pack("<IHHHH", 12, 4, 1, 1, 1)
    table = bytes([0x30, 0x20, 0x10, 0x60, 0x50, 0x40])  # 0x102030, 0x405060
    pixels = bytes([0b01010000, 0, 0, 0])
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + table + pixels


def bmp_min_int(width, height):
    return bmp(width, height, 24, [], bytes(12))


FILES = {
    "png_chunk_past_end.png": png_chunk_past_end(),
    "bmp_index_past_palette.bmp": bmp_index_past_palette(),
    "bmp_os2_two_colours.bmp": bmp_os2_two_colours(),
    "bmp_width_min_int.bmp": bmp_min_int(-(2**31), 2),
    "bmp_height_min_int.bmp": bmp_min_int(2, -(2**31)),
}

if __name__ == "__main__":
    for folder in (HERE, CORPUS):
        os.makedirs(folder, exist_ok=True)
        for name, data in FILES.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
