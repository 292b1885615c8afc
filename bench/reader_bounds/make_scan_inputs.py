#!/usr/bin/env python3
"""Writes into DIR the JPEG and GIF files of bench/README.md ("Scans counted before decoding, pages
at 1200 dpi, GIF screens paid by frame data"). Needs cjpeg and jpegtran (libjpeg-turbo-progs),
gifsicle and ImageMagick's convert."""
import os
import struct
import subprocess
import sys

from pipe_rows import run

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def data_end(jpeg, at):
    """Where the entropy-coded data from at end: the next marker that is no stuffing or restart."""
    while True:
        at = jpeg.index(b"\xFF", at)
        if jpeg[at + 1] == 0 or 0xD0 <= jpeg[at + 1] <= 0xD7:
            at += 2
            continue
        return at


def first_scan_padded(jpeg, count, fill):
    sos = jpeg.index(b"\xFF\xDA")
    end = data_end(jpeg, sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]))
    return jpeg[:end] + bytes([fill]) * count + jpeg[end:]


def last_scan_repeated(jpeg, scans):
    """The file with its last scan (and the tables written before it) repeated to scans scans."""
    starts = []
    at = jpeg.find(b"\xFF\xDA")
    while at >= 0:
        starts.append(at)
        at = jpeg.find(b"\xFF\xDA", at + 2)
    ends = [data_end(jpeg, s + 2 + (jpeg[s + 2] << 8 | jpeg[s + 3])) for s in starts]
    chunk = jpeg[ends[-2]:ends[-1]]
    return jpeg[:ends[-1]] + chunk * (scans - len(starts)) + b"\xFF\xD9"


# --- JPEG: 16384 x 16384 grey gradient, arithmetic progressive (a DC scan and a scan of the first
# AC coefficient) ---
scans = os.path.join(out, "scans.txt")
with open(scans, "w") as f:
    f.write("0: 0 0 0 0;\n0: 1 1 0 0;\n")
side = 16384
gradient = (b"".join(bytes([(y * 256 // side + x // 2048 * 32) % 256]) * 2048 for x in range(0, side, 2048))
            for y in range(side))
prog = run(["cjpeg", "-grayscale", "-arithmetic", "-scans", scans], gradient, b"P5 %d %d 255\n" % (side, side))
save("jpeg_arith_progressive_16384_960k_zeros.jpg", first_scan_padded(prog, 960 << 10, 0))
save("jpeg_arith_progressive_16384_254_scans_960k_fill.jpg",
     first_scan_padded(last_scan_repeated(prog, 254), 960 << 10, 0x55))

# --- JPEG: 7000 x 7000 grey Huffman from a script of a DC and an AC scan, the AC scan 20 times ---
with open(scans, "w") as f:
    f.write("0: 0 0 0 0;\n0: 1 63 0 0;\n")
picture = (bytes((x + y) // 55 for x in range(7000)) for y in range(7000))
scripted = run(["cjpeg", "-grayscale", "-scans", scans], picture, b"P5 7000 7000 255\n")
save("jpeg_7000_ac_scan_20_times.jpg", last_scan_repeated(scripted, 21))
os.remove(scans)


# --- JPEG: a letter of seven lines and a blank page scanned at 1200 dpi (10200 x 13200), as a
# scanner writes them (Huffman) and after jpegtran -arithmetic ---
def letter_rows():
    blank = b"\xFF" * 10200
    for y in range(13200):
        line, in_line = (y - 1500) // 260, (y - 1500) % 260
        if y < 1500 or line >= 7 or in_line >= 110:
            yield blank
            continue
        row = bytearray(blank)
        for glyph in range(23 if line == 6 else 55 + line % 3):
            strokes = ((line * 131 + glyph * 71) * 2654435761 & 0xFFFFFFFF) >> 27
            x = 1200 + glyph * 70
            spans = []
            if strokes & 1:
                spans.append((0, 12))
            if strokes & 2:
                spans.append((44, 56))
            if (strokes & 4 and in_line < 12) or (strokes & 8 and 50 <= in_line < 62) or \
                    ((strokes & 16 or strokes == 0) and in_line >= 98):
                spans.append((0, 56))
            for a, b in spans:
                row[x + a:x + b] = b"\x14" * (b - a)
        yield bytes(row)


letter = run(["cjpeg", "-grayscale"], letter_rows(), b"P5 10200 13200 255\n")
save("jpeg_letter_1200.jpg", letter)
save("jpeg_letter_1200_arith.jpg", subprocess.run(["jpegtran", "-arithmetic"], input=letter, capture_output=True,
                                                  check=True).stdout)
blank = run(["cjpeg", "-grayscale"], (b"\xFF" * 10200 for _ in range(13200)), b"P5 10200 13200 255\n")
for name, options in (("jpeg_blank_1200_arith.jpg", ["-arithmetic"]),
                      ("jpeg_blank_1200_arith_progressive.jpg", ["-arithmetic", "-progressive"])):
    save(name, subprocess.run(["jpegtran"] + options, input=blank, capture_output=True, check=True).stdout)


# --- GIF: an 8000 x 8000 frame of one colour in LZW codes as long as they get (26 KB), and a 1 x 1
# frame, on a 16000 x 16000 screen ---
def uniform_codes(count):
    codes, bits, filled, size, nxt, first = bytearray(), 0, 0, 3, 6, True

    def put(code):
        nonlocal bits, filled, size, nxt, first
        bits |= code << filled
        filled += size
        while filled >= 8:
            codes.append(bits & 0xFF)
            bits >>= 8
            filled -= 8
        if not first and nxt < 4096:
            nxt += 1
            if nxt == 1 << size and size < 12:
                size += 1
        first = code == 4

    put(4)
    left = count
    while left > 0:
        length = min(left, 1 if first else nxt - 4 if nxt < 4096 else 4091)
        put(0 if length == 1 else length + 4)
        left -= length
    put(5)
    if filled:
        codes.append(bits & 0xFF)
    data = bytearray([2])
    for at in range(0, len(codes), 255):
        data += bytes([len(codes[at:at + 255])]) + codes[at:at + 255]
    return bytes(data + b"\0")


g = b"GIF89a" + struct.pack("<HH", 16000, 16000) + bytes([0x80, 0, 0, 40, 80, 120, 255, 255, 255])
g += bytes([0x2C, 0, 0, 0, 0]) + struct.pack("<HH", 8000, 8000) + bytes([0]) + uniform_codes(8000 * 8000)
g += bytes([0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0]) + b";"
save("gif_uniform_8000_on_16000.gif", g)

# --- GIF: a 3840 x 2160 animation of four frames, a square and a bar moving over a picture,
# optimised by gifsicle -O3 ---
frames = []
for f in range(4):
    name = os.path.join(out, "frame%d.ppm" % f)
    with open(name, "wb") as ppm:
        ppm.write(b"P6 3840 2160 255\n")
        for y in range(2160):
            row = bytearray(b"".join(bytes([90, y // 135 * 16, x // 240 * 16]) * 240 for x in range(0, 3840, 240)))
            if 200 + f * 300 <= y < 600 + f * 300:
                row[(300 + f * 700) * 3:(700 + f * 700) * 3] = b"\xFF\x00\x00" * 400
            if f % 2 and 1800 <= y < 1900:
                row[:] = b"\xFF" * (3840 * 3)
            ppm.write(row)
    frames.append(name)
plain = os.path.join(out, "anim_4k_plain.gif")
subprocess.run(["convert", "-delay", "10"] + frames + [plain], check=True)
subprocess.run(["gifsicle", "-O3", plain, "-o", os.path.join(out, "gif_4k_O3.gif")], check=True)
for name in frames + [plain]:
    os.remove(name)
