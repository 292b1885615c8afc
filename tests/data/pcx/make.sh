#!/bin/sh
# Makes the PCX/DCX fixtures; needs netpbm, ImageMagick and Pillow. Run from this folder.
set -e
/usr/bin/python3 - <<'PY'
import struct
def ppm(name, w, h, f):
    with open(name, 'wb') as o:
        o.write(b'P6\n%d %d\n255\n' % (w, h))
        for y in range(h):
            for x in range(w):
                o.write(bytes(f(x, y)))
pal16 = [(i * 16 + 5, 255 - i * 15, (i * 77) % 256) for i in range(16)]
ppm('colour16.ppm', 37, 23, lambda x, y: pal16[(x // 3 + y * 5) % 16])
ppm('rgb.ppm', 37, 23, lambda x, y: ((x * 7) % 256, (y * 11) % 256, (x * y) % 256))
ppm('grey200.ppm', 37, 23, lambda x, y: ((x + y * 37) % 200,) * 3)
ppm('twocolour.ppm', 37, 23, lambda x, y: (0, 0, 0) if (x * x + y) % 3 else (255, 255, 255))
ppm('orangenavy.ppm', 37, 23, lambda x, y: (255, 140, 0) if (x * x + y) % 3 else (20, 40, 160))
PY
ppmtopcx colour16.ppm > ppm_default.pcx
ppmtopcx -packed colour16.ppm > ppm_packed4.pcx
ppmtopcx -planes 4 colour16.ppm > ppm_planes4.pcx
ppmtopcx -8bit grey200.ppm > ppm_8bit.pcx
ppmtopcx -24bit rgb.ppm > ppm_24bit.pcx
ppmtopcx twocolour.ppm > ppm_1bit.pcx
ppmtopcx orangenavy.ppm > ppm_1bit_pair.pcx
convert rgb.ppm im_24bit.pcx
convert grey200.ppm +dither -colors 200 im_8bit.pcx
for f in *.pcx; do pcxtoppm "$f" > "${f%.pcx}.expected.ppm"; done
convert colour16.ppm rgb.ppm twocolour.ppm -compress RLE im_3page.dcx
# Pillow must agree with pcxtoppm on every fixture it reads (it has no packed 4-bit mode, and
# shows a 1-bit image in black and white whatever its header palette).
/usr/bin/python3 - <<'PY'
import glob
from PIL import Image
for f in sorted(set(glob.glob('*.pcx')) - {'ppm_packed4.pcx', 'ppm_1bit_pair.pcx'}):
    a = Image.open(f).convert('RGB').tobytes()
    b = Image.open(f[:-4] + '.expected.ppm').convert('RGB').tobytes()
    assert a == b, f
PY
rm colour16.ppm grey200.ppm twocolour.ppm orangenavy.ppm
