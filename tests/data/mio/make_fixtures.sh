#!/bin/sh
# Fixtures of the multi-image component tests (ImageMagick, gifsicle, tiffcp).
set -e
cd "$(dirname "$0")"
t=$(mktemp -d)
for i in 0 1 2 3 4; do
  convert -size 16x12 "xc:rgb($((i * 50)),$((200 - i * 40)),90)" -fill white -draw "rectangle $i,2 $((i + 4)),6" "$t/f$i.gif"
done
# Delays in hundredths: 0, 20, 0, 30, 0.
gifsicle -d0 "$t/f0.gif" -d20 "$t/f1.gif" -d0 "$t/f2.gif" -d30 "$t/f3.gif" -d0 "$t/f4.gif" > delays.gif
gifsicle -d10 "$t/f0.gif" "$t/f2.gif" "$t/f4.gif" > three.gif
# A G4 page, a palette page and an RGB page with alpha; no resolution.
convert -size 40x30 pattern:checkerboard -monochrome -compress Group4 "$t/p0.tif"
convert -size 24x20 gradient:red-blue -colors 8 -type Palette -compress None "$t/p1.tif"
convert -size 20x16 gradient:none-green -type TrueColorAlpha -alpha on -compress None "$t/p2.tif"
tiffcp "$t/p0.tif" "$t/p1.tif" "$t/p2.tif" pages.tif
convert -size 32x32 gradient:yellow-blue -define icon:auto-resize=32,16 icons.ico
convert -size 30x20 xc:red -size 26x18 xc:lime -size 22x16 xc:blue pages.dcx
rm -r "$t"
