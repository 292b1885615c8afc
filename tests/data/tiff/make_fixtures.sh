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
tiffcp -c lzw -t -w 64 -l 64 rgb.tif rgb_tiled.tif
tiffcp -c none -t -w 64 -l 64 bw_minisblack.tif bw_tiled.tif
tiffcp -c packbits -p separate rgb.tif rgb_separate.tif
tiffcp -c g4 bw_minisblack.tif bw_g4_tiffcp.tif
tiffcp -c none rgb.tif grey8_lzw.tif palette.tif multi.tif
for f in *.tif; do
  tiff2rgba -c none "$f" "$t/ref.tif"
  tifftopnm -alphaout=/dev/null "$t/ref.tif" 2>/dev/null > "${f%.tif}.ppm"
done
