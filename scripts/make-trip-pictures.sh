#!/bin/bash
# Makes the 200 holiday pictures of the first-run script and the start-up benchmark: JPEGs of
# 3000 x 2000 at quality 90 without embedded thumbnails, crops at different offsets of one
# plasma picture, named trip_001.jpg ... trip_200.jpg.
# Usage: make-trip-pictures.sh FOLDER   (kept when FOLDER already holds all 200)
set -euo pipefail
dest=$1
count=200
mkdir -p "$dest"
if [[ $(find "$dest" -maxdepth 1 -name 'trip_*.jpg' | wc -l) -eq $count ]]; then exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 4000x3000 -seed 2026 plasma:fractal -blur 0x1 "$work/big.miff"
for i in $(seq 1 $count); do
  printf '%d %d %s/trip_%03d.jpg\n' $(( (i * 37) % 1000 )) $(( (i * 53) % 1000 )) "$dest" "$i"
done | xargs -P 3 -L 1 bash -c \
  'convert "$0/big.miff" -crop 3000x2000+$1+$2 +repage -strip -quality 90 "$3"' "$work"
