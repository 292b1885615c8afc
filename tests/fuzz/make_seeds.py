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


# AVI files of one small video stream, indexed by idx1 (offsets from movi or the file's start),
# by an OpenDML super index over a RIFF AVI and a RIFF AVIX part, or not at all.
def chunk(cid, data):
    return cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def riff_list(kind, ltype, content):
    return chunk(kind, ltype + content)


def avi(fmt, chunks, index="movi", keys=None):
    strh = b"vids" + bytes(16) + struct.pack("<II", 1, 25) + bytes(4) + struct.pack("<I", len(chunks)) + bytes(20)
    strl = chunk(b"strh", strh) + chunk(b"strf", fmt)
    if index == "odml":
        strl += chunk(b"indx", struct.pack("<HBBI4s", 4, 0, 0, 2, b"00db") + bytes(12) + bytes(32))
    hdrl = chunk(b"avih", bytes(56)) + riff_list(b"LIST", b"strl", strl)
    head = riff_list(b"RIFF", b"AVI ", riff_list(b"LIST", b"hdrl", hdrl))
    out = bytearray(head)
    indx_at = out.find(b"indx") + 8
    parts = [chunks] if index != "odml" else [chunks[: len(chunks) // 2], chunks[len(chunks) // 2 :]]
    idx1 = b""
    for p, part in enumerate(parts):
        riff_start = 0 if p == 0 else len(out)
        if p == 1:
            out += b"RIFF" + bytes(4) + b"AVIX"
        movi = len(out) + 8
        out += b"LIST" + bytes(4) + b"movi"
        entries = b""
        for i, (cid, data) in enumerate(part):
            at = len(out)
            out += chunk(cid, data)
            key = keys is None or keys[i]
            off = at if index == "absolute" else at - movi
            idx1 += cid + struct.pack("<III", 0x10 if key else 0, off, len(data))
            if cid.endswith(b"db") or cid.endswith(b"dc"):
                entries += struct.pack("<II", at + 8, len(data) | (0 if key else 0x80000000))
        if index == "odml":
            ix = struct.pack("<HBBI4sQI", 2, 0, 1, len(entries) // 8, b"00db", 0, 0) + entries
            struct.pack_into("<QII", out, indx_at + 24 + 16 * p, len(out), len(ix) + 8, len(entries) // 8)
            out += chunk(b"ix00", ix)
        struct.pack_into("<I", out, movi - 4, len(out) - movi)
        if p == 0 and index in ("movi", "absolute"):
            out += chunk(b"idx1", idx1)
        struct.pack_into("<I", out, riff_start + 4, len(out) - riff_start - 8)
    return bytes(out)


def bih(width, height, bits, compression, table=b""):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, 0, 0, 0, len(table) // 4, 0) + table


grey = b"".join(bytes((i, i, i, 0)) for i in range(256))
frames24 = [(b"00db", bytes((k * 40 + i) % 256 for i in range(4 * 3 * 3))) for k in range(3)]
write("avi", "rgb24_idx1", avi(bih(4, 3, 24, 0), frames24))
write("avi", "rgb24_absolute", avi(bih(4, -3, 24, 0), frames24, "absolute"))
write("avi", "rgb24_odml", avi(bih(4, 3, 24, 0), frames24 + [(b"00db", b"")], "odml"))
write("avi", "rgb24_walk", avi(bih(4, 3, 24, 0), frames24, "none"))
rle = [(b"00dc", bytes((4, 1, 0, 0, 4, 2, 0, 1))), (b"00dc", bytes((0, 2, 2, 1, 2, 7, 0, 1))),
       (b"00pc", bytes((7, 1, 0, 0, 1, 2, 3, 0))), (b"00dc", bytes((0, 1)))]
write("avi", "rle8_deltas", avi(bih(4, 2, 8, 1, grey), rle, keys=[True, False, False, False]))
write("avi", "rle4", avi(bih(6, 2, 4, 2, grey[:64]), [(b"00dc", bytes((6, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1)))]))
write("avi", "bits1", avi(bih(9, 2, 1, 0, grey[:4] + bytes((255, 255, 255, 0))), [(b"00db", bytes((0xA5, 0x80, 0, 0, 0x5A, 0, 0, 0)))]))
write("avi", "bits16_fields", avi(struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 16, 3, 0, 0, 0, 0, 0) + struct.pack("<III", 0xF800, 0x7E0, 0x1F),
                                  [(b"00db", bytes(range(8)))]))

# Picture adapter blocks: a class byte (the fuzzer's table order), the size, a small fixture
# and a few bytes after the block.
data = os.path.join(os.path.dirname(__file__), "..", "data")
for index, fixture in [(0, "tiff/bw_g4.tif"), (1, "gif/pam_transparent.gif"), (2, "jpeg/arith.jpg"),
                       (3, "pcx/ppm_packed4.pcx"), (3, "pcx/ppm_8bit.pcx"), (4, "bmp/ppm_windows_1.bmp"),
                       (5, "ico/bits1rb.ico"), (6, "png/g8_trns.png"), (7, "tga/ppm_grey.tga"),
                       (8, "pxm/bw.pbm"), (9, "jpeg2000/grey.jp2"), (10, "jpeg2000/grey.j2k")]:
    with open(os.path.join(data, fixture), "rb") as f:
        block = f.read()
    name = os.path.basename(fixture).replace(".", "_")
    write("graphic_data", name, bytes([index]) + struct.pack("<I", len(block)) + block + b"TAIL")
