#!/bin/sh
# Draws the four preset thumbnail frames into imaging/view/presets/ with ImageMagick.
# Each frame leaves a window where the thumbnail goes (its inner rectangle in preset_frames.cpp).
set -eu
out="$(cd "$(dirname "$0")/.." && pwd)/imaging/view/presets"
mkdir -p "$out"
strip="-strip -define png:exclude-chunks=date,time"

# 0: 162 x 159 RGBA, a white photo mount with a soft grey shadow and a rounded light window
#    over (18, 29)-(140, 119).
convert -size 162x159 xc:none \
  \( -size 162x159 xc:none -fill 'rgba(0,0,0,0.45)' -draw 'rectangle 10,12 155,152' -blur 0x4 \) -composite \
  -fill white -draw 'rectangle 4,6 151,146' \
  -fill '#f4f4f0' -draw 'roundrectangle 16,27 141,120 6,6' \
  -fill white -draw 'rectangle 18,29 139,118' \
  $strip PNG32:"$out/frame0.png"

# 1: 112 x 100 RGB, a blue film strip with white sprocket holes down both edges; window
#    (13, 1)-(95, 98).
holes=""
for y in 4 16 28 40 52 64 76 88; do
  holes="$holes roundrectangle 3,$y 9,$((y + 6)) 1,1 roundrectangle 99,$y 105,$((y + 6)) 1,1"
done
convert -size 112x100 xc:'#1f3f9f' -fill white -draw "$holes" \
  -fill white -draw 'rectangle 13,1 94,97' \
  $strip PNG24:"$out/frame1.png"

# 2: 163 x 108 palette with a transparent colour, a white notebook page with rings on the left;
#    window (30, 14)-(147, 92).
rings=""
for y in 10 24 38 52 66 80 94; do
  rings="$rings ellipse 12,$y 8,4 0,360"
done
convert -size 163x108 xc:none -fill white -stroke '#9090a0' -draw 'rectangle 18,2 160,105' \
  -fill none -stroke '#606070' -strokewidth 2 -draw "$rings" -stroke none \
  -fill '#c8d8f0' -draw 'line 30,100 147,100' \
  -fill white -draw 'rectangle 30,14 146,91' \
  $strip PNG8:"$out/frame2.png"

# 3: 150 x 150 palette, a bevelled silvery-lavender frame around a black square; window
#    (17, 17)-(131, 131).
convert -size 150x150 xc:'#b8b0d0' -fill '#e6e0f4' -draw 'polygon 0,0 149,0 137,12 12,12 12,137 0,149' \
  -fill '#7c7498' -draw 'polygon 149,149 0,149 12,137 137,137 137,12 149,0' \
  -fill '#c8c0dc' -draw 'rectangle 12,12 137,137' \
  -fill black -draw 'rectangle 15,15 133,133' \
  -alpha off $strip PNG8:"$out/frame3.png"

{
  echo "Preset thumbnail frames, drawn by scripts/make_preset_frames.sh (ImageMagick); the build"
  echo "embeds them (embed.cmake beside them). pngcheck -v of each:"
  echo
  for f in "$out"/frame?.png; do (cd "$out" && pngcheck -v "$(basename "$f")"); echo; done
} > "$out/README"
