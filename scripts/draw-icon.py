#!/usr/bin/python3
"""Draws the program's 32 x 32 icon: app/images/icon.png and app/images/icon.ico."""
from pathlib import Path

from PIL import Image, ImageDraw

out = Path(__file__).resolve().parent.parent / "app" / "images"
icon = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
d = ImageDraw.Draw(icon)
d.rounded_rectangle((1, 4, 30, 27), radius=3, fill=(40, 70, 140, 255), outline=(20, 30, 70, 255))
d.rectangle((4, 7, 27, 24), fill=(150, 200, 240, 255))
d.polygon([(4, 24), (12, 13), (18, 20), (22, 16), (27, 24)], fill=(60, 140, 60, 255))
d.ellipse((19, 8, 24, 13), fill=(250, 210, 60, 255))
icon.save(out / "icon.png")
icon.save(out / "icon.ico", sizes=[(32, 32)])
