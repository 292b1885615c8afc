#!/usr/bin/env bash
# Makes the BMP fixtures of this folder and, beside each, NAME.rgba: Pillow's convert('RGBA')
# bytes of it. Needs imagemagick, netpbm and python3-pil.
set -euo pipefail
cd "$(dirname "$0")"
IM=/usr/bin/convert
PY=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Sources, 13 x 11: colour gradient (143 colours), the same with a varying alpha, sixteen
# colours, two colours (black and white).
$PY - "$tmp" <<'PYEOF'
import sys
from PIL import Image
d = sys.argv[1]
w, h = 13, 11
rgb = Image.new('RGB', (w, h)); rgba = Image.new('RGBA', (w, h))
sixteen = Image.new('RGB', (w, h)); bw = Image.new('1', (w, h))
for y in range(h):
    for x in range(w):
        c = (x * 19 % 256, y * 23 % 256, (x * y * 7 + 40) % 256)
        rgb.putpixel((x, y), c); rgba.putpixel((x, y), c + ((x * 20 + y * 3) % 256,))
        i = (x + 3 * y) % 16
        sixteen.putpixel((x, y), (i * 16, 255 - i * 16, (i * 85) % 256))
        bw.putpixel((x, y), 255 if (x * y) % 3 else 0)
rgb.save(d + '/rgb.ppm'); rgba.save(d + '/rgba.png'); sixteen.save(d + '/sixteen.ppm'); bw.save(d + '/bw.pbm')
rb = Image.new('RGB', (w, h))  # two colours, red and blue, as in the PNG fixtures
for y in range(h):
    for x in range(w): rb.putpixel((x, y), (255, 0, 0) if (x + 2 * y) % 3 else (0, 0, 255))
rb.save(d + '/rb.ppm')
rgb.save('pil_24.bmp'); rgba.save('pil_32a.bmp')
rgb.quantize(200).save('pil_8.bmp'); bw.save('pil_1.bmp')
PYEOF
for os in windows os2; do
  ppmtobmp -$os -bpp 1 "$tmp/bw.pbm" > ppm_${os}_1.bmp 2>/dev/null
  ppmtobmp -$os -bpp 4 "$tmp/sixteen.ppm" > ppm_${os}_4.bmp 2>/dev/null
  ppmtobmp -$os -bpp 8 "$tmp/rgb.ppm" > ppm_${os}_8.bmp 2>/dev/null
  ppmtobmp -$os -bpp 24 "$tmp/rgb.ppm" > ppm_${os}_24.bmp 2>/dev/null
done
ppmtobmp -windows -bpp 1 "$tmp/rb.ppm" > ppm_windows_1rb.bmp 2>/dev/null
$IM "$tmp/rgb.ppm" -define bmp:format=bmp2 im_bmp2.bmp
$IM "$tmp/rgb.ppm" -define bmp:format=bmp3 im_bmp3.bmp
$IM "$tmp/rgb.ppm" -define bmp:format=bmp4 im_bmp4.bmp
$IM "$tmp/rgba.png" -define bmp:format=bmp4 im_bmp4_alpha.bmp
$IM "$tmp/rgb.ppm" -colors 200 -type Palette -compress RLE -define bmp:format=bmp3 im_rle8.bmp
$IM "$tmp/sixteen.ppm" -type Palette -compress RLE -define bmp:format=bmp3 im_rle8_16.bmp
$IM "$tmp/rgb.ppm" -define bmp:subtype=RGB555 im_555.bmp
$IM "$tmp/rgb.ppm" -define bmp:subtype=RGB565 im_565.bmp
# ImageMagick writes its alpha bitmap in blue, green, red, alpha order; the same file with masks
# and pixels in red, green, blue, alpha order (ImageMagick must decode it as the original).
$PY - <<'PYEOF'
import struct
b = bytearray(open('im_bmp4_alpha.bmp', 'rb').read())
assert struct.unpack_from('<4I', b, 54) == (0xFF0000, 0xFF00, 0xFF, 0xFF000000)
struct.pack_into('<4I', b, 54, 0xFF, 0xFF00, 0xFF0000, 0xFF000000)
for i in range(struct.unpack_from('<I', b, 10)[0], len(b), 4):
    b[i], b[i + 2] = b[i + 2], b[i]
open('im_bmp4_rgba.bmp', 'wb').write(b)
PYEOF
$IM im_bmp4_alpha.bmp -depth 8 rgba:"$tmp/original.rgba"
$IM im_bmp4_rgba.bmp -depth 8 rgba:"$tmp/patched.rgba"
cmp "$tmp/original.rgba" "$tmp/patched.rgba"

$PY - <<'PYEOF'
import glob
from PIL import Image
for f in sorted(glob.glob('*.bmp')):
    open(f[:-4] + '.rgba', 'wb').write(Image.open(f).convert('RGBA').tobytes())
PYEOF

# A 16-bit 5-6-5 image with a 40-byte header, compression 3 and 256 colours used: the masks follow
# the header and the colour table (which the pixels do not use) follows the masks.
$PY - <<'PYEOF'
import struct
w, h = 13, 11
row = (w * 2 + 3) // 4 * 4
pixels = bytearray()
for y in range(h):
    line = bytearray()
    for x in range(w):
        r, g, b = x * 19 % 32, y * 5 % 64, (x * y + 3) % 32
        line += struct.pack('<H', r << 11 | g << 5 | b)
    pixels += line + bytes(row - len(line))
masks = struct.pack('<3I', 0xF800, 0x07E0, 0x001F)
table = b''.join(bytes([i, 255 - i, i // 2, 0]) for i in range(256))
offset = 14 + 40 + len(masks) + len(table)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 16, 3, len(pixels), 2835, 2835, 256, 0)
open('bf16_palette.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', offset + len(pixels), 0, 0, offset) + info + masks + table + pixels)
PYEOF
$IM bf16_palette.bmp -depth 8 rgba:bf16_palette.rgba
