#!/usr/bin/env bash
# Makes the JPEG 2000 fixtures (OpenJPEG 2.5 tools, ImageMagick 6.9, netpbm) and, for each, the
# reference NAME.ppm or NAME.pgm written by opj_decompress.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
convert rose: -depth 8 $tmp/rose.ppm                                   # 70 x 46
ppmtopgm $tmp/rose.ppm > $tmp/grey.pgm
pgmtopgm < $tmp/grey.pgm | pamdepth 4095 > $tmp/grey12.pgm
# A signed 12-bit PGX: samples -2048 .. 2047 spread over the grey image.
/usr/bin/python3 - $tmp <<'PY'
import sys
tmp = sys.argv[1]
data = open(tmp + "/grey.pgm", "rb").read()
body = data[-70 * 46:]
out = b"".join(((v * 16 - 2048) & 0xFFFF).to_bytes(2, "big") for v in body)
open(tmp + "/signed.pgx", "wb").write(b"PG ML - 12 70 46\n" + out)
PY
make() {  # name, input, options...
  local name=$1 input=$2; shift 2
  for ext in j2k jp2; do opj_compress -i $input -o ${name}.$ext "$@" >/dev/null; done
}
make rgb $tmp/rose.ppm
make rgb_irreversible $tmp/rose.ppm -I
make rgb_layers $tmp/rose.ppm -r 40,10,1
make rgb_rlcp $tmp/rose.ppm -p RLCP
make rgb_tiles $tmp/rose.ppm -t 64,64
make rgb_offset $tmp/rose.ppm -d 3,5
make grey $tmp/grey.pgm
make grey12 $tmp/grey12.pgm
make signed $tmp/signed.pgx
convert rose: im.jp2
for f in *.j2k *.jp2; do
  base=${f%.*}_${f##*.}
  case $f in grey*|signed*) out=$base.pgm ;; *) out=$base.ppm ;; esac
  opj_decompress -i $f -o $out >/dev/null
done

# channels/: opacity (opj_compress of an RGBA and a grey + alpha PNG), 4-bit grey (of 4-bit samples)
# and restricted ICC profiles, each with its reference: opj_decompress's PAM (.pnm), PGM or PPM.
mkdir -p channels
/usr/bin/python3 - $tmp <<'PY'
import struct, sys
from PIL import Image
tmp = sys.argv[1]
w, h = 70, 46
rgba, la = Image.new('RGBA', (w, h)), Image.new('LA', (w, h))
for y in range(h):
    for x in range(w):
        a = (x * 3 + y * 2) % 256
        rgba.putpixel((x, y), (x * 11 % 256, y * 5 % 256, (x * y * 7 + 40) % 256, a))
        la.putpixel((x, y), ((x * 9 + y * 13) % 256, a))
rgba.save(tmp + '/rgba.png')
la.save(tmp + '/greya.png')
open(tmp + '/grey4.raw', 'wb').write(bytes((x + y * 3) % 16 for y in range(h) for x in range(w)))

# Version 2 display profiles with the sRGB primaries (D50) and linear curves: RGB and grey.
def s15(v): return struct.pack('>i', int(round(v * 65536)))
def xyz(x, y, z): return b'XYZ ' + bytes(4) + s15(x) + s15(y) + s15(z)
def curv(gamma): return b'curv' + bytes(4) + struct.pack('>IH', 1, int(round(gamma * 256))) + bytes(2)
def desc(text):
    t = text.encode() + b'\0'
    return b'desc' + bytes(4) + struct.pack('>I', len(t)) + t + bytes(4 + 4 + 2 + 1 + 67)
def profile(space, tags):
    offset = 128 + 4 + 12 * len(tags)
    table, data = b'', b''
    for sig, body in tags:
        body += bytes(-len(body) % 4)
        table += sig + struct.pack('>II', offset + len(data), len(body))
        data += body
    header = struct.pack('>I', offset + len(data)) + bytes(4) + struct.pack('>I', 0x02100000) + b'mntr' + space
    header += b'XYZ ' + bytes(12) + b'acsp' + bytes(28) + s15(0.9642) + s15(1.0) + s15(0.8249) + bytes(48)
    return header + struct.pack('>I', len(tags)) + table + data
d50 = xyz(0.9642, 1.0, 0.8249)
curves = [(t, curv(1.0)) for t in (b'rTRC', b'gTRC', b'bTRC')]
open(tmp + '/linear_rgb.icc', 'wb').write(profile(b'RGB ', [(b'desc', desc('linear RGB')), (b'wtpt', d50),
    (b'rXYZ', xyz(0.4361, 0.2225, 0.0139)), (b'gXYZ', xyz(0.3851, 0.7169, 0.0971)),
    (b'bXYZ', xyz(0.1431, 0.0606, 0.7141))] + curves))
open(tmp + '/linear_grey.icc', 'wb').write(profile(b'GRAY', [(b'desc', desc('linear grey')), (b'wtpt', d50),
    (b'kTRC', curv(1.0))]))

# The colour box of rgb.jp2 and grey.jp2 replaced by one of method 2 holding a profile.
for name, icc in (('rgb', 'linear_rgb'), ('grey', 'linear_grey')):
    d = open(name + '.jp2', 'rb').read()
    prof = open(tmp + '/' + icc + '.icc', 'rb').read()
    head, colr = d.index(b'jp2h') - 4, d.index(b'colr') - 4
    hl, cl = struct.unpack_from('>I', d, head)[0], struct.unpack_from('>I', d, colr)[0]
    box = struct.pack('>I', 11 + len(prof)) + b'colr' + bytes([2, 0, 0]) + prof
    out = d[:head] + struct.pack('>I', hl - cl + len(box)) + d[head + 4:colr] + box + d[colr + cl:]
    open('channels/icc_' + name + '.jp2', 'wb').write(out)
PY
opj_compress -i $tmp/rgba.png -o channels/rgba.jp2 >/dev/null
opj_compress -i $tmp/greya.png -o channels/greya.jp2 >/dev/null
# opj_compress widens a PGX of fewer than 8 bits to 8: the 4 bits come from raw samples.
for ext in j2k jp2; do opj_compress -i $tmp/grey4.raw -F 70,46,1,4,u -o channels/grey4.$ext -r 1 >/dev/null; done
for f in rgba greya; do opj_decompress -i channels/$f.jp2 -o channels/$f.pnm >/dev/null; done  # PAM with alpha
for ext in j2k jp2; do opj_decompress -i channels/grey4.$ext -o channels/grey4_$ext.pgm >/dev/null; done
# opj_decompress takes the samples through the file's profile to sRGB itself.
for p in rgb grey; do opj_decompress -i channels/icc_$p.jp2 -o channels/icc_$p.ppm >/dev/null; done
# A blank 600-dpi page: 5100 x 6600 white pixels in a few hundred bytes.
mkdir -p blank
convert -size 5100x6600 xc:white -depth 8 $tmp/blank.pgm
opj_compress -i $tmp/blank.pgm -o blank/page600.j2k >/dev/null
# Blank 1200-dpi pages, letter (10200 x 13200) and A3 (14032 x 19842).
convert -size 10200x13200 xc:white -depth 8 $tmp/blank.pgm
opj_compress -i $tmp/blank.pgm -o blank/page1200.j2k >/dev/null
convert -size 14032x19842 xc:white -depth 8 $tmp/blank.pgm
opj_compress -i $tmp/blank.pgm -o blank/a3_1200.j2k >/dev/null
# A blank one-bit 1200-dpi letter page: 10200 x 13200 samples of 1, one byte each.
head -c $((10200 * 13200)) /dev/zero | tr '\0' '\1' > $tmp/blank.raw
opj_compress -i $tmp/blank.raw -o blank/page1200_1bit.j2k -F 10200,13200,1,1,u >/dev/null
rm -rf $tmp
