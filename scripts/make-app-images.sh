#!/bin/bash
# Makes the main window's pictures in app/images/: the tool-bar strip (28 images of 21 x 24, one
# per image index, each a coloured tile with its own mark) and the tiled wallpaper JPEG.
set -euo pipefail
cd "$(dirname "$0")/../app/images"
# Marks by image index: 0 arrow, 1 brightness, 3 crop, 8 next, 9 open, 11 previous, 12 print,
# 13 rotate 90, 14/15 flips, 16 save, 17 select, 18 settings, 19 slide show, 20 undo, 21/22 zoom,
# 23 delete, 24-27 zoom modes.
marks=(A B C X D E F G '>' O H '<' P R 'M' '|' S '#' '*' '~' U '+' '-' D W 1 H F)
colours=(gray50 gold orange3 seagreen plum tan khaki salmon royalblue3 goldenrod thistle royalblue3
         slategray darkcyan teal cadetblue steelblue mediumpurple dimgray firebrick sienna forestgreen
         darkred crimson olivedrab darkorange3 chocolate indianred)
tiles=()
for i in $(seq 0 27); do
  convert -size 21x24 xc:"${colours[$i]}" -fill white -stroke black -strokewidth 1 \
    -draw "rectangle 1,1 19,22" -fill black -stroke none -gravity center -pointsize 15 \
    -font DejaVu-Sans-Bold -annotate +0+0 "${marks[$i]}" "/tmp/brellwick-tile-$$-$i.png"
  tiles+=("/tmp/brellwick-tile-$$-$i.png")
done
convert "${tiles[@]}" +append -depth 8 -strip toolbar.png
rm -f "${tiles[@]}"
# A soft 64 x 64 pattern that tiles without seams.
convert -size 64x64 pattern:checkerboard -blur 0x6 -fill '#dfe6ee' -colorize 80% -quality 85 -strip wallpaper.jpg
