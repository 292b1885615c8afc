#!/usr/bin/env python3
"""Writes the hand-made BMP fixtures: an RLE4 image and a top-down 24-bit image."""
import struct


def bmp(header_and_rest, pixels_offset):
    return b"BM" + struct.pack("<IHHI", 14 + len(header_and_rest), 0, 0, 14 + pixels_offset) + header_and_rest


def info_header(width, height, bits, compression, image_size, colours):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, image_size, 2835, 2835, colours, 0)


def rle4():
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in
                     [(10, 20, 30)] + [(i * 16, 255 - i * 16, (i * 37) % 256) for i in range(1, 16)])
    data = bytes([
        3, 0x12, 0, 3, 0x34, 0x50, 0, 0,   # bottom row: 1 2 1, literal 3 4 5, end of line
        6, 0x67, 0, 0,                     # 6 7 6 7 6 7, end of line
        0, 2, 2, 1,                        # delta: two columns right, one row up
        4, 0x89, 0, 1,                     # 8 9 8 9 from column 2, end of bitmap
    ])
    header = info_header(6, 4, 4, 2, len(data), 16)
    return bmp(header + table + data, 40 + len(table))


def top_down():
    rows = []
    for y in range(3):
        row = b"".join(bytes((x * 50, y * 100, 200 - x * 40)) for x in range(5))
        rows.append(row + b"\0")  # 15 bytes padded to 16
    data = b"".join(rows)
    header = info_header(5, -3, 24, 0, len(data), 0)
    return bmp(header + data, 40)


open("rle4_handmade.bmp", "wb").write(rle4())
open("topdown_24.bmp", "wb").write(top_down())
