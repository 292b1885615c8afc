#!/usr/bin/env bash
# Times `kvimage decode` of each file in rounds interleaved over the files (and over the
# binaries, when KVIMAGE names two joined by a comma: the code before a change and after it):
# CPU seconds (user + system) min and median, wall-clock seconds min and median, peak resident
# memory (the highest of the rounds) and the result, a row per file and binary. Usage: KVIMAGE ROUNDS FILE[:INDEX]...
IFS=, read -r -a binaries <<<"$1"
rounds=$2
shift 2
declare -A cpu wall rss result
out_file=$(mktemp --suffix=.pnm)
for r in $(seq "$rounds"); do
  for spec in "$@"; do
    for b in "${!binaries[@]}"; do
      k=${binaries[$b]} f=${spec%%:*} set=() key="$b $spec"
      [[ $spec == *:* ]] && set=(--set "GIF_IMAGEINDEX=${spec##*:}")
      out=$( { /usr/bin/time -f "TIME %U %S %M %e" "$k" "${set[@]}" decode "$f" "$out_file"; } 2>&1 )
      read -r _ u s m e <<<"$(grep '^TIME' <<<"$out")"
      cpu[$key]+="$(echo "$u + $s" | bc) "
      wall[$key]+="$e "
      (( m > ${rss[$key]:-0} )) && rss[$key]=$m
      result[$key]=$(grep -v '^TIME\|^Command\|^QStandardPaths' <<<"$out" | sed 's/^kvimage: [^:]*: //' | head -1)
      [[ -z ${result[$key]} ]] && result[$key]="loaded"
    done
  done
done
for spec in "$@"; do
  for b in "${!binaries[@]}"; do
    key="$b $spec" label=$(basename "$spec")
    (( ${#binaries[@]} == 2 )) && label="$label, $( ((b == 0)) && echo before || echo now)"
    sorted=($(tr ' ' '\n' <<<"${cpu[$key]}" | grep . | sort -g))
    walls=($(tr ' ' '\n' <<<"${wall[$key]}" | grep . | sort -g))
    printf '| %s | %s | %s | %s | %s | %d MB | %s |\n' "$label" "${sorted[0]}" "${sorted[$(( ${#sorted[@]} / 2 ))]}" \
      "${walls[0]}" "${walls[$(( ${#walls[@]} / 2 ))]}" $(( ${rss[$key]} / 1024 )) "${result[$key]}"
  done
done
rm -f "$out_file"
