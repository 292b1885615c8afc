#!/usr/bin/env bash
# The viewer's start on a folder of 200 photos of 6 MP, measured from outside as a user sees it,
# against qimgv started on the same folder: time-viewer.sh (a fresh Xvfb at 1920 x 1080, the screen
# grabbed every 50 ms) gives the time until the screen is visually complete. The viewer opens the
# folder through its settings file ("Last Folder"); runs of ours and of qimgv take turns, and the
# script prints min and median of each, their ratio, and the load average before and after.
#
# Usage: bench/startup_vs_qimgv.sh [--runs N] [--folder DIR] [--exe BRELLWICK] [--base BRELLWICK]
#   --runs    runs of each viewer (5)
#   --folder  the photos (build/trip-pictures, made by scripts/make-trip-pictures.sh when missing)
#   --exe     the viewer (build/release/brellwick)
#   --base    another build of the viewer, timed in the same turns (before and after a change)
# BRELLWICK_TIME_VIEWER names time-viewer.sh when it is not in shared/tools beside the repository.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=5
folder=$repo/build/trip-pictures
exe=$repo/build/release/brellwick
base=
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --folder) folder=$2; shift 2 ;;
    --exe) exe=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

timer=${BRELLWICK_TIME_VIEWER:-}
if [[ -z $timer ]]; then
  for candidate in "$repo/../shared/tools/time-viewer.sh" "$repo/../../shared/tools/time-viewer.sh"; do
    [[ -f $candidate ]] && { timer=$(realpath "$candidate"); break; }
  done
fi
[[ -n $timer && -f $timer ]] || { echo "time-viewer.sh not found (set BRELLWICK_TIME_VIEWER)" >&2; exit 2; }
command -v qimgv >/dev/null || { echo "qimgv is not installed (apt-get install qimgv)" >&2; exit 2; }
[[ -x $exe ]] || { echo "no viewer at $exe (make build-release)" >&2; exit 2; }

bash "$repo/scripts/make-trip-pictures.sh" "$folder"
folder=$(realpath "$folder")

work=$(mktemp -d /tmp/brellwick-startup-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Each viewer build runs as a copy with its settings file and language files beside it; the
# settings name the folder.
declare -A command=([qimgv]="qimgv $folder")
prepare() {
  local name=$1 source=$2
  mkdir -p "$work/$name"
  cp "$source" "$work/$name/brellwick"
  # the language files beside the executable, as the build leaves them
  [[ -d $(dirname "$source")/language ]] && cp -r "$(dirname "$source")/language" "$work/$name/"
  command[$name]="$work/$name/brellwick"
}
write_settings() {
  printf '[Options]\nLast Folder=%s\nfirstStart=0\ncheckUpdateAtStart=0\n' "$folder" >"$work/$1/brellwick.ini"
}
viewers=(ours qimgv)
prepare ours "$exe"
if [[ -n $base ]]; then
  prepare base "$base"
  viewers=(ours base qimgv)
fi

# One untimed start of each warms the page cache and the shared libraries.
cat "$folder"/*.jpg >/dev/null
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A complete first
for round in 0 $(seq "$runs"); do
  for name in "${viewers[@]}"; do
    [[ $name == qimgv ]] || write_settings "$name"
    # shellcheck disable=SC2086
    line=$(TMPDIR=$work bash "$timer" "$name" -- ${command[$name]})
    [[ $round -eq 0 ]] && continue
    echo "run $round $line (load $(cut -d' ' -f1 /proc/loadavg))"
    complete[$name]+="$(sed -n 's/.*visually complete \([0-9.]*\) s.*/\1/p' <<<"$line") "
    first[$name]+="$(sed -n 's/.*first change \([0-9.]*\) s;.*/\1/p' <<<"$line") "
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "load average before: $load_before; after: $load_after; $(nproc) cores"
python3 - "$runs" "${viewers[@]}" <<EOF
import statistics, sys
complete = {$(for n in "${viewers[@]}"; do printf '"%s": "%s", ' "$n" "${complete[$n]}"; done)}
first = {$(for n in "${viewers[@]}"; do printf '"%s": "%s", ' "$n" "${first[$n]}"; done)}
def values(text):
    return [float(v) for v in text.split()]
for name in sys.argv[2:]:
    c, f = values(complete[name]), values(first[name])
    print(f"{name:6} visually complete: min {min(c):.3f} s, median {statistics.median(c):.3f} s "
          f"({len(c)} runs); first change: median {statistics.median(f):.3f} s")
for name in sys.argv[2:]:
    if name == "qimgv":
        continue
    c, q = values(complete[name]), values(complete["qimgv"])
    print(f"{name}/qimgv: median {statistics.median(c) / statistics.median(q):.2f}, min {min(c) / min(q):.2f}")
EOF
