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
# A page of text-like bars (page.pbm) and one of thin dashed lines, turned both ways, with
# ImageMagick's deskew angles of the turned pages.
bars=""
dashes=""
for row in 0 1 2 3 4 5 6 7 8 9; do
  y=$((30 + row * 22))
  x=20
  for word in 1 2 3 4 5 6; do
    len=$((18 + (row * 7 + word * 13) % 25))
    bars="$bars rectangle $x,$y $((x + len)),$((y + 7))"
    dashes="$dashes line $x,$y $((x + len)),$y"
    x=$((x + len + 9))
  done
done
convert -size 300x280 xc:white -fill black -draw "$bars" -monochrome page.pbm
convert -size 300x280 xc:white -stroke black -draw "$dashes" -threshold 50% -monochrome lines.pbm
convert lines.pbm -background white -rotate 5 -threshold 50% -monochrome lines_rot5.pbm
convert lines.pbm -background white -rotate -5 -threshold 50% -monochrome lines_rotm5.pbm
convert lines_rot5.pbm -deskew 40% -format '%[deskew:angle]' info: > lines_rot5_deskew.txt
convert lines_rotm5.pbm -deskew 40% -format '%[deskew:angle]' info: > lines_rotm5_deskew.txt
# Frequency-domain fixtures and their expected planes (python3-numpy).
convert -seed 3 -size 16x16 plasma: -depth 8 ft16.ppm
convert -seed 4 -size 64x64 plasma: -depth 8 ft64.ppm
convert -seed 5 -size 5x3 plasma: -depth 8 ft5x3.ppm
for f in ft16 ft64 ft5x3; do convert $f.ppm -colorspace gray -depth 8 ${f}g.pgm; done
/usr/bin/python3 ft_expected.py ft16.ppm ft64.ppm ft5x3.ppm ft16g.pgm ft64g.pgm ft5x3g.pgm
