#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs the DIB fuzzer from the fixtures and the kept
# inputs; inputs that crash it are copied to tests/data/fuzz/dib, where the unit tests replay
# them. To refresh the kept inputs, minimise the corpus into an empty folder:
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
# Reader targets seeded from their fixtures, each run for a fixed number of inputs
# (FUZZ_RUNS, default 1,000,000); findings are kept in tests/data/fuzz/NAME. The codec may ask for
# large blocks it never fills, so single allocations may go past the RSS limit.
run_reader_fuzzer() {  # name, max_len, seed files...
  local name=$1 max_len=$2; shift 2
  cmake --build $build --target ${name}_fuzzer -j3
  local corpus=$build/corpus/$name findings=$build/findings/$name
  mkdir -p "$corpus" "$findings"
  cp "$@" "$corpus/"
  cp tests/data/fuzz/$name/* "$corpus/" 2>/dev/null || true
  "$build/tests/fuzz/${name}_fuzzer" "$corpus" -runs="${FUZZ_RUNS:-1000000}" -max_len="$max_len" -rss_limit_mb=2048 -malloc_limit_mb=8192 \
    -artifact_prefix="$findings/" || status=$?
  for finding in "$findings"/*; do
    mkdir -p tests/data/fuzz/$name
    cp "$finding" tests/data/fuzz/$name/
    echo "kept $(basename "$finding") in tests/data/fuzz/$name"
  done
}
run_reader_fuzzer tga 8192 tests/data/tga/*.tga
run_reader_fuzzer jpeg2000 8192 tests/data/jpeg2000/*.j2k tests/data/jpeg2000/*.jp2
exit $status
