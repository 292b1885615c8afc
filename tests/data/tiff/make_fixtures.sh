#!/usr/bin/env bash
# Remakes the TIFF fixtures of this folder and their reference pixels (see ../README.md).
set -euo pipefail
cd "$(dirname "$0")"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
convert rose: -resize 150x97! "$t/rgb.ppm"
convert "$t/rgb.ppm" -threshold 50% "$t/bw.pbm"
convert "$t/rgb.ppm" -colorspace Gray "$t/grey.pgm"
convert "$t/rgb.ppm" -colors 200 "$t/pal.ppm"
convert "$t/rgb.ppm" -depth 16 "$t/rgb16.ppm"
pamtotiff -g3 "$t/bw.pbm" > bw_g3.tif
pamtotiff -g3 -2d "$t/bw.pbm" > bw_g3_2d.tif
pamtotiff -g4 "$t/bw.pbm" > bw_g4.tif
pamtotiff -g4 -lsb2msb "$t/bw.pbm" > bw_g4_lsb.tif
pamtotiff -g4 -minisblack "$t/bw.pbm" > bw_g4_minisblack.tif
pamtotiff -minisblack "$t/bw.pbm" > bw_minisblack.tif
pamtotiff -miniswhite -rowsperstrip=7 "$t/bw.pbm" > bw_miniswhite.tif
pamtotiff -truecolor "$t/rgb.ppm" > rgb.tif
pamtotiff -truecolor -lzw "$t/rgb.ppm" > rgb_lzw.tif
pamtotiff -truecolor -lzw -predictor=2 "$t/rgb.ppm" > rgb_lzw_pred.tif
pamtotiff -truecolor -packbits -rowsperstrip=5 "$t/rgb.ppm" > rgb_packbits.tif
pamtotiff -truecolor -lzw -predictor=2 "$t/rgb16.ppm" > rgb16_lzw_pred.tif
pamtotiff -lzw "$t/grey.pgm" > grey8_lzw.tif
pamtotiff "$t/pal.ppm" > palette.tif
convert "$t/grey.pgm" -depth 4 -compress none grey4.tif
convert "$t/grey.pgm" -depth 2 -compress none -define tiff:bits-per-sample=2 grey2.tif
convert "$t/grey.pgm" -depth 16 -endian MSB -compress none grey16_mm.tif
convert "$t/rgb.ppm" -alpha set -channel A -fx 'i/w' +channel -compress lzw rgba.tif
convert "$t/rgb.ppm" -colorspace CMYK -depth 8 -compress none cmyk.tif
convert "$t/rgb.ppm" -colorspace Lab -depth 8 -compress none lab.tif
tiffcp -c jpeg -r 16 rgb.tif rgb_jpeg.tif
tiffcp -c jpeg:r -r 16 rgb.tif rgb_jpeg_raw.tif
tiffset -s 282 150 rgb_jpeg_raw.tif && tiffset -s 283 150 rgb_jpeg_raw.tif && tiffset -s 296 2 rgb_jpeg_raw.tif
tiffcp -c lzw -t -w 64 -l 64 rgb.tif rgb_tiled.tif
tiffcp -c none -t -w 64 -l 64 bw_minisblack.tif bw_tiled.tif
tiffcp -c packbits -p separate rgb.tif rgb_separate.tif
tiffcp -c g4 bw_minisblack.tif bw_g4_tiffcp.tif
tiffcp -c none rgb.tif grey8_lzw.tif palette.tif multi.tif
# Deflate (both codes), planes, 16-bit alpha, JPEG CMYK and fill order 2.
tiffcp -c zip rgb.tif rgb_deflate.tif
tiffcp -c zip:2 rgb.tif rgb_deflate_pred.tif
cp rgb_deflate_pred.tif rgb_deflate_old.tif && tiffset -s 259 32946 rgb_deflate_old.tif
convert "$t/rgb.ppm" -compress zip rgb_im_zip.tif
tiffcp -p separate -c lzw:2 rgb.tif rgb_separate_pred.tif
tiffcp -p separate -c zip:2 cmyk.tif cmyk_separate.tif
tiffcp -p separate -c none rgba.tif rgba_separate.tif
convert "$t/rgb.ppm" -depth 16 -interlace plane -compress none rgb16_separate.tif
convert "$t/rgb.ppm" -depth 16 -interlace plane -compress zip -define tiff:predictor=2 rgb16_separate_pred.tif
convert "$t/rgb.ppm" -alpha set -channel A -fx 'i/w' +channel -depth 16 -interlace plane -compress lzw \
  -define tiff:predictor=2 rgba16_separate_pred.tif
convert "$t/rgb.ppm" -alpha set -channel A -fx 'i/w' +channel -depth 16 -compress none rgba16.tif
tiffcp -B -c lzw rgba16.tif rgba16_mm_lzw.tif
convert "$t/grey.pgm" -alpha set -channel A -fx 'i/w' +channel -depth 16 -compress zip greya16.tif
tiffcp -c jpeg -r 16 cmyk.tif cmyk_jpeg.tif
tiffcp -f lsb2msb -c lzw rgb.tif rgb_lzw_fill2.tif
# Big-endian pages for the editor's byte-order conversion, of 16-bit gradients whose two bytes differ.
convert -size 150x97 gradient:black-white -depth 16 -compress none "$t/g16.tif"
convert -size 150x97 gradient:red-blue -depth 16 -compress none "$t/c16.tif"
tiffcp -B -c none "$t/g16.tif" grey16_be.tif
tiffcp -B -c none "$t/c16.tif" rgb16_be.tif
tiffcp -B -c lzw "$t/c16.tif" rgb16_be_lzw.tif
tiffcp -B -c lzw grey8_lzw.tif grey8_be_lzw.tif
# Associated alpha, fill order 2 of every sample size and of JPEG, tiles in planes, palette + alpha.
convert "$t/rgb.ppm" -alpha set -channel A -fx 'i/w' +channel -define tiff:alpha=associated -compress lzw rgba_assoc.tif
convert "$t/rgb.ppm" -alpha set -channel A -fx 'i/w' +channel -depth 16 -define tiff:alpha=associated \
  -compress none rgba16_assoc.tif
convert "$t/grey.pgm" -alpha set -channel A -fx 'i/w' +channel -define tiff:alpha=associated -compress none greya_assoc.tif
tiffcp -f lsb2msb -c none bw_minisblack.tif bw_fill2.tif
tiffcp -f lsb2msb -c packbits grey2.tif grey2_fill2.tif
tiffcp -f lsb2msb -c lzw grey4.tif grey4_fill2.tif
tiffcp -f lsb2msb -c none grey16_mm.tif grey16_fill2.tif
tiffcp -f lsb2msb -c jpeg -r 16 rgb.tif rgb_jpeg_fill2.tif
tiffcp -p separate -t -w 64 -l 32 -c lzw:2 rgb.tif rgb_tiled_separate.tif
tiffcp -t -w 32 -l 32 -c none rgb16_separate.tif rgb16_tiled_separate.tif
tiffcp -p separate -t -w 32 -l 16 -c packbits rgba.tif rgba_tiled_separate.tif
tiffcp -p separate -t -w 48 -l 48 -c zip cmyk.tif cmyk_tiled_separate.tif
convert "$t/rgb.ppm" -colors 50 -alpha set -channel A -fx 'i/w' +channel -type PaletteAlpha -compress none \
  palette_alpha.tif
convert "$t/rgb.ppm" -resize 1728x80! -threshold 45% "$t/fax.pbm"
convert "$t/fax.pbm" fax:"$t/page.g3"
fax2tiff -M -o fax_g3.tif "$t/page.g3"
# A small page in one tile much wider than itself.
convert rose: -resize 100x100! "$t/small.ppm"
pamtotiff -truecolor "$t/small.ppm" > "$t/small.tif"
tiffcp -c lzw -t -w 256 -l 256 "$t/small.tif" rgb_one_tile.tif
for f in *.tif; do
  tiff2rgba -c none "$f" "$t/ref.tif"
  if [[ $f == fax_* ]]; then
    tifftopnm -alphaout=/dev/null "$t/ref.tif" 2>/dev/null | ppmtopgm | pgmtopbm -threshold > "${f%.tif}.pbm"
  elif [[ $f == *_assoc.tif || $f == palette_alpha.tif ]]; then
    # tiff2rgba keeps associated colours multiplied and reads no palette alpha: ImageMagick does both
    convert "$f" -alpha off -depth 8 ppm:"${f%.tif}.ppm"
    convert "$f" -alpha extract -depth 8 "${f%.tif}.alpha.pgm"
  elif [[ $f == rgba16* || $f == rgba_tiled* ]]; then
    # tiff2rgba multiplies the colours by the alpha
    tifftopnm -alphaout="${f%.tif}.alpha.pgm" "$t/ref.tif" 2>/dev/null > "${f%.tif}.ppm"
  elif [[ $f == greya* ]]; then
    # tiff2rgba leaves grey + alpha opaque: the alpha comes from ImageMagick
    tifftopnm -alphaout=/dev/null "$t/ref.tif" 2>/dev/null > "${f%.tif}.ppm"
    convert "$f" -alpha extract -depth 8 "${f%.tif}.alpha.pgm"
  else
    tifftopnm -alphaout=/dev/null "$t/ref.tif" 2>/dev/null > "${f%.tif}.ppm"
  fi
done
# A JPEG stream for an old-style JPEG page built by the tests, and its decoding.
cjpeg -quality 90 "$t/rgb.ppm" > old.jpg
djpeg -ppm old.jpg > old.ppm
# EXIF fields written by exiftool; the tests expect what `exiftool -n exif.jpg` prints.
convert "$t/rgb.ppm" -resize 32x21! "$t/small.ppm"
cjpeg "$t/small.ppm" > exif.jpg
exiftool -q -overwrite_original -Make="Brellwick Cam" -Model="BX 100" -Software="fixture 1" -Artist="A. Tester" \
  -Copyright="(c) tests" -ModifyDate="2024:05:06 07:08:09" -DateTimeOriginal="2024:01:02 03:04:05" \
  -ExposureTime=0.004 -FNumber=5.6 -ExposureProgram#=2 -ISO=200 -ExposureCompensation=-0.7 \
  -MeteringMode#=5 -ExifIFD:Flash#=16 -FocalLength=35 -ColorSpace#=1 -SubSecTime=123 -UserComment="hello exif" \
  -XResolution=300 -YResolution=300 -ResolutionUnit=inches -Orientation#=6 \
  -XPTitle="Rose title" -XPComment="A comment" -XPAuthor="Me" -XPKeywords="red;flower" -XPSubject="Roses" exif.jpg
