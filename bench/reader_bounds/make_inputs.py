#!/usr/bin/env python3
"""Writes the hostile inputs of the readers' bounds into the folder given (see bench/README.md,
"Readers' bounds on hostile and large files"). Needs cjpeg (libjpeg-turbo-progs)."""
import os
import struct
import subprocess
import sys
import zlib

from pipe_rows import run

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


# --- JPEG 2000: one grey tile with an empty tile-part (as GreyStream in the reader's tests) ---
def coding_style(levels, precincts, blocks, before):
    b = b""
    if before == "unknown":
        b = bytes([0xFF, 0x30, 0, 0])
    elif before == "coc":
        b = bytes([0xFF, 0x53, 0, 9, 0, 0, levels, blocks, blocks, 0, 1])
    b += bytes([0xFF, 0x52, 0, 12 + (levels + 1 if precincts else 0), 1 if precincts else 0, 0, 0, 1, 0, levels,
                blocks, blocks, 0, 1])
    if precincts:
        b += bytes([precincts]) * (levels + 1)
    return b


def grey_stream(width, height, levels=5, precincts=0, tile_style=False, bits=8, step=1, blocks=4, before="",
                packet_data=0, open_end=False):
    b = bytes([0xFF, 0x4F, 0xFF, 0x51]) + struct.pack(">HH", 41, 0)
    b += struct.pack(">8I", width, height, 0, 0, width, height, 0, 0) + struct.pack(">H", 1)
    b += bytes([bits - 1, step, step])
    b += coding_style(levels, 0 if tile_style else precincts, blocks, "" if tile_style else before)
    b += bytes([0xFF, 0x5C]) + struct.pack(">H", 4 + 3 * levels) + bytes([0x40]) + bytes([0x48]) * (3 * levels + 1)
    own = coding_style(levels, precincts, blocks, before) if tile_style else b""
    length = 0 if open_end else 12 + len(own) + 3 + packet_data  # 0: to the end of the code stream
    b += bytes([0xFF, 0x90, 0, 10, 0, 0]) + struct.pack(">I", length) + bytes([0, 1]) + own
    b += bytes([0xFF, 0x93, 0]) + bytes(packet_data) + bytes([0xFF, 0xD9])
    return b


def rgb_stream(width, height, blocks, packet_data, precincts=0):
    """Three 8-bit components in one tile, 5 levels, an empty tile-part (as PhotoStream)."""
    b = bytes([0xFF, 0x4F, 0xFF, 0x51]) + struct.pack(">HH", 47, 0)
    b += struct.pack(">8I", width, height, 0, 0, width, height, 0, 0) + struct.pack(">H", 3) + bytes([7, 1, 1]) * 3
    b += bytes([0xFF, 0x52, 0, 18 if precincts else 12, 1 if precincts else 0, 0, 0, 1, 1, 5, blocks, blocks, 0, 0])
    b += bytes([precincts]) * 6 if precincts else b""
    b += bytes([0xFF, 0x5C, 0, 19, 0x40]) + bytes([0x48]) * 16
    b += bytes([0xFF, 0x90, 0, 10, 0, 0]) + struct.pack(">I", 14 + packet_data) + bytes([0, 1, 0xFF, 0x93])
    return b + bytes(packet_data) + bytes([0xFF, 0xD9])


def box(kind, content):
    return struct.pack(">I", 8 + len(content)) + kind + content


def jp2(code_stream, width, height, after=b""):
    """A JP2 file of one grey component around the code stream, with boxes after it."""
    header = box(b"ihdr", struct.pack(">IIHBBBB", height, width, 1, 7, 7, 0, 0)) + box(b"colr", bytes([1, 0, 0]) + struct.pack(">I", 17))
    return (box(b"jP  ", bytes([0x0D, 0x0A, 0x87, 0x0A])) + box(b"ftyp", b"jp2 " + bytes(4) + b"jp2 ") +
            box(b"jp2h", header) + box(b"jp2c", code_stream) + after)


def zeros_after_unknown_marker(zeros, coding_style_after):
    """SIZ of a 2048² grey picture, an unknown marker and zeros, then (or not) the rest."""
    whole = grey_stream(2048, 2048, 5, 0x11, before="unknown")
    siz_end = 45
    tail = whole[siz_end + 4:] if coding_style_after else b""
    return whole[:siz_end + 4] + bytes(zeros) + tail


save("j2k_unknown_marker_2048.j2k", grey_stream(2048, 2048, 5, 0x11, before="unknown"))
save("j2k_coc_first_2048.j2k", grey_stream(2048, 2048, 5, 0x11, before="coc"))
save("j2k_tile_coc_first_2048.j2k", grey_stream(2048, 2048, 5, 0x11, tile_style=True, before="coc"))
save("j2k_unknown_marker_4096_32.j2k", grey_stream(4096, 4096, 32, 0x11, before="unknown"))
save("j2k_blocks4_4096.j2k", grey_stream(4096, 4096, 5, blocks=0))
save("j2k_blocks4_8192.j2k", grey_stream(8192, 8192, 5, blocks=0))
save("j2k_grey_7000.j2k", grey_stream(7000, 7000, 0))
save("j2k_onebit_10000.j2k", grey_stream(10000, 10000, 5, bits=1))
save("j2k_onebit_20000.j2k", grey_stream(20000, 20000, 5, bits=1))
save("j2k_precincts_2048_padded.j2k", grey_stream(2048, 2048, 5, 0x11, packet_data=360 << 10))
save("j2k_blocks4_8192_padded.j2k", grey_stream(8192, 8192, 5, blocks=0, packet_data=270 << 10))
# Few bytes that the raster's share pays for, with 8 x 8 code-blocks; a box after a code stream
# whose tile-part has length 0.
save("j2k_blocks8_16000_40k.j2k", grey_stream(16000, 16000, 5, blocks=1, packet_data=40 << 10))
save("j2k_rgb_blocks8_8192_20k.j2k", rgb_stream(8192, 8192, 1, 20 << 10))
save("jp2_16000_free_box_40k.jp2", jp2(grey_stream(16000, 16000, 5, open_end=True), 16000, 16000,
                                      box(b"free", bytes(40 << 10))))
# A megabyte of empty packets; a code stream box of length 0 with 40 KB after its end marker.
save("j2k_blocks4_8192_empty_1m.j2k", grey_stream(8192, 8192, 5, blocks=0, packet_data=1 << 20))
open_box = jp2(grey_stream(16000, 16000, 5, open_end=True), 16000, 16000, b"x" * (40 << 10))
at = open_box.index(b"jp2c") - 4
save("jp2_16000_after_end_marker_40k.jp2", open_box[:at] + bytes(4) + open_box[at + 4:])  # jp2c of length 0
save("j2k_unknown_marker_2mib.j2k", zeros_after_unknown_marker(2 << 20, False))
save("j2k_unknown_marker_20mib.j2k", zeros_after_unknown_marker(20 << 20, False))
save("j2k_unknown_marker_1mib_cod.j2k", zeros_after_unknown_marker(1 << 20, True))


# --- TIFF: little-endian, one directory, data after it ---
def tiff(entries, data):
    entries = sorted(entries.items())
    n = len(entries)
    at = 8 + 2 + 12 * n + 4
    extra = b""
    out_entries = b""
    layout = []
    for tag, (typ, values) in entries:
        fmt = {3: "<H", 4: "<I"}[typ]
        raw = b"".join(struct.pack(fmt, v) for v in values)
        layout.append((tag, typ, len(values), raw))
        if len(raw) > 4:
            at += len(raw) + (len(raw) & 1)
    data_at = at
    at = 8 + 2 + 12 * n + 4
    for tag, typ, count, raw in layout:
        if tag in (273, 324):
            raw = b"".join(struct.pack("<I", data_at if v == 0 else v) for v in struct.unpack("<%dI" % count, raw))
        if len(raw) <= 4:
            out_entries += struct.pack("<HHI", tag, typ, count) + raw.ljust(4, b"\0")
        else:
            out_entries += struct.pack("<HHII", tag, typ, count, at)
            extra += raw + (b"\0" if len(raw) & 1 else b"")
            at += len(raw) + (len(raw) & 1)
    return b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", n) + out_entries + b"\0\0\0\0" + extra + data


def fax_tile_page(width, height):
    data = b"\xFF" * ((height + 7) // 8)
    return tiff({256: (4, [width]), 257: (4, [height]), 258: (3, [1]), 259: (3, [4]), 262: (3, [0]),
                 322: (4, [1 << 24]), 323: (4, [(height + 15) // 16 * 16]), 273: (4, [0]), 279: (4, [len(data)])}, data)


save("tiff_fax_tile_8x26000.tif", fax_tile_page(8, 26000))
save("tiff_fax_tile_1x26000.tif", fax_tile_page(1, 26000))
save("tiff_fax_tile_8x100000.tif", fax_tile_page(8, 100000))

pgm = os.path.join(out, "wide8.pgm")
with open(pgm, "wb") as f:
    f.write(b"P5 65496 8 255\n" + bytes([200]) * (65496 * 8))
jpeg = subprocess.run(["cjpeg", "-grayscale", pgm], capture_output=True, check=True).stdout
os.remove(pgm)


def shared_jpeg_page(width, height, tiles, data=None, rows=8):
    data = data or jpeg
    e = {256: (4, [width]), 257: (4, [height]), 258: (3, [8]), 259: (3, [7]), 262: (3, [1])}
    blocks = (height + rows - 1) // rows
    if tiles:
        e[322], e[323] = (4, [16]), (4, [16])
        blocks = (width + 15) // 16 * ((height + 15) // 16)
    else:
        e[278] = (4, [rows])
    e[273], e[279] = (4, [0] * blocks), (4, [len(data)] * blocks)
    return tiff(e, data)


save("tiff_jpeg_strips_4000.tif", shared_jpeg_page(8, 32000, False))
save("tiff_jpeg_strips_16000.tif", shared_jpeg_page(8, 128000, False))
save("tiff_jpeg_tiles_2000.tif", shared_jpeg_page(16, 32000, True))
# one-row strips sharing one 65488 x 16 grey JPEG (two MCU rows)
mcu_rows = subprocess.run(["cjpeg", "-grayscale"], input=b"P5 65488 16 255\n" + bytes([200]) * (65488 * 16),
                          capture_output=True, check=True).stdout
save("tiff_jpeg_one_row_strips.tif", shared_jpeg_page(65488, 1800, False, mcu_rows, 1))
# a 20000 x 20000 page of 8-row strips sharing one 20000 x 8 grey JPEG, padded to 2 MiB inside the
# strips' byte counts
band = subprocess.run(["cjpeg", "-grayscale"], input=b"P5 20000 8 255\n" + bytes([200]) * (20000 * 8),
                      capture_output=True, check=True).stdout
save("tiff_jpeg_strips_20000_padded_2m.tif", shared_jpeg_page(20000, 20000, False, band + bytes((2 << 20) - len(band))))
# the same with the zeros before the JPEG's end of image: read again for each of the 2,500 strips
save("tiff_jpeg_strips_20000_zeros_in_scan_2m.tif",
     shared_jpeg_page(20000, 20000, False, band[:-2] + bytes((2 << 20) - len(band)) + band[-2:]))

# a 300000 x 60000 grey page of one-row JPEG strips, strip i starting i bytes into 500 KB of
# zeros between a start and an end of image and running 500 KB: the strips overlap partly
staggered = b"\xFF\xD8" + bytes(500000 + 60000) + b"\xFF\xD9"
save("tiff_jpeg_strips_staggered_60000.tif",
     tiff({256: (4, [300000]), 257: (4, [60000]), 258: (3, [8]), 259: (3, [7]), 262: (3, [1]), 278: (4, [1]),
           273: (4, [0] * 60000), 279: (4, [500000] * 60000)}, staggered))
# tiff() points every 0 offset at the data; move strip i to i bytes in
page = open(os.path.join(out, "tiff_jpeg_strips_staggered_60000.tif"), "rb").read()
entry = page.index(struct.pack("<HHI", 273, 4, 60000))
table = struct.unpack("<I", page[entry + 8:entry + 12])[0]
data_at = struct.unpack("<I", page[table:table + 4])[0]
page = page[:table] + struct.pack("<60000I", *range(data_at, data_at + 60000)) + page[table + 240000:]
save("tiff_jpeg_strips_staggered_60000.tif", page)
# a 20000 x 30000 grey page of 8-row strips sharing one 20000 x 8 JPEG with 600 KB of zeros
# before its end of image (loads: the shared bytes pay for the page once)
save("tiff_jpeg_strips_20000x30000_zeros_in_scan_600k.tif",
     shared_jpeg_page(20000, 30000, False, band[:-2] + bytes(600000) + band[-2:]))


# --- GIF ---
def tiny_frames(frames):
    g = b"GIF89a" + bytes([1, 0, 1, 0, 0x81, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255])
    for i in range(frames):
        g += bytes([0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C if i % 2 else 0x44, 0x01, 0])
    return g + b";"


def big_screen(side, padding, label=0xFF, frame=1):
    g = b"GIF89a" + struct.pack("<HH", side, side) + bytes([0x80, 0, 0, 0, 0, 0, 255, 255, 255])
    for _ in range(2):
        g += bytes([0x2C, 0, 0, 0, 0]) + struct.pack("<HH", frame, frame) + bytes([0, 2, 2, 0x44, 0x01, 0])
    g += bytes([0x21, label]) + (b"\xFF" + b"x" * 255) * (padding // 256) + b"\0"
    return g + b";"


save("gif_20000_frames.gif", tiny_frames(20000))
save("gif_screen_9000.gif", big_screen(9000, 20000))
save("gif_screen_20000.gif", big_screen(20000, 98000))
save("gif_screen_16000_comment.gif", big_screen(16000, 1 << 20, 0xFE))
save("gif_frame_16000_comment.gif", big_screen(16000, 1 << 20, 0xFE, 16000))
# a uniform 8000 x 8000 frame from gifsicle on a 16000 x 16000 screen, then a frame that declares
# 16000 x 16000 on four bytes of codes
u16 = subprocess.run(["gifsicle", "--resize", "16x16", "--colors", "2"],
                     input=b"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00"
                           b"\x01\x00\x01\x00\x00\x02\x02D\x01\x00;", capture_output=True, check=True).stdout
u8000 = subprocess.run(["gifsicle", "--resize", "8000x8000"], input=u16, capture_output=True, check=True).stdout
frame = u8000[u8000.index(b",", 13 + 3 * (2 << (u8000[10] & 7))):-1]  # descriptor and codes
save("gif_uniform_8000_declared_16000_frame.gif",
     b"GIF89a" + struct.pack("<HH", 16000, 16000) + u8000[10:13 + 3 * (2 << (u8000[10] & 7))] + frame +
     bytes([0x2C, 0, 0, 0, 0]) + struct.pack("<HH", 16000, 16000) + bytes([0, 2, 2, 0x44, 0x01, 0]) + b";")

# --- JPEG: an 8192 x 8192 grey progressive picture, its last scan repeated ---
pgm = os.path.join(out, "flat.pgm")
with open(pgm, "wb") as f:
    f.write(b"P5 8192 8192 255\n" + bytes([90]) * (8192 * 8192))
prog = subprocess.run(["cjpeg", "-grayscale", "-progressive", pgm], capture_output=True, check=True).stdout
os.remove(pgm)
last = prog.rfind(b"\xFF\xDA")
start = prog.rfind(b"\xFF\xC4", 0, last)  # its tables
start = start if start > prog.rfind(b"\xFF\xDA", 0, last) else last
body = prog[:-2]
scan = body[start:]
have = prog.count(b"\xFF\xDA")
for scans in (1000, 4000):
    save("jpeg_8192_%d_scans.jpg" % scans, body + scan * (scans - have) + b"\xFF\xD9")
save("jpeg_8192_progressive.jpg", prog)



# --- JPEG: grey gradients arithmetic-coded, sequential and progressive (a DC scan and one of the
# first AC coefficient, that repeated to 254 scans) ---
def gradient_cjpeg(side, *options):
    scans = os.path.join(out, "scans.txt")
    with open(scans, "w") as f:
        f.write("0: 0 0 0 0;\n0: 1 1 0 0;\n")
    # a gradient from top to bottom, raised by 32 every 2048 columns
    rows = (b"".join(bytes([(y * 256 // side + x // 2048 * 32) % 256]) * min(2048, side - x)
                     for x in range(0, side, 2048)) for y in range(side))
    data = run(["cjpeg", "-grayscale", "-arithmetic"] + [o.replace("SCANS", scans) for o in options], rows,
               b"P5 %d %d 255\n" % (side, side))
    os.remove(scans)
    return data


save("jpeg_arith_16000.jpg", gradient_cjpeg(16000))
save("jpeg_arith_30000.jpg", gradient_cjpeg(30000))
prog = gradient_cjpeg(16384, "-scans", "SCANS")
save("jpeg_arith_progressive_16384.jpg", prog)
last = prog.rfind(b"\xFF\xDA")
save("jpeg_arith_progressive_16384_254_scans.jpg", prog[:-2] + prog[last:-2] * 252 + b"\xFF\xD9")

# --- PNG: 1 x 1 grey with zTXt chunks of 7.9 MB each ---
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


packed = zlib.compress(b"a" * 7900000, 9)
for count in (25, 60):
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
    png += chunk(b"zTXt", b"k\0\0" + packed) * count
    png += chunk(b"IDAT", zlib.compress(b"\0\x4d")) + chunk(b"IEND", b"")
    save("png_%d_ztxt.png" % count, png)

# --- PNG: 3 x 2 grey whose zTXt holds 7.2 MB of log lines (17 KB) ---
log = "".join("-- batch %d --\n" % (i // 1000) if i % 1000 == 0 else "tile written\n" for i in range(560000))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 0, 0, 0, 0))
png += chunk(b"zTXt", b"log\0\0" + zlib.compress(log[:7200000].encode(), 9))
png += chunk(b"IDAT", zlib.compress(b"\0\1\2\3\0\4\5\6")) + chunk(b"IEND", b"")
save("png_log_ztxt.png", png)
