#!/usr/bin/env bash
# Interleaved wall-clock comparison of kvimage decode with the netpbm tools on one 6000 x 4000
# 24-bit image in three forms, all in /dev/shm: a run-length PCX (kvimage against pcxtoppm), a
# binary P6 and a plain P3 (kvimage against ppmtoppm). Every command writes a P6 to /dev/shm.
# Prints the minimum and the median of each over ROUNDS rounds, and their ratios.
# Usage: bench/simple_formats_vs_tools.sh KVIMAGE [ROUNDS] [BASE_KVIMAGE]
# BASE_KVIMAGE, another build of the driver, decodes the P6 in the same rounds for comparison.
# BRELLWICK_BENCH_SIMPLE_DIR names another folder for the images.
set -euo pipefail
kvimage=${1:?usage: bench/simple_formats_vs_tools.sh KVIMAGE [ROUNDS]}
rounds=${2:-5}
base=${3:-}
dir=${BRELLWICK_BENCH_SIMPLE_DIR:-/dev/shm/brellwick_bench_simple}
mkdir -p "$dir"
if [[ ! -f $dir/photo_plain.ppm ]]; then
  convert -size 6000x4000 -seed 3 plasma:fractal -blur 0x1 -depth 8 "$dir/photo.ppm"
  ppmtopcx -24bit "$dir/photo.ppm" > "$dir/photo.pcx" 2>/dev/null
  pnmtoplainpnm "$dir/photo.ppm" > "$dir/photo_plain.ppm"
fi

declare -A cases=(
  [pcx_kvimage]="$kvimage decode $dir/photo.pcx $dir/out_kv.ppm"
  [pcx_pcxtoppm]="pcxtoppm $dir/photo.pcx > $dir/out_tool.ppm"
  [p6_kvimage]="$kvimage decode $dir/photo.ppm $dir/out_kv.ppm"
  [p6_ppmtoppm]="ppmtoppm < $dir/photo.ppm > $dir/out_tool.ppm"
  [p3_kvimage]="$kvimage decode $dir/photo_plain.ppm $dir/out_kv.ppm"
  [p3_ppmtoppm]="ppmtoppm < $dir/photo_plain.ppm > $dir/out_tool.ppm"
)
order=(pcx_kvimage pcx_pcxtoppm p6_kvimage p6_ppmtoppm p3_kvimage p3_ppmtoppm)
if [[ -n $base ]]; then
  cases[p6_base]="$base decode $dir/photo.ppm $dir/out_base.ppm"
  order=(pcx_kvimage pcx_pcxtoppm p6_kvimage p6_base p6_ppmtoppm p3_kvimage p3_ppmtoppm)
fi
declare -A times
for _ in $(seq "$rounds"); do
  for name in "${order[@]}"; do
    start=$(date +%s.%N)
    bash -c "${cases[$name]}" > /dev/null
    times[$name]+="$(echo "$(date +%s.%N) - $start" | bc) "
  done
  cmp -s "$dir/out_kv.ppm" "$dir/out_tool.ppm" || { echo "outputs differ" >&2; exit 1; }
done
stat() { tr ' ' '\n' <<<"${times[$1]}" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[1], a[int((NR+1)/2)]}'; }
for name in "${order[@]}"; do read -r min med <<<"$(stat "$name")"; printf '%-13s min %.3f s  median %.3f s\n' "$name" "$min" "$med"; done
pairs=("pcx_kvimage pcx_pcxtoppm" "p6_kvimage p6_ppmtoppm" "p3_kvimage p3_ppmtoppm")
[[ -n $base ]] && pairs+=("p6_base p6_ppmtoppm")
for pair in "${pairs[@]}"; do
  read -r ours theirs <<<"$pair"
  read -r omin omed <<<"$(stat "$ours")"; read -r tmin tmed <<<"$(stat "$theirs")"
  printf '%s / %s: min %.2f  median %.2f\n' "$ours" "$theirs" "$(echo "$omin / $tmin" | bc -l)" "$(echo "$omed / $tmed" | bc -l)"
done
uptime
