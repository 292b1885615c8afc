#!/usr/bin/env bash
# Interleaved wall-clock comparison of the kvimage driver with the reference tools on the files
# bench_jpeg generates in /dev/shm/brellwick_bench_jpeg (run bench_jpeg once first):
#   full: kvimage bench-decode --threads 1 --repeat 10 photo.jpg  against ten djpeg -outfile /dev/null
#   thumbs: kvimage bench-decode --threads 8 --scale 8 on 200 files against 8 mogrify processes
# Prints the minimum and the median of each over ROUNDS rounds, and their ratios.
# Usage: bench/jpeg_vs_tools.sh KVIMAGE [ROUNDS] [BASE_KVIMAGE]
# BASE_KVIMAGE, another build of the driver, is timed in the same rounds for comparison.
# BRELLWICK_BENCH_JPEG_DIR names another folder holding photo.jpg and thumbs/.
set -euo pipefail
kvimage=${1:?usage: bench/jpeg_vs_tools.sh KVIMAGE [ROUNDS]}
rounds=${2:-5}
base=${3:-}
dir=${BRELLWICK_BENCH_JPEG_DIR:-/dev/shm/brellwick_bench_jpeg}
[[ -f $dir/photo.jpg && -d $dir/thumbs ]] || { echo "run bench_jpeg first" >&2; exit 2; }

declare -A cases=(
  [full_kvimage]="$kvimage bench-decode --threads 1 --repeat 10 $dir/photo.jpg"
  [full_djpeg]="for i in 1 2 3 4 5 6 7 8 9 10; do djpeg -outfile /dev/null $dir/photo.jpg; done"
  [thumbs_kvimage]="$kvimage bench-decode --threads 8 --scale 8 $dir/thumbs/photo*.jpg"
  [thumbs_mogrify]="cd $dir/thumbs && ls photo*.jpg | xargs -P 8 -n 25 mogrify -path out -define jpeg:size=256x256 -thumbnail 128x128"
)
order=(full_kvimage full_djpeg thumbs_kvimage thumbs_mogrify)
if [[ -n $base ]]; then
  cases[full_base]="$base bench-decode --threads 1 --repeat 10 $dir/photo.jpg"
  cases[thumbs_base]="$base bench-decode --threads 8 --scale 8 $dir/thumbs/photo*.jpg"
  order=(full_kvimage full_base full_djpeg thumbs_kvimage thumbs_base thumbs_mogrify)
fi
declare -A times
for _ in $(seq "$rounds"); do
  for name in "${order[@]}"; do
    start=$(date +%s.%N)
    bash -c "${cases[$name]}" > /dev/null
    times[$name]+="$(echo "$(date +%s.%N) - $start" | bc) "
  done
done
stat() { tr ' ' '\n' <<<"${times[$1]}" | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END {print a[1], a[int((NR+1)/2)]}'; }
for name in "${order[@]}"; do read -r min med <<<"$(stat "$name")"; printf '%-15s min %.3f s  median %.3f s\n' "$name" "$min" "$med"; done
read -r kmin kmed <<<"$(stat full_kvimage)"; read -r dmin dmed <<<"$(stat full_djpeg)"
printf 'full decode, kvimage / djpeg: min %.2f  median %.2f\n' "$(echo "$kmin / $dmin" | bc -l)" "$(echo "$kmed / $dmed" | bc -l)"
read -r kmin kmed <<<"$(stat thumbs_kvimage)"; read -r mmin mmed <<<"$(stat thumbs_mogrify)"
printf 'thumbnails, files per second kvimage / mogrify: min %.2f  median %.2f\n' "$(echo "$mmin / $kmin" | bc -l)" "$(echo "$mmed / $kmed" | bc -l)"
if [[ -n $base ]]; then
  read -r bmin bmed <<<"$(stat full_base)"
  printf 'full decode, base / djpeg: min %.2f  median %.2f\n' "$(echo "$bmin / $dmin" | bc -l)" "$(echo "$bmed / $dmed" | bc -l)"
  read -r bmin bmed <<<"$(stat thumbs_base)"
  printf 'thumbnails, files per second base / mogrify: min %.2f  median %.2f\n' "$(echo "$mmin / $bmin" | bc -l)" "$(echo "$mmed / $bmed" | bc -l)"
fi
uptime
