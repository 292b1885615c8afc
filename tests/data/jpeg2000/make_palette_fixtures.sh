#!/usr/bin/env bash
# Makes the JPEG 2000 fixtures of palette/ and levels/ (OpenJPEG 2.5 tools, the sRGB profile of
# Debian's ghostscript package); each JP2 with its reference PPM written by opj_decompress.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
/usr/bin/python3 - $tmp <<'PY'
import sys
tmp = sys.argv[1]
# 64 x 40 indices using all 256 values; grey levels of 9 and 12 bits, every level once.
w, h = 64, 40
open(tmp + '/indices.pgm', 'wb').write(b'P5\n%d %d\n255\n' % (w, h) + bytes((x * 5 + y * 3) % 256 for y in range(h) for x in range(w)))
for bits, w, h in ((9, 32, 16), (12, 64, 64)):
    levels = b''.join(v.to_bytes(2, 'big') for v in range(1 << bits))
    open('%s/levels%d.pgx' % (tmp, bits), 'wb').write(b'PG ML + %d %d %d\n' % (bits, w, h) + levels)
PY
opj_compress -i $tmp/indices.pgm -o $tmp/indices.j2k >/dev/null
for bits in 9 12; do opj_compress -i $tmp/levels$bits.pgx -o levels/grey$bits.j2k -n 4 >/dev/null; done
/usr/bin/python3 - $tmp <<'PY'
import struct, sys
tmp = sys.argv[1]
def box(kind, body): return struct.pack('>I', 8 + len(body)) + kind + body
code = open(tmp + '/indices.j2k', 'rb').read()
w, h = 64, 40
ihdr = box(b'ihdr', struct.pack('>IIHBBBB', h, w, 1, 7, 7, 0, 0))
srgb = box(b'colr', bytes([1, 0, 0]) + struct.pack('>I', 16))
entries = b''.join(bytes([i, (i * 7) % 256, 255 - i]) for i in range(256))
pclr = box(b'pclr', struct.pack('>HB', 256, 3) + bytes([7, 7, 7]) + entries)
cmap = box(b'cmap', b''.join(struct.pack('>HBB', 0, 1, i) for i in range(3)))
cdef = box(b'cdef', struct.pack('>H', 3) + b''.join(struct.pack('>HHH', i, 0, i + 1) for i in range(3)))
head = box(b'jP  ', bytes([0x0D, 0x0A, 0x87, 0x0A])) + box(b'ftyp', b'jp2 ' + bytes(4) + b'jp2 ')
for name, extra in (('palette', b''), ('palette_cdef', cdef)):
    jp2h = box(b'jp2h', ihdr + srgb + pclr + cmap + extra)
    open('palette/%s.jp2' % name, 'wb').write(head + jp2h + box(b'jp2c', code))
# rgb.jp2 with its colour box replaced by one of method 3 holding the sRGB profile
d = open('rgb.jp2', 'rb').read()
prof = open('/usr/share/color/icc/ghostscript/srgb.icc', 'rb').read()
at, colr = d.index(b'jp2h') - 4, d.index(b'colr') - 4
hl, cl = struct.unpack_from('>I', d, at)[0], struct.unpack_from('>I', d, colr)[0]
colour = box(b'colr', bytes([3, 0, 0]) + prof)
out = d[:at] + struct.pack('>I', hl - cl + len(colour)) + d[at + 4:colr] + colour + d[colr + cl:]
open('palette/icc_method3.jp2', 'wb').write(out)
PY
for f in palette/*.jp2; do opj_decompress -i $f -o ${f%.jp2}.ppm >/dev/null; done
rm -rf $tmp
