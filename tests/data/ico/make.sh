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
make('rb16.png', 16, 16, [(255, 0, 0), (0, 0, 255)], 'none')
make('rgbmask32.png', 32, 32, [((i * 37) % 256, (i * 11) % 256, (i * 5) % 256) for i in range(900)], 'binary')
make('alpha48.png', 48, 48, [((i * 37) % 256, (i * 11) % 256, (i * 5) % 256) for i in range(900)], 'smooth')
PY
icotool -c -b 1 -o bits1.ico bw16.png
icotool -c -b 4 -o bits4.ico pal16.png
icotool -c -b 8 -o bits8.ico pal200.png
icotool -c -b 24 -o bits24.ico rgb32.png
icotool -c -b 1 -o bits1rb.ico rb16.png
# icotool writes black before white and drops a 1-bit depth when the mask adds a colour: the
# masked (red, blue) and the (white, black) icons are bits1.ico with its table changed.
/usr/bin/python3 - <<'PY'
data = bytearray(open('bits1.ico', 'rb').read())
table = 22 + 40  # the one image's colour table, then 16 rows of 4 colour bytes and the mask
rb = bytearray(data)
rb[table:table + 8] = bytes([0, 0, 255, 0, 255, 0, 0, 0])
open('bits1rbmask.ico', 'wb').write(rb)
wb = bytearray(data)
wb[table:table + 8] = bytes([255, 255, 255, 0, 0, 0, 0, 0])
for i in range(table + 8, table + 8 + 16 * 4):
    wb[i] ^= 0xFF
open('bits1wb.ico', 'wb').write(wb)
PY
icotool -c -b 24 -o bits24mask.ico rgbmask32.png
icotool -c -b 32 -o bits32.ico alpha48.png pal16.png
icotool -c -r alpha48.png -o png.ico
icotool -c --cursor -X 5 -Y 7 -b 8 -o cursor.cur pal16.png
icotool -c --cursor -X 1 -Y 2 -b 24 -o cursor24.cur rgbmask32.png
icotool -c --cursor -X 3 -Y 4 -b 32 -o cursor32.cur alpha48.png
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
for name in ('cursor', 'cursor24', 'cursor32'):
    c = Image.open(name + '.cur').convert('RGBA')
    open(name + '.0.rgba', 'wb').write(c.tobytes())
for f in sorted(glob.glob('*.ico')):
    if f == 'dirsize.ico':
        continue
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
# bits8.ico with a directory entry that says 32 x 20: the image is still the 32 x 32 of its
# bitmap header, as winicontopam shows bits8.ico.
/usr/bin/python3 - <<'PY'
data = bytearray(open('bits8.ico', 'rb').read())
assert data[6:8] == bytes([32, 32])
data[7] = 20
open('dirsize.ico', 'wb').write(data)
PY
cp bits8.0.rgba dirsize.0.rgba
rm -f *.png
