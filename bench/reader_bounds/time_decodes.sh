#!/usr/bin/env bash
# Times `kvimage decode` of each file in rounds interleaved over the files: CPU seconds (user +
# system) min and median, peak resident memory, and the result. Usage: KVIMAGE ROUNDS FILE[:INDEX]...
k=$1 rounds=$2
shift 2
declare -A cpu rss result
for r in $(seq "$rounds"); do
  for spec in "$@"; do
    f=${spec%%:*} set=()
    [[ $spec == *:* ]] && set=(--set "GIF_IMAGEINDEX=${spec##*:}")
    out=$( { /usr/bin/time -f "TIME %U %S %M" "$k" "${set[@]}" decode "$f" /tmp/kv_bounds_out.pnm; } 2>&1 )
    read -r _ u s m <<<"$(grep '^TIME' <<<"$out")"
    cpu[$spec]+="$(echo "$u + $s" | bc) "
    rss[$spec]=$m
    result[$spec]=$(grep -v '^TIME\|^Command' <<<"$out" | sed 's/^kvimage: [^:]*: //' | head -1)
    [[ -z ${result[$spec]} ]] && result[$spec]="loaded"
  done
done
for spec in "$@"; do
  sorted=($(tr ' ' '\n' <<<"${cpu[$spec]}" | grep . | sort -g))
  printf '| %s | %s | %s | %d MB | %s |\n' "$(basename "$spec")" "${sorted[0]}" "${sorted[$(( ${#sorted[@]} / 2 ))]}" $(( ${rss[$spec]} / 1024 )) "${result[$spec]}"
done
rm -f /tmp/kv_bounds_out.pnm
