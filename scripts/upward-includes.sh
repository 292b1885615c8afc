#!/usr/bin/env bash
# Lists every include in imaging/ that runs up the floors, one per line (file:line: include).
# The floors, lowest first; a folder may include its own floor and those below it.
set -euo pipefail
cd "$(dirname "$0")/.."
floors=(core params processing formats view io dialogs vector)
for ((i = 0; i < ${#floors[@]}; i++)); do
  from=imaging/${floors[i]}
  [[ -d $from ]] || continue
  for ((j = i + 1; j < ${#floors[@]}; j++)); do
    grep -rn "#include \"imaging/${floors[j]}/" "$from" || true
  done
done
