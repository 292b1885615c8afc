#!/usr/bin/env bash
# Runs one benchmark executable with its cases interleaved at random, and prints the minimum and
# the median wall-clock time of each case, with the load average before and after.
# Usage: scripts/bench-min-median.sh EXE [REPETITIONS] [FILTER]
set -euo pipefail
exe=$1
repetitions=${2:-10}
filter=${3:-.}
uptime
"$exe" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_format=json 2>/dev/null | python3 -c '
import json, statistics, sys
runs = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"], []).append((b["real_time"], b["time_unit"]))
for name, times in runs.items():
    values = sorted(t for t, _ in times)
    print(f"{name:45} min {values[0]:9.2f} median {statistics.median(values):9.2f} {times[0][1]}  ({len(values)} runs)")
'
uptime
