#!/usr/bin/env bash
# Makes the Targa fixtures and their RGBA references (ImageMagick 6.9, netpbm, Pillow 9.4).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
convert rose: -crop 23x15+24+14 +repage -depth 8 $tmp/rose.ppm
convert $tmp/rose.ppm -alpha set -channel A -fx '(i+j)%5==0 ? 0 : (i*11)/255' +channel $tmp/rose_alpha.png
# ImageMagick
convert $tmp/rose.ppm -compress None im_rgb.tga
convert $tmp/rose.ppm -compress RLE im_rgb_rle.tga
convert $tmp/rose.ppm -type Palette -compress None im_palette.tga
convert $tmp/rose.ppm -type Palette -compress RLE im_palette_rle.tga
convert $tmp/rose.ppm -type Grayscale -compress None im_grey.tga
convert $tmp/rose.ppm -type Grayscale -compress RLE im_grey_rle.tga
convert $tmp/rose_alpha.png -alpha on -compress None im_rgba.tga
convert $tmp/rose_alpha.png -alpha on -compress RLE im_rgba_rle.tga
# netpbm
ppmtotga -rgb -norle $tmp/rose.ppm > ppm_rgb.tga 2>/dev/null
ppmtotga -rgb $tmp/rose.ppm > ppm_rgb_rle.tga 2>/dev/null
pnmquant 200 $tmp/rose.ppm 2>/dev/null | ppmtotga -cmap -norle > ppm_cmap.tga 2>/dev/null
pnmquant 200 $tmp/rose.ppm 2>/dev/null | ppmtotga -cmap > ppm_cmap_rle.tga 2>/dev/null
pnmquant 200 $tmp/rose.ppm 2>/dev/null | ppmtotga -cmap16 -norle > ppm_cmap16.tga 2>/dev/null
ppmtopgm $tmp/rose.ppm | ppmtotga -mono -norle > ppm_grey.tga 2>/dev/null
ppmtopgm $tmp/rose.ppm | ppmtotga -mono > ppm_grey_rle.tga 2>/dev/null
# Pillow
/usr/bin/python3 - "$tmp" <<'PY'
import sys
from PIL import Image
tmp = sys.argv[1]
rose = Image.open(tmp + "/rose.ppm").convert("RGB")
rgba = Image.open(tmp + "/rose_alpha.png").convert("RGBA")
modes = {"1": rose.convert("1"), "L": rose.convert("L"), "LA": rgba.convert("LA"),
         "P": rose.convert("P", palette=Image.ADAPTIVE, colors=60), "RGB": rose, "RGBA": rgba}
for mode, im in modes.items():
    for rle in (False, True):
        if rle and mode == "1":
            continue
        for orient in (-1, 1):
            name = "pil_%s%s%s.tga" % (mode.lower(), "_rle" if rle else "", "_top" if orient == 1 else "")
            im.save(name, compression="tga_rle" if rle else None, orientation=orient)
PY
# References: Pillow's RGBA, checked against ImageMagick's rgba:.
for f in *.tga; do
  case $f in *cmap16*)  # Pillow 9.4 reads 16-bit maps as grey: ImageMagick is the reference
    convert $f -auto-orient -depth 8 rgba:${f%.tga}.rgba; continue ;;
  esac
  /usr/bin/python3 -c "import sys; from PIL import Image; sys.stdout.buffer.write(Image.open('$f').convert('RGBA').tobytes())" > ${f%.tga}.rgba
  convert $f -auto-orient -depth 8 rgba:$tmp/im.rgba 2>/dev/null || { echo "note: ImageMagick cannot read $f"; continue; }
  cmp -s ${f%.tga}.rgba $tmp/im.rgba || echo "note: ImageMagick differs on $f"
done
rm -rf $tmp
