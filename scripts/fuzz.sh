#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs the DIB fuzzer from the fixtures and the kept
# inputs, then the shell's list-array fuzzer; inputs that crash one are copied to
# tests/data/fuzz/<name>, where the unit tests replay them. To refresh the kept inputs, minimise the corpus into an empty folder:
#   build/fuzz/tests/fuzz/dib_fuzzer -merge=1 NEW build/fuzz/corpus/dib tests/data/fuzz/dib
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
build=build/fuzz
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DBRELLWICK_TESTS=OFF -DBRELLWICK_FUZZ=ON
fi
cmake --build $build --target dib_fuzzer -j3

corpus=$build/corpus/dib
findings=$build/findings/dib
mkdir -p "$corpus" "$findings"
for bmp in tests/data/dib/*.bmp; do
  tail -c +15 "$bmp" > "$corpus/$(basename "$bmp" .bmp).dib"
done
cp tests/data/fuzz/dib/* "$corpus/" 2>/dev/null || true
status=0
"$build/tests/fuzz/dib_fuzzer" "$corpus" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
  -artifact_prefix="$findings/" || status=$?
shopt -s nullglob
for finding in "$findings"/*; do
  mkdir -p tests/data/fuzz/dib
  cp "$finding" tests/data/fuzz/dib/
  echo "kept $(basename "$finding") in tests/data/fuzz/dib"
done

# The shell's "Shell IDList Array" reader (clipboard blocks from other programs); its crashing
# inputs are kept in tests/data/fuzz/shell_id_list_array.
cmake --build $build --target shell_id_list_array_fuzzer -j3
corpus=$build/corpus/shell_id_list_array
findings=$build/findings/shell_id_list_array
mkdir -p "$corpus" "$findings"
cp tests/data/fuzz/shell_id_list_array/* "$corpus/" 2>/dev/null || true
printf '\x00\x00\x00\x00\x08\x00\x00\x00\x00\x00' > "$corpus/empty-parent.bin"
"$build/tests/fuzz/shell_id_list_array_fuzzer" "$corpus" -max_total_time="$seconds" -max_len=65536 \
  -rss_limit_mb=2048 -artifact_prefix="$findings/" || status=$?
for finding in "$findings"/*; do
  mkdir -p tests/data/fuzz/shell_id_list_array
  cp "$finding" tests/data/fuzz/shell_id_list_array/
  echo "kept $(basename "$finding") in tests/data/fuzz/shell_id_list_array"
done
exit $status
