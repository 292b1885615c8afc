#!/bin/sh
# Makes the icon and cursor fixtures; needs icoutils, netpbm and Pillow. Run from this folder.
# NAME.N.rgba: image N of NAME as winicontopam -allimages gives it (8-bit RGBA); Pillow must agree
# wherever a pixel shows.
set -e
/usr/bin/python3 - <<'PY'
from PIL import Image
def make(name, w, h, colours, alpha):
    im = Image.new('RGBA', (w, h))
    for y in range(h):
        for x in range(w):
            c = colours[(x + 2 * y) % len(colours)]
            a = 255
            if alpha == 'binary' and (x + y) % 5 == 0: a = 0
            if alpha == 'smooth': a = (x * 255) // (w - 1)
            im.putpixel((x, y), c + (a,))
    im.save(name)
make('bw16.png', 16, 16, [(0, 0, 0), (255, 255, 255)], 'binary')
make('pal16.png', 16, 16, [(i * 17, 255 - i * 17, (i * 50) % 256) for i in range(15)], 'binary')
make('pal200.png', 32, 32, [(i, (i * 3) % 256, 255 - i) for i in range(200)], 'binary')
make('rgb32.png', 32, 32, [((i * 37) % 256, (i * 11) % 256, (i * 5) % 256) for i in range(900)], 'none')
make('alpha48.png', 48, 48, [((i * 37) % 256, (i * 11) % 256, (i * 5) % 256) for i in range(900)], 'smooth')
PY
icotool -c -b 1 -o bits1.ico bw16.png
icotool -c -b 4 -o bits4.ico pal16.png
icotool -c -b 8 -o bits8.ico pal200.png
icotool -c -b 24 -o bits24.ico rgb32.png
icotool -c -b 32 -o bits32.ico alpha48.png pal16.png
icotool -c -r alpha48.png -o png.ico
icotool -c --cursor -X 5 -Y 7 -b 8 -o cursor.cur pal16.png
pngtopam -alphapam alpha48.png | pamtowinicon > pamtowinicon.ico
/usr/bin/python3 - <<'PY'
import glob, subprocess
from PIL import Image
def pams(data):
    out = []
    while data.startswith(b'P7'):
        end = data.index(b'ENDHDR\n') + 7
        head = dict(l.split(b' ', 1) for l in data[:end].split(b'\n')[1:-2] if b' ' in l)
        w, h, d = int(head[b'WIDTH']), int(head[b'HEIGHT']), int(head[b'DEPTH'])
        raw = data[end:end + w * h * d]
        data = data[end + w * h * d:]
        px = bytearray()
        for i in range(0, len(raw), d):
            t = raw[i:i + d]
            px += (t[:3] if d >= 3 else t[:1] * 3) + (t[-1:] if d in (2, 4) else b'\xff')
        out.append((w, h, bytes(px)))
    return out
# winicontopam reads no cursors: Pillow alone gives the cursor's reference.
c = Image.open('cursor.cur').convert('RGBA')
open('cursor.0.rgba', 'wb').write(c.tobytes())
for f in sorted(glob.glob('*.ico')):
    images = pams(subprocess.run(['winicontopam', '-allimages', f], capture_output=True, check=True).stdout)
    for n, (w, h, px) in enumerate(images):
        open('%s.%d.rgba' % (f[:-4], n), 'wb').write(px)
        im = Image.open(f)
        if f.endswith('.ico'):
            im.size = (w, h)
        pil = im.convert('RGBA').tobytes()
        # colours agree wherever the pixel shows
        assert all(pil[i + 3] == px[i + 3] and (px[i + 3] == 0 or pil[i:i + 3] == px[i:i + 3])
                   for i in range(0, len(px), 4)), (f, n)
PY
rm -f *.png
