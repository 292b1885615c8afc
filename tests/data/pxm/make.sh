#!/bin/sh
# Makes the portable-map and wireless-bitmap fixtures; needs netpbm and Pillow. Run from this folder.
# NAME.expected.ppm: the fixture through "pamdepth 255 | ppmtoppm"; Pillow must agree.
set -e
/usr/bin/python3 - <<'PY'
with open('src.ppm', 'wb') as o:
    o.write(b'P6\n23 17\n255\n')
    for y in range(17):
        for x in range(23):
            o.write(bytes(((x * 11) % 256, (y * 15) % 256, ((x + y) * 7) % 256)))
PY
ppmtopgm src.ppm > grey.pgm
pgmtopbm -threshold grey.pgm > bw.pbm
pnmtoplainpnm src.ppm > plain.ppm
pnmtoplainpnm grey.pgm > plain.pgm
pnmtoplainpnm bw.pbm > plain.pbm
for d in 1 15 1023 65535; do
  pamdepth $d src.ppm > depth$d.ppm
  pamdepth $d grey.pgm > depth$d.pgm
done
{ printf 'P6\n# made by hand\n23 # width\n#height next\n17\n255\n'; tail -c $((23 * 17 * 3)) src.ppm; } > comments.ppm
pbmtowbmp bw.pbm > bw.wbmp
for f in *.ppm *.pgm *.pbm; do
  case $f in *.expected.ppm) continue;; esac
  pamdepth 255 "$f" | ppmtoppm > "${f%.*}.${f##*.}.expected.ppm"
done
/usr/bin/python3 - <<'PY'
import glob
from PIL import Image
for f in sorted(glob.glob('*.expected.ppm')):
    src = f[:-len('.expected.ppm')]
    im = Image.open(src)
    if im.mode == 'I':  # 16-bit grey, which Pillow scales to 0 .. 65535
        a = bytes(min(255, round(v / 257)) for v in im.getdata() for _ in range(3))
    else:
        a = im.convert('RGB').tobytes()
    b = Image.open(f).tobytes()
    worst = max(abs(x - y) for x, y in zip(a, b))
    assert worst <= (1 if '1023' in src else 0), (src, worst)
PY
