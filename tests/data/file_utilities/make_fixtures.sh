#!/usr/bin/env bash
# Remakes the multi-page TIFF fixtures of this folder (see ../README.md).
set -euo pipefail
cd "$(dirname "$0")"
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
convert rose: -resize 70x46! -compress none "$t/p0.tif"
convert -size 40x64 gradient:white-black -colorspace Gray -depth 8 -compress lzw \
  -define tiff:rows-per-strip=4 "$t/p1.tif"
convert logo: -resize 64x48! -colors 16 -type Palette -compress rle "$t/p2.tif"
convert rose: -resize 33x21! -colorspace Gray -threshold 50% -type Bilevel -compress group4 "$t/i0.tif"
convert -seed 7 -size 24x24 plasma:fractal -compress zip "$t/i1.tif"
tiffcp "$t/p0.tif" "$t/p1.tif" "$t/p2.tif" three.tif
tiffcp "$t/i0.tif" "$t/i1.tif" two.tif
