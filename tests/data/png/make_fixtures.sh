#!/usr/bin/env bash
# Makes the PNG fixtures of this folder and, beside each, NAME.rgba: Pillow's convert('RGBA')
# bytes (16-bit grey reduced to its high byte). Needs imagemagick, netpbm, pngcheck, python3-pil.
set -euo pipefail
cd "$(dirname "$0")"
IM=/usr/bin/convert
PY=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Sources, 13 x 11: colour gradient, the same with a varying alpha, a grey ramp of 16-bit
# values, four colours, two colours (black/white and red/blue).
$PY - "$tmp" <<'PYEOF'
import sys
from PIL import Image
d = sys.argv[1]
w, h = 13, 11
rgb = Image.new('RGB', (w, h)); rgba = Image.new('RGBA', (w, h))
for y in range(h):
    for x in range(w):
        c = (x * 19 % 256, y * 23 % 256, (x * y * 7 + 40) % 256)
        rgb.putpixel((x, y), c); rgba.putpixel((x, y), c + ((x * 20 + y * 3) % 256,))
rgb.save(d + '/rgb.ppm'); rgba.save(d + '/rgba.png')
grey = Image.new('I', (w, h))
for y in range(h):
    for x in range(w): grey.putpixel((x, y), (x * 5000 + y * 411) % 65536)
grey.save(d + '/grey16.png')
four = Image.new('RGB', (w, h)); bw = Image.new('RGB', (w, h)); rb = Image.new('RGB', (w, h))
pal = [(255, 0, 0), (0, 128, 0), (0, 0, 255), (128, 128, 128)]
for y in range(h):
    for x in range(w):
        four.putpixel((x, y), pal[(x + y) % 4])
        bw.putpixel((x, y), (255, 255, 255) if (x * y) % 3 else (0, 0, 0))
        rb.putpixel((x, y), (255, 0, 0) if (x + 2 * y) % 3 else (0, 0, 255))
four.save(d + '/four.ppm'); bw.save(d + '/bw.ppm'); rb.save(d + '/rb.ppm')
PYEOF
$IM "$tmp/grey16.png" -depth 16 "$tmp/grey16.pgm"

im() {  # im OUT SOURCE COLOR_TYPE DEPTH [extra]
  local out=$1 src=$2 ct=$3 bd=$4; shift 4
  $IM "$src" "$@" -define png:exclude-chunk=date,time -define png:color-type=$ct -define png:bit-depth=$bd "$out"
}
for il in none png; do
  s=$([ $il = png ] && echo _i || true)
  im g1$s.png "$tmp/bw.ppm" 0 1 -interlace $il
  im g2$s.png "$tmp/grey16.pgm" 0 2 -interlace $il -depth 2
  im g4$s.png "$tmp/grey16.pgm" 0 4 -interlace $il -depth 4
  im g8$s.png "$tmp/grey16.pgm" 0 8 -interlace $il -depth 8
  im g16$s.png "$tmp/grey16.pgm" 0 16 -interlace $il
  im rgb8$s.png "$tmp/rgb.ppm" 2 8 -interlace $il
  im rgb16$s.png "$tmp/rgb.ppm" 2 16 -interlace $il
  im p4$s.png "$tmp/four.ppm" 3 4 -interlace $il
  im p8$s.png "$tmp/rgb.ppm" 3 8 -interlace $il -colors 200
  im ga8$s.png "$tmp/rgba.png" 4 8 -interlace $il -colorspace Gray
  im ga16$s.png "$tmp/rgba.png" 4 16 -interlace $il -colorspace Gray
  im rgba8$s.png "$tmp/rgba.png" 6 8 -interlace $il
  im rgba16$s.png "$tmp/rgba.png" 6 16 -interlace $il
done
# Palettes of two colours (1 bit) and tRNS chunks, interlacing, text and resolution by pnmtopng.
pnmtopng "$tmp/bw.ppm" > p1bw.png
pnmtopng "$tmp/four.ppm" > p2.png
pnmtopng -interlace "$tmp/four.ppm" > p2_i.png
pnmtopng -interlace "$tmp/rb.ppm" > p1rb_i.png
pnmtopng -transparent =rgb:00/80/00 "$tmp/four.ppm" > p2_trns.png
pnmtopng -force -interlace -transparent =rgb:00/00/28 "$tmp/rgb.ppm" > rgb8_trns_i.png
$IM "$tmp/grey16.pgm" -depth 8 "$tmp/grey8.pgm"
pnmtopng -transparent =rgb:00/00/00 "$tmp/grey8.pgm" > g8_trns.png
$IM "$tmp/grey16.pgm" -depth 4 "$tmp/grey4.pgm"
pnmtopng -transparent =rgb:00/00/00 "$tmp/grey4.pgm" > g4_trns.png
pnmtopng -force -alpha <(pamchannel -infile "$tmp/rgba.png" 2>/dev/null || $IM "$tmp/rgba.png" -alpha extract pgm:-) \
  "$tmp/rgb.ppm" > rgba8_alpha.png
printf 'Title Fixture one\nAuthor Brellwick tests\nComment third text\n' > "$tmp/text"
pnmtopng -force -text "$tmp/text" -size "3780 3780 1" "$tmp/rgb.ppm" > rgb8_text_phys.png

for f in *.png; do pngcheck -q "$f" >/dev/null; done
$PY - <<'PYEOF'
import glob
from PIL import Image
for f in sorted(glob.glob('*.png')):
    im = Image.open(f)
    if im.mode in ('I', 'I;16', 'I;16B'):
        im = im.point(lambda v: v / 256).convert('L') if im.mode == 'I' else Image.frombytes(
            'L', im.size, bytes(b >> 8 for b in im.getdata()))
    open(f[:-4] + '.rgba', 'wb').write(im.convert('RGBA').tobytes())
PYEOF
