#!/usr/bin/env bash
# Interleaved wall-clock comparison of the kvimage driver with the reference tools on the files
# bench_jpeg generates in /dev/shm/brellwick_bench_jpeg (run bench_jpeg once first):
#   full: kvimage bench-decode --threads 1 --repeat 10 photo.jpg  against ten djpeg -outfile /dev/null
#   thumbs: kvimage bench-decode --threads 8 --scale 8 on 200 files against 8 mogrify processes
# Prints the minimum and the median of each over ROUNDS rounds, and their ratios.
# Usage: bench/jpeg_vs_tools.sh KVIMAGE [ROUNDS]
set -euo pipefail
kvimage=${1:?usage: bench/jpeg_vs_tools.sh KVIMAGE [ROUNDS]}
rounds=${2:-5}
dir=/dev/shm/brellwick_bench_jpeg
[[ -f $dir/photo.jpg && -d $dir/thumbs ]] || { echo "run bench_jpeg first" >&2; exit 2; }

declare -A cases=(
  [full_kvimage]="$kvimage bench-decode --threads 1 --repeat 10 $dir/photo.jpg"
  [full_djpeg]="for i in 1 2 3 4 5 6 7 8 9 10; do djpeg -outfile /dev/null $dir/photo.jpg; done"
  [thumbs_kvimage]="$kvimage bench-decode --threads 8 --scale 8 $dir/thumbs/photo*.jpg"
  [thumbs_mogrify]="cd $dir/thumbs && ls photo*.jpg | xargs -P 8 -n 25 mogrify -path out -define jpeg:size=256x256 -thumbnail 128x128"
)
order=(full_kvimage full_djpeg thumbs_kvimage thumbs_mogrify)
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
uptime
