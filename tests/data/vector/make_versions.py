#!/usr/bin/env python3
"""Writes one KVV stream per format version that changed the layout, from the format's table
(not from our writer): versions-<code>.kvv, where <code> is the version byte in hex.

Each stream holds a 2 x 2 picture (BMP before '3', PNG after, separate alpha rows in '7'..'<')
and one object of each of these kinds: line, box, bitmap, text, ruler, polyline, angle, memo,
labelled line, arc. Fields a version carries get the values below; the reader fills the others.
Run: python3 make_versions.py (writes beside itself)."""
import os
import struct
import zlib

VERSIONS = "12345789:;<=?@ABCFHIJK"


def i32(v):
    return struct.pack("<i", v)


def u32(v):
    return struct.pack("<I", v)


def f64(v):
    return struct.pack("<d", v)


def byte(v):
    return bytes([v])


def string(b):
    return i32(len(b)) + b


def png(rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    width = height = 2
    channels = 4 if rgba else 3
    raw = b""
    for y in range(height):
        raw += b"\0"
        for x in range(width):
            px = bytes([200, 40 * y, 30 * x])
            raw += px + (bytes([128 + 60 * x]) if rgba else b"")
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6 if rgba else 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def bmp():
    rows = b""
    for y in (1, 0):  # bottom-up
        row = b""
        for x in range(2):
            row += bytes([30 * x, 40 * y, 200])  # BGR
        rows += row + b"\0\0"
    header = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    size = 14 + len(header) + len(rows)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, 54) + header + rows


def logfont(height, face):
    return struct.pack("<iiiiiBBBBBBBB", height, 0, 450, 0, 700, 1, 0, 0, 1, 0, 0, 0, 0) + face.ljust(32, b"\0")


def charinfo(name, height):
    return (i32(1) + bytes([len(name)]) + name.ljust(255, b"\0") + i32(height) + bytes([1, 0, 0, 0]) +
            i32(0x112233) + i32(0x445566) + bytes([0, 2, 0, 0]))


def record(v, handle, kind, rect, extra_name=b""):
    out = b""
    if v >= "<":
        out += i32(handle)
    out += b"".join(i32(c) for c in rect) + byte(kind)
    if v >= "=":
        out += byte(1) + f64(5.5) + i32(7) + i32(-3)
    out += string(b"obj" + bytes([48 + kind]) + extra_name) + i32(100 + kind)
    out += i32(0x0000FF) + byte(2) + i32(3)
    out += i32(0x00FF00) + byte(0) + byte(0x0F)
    if v >= "=":
        out += i32(128)
    if v >= "@":
        out += byte(1)
    if v >= "I":
        out += string(b"\x01\x02\x03")
    # kind parts
    if kind == 11:
        out += i32(0x123456) + byte(2) + byte(0)
    if kind in (1, 11):
        out += byte(1) + byte(2) + i32(11) + i32(22)
    if kind == 4:
        out += f64(0.5) + f64(1.5)
    if kind == 5:
        out += i32(0)
        if v >= "B":
            out += byte(1)
        if v >= "F":
            out += string(b"ignored")
    if kind in (6, 11):
        if v >= "4":
            out += byte(2)
        if v >= "9":
            out += byte(1)
        out += string(b"caf\xe9")
        out += byte(1) + logfont(-20, b"Courier")
        if v >= "?":
            out += i32(2) + f64(1.0) + f64(2.0) + f64(3.0) + f64(4.0) + i32(150)
    if kind == 10:
        text = b"ab"
        out += string(text) + byte(1) + logfont(-16, b"Times")
        if v >= "C":
            out += byte(1)
        out += i32(0) + i32(1)
        out += u32(2) + charinfo(b"Arial", 12) + charinfo(b"Times", 14)
        out += byte(0) + byte(1) + i32(4) + i32(0x778899) + byte(1) + byte(3) + i32(50)
        if v >= "I":
            out += byte(1) + i32(0) + byte(1)
        if v >= "H":
            out += f64(1.0) + f64(2.0) + f64(3.0) + f64(4.0)
    if v >= "J":
        out += byte(0)
    if kind == 7 and v >= "5":
        out += byte(4) + byte(1)
        if v >= "A":
            out += byte(1) + logfont(-30, b"Verdana")
    if kind == 8 and v >= "8":
        out += i32(3) + i32(0) + i32(0) + i32(10) + i32(0) + i32(10) + i32(10)
        out += i32(0) + i32(0) + i32(10) + i32(10)
        if v >= ";":
            out += byte(1)
    if kind == 9:
        if v >= ":":
            out += i32(1) + i32(2) + i32(3) + i32(4) + i32(5) + i32(6)
        if v >= "K":
            out += byte(1) + logfont(-40, b"Tahoma")
    return out


def stream(v):
    kinds = [1, 2, 5, 6, 7, 8, 9, 10, 11, 4]
    records = u32(len(kinds))
    for i, k in enumerate(kinds):
        records += record(v, i, k, (10 * i, 5, 10 * i + 8, 1))
    body = f64(2.5) if v >= "2" else i32(3)
    body += u32(1) + u32(2)
    if v >= "3":
        body += png(v >= "=")
        if "7" <= v <= "<":
            alpha = b""
            for y in (1, 0):
                alpha += bytes([128, 188]) + b"\0\0"
            packed = zlib.compress(alpha)
            body += i32(len(packed)) + packed
    else:
        body += bmp()
    body += zlib.compress(records)
    total = 8 + len(body)
    return b"KVV" + v.encode() + u32(total) + body


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for v in VERSIONS:
        with open(os.path.join(here, "versions-%02x.kvv" % ord(v)), "wb") as f:
            f.write(stream(v))
