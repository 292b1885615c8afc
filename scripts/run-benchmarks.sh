#!/usr/bin/env bash
# Runs every benchmark executable of a build folder.
set -euo pipefail
build=${1:-build/release}
shopt -s nullglob
for exe in "$build"/bench/bench_*; do
  [[ -x "$exe" ]] || continue
  echo "== $(basename "$exe")"
  "$exe"
done
