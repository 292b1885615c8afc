#!/bin/sh
# Fixtures of the multi-image and parameter-read tests (ImageMagick, gifsicle, tiffcp).
set -e
cd "$(dirname "$0")"
t=$(mktemp -d)
for i in 0 1 2 3 4; do
  convert -size 320x200 "xc:rgb($((i * 50)),$((200 - i * 40)),90)" -fill white -draw "rectangle $((i * 20)),10 $((i * 20 + 30)),60" "$t/f$i.gif"
  convert -size $((40 + i * 10))x$((30 + i * 5)) "gradient:rgb($((i * 50)),0,0)-rgb(0,0,$((250 - i * 50)))" -depth 8 -type TrueColor -compress None "$t/p$i.tif"
done
gifsicle --no-loopcount "$t/f0.gif" "$t/f1.gif" "$t/f2.gif" "$t/f3.gif" "$t/f4.gif" > five.gif
tiffcp "$t/p0.tif" "$t/p1.tif" "$t/p2.tif" "$t/p3.tif" "$t/p4.tif" five.tif
convert -size 123x45 gradient:red-blue -density 150 -units PixelsPerInch -quality 90 photo.jpg
convert -size 77x33 gradient:green-yellow -density 72 -units PixelsPerInch params.png
convert -size 31x17 gradient:white-black -type TrueColor BMP3:params.bmp
rm -r "$t"
