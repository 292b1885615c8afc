#!/usr/bin/python3
"""Draws the shell navigator's button glyphs into shell/images/*.png: 16 x 16, and the XP forms of
back, up, new folder and view at 32 x 16 (the glyph, then its disabled image). Magenta is the
transparent colour; it fills the top-left pixel of every image. Plain Python, no imaging library."""
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parent.parent / "shell" / "images"
KEY = (255, 0, 255)
BLACK, DARK, YELLOW, BLUE, GREEN, WHITE = (0, 0, 0), (128, 128, 128), (240, 200, 60), (40, 80, 200), (40, 150, 40), (255, 255, 255)


def blank(width=16):
    return [[KEY] * width for _ in range(16)]


def rect(img, x0, y0, x1, y1, colour):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            img[y][x] = colour


def frame(img, x0, y0, x1, y1, colour):
    rect(img, x0, y0, x1, y0, colour)
    rect(img, x0, y1, x1, y1, colour)
    rect(img, x0, y0, x0, y1, colour)
    rect(img, x1, y0, x1, y1, colour)


def folder(img):
    rect(img, 1, 5, 13, 14, YELLOW)
    frame(img, 1, 5, 13, 14, BLACK)
    rect(img, 2, 3, 6, 4, YELLOW)
    frame(img, 1, 3, 6, 5, BLACK)


def back():
    img = blank()
    for i in range(6):  # arrow head pointing left
        rect(img, 2 + i, 7 - i, 2 + i, 8 + i, GREEN)
    rect(img, 8, 6, 13, 9, GREEN)
    return img


def move_up():
    img = blank()
    folder(img)
    for i in range(4):  # arrow up inside the folder
        rect(img, 7 - i, 7 + i, 7 + i, 7 + i, GREEN)
    rect(img, 6, 10, 8, 13, GREEN)
    return img


def new_folder():
    img = blank()
    folder(img)
    rect(img, 11, 0, 11, 4, BLUE)
    rect(img, 9, 2, 13, 2, BLUE)
    return img


def list_view():
    img = blank()
    for y in (2, 6, 10):
        for x in (1, 9):
            rect(img, x, y, x + 1, y + 1, BLUE)
            rect(img, x + 3, y + 1, x + 5, y + 1, BLACK)
    return img


def details():
    img = blank()
    for y in (2, 5, 8, 11):
        rect(img, 1, y, 2, y + 1, BLUE)
        rect(img, 4, y + 1, 8, y + 1, BLACK)
        rect(img, 10, y + 1, 14, y + 1, DARK)
    return img


def view():
    img = blank()
    frame(img, 1, 2, 10, 12, BLACK)
    rect(img, 2, 3, 9, 11, WHITE)
    rect(img, 3, 5, 8, 5, BLUE)
    rect(img, 3, 8, 8, 8, BLUE)
    for i in range(3):  # the drop-down triangle
        rect(img, 11 + i, 6 + i, 15 - i, 6 + i, BLACK)
    return img


def with_disabled(img):
    """The glyph, then its disabled image: a grey shape shifted one pixel with a white shadow."""
    strip = [row + [KEY] * 16 for row in img]
    for y in range(16):
        for x in range(16):
            if img[y][x] != KEY:
                if y + 1 < 16 and x + 1 < 16:
                    strip[y + 1][16 + x + 1] = WHITE
    for y in range(16):
        for x in range(16):
            if img[y][x] != KEY:
                strip[y][16 + x] = DARK
    return strip


def write_png(path, img):
    height, width = len(img), len(img[0])
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in img)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    path.write_bytes(png)


GLYPHS = {"BACK": back, "MOVEUP": move_up, "NEWFOLDER": new_folder, "LIST": list_view, "DETAILS": details,
          "VIEW": view}
OUT.mkdir(exist_ok=True)
for name, draw in GLYPHS.items():
    write_png(OUT / f"{name}.png", draw())
    if name in ("BACK", "MOVEUP", "NEWFOLDER", "VIEW"):
        write_png(OUT / f"XP{name}.png", with_disabled(draw()))
