#!/usr/bin/env python3
"""Writes the hand-made seeds of the raw bitmap and parameter stream fuzz targets into
tests/data/fuzz/. Usage: python3 tests/fuzz/make_seeds.py"""
import os
import struct

root = os.path.join(os.path.dirname(__file__), "..", "data", "fuzz")


def raw_bitmap(width, height, fmt, bits, palette=0, alpha=False):
    row = (width * bits + 31) // 32 * 4
    out = b"TKVBITMAPRAW" + struct.pack("<ii", 0, palette)
    out += bytes((i * 7) % 256 for i in range(3 * palette))
    out += struct.pack("<iiBBidd4iBii", width, height, fmt, 1, 0, 10.0, 200.0, 5, 0, -5, 0, 1, 3, 32)
    out += bytes((i * 13) % 256 for i in range(row * height))
    if alpha:
        arow = (width * 8 + 31) // 32 * 4
        out += b"\x01" + bytes((i * 29) % 256 for i in range(arow * height)) + b"\x01"
    else:
        out += b"\x00"
    return out


def write(folder, name, data):
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    with open(os.path.join(root, folder, "seed-" + name), "wb") as f:
        f.write(data)


write("raw_bitmap", "rgb24_2x2", raw_bitmap(2, 2, 5, 24))
write("raw_bitmap", "rgb24_3x2_alpha", raw_bitmap(3, 2, 5, 24, alpha=True))
write("raw_bitmap", "pal8_1x1", raw_bitmap(1, 1, 2, 8, palette=256))
write("raw_bitmap", "g1_9x3", raw_bitmap(9, 3, 1, 1))
write("raw_bitmap", "empty", raw_bitmap(0, 0, 0, 0))
# A parameter stream whose items are all zero reads as empty strings and lists and zero counts.
for version in (0, 3, 12, 17, 26):
    write("param_stream", "zero_v%d" % version, struct.pack("<i", version) + bytes(2048))
