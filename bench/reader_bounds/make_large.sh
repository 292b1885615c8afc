#!/usr/bin/env bash
# Writes the ordinary large files of the readers' bounds and their reference decodings into the
# folder given (see bench/README.md, "Readers' bounds on hostile and large files").
set -euo pipefail
d=$1
mkdir -p "$d"
cd "$d"
# A 6000 x 4000 photo-like picture: noise blurred at two scales over a gradient.
convert -size 1500x1000 xc: -seed 7 +noise Random -blur 0x3 -resize 6000x4000! \
  \( -size 6000x4000 gradient:'#402010-#c0e0ff' \) -compose overlay -composite -depth 8 photo.ppm
opj_compress -threads 1 -i photo.ppm -o photo_2000.jp2 -r 2000 >/dev/null
opj_compress -threads 1 -i photo.ppm -o photo_lossless.jp2 >/dev/null
opj_decompress -threads 1 -i photo_2000.jp2 -o photo_2000.ref.ppm >/dev/null
opj_decompress -threads 1 -i photo_lossless.jp2 -o photo_lossless.ref.ppm >/dev/null
# A blank one-bit 600-dpi page.
head -c $((5100 * 6600)) /dev/zero | tr '\0' '\1' > page600.raw
opj_compress -i page600.raw -o page600_1bit.j2k -F 5100,6600,1,1,u >/dev/null
opj_decompress -i page600_1bit.j2k -o page600_1bit.ref.pgm >/dev/null
rm page600.raw
# A 20,000-pixel-wide grey page in 256 x 256 tiles.
python3 -c "
import sys
w, h = 20000, 3000
row = bytes((x * 7) % 256 for x in range(w + h))
sys.stdout.buffer.write(b'P5 %d %d 255\n' % (w, h) + b''.join(row[y % 251:y % 251 + w] for y in range(h)))" > wide.pgm
pamtotiff wide.pgm > wide_strips.tif
tiffcp -c lzw -t -w 256 -l 256 wide_strips.tif wide_tiles.tif
# YCbCr JPEG strips and tiles of the photo.
pamtotiff -truecolor photo.ppm > photo.tif
tiffcp -c jpeg -r 16 photo.tif photo_jpeg_strips.tif
tiffcp -c jpeg -t -w 256 -l 256 photo.tif photo_jpeg_tiles.tif
for f in photo_jpeg_strips photo_jpeg_tiles; do
  tiff2rgba -c none $f.tif $f.rgba.tif && tifftopnm -alphaout=/dev/null $f.rgba.tif > $f.ref.ppm 2>/dev/null
  rm $f.rgba.tif
done
rm photo.tif wide_strips.tif
# An optimised animation of 1,000 frames of 320 x 240 (a square crossing a gradient).
python3 - <<'PY'
import subprocess
frames = []
for i in range(1000):
    x, y = (i * 7) % 280, (i * 3) % 200
    frames.append("\\( -size 320x240 gradient:navy-gold -fill '#%02x%02x40' -draw 'rectangle %d,%d %d,%d' \\)"
                  % ((i * 5) % 256, (i * 11) % 256, x, y, x + 40, y + 40))
script = " ".join(frames)
subprocess.run("convert " + script + " -loop 0 anim_plain.gif", shell=True, check=True)
PY
gifsicle -O3 --colors 256 anim_plain.gif > anim_1000.gif
gifsicle --unoptimize anim_1000.gif '#999' > last.gif
convert last.gif -depth 8 anim_1000_last.ref.ppm
rm anim_plain.gif last.gif
# A progressive JPEG of the photo.
cjpeg -progressive -quality 90 photo.ppm > photo_progressive.jpg
djpeg -ppm photo_progressive.jpg > photo_progressive.ref.ppm
# The photo arithmetic-coded, sequential and progressive, and as RGB JPEG strips of 8 rows.
cjpeg -arithmetic -quality 90 photo.ppm > photo_arith.jpg
cjpeg -arithmetic -progressive -quality 90 photo.ppm > photo_arith_progressive.jpg
for f in photo_arith photo_arith_progressive; do djpeg -ppm $f.jpg > $f.ref.ppm; done
pamtotiff -truecolor photo.ppm > photo.tif
tiffcp -c jpeg:r -r 8 photo.tif photo_jpeg_rgb_strips.tif
tiff2rgba -c none photo_jpeg_rgb_strips.tif photo_jpeg_rgb_strips.rgba.tif
tifftopnm -alphaout=/dev/null photo_jpeg_rgb_strips.rgba.tif > photo_jpeg_rgb_strips.ref.ppm 2>/dev/null
rm photo.tif photo_jpeg_rgb_strips.rgba.tif
