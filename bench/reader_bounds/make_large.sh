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
# The same at 2000:1 with small code-blocks, small precincts and small tiles.
for v in "b16:-b 16,16" "b32:-b 32,32" "p32:-c [32,32]" "t64:-t 64,64"; do
  name=photo_2000_${v%%:*}
  opj_compress -threads 1 -i photo.ppm -o $name.j2k -r 2000 ${v#*:} >/dev/null
  opj_decompress -threads 1 -i $name.j2k -o $name.ref.ppm >/dev/null
done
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
    frames.append("( -size 320x240 gradient:navy-gold -fill '#%02x%02x40' -draw 'rectangle %d,%d %d,%d' )"
                  % ((i * 5) % 256, (i * 11) % 256, x, y, x + 40, y + 40))
script = " ".join(frames)
subprocess.run("convert " + script + " -loop 0 anim_plain.gif", shell=True, check=True)
PY
gifsicle -O3 --colors 256 anim_plain.gif > anim_1000.gif
gifsicle --unoptimize anim_1000.gif '#999' > last.gif
convert last.gif -depth 8 anim_1000_last.ref.ppm
rm anim_plain.gif last.gif
# Frames of 640 x 480 landing on a 1920 x 1080 screen.
convert -size 1920x1080 xc:none -page +0+0 \( -size 640x480 gradient:red-yellow \) \
  -page +1280+600 \( -size 640x480 gradient:blue-green \) -page +600+300 \( -size 640x480 plasma:fractal \) \
  -delete 0 -set dispose none -loop 0 screen_1080.gif 2>/dev/null || true
python3 - <<'PY'
# the screen size of the animation: 1920 x 1080 in its logical screen descriptor
with open("screen_1080.gif", "r+b") as f:
    f.seek(6)
    f.write((1920).to_bytes(2, "little") + (1080).to_bytes(2, "little"))
PY
gifsicle --unoptimize screen_1080.gif '#2' > last.gif
convert last.gif -background black -alpha remove -depth 8 screen_1080_last.ref.ppm
rm last.gif
# A progressive JPEG of the photo.
cjpeg -progressive -quality 90 photo.ppm > photo_progressive.jpg
djpeg -ppm photo_progressive.jpg > photo_progressive.ref.ppm
