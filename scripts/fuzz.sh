#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs the DIB fuzzer from the fixtures and the kept
# inputs, then the raw-stream and parameter-stream fuzzers; inputs that crash one are copied to
# tests/data/fuzz/<target>, where the unit tests replay them. To refresh the kept inputs, minimise the corpus into an empty folder:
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
cmake --build $build --target dib_fuzzer raw_stream_fuzzer param_stream_fuzzer -j3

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

# The stream readers start from their kept inputs (and a dictionary where one helps).
for target in raw_stream param_stream; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  cp tests/data/fuzz/$target/* "$corpus/" 2>/dev/null || true
  dict=()
  [[ -f tests/fuzz/$target.dict ]] && dict=(-dict=tests/fuzz/$target.dict)
  "$build/tests/fuzz/${target}_fuzzer" "$corpus" "${dict[@]}" -max_total_time="$seconds" -max_len=4096 \
    -rss_limit_mb=2048 -artifact_prefix="$findings/" || status=$?
  for finding in "$findings"/*; do
    mkdir -p tests/data/fuzz/$target
    cp "$finding" tests/data/fuzz/$target/
    echo "kept $(basename "$finding") in tests/data/fuzz/$target"
  done
done
exit $status
