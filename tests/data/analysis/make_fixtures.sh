#!/bin/sh
# Remakes the analysis fixtures (ImageMagick 6.9 of Debian 12; python3-numpy for ft_*.txt).
set -e
cd "$(dirname "$0")"
# Colour counts of a posterised plasma.
convert -seed 5 -size 64x48 plasma: -posterize 5 -depth 8 hist.ppm
convert hist.ppm -depth 8 -format %c histogram:info: > hist.txt
# Error statistics of three pairs.
for i in 1 2 3; do
  convert -seed $((20 + i)) -size 40x30 plasma: -depth 8 pair${i}_a.ppm
  convert -seed $((30 + i)) -size 40x30 plasma: -depth 8 pair${i}_b.ppm
  compare -verbose -metric RMSE pair${i}_a.ppm pair${i}_b.ppm null: > pair${i}_rmse.txt 2>&1 || true
  compare -verbose -metric PSNR pair${i}_a.ppm pair${i}_b.ppm null: > pair${i}_psnr.txt 2>&1 || true
done
# Flood fills at tolerance 0 from three seeds of a few-colour picture.
convert -seed 7 -size 48x40 plasma: -posterize 3 -depth 8 wand.ppm
for seed in 10,30 20,17 40,33; do
  convert wand.ppm -fuzz 0 -fill 'rgb(1,2,3)' -draw "color $seed floodfill" -depth 8 "wand_fill_$(echo $seed | tr , _).ppm"
done
