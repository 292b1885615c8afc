#!/usr/bin/env python3
"""Writes the hand-made seeds of the raw bitmap and parameter stream fuzz targets into
tests/data/fuzz/. Usage: python3 tests/fuzz/make_seeds.py"""
import os
import struct
import zlib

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


# Layers blocks: records of the version's layout, then the images each record points at.
def layer_record(version, posx=0, width=0, name=b"", user=b"", mask=False, magnify=False, style=0):
    r = struct.pack("<BBiiiBBBdB", 1, 1, 255, posx, 0, 0, 0, magnify, 2.0, style)
    if version >= 3:
        r += b"\x00"  # Magnify.Source
    r += struct.pack("<Bii", 0, width, 0)
    if version >= 3:
        r += struct.pack("<BBi", 11, 1, len(name)) + name + struct.pack("<i", len(user)) + user
        r += bytes([mask])
    if version >= 4:
        r += b"\x01"  # Selectable
    if version >= 6:
        r += b"\x00"  # DrawOuter
    return r


def layers_block(version, fmt, records, images):
    out = b"RIVADIVURAZOZ" + struct.pack("<iii", version, fmt, len(records))
    pos = len(out) + sum(len(r) + 8 for r in records)
    for record, image in zip(records, images):
        out += record + struct.pack("<q", pos)
        pos += len(image)
    return out + b"".join(images)


def packed(raw):
    data = zlib.compress(raw, 6)
    return struct.pack("<i", len(data)) + data


def fixture(path):
    with open(os.path.join(root, "..", path), "rb") as f:
        return f.read()


three = [layer_record(6), layer_record(6, posx=1, mask=True),
         layer_record(6, posx=-7, width=12, name="Ebene \u00fc".encode(), user=b"ud\x01\x00z",
                      magnify=True, style=1)]
three_images = [packed(raw_bitmap(3, 2, 5, 24, alpha=True)), packed(raw_bitmap(5, 3, 3, 8)),
                packed(raw_bitmap(9, 2, 1, 1))]
write("layers", "raw_three", layers_block(6, -1, three, three_images))
write("layers", "raw_version2", layers_block(2, -1, [layer_record(2), layer_record(2, posx=3)],
                                             three_images[:2]))
write("layers", "raw_embedded", layers_block(6, -1, three[:1], three_images[:1]) + b"TAIL" + bytes(16))
write("layers", "png_two", layers_block(6, 8, [layer_record(6), layer_record(6, mask=True)],
                                        [fixture("png/rgb8.png"), fixture("png/g8.png")]))
write("layers", "bmp_one", layers_block(6, 5, [layer_record(6)], [fixture("bmp/im_555.bmp")]))
write("layers", "jpeg_one", layers_block(6, 3, [layer_record(6)], [fixture("jpeg/gray.jpg")]))
