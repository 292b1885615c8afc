#!/bin/sh
# Animated GIF fixtures and their coalesced frames (raw RGBA, 8 bits).
set -e
cd "$(dirname "$0")"
t=$(mktemp -d)
# Frames: gradients catch row and column offsets; "none" makes transparency.
convert -seed 1 -size 30x20 plasma:red-blue "$t/f0.gif"
convert -size 16x12 xc:none -fill lime -draw 'rectangle 2,2 12,9' "$t/f1.gif"
convert -size 10x10 gradient:yellow-black -rotate 90 "$t/f2.gif"
convert -seed 2 -size 16x16 plasma:white-purple -crop 12x8+0+0 +repage "$t/f3.gif"
convert -size 8x8 xc:none -fill orange -draw 'rectangle 1,1 5,6' "$t/f4.gif"
convert -size 50x36 gradient:cyan-maroon "$t/big.gif"
# Every disposal, positions, a logical screen larger than frame 0, local tables, transparency.
gifsicle --no-warnings --logical-screen 40x30 --loopcount=forever -d 10 \
  --disposal none -p 0,0 "$t/f0.gif" --disposal background -p 5,4 "$t/f1.gif" \
  --disposal previous -p 20,10 "$t/f2.gif" --disposal asis -p 25,18 "$t/f3.gif" \
  --disposal background -p 30,20 "$t/f4.gif" -o disposals.gif
# A later frame larger than the screen: gifsicle widens the screen, so its size is patched back
# to 20 x 20 (bytes 6-9).
gifsicle --no-warnings --logical-screen 20x20 -d 10 --disposal none -p 0,0 "$t/f1.gif" "$t/big.gif" \
  "$t/f4.gif" -o grows.gif
/usr/bin/python3 -c "import sys; b = bytearray(open('grows.gif', 'rb').read()); b[6:10] = bytes([20, 0, 20, 0]); open('grows.gif', 'wb').write(b)"
# One transparent frame on a larger screen.
gifsicle --no-warnings --logical-screen 12x10 -p 2,2 "$t/f4.gif" -o single.gif
for f in disposals grows; do
  convert "$f.gif" -coalesce -alpha set -depth 8 +adjoin "rgba:${f}_im_%d.rgba"
  /usr/bin/python3 - "$f" <<'PY'
import sys
from PIL import Image, ImageSequence
name = sys.argv[1]
for i, frame in enumerate(ImageSequence.Iterator(Image.open(name + ".gif"))):
    open("%s_pil_%d.rgba" % (name, i), "wb").write(frame.convert("RGBA").tobytes())
PY
done
# Optimisation inputs, every frame whole (40 x 30): a 10 x 10 square changing colour at 12,8,
# and frames that differ only in column 0.
for i in 0 1 2 3; do
  convert -size 40x30 xc:navy -fill white -draw 'rectangle 0,20 39,29' \
    -fill "rgb($((60 * i)),200,$((250 - 60 * i)))" -draw 'rectangle 12,8 21,17' "$t/m$i.gif"
  convert -size 40x30 xc:navy -fill white -draw 'rectangle 0,20 39,29' \
    -fill yellow -draw "line 0,$((i * 5)) 0,$((i * 5 + 4))" "$t/c$i.gif"
done
gifsicle --no-warnings --loopcount=forever -d 10 "$t/m0.gif" "$t/m1.gif" "$t/m2.gif" "$t/m3.gif" -o square.gif
gifsicle --no-warnings --loopcount=forever -d 10 "$t/c0.gif" "$t/c1.gif" "$t/c2.gif" "$t/c3.gif" -o column0.gif
# Two colours only (a 1-bit table): an orange square moving over navy.
for i in 0 1 2; do
  convert -size 40x30 xc:navy -fill orange -draw "rectangle $((6 * i + 2)),8 $((6 * i + 11)),17" "$t/t$i.gif"
done
gifsicle --no-warnings --loopcount=forever -d 10 "$t/t0.gif" "$t/t1.gif" "$t/t2.gif" -o two_colours.gif
# 256 colours (a plasma reduced without dither) whose later frames paste parts of frame 0 over it,
# written whole with 256-entry local tables.
convert -seed 4 -size 48x48 plasma: +dither -colors 256 "$t/p0.png"
convert "$t/p0.png" \( "$t/p0.png" -crop 12x12+0+0 +repage \) -geometry +30+30 -composite "$t/p1.png"
convert "$t/p1.png" \( "$t/p0.png" -crop 10x14+20+4 +repage \) -geometry +4+26 -composite "$t/p2.png"
convert -delay 10 "$t/p0.png" "$t/p1.png" "$t/p2.png" -loop 0 palette256.gif
rm -r "$t"
