#!/usr/bin/env bash
# Remakes the GIF fixtures and their reference decodes: FILE.N.ppm (and FILE.N.alpha.pgm for a
# frame with transparency) by giftopnm for frame N, FILE.pillow.rgba by Pillow for one-frame files.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert rose: "$tmp/rose.ppm"  # 70 x 46
pnmquant 64 "$tmp/rose.ppm" > "$tmp/rose64.ppm"
pamtogif "$tmp/rose64.ppm" > pam_plain.gif
pamtogif -interlace "$tmp/rose64.ppm" > pam_interlace.gif
pamtogif -comment "made by pamtogif" "$tmp/rose64.ppm" > pam_comment.gif
convert -size 23x17 xc:red +antialias -fill blue -draw "rectangle 3,4 12,10" \
  -fill white -draw "rectangle 0,16 22,16" "$tmp/boxes.ppm"
pamtogif -transparent==rgb:00/00/ff "$tmp/boxes.ppm" > pam_transparent.gif
convert rose: -colors 32 GIF87:im_rose87.gif

# Three frames of more than 256 colours together, so two of them get local tables: the rose,
# the boxes at (5, 7) with transparency, an interlaced negative rose piece at (30, 20).
pnmquant 200 "$tmp/rose.ppm" | pamtogif > "$tmp/rose200.gif"
convert rose: -negate -crop 35x23+20+10 +repage "$tmp/negative.ppm"
pnmquant 200 "$tmp/negative.ppm" | pamtogif > "$tmp/negative.gif"
gifsicle --loopcount=3 --delay 10 --disposal background "$tmp/rose200.gif" \
  --delay 25 --disposal previous --position 5,7 pam_transparent.gif \
  --delay 7 --disposal none --position 30,20 -i "$tmp/negative.gif" > gs_anim.gif

for gif in pam_plain pam_interlace pam_comment pam_transparent im_rose87 gs_anim; do
  frames=$(gifsicle --info "$gif.gif" | sed -n 's/.* \([0-9]*\) images\{0,1\}$/\1/p' | head -n1)
  for ((n = 0; n < frames; n++)); do
    alpha=()
    if gifsicle --info "$gif.gif" "#$n" | grep -q transparent; then alpha=(-alphaout="$gif.$n.alpha.pgm"); fi
    giftopnm -image=$((n + 1)) "${alpha[@]}" "$gif.gif" > "$gif.$n.ppm"
  done
  if [[ $frames == 1 ]]; then
    /usr/bin/python3 -c "import sys; from PIL import Image; sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())" \
      "$gif.gif" > "$gif.pillow.rgba"
  fi
done
