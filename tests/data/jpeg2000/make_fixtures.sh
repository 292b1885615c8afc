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
rm -rf $tmp
