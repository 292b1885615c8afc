#!/usr/bin/env bash
# Proves that scripts/install-deps.sh lists every command the build and the tests call: a clean
# clone of the current branch is built and tested with a PATH that holds only the commands of the
# listed packages, of the packages they depend on, and of the Essential and required ones. A test
# that skips itself (for a missing tool) fails the check too.
# Usage: scripts/check-deps.sh [work folder]   (default: a new temporary folder; JOBS=3 by default)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
jobs=${JOBS:-3}
mkdir -p "$work/bin"

mapfile -t listed < <(sed -n '/^packages=(/,/^)/p' "$repo/scripts/install-deps.sh" | sed '1d;$d;s/#.*//' |
                      tr -s ' ' '\n' | sed '/^$/d')
mapfile -t base < <(dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' |
                    awk '$2 == "yes" || $3 == "required" {print $1}')
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances "${listed[@]}" "${base[@]}" | grep -v '^ ' | sed 's/:any$//' | sort -u |
  while read -r package; do dpkg -L "$package" 2>/dev/null || true; done |
  grep -E '^(/usr)?/s?bin/[^/]+$' | sort -u > "$work/allowed"
while read -r file; do
  if [[ -e $file ]]; then ln -sf "$file" "$work/bin/${file##*/}"; fi
done < "$work/allowed"
# Commands reached through the alternatives system, when the command they lead to is allowed.
for file in /usr/bin/* /usr/sbin/*; do
  [[ -L $file && $(readlink "$file") == /etc/alternatives/* ]] || continue
  real=$(readlink -f "$file")
  if grep -qxF -e "$real" -e "${real#/usr}" "$work/allowed"; then ln -sf "$file" "$work/bin/${file##*/}"; fi
done

git clone -q -b "$(git -C "$repo" rev-parse --abbrev-ref HEAD)" "$repo" "$work/clone"
cd "$work/clone"
export PATH="$work/bin"
bash scripts/install-deps.sh
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRELLWICK_SANITIZE=ON
cmake --build build/asan -j"$jobs"
cd build/asan
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j"$jobs" 2>&1 | tee "$work/ctest.log"
if grep -q '(Skipped)' "$work/ctest.log"; then
  echo "check-deps.sh: tests were skipped with only the listed commands on PATH" >&2
  exit 1
fi
echo "check-deps.sh: the listed packages are enough"
