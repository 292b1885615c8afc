#!/usr/bin/env bash
# Builds one libFuzzer target of tests/fuzz with clang (ASan + UBSan) and runs it RUNS times from
# its seeds and its kept inputs (tests/data/fuzz/TARGET, replayed by the unit tests). An input that
# crashes it is copied there too. To refresh the kept inputs, minimise the corpus into an empty
# folder and replace the old one with it:
#   build/fuzz/tests/fuzz/TARGET_fuzzer -merge=1 NEW build/fuzz/corpus/TARGET tests/data/fuzz/TARGET
# Usage: scripts/fuzz.sh TARGET [RUNS [JOBS]]     (scripts/fuzz.sh list: the targets)
# FUZZ_TIMEOUT sets the seconds an input may take (10); slow targets on a loaded machine need 30.
# With JOBS above 1, that many processes share the corpus and make RUNS together (their logs in
# build/fuzz/logs/TARGET).
set -euo pipefail
cd "$(dirname "$0")/.."

# target      max_len  skip  seeds (skip: bytes cut from the start of each seed)
# (TARGET_full: the same harness at the product's limits, where TARGET skips large images for speed)
targets=(
  "dib          4096    14    tests/data/dib/*.bmp"
  "jpeg         16384   0     tests/data/jpeg/*.jpg"
  "png          16384   0     tests/data/png/*.png"
  "bmp          8192    0     tests/data/bmp/*.bmp tests/data/dib/*.bmp"
  "bmp_full     8192    0     tests/data/bmp/*.bmp tests/data/dib/*.bmp"
  "raw_bitmap   4096    0     tests/data/fuzz/raw_bitmap/seed-*"
  "param_stream 8192    0     tests/data/fuzz/param_stream/seed-*"
  "detect       1024    0     tests/data/jpeg/*.jpg tests/data/png/*.png tests/data/bmp/*.bmp tests/data/gif/*.gif tests/data/tiff/*.tif tests/data/pcx/*.pcx tests/data/pcx/*.dcx tests/data/ico/*.ico tests/data/ico/*.cur tests/data/pxm/*.p?m tests/data/pxm/*.wbmp tests/data/tga/*.tga tests/data/jpeg2000/*.j2k tests/data/jpeg2000/*.jp2"
  "gif          16384   0     tests/data/gif/*.gif"
  "shell_id_list_array 65536 0 tests/data/fuzz/shell_id_list_array/*"
  "pcx          8192    0     tests/data/pcx/*.pcx tests/data/pcx/*.dcx"
  "ico          8192    0     tests/data/ico/*.ico tests/data/ico/*.cur"
  "pxm          4096    0     tests/data/pxm/*.p?m tests/data/pxm/*.wbmp"
  "pxm_full     4096    0     tests/data/pxm/*.p?m tests/data/pxm/*.wbmp"
  "shell_uri_list 4096    0     tests/data/fuzz/shell_uri_list/*"
  "zlib_stream  2048    0     tests/data/fuzz/zlib_stream/*"
  "zdecompress  8192    0     tests/data/fuzz/zdecompress/*"
  "tiff         16384   0     tests/data/tiff/*.tif"
  "ccitt        4096    0     tests/data/fuzz/ccitt/*"
  "jpeg_transform 16384 0     tests/data/jpeg/*.jpg tests/data/jpeg_transform/*.jpg"
  "selection_stream 4096 0    tests/data/fuzz/selection_stream/*"
  "tga          8192    0     tests/data/tga/*.tga"
  "jpeg2000     8192    0     tests/data/jpeg2000/*.j2k tests/data/jpeg2000/*.jp2 tests/data/jpeg2000/channels/*.j2k tests/data/jpeg2000/channels/*.jp2"
  "shell_drop_urls 4096   0     tests/data/fuzz/shell_drop_urls/*"
  "tiff_pages   16384   0     tests/data/tiff/*.tif"
  "exif_iptc    8192    0     tests/data/fuzz/exif_iptc/seed-*"
  "tiff_editor  16384   0     tests/data/tiff/*.tif"
  "print_layout 256     0     tests/data/fuzz/print_layout/seed-*"
  "clipboard_paste 8192 0     tests/data/fuzz/clipboard_paste/seed-*"
  "params_read  16384   0     tests/data/multi/*.gif tests/data/multi/*.tif tests/data/multi/*.jpg tests/data/multi/*.png tests/data/multi/*.bmp tests/data/pcx/*.pcx tests/data/ico/*.ico"
  "ini_file     2048    0     tests/data/fuzz/ini_file/seed-*"
  "gif_compositing 4096 0     tests/data/gif_anim/*.gif tests/data/gif/*.gif"
  "mio_frames   8192    0     tests/data/mio/*.gif tests/data/mio/*.tif tests/data/mio/*.ico tests/data/mio/*.dcx"
  "mio_frames_full 8192    0     tests/data/mio/*.gif tests/data/mio/*.tif tests/data/mio/*.ico tests/data/mio/*.dcx"
  "shell_trash_info 4096 0    tests/data/fuzz/shell_trash_info/seed-*"
  "shell_pe_version 65536 0   tests/data/fuzz/shell_pe_version/seed-*"
  "app_update_version 1024 0  tests/data/fuzz/app_update_version/seed-*"
  "filter_file  64      0     tests/data/fuzz/filter_file/seed-*"
  "layers       16384   0     tests/data/fuzz/layers/seed-*"
  "regex        2048    0     tests/data/fuzz/regex/*"
  "dictionary_stream 4096 0   tests/data/fuzz/dictionary_stream/*"
  "text_stream  4096    0     tests/data/fuzz/text_stream/*"
  "raw_tiff     16384   0     tests/data/fuzz/raw_tiff/seed-*"
  "raw_ciff     16384   0     tests/data/fuzz/raw_ciff/seed-*"
  "raw_rollei   4096    0     tests/data/fuzz/raw_rollei/seed-*"
  "raw_foveon   4096    0     tests/data/fuzz/raw_foveon/seed-*"
  "raw_identify 16384   0     tests/data/fuzz/raw_identify/seed-*"
  "raw_load     16384   0     tests/data/fuzz/raw_load/seed-*"
  "raw_decode   16384   0     tests/data/fuzz/raw_decode/seed-*"
  "raw_crw      16384   0     tests/data/fuzz/raw_crw/seed-*"
  "vector_stream 16384  0     tests/data/fuzz/vector_stream/seed-*"
  "textmemo     4096    0     tests/data/fuzz/textmemo/seed-*"
  "dialog_params 512    0     tests/data/fuzz/dialog_params/seed-*"
  "twain_source 2048    0     tests/data/fuzz/twain_source/seed-*"
  "wia_device   8192    0     tests/data/fuzz/wia_device/seed-*"
  "avi          16384   0     tests/data/avi/*.avi tests/data/fuzz/avi/seed-*"
  "media_frames 16384   0     tests/data/avi/*.avi tests/data/fuzz/avi/*"
  "graphic_data 8192    0     tests/data/fuzz/graphic_data/seed-*"
  "metafile     16384   0     tests/data/fuzz/metafile/seed-*"
  "metafile_import 16384 0    tests/data/fuzz/metafile/*"
  "metafile_import_full 16384 0 tests/data/fuzz/metafile/*"
  "dxf          16384   0     tests/data/dxf/*.dxf tests/data/fuzz/dxf/seed-*"
  "imaging_annot 8192   0     tests/data/fuzz/imaging_annot/seed-*"
  "resave       16384   0     tests/data/tiff/*.tif tests/data/png/*.png"
)

target=${1:?usage: scripts/fuzz.sh TARGET [RUNS]}
runs=${2:-1000000}
jobs=${3:-1}
row=""
for line in "${targets[@]}"; do
  read -r name _ <<<"$line"
  [[ $target == list ]] && echo "$name"
  [[ $name == "$target" ]] && row=$line
done
[[ $target == list ]] && exit 0
[[ -n $row ]] || { echo "unknown target $target; scripts/fuzz.sh list" >&2; exit 2; }
read -r name max_len skip seeds <<<"$row"

build=build/fuzz
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DBRELLWICK_TESTS=OFF -DBRELLWICK_FUZZ=ON
fi
cmake --build $build --target "${name}_fuzzer" -j3

corpus=$build/corpus/$name
findings=$build/findings/$name
kept=tests/data/fuzz/$name
mkdir -p "$corpus" "$findings"
shopt -s nullglob
for seed in $seeds; do
  tail -c +$((skip + 1)) "$seed" > "$corpus/seed-$(basename "$seed")"
done
status=0
extra=()
# the JPEG 2000 codec's large, short-lived blocks (and a metafile import's whole picture) held in
# the sanitizer's quarantine make each run map fresh pages: six times slower with it
[[ $name == jpeg2000* || $name == metafile_import* ]] && export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0
# undefined behaviour stops the run (the build does not recover from it either)
export UBSAN_OPTIONS=${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1
[[ -f tests/fuzz/$name.dict ]] && extra+=(-dict="$PWD/tests/fuzz/$name.dict")
if (( jobs > 1 )); then
  logs=$build/logs/$name
  rm -rf "$logs" && mkdir -p "$logs"
  extra+=(-jobs="$jobs" -workers="$jobs")
  runs=$(( (runs + jobs - 1) / jobs ))
fi
# the libraries' own process-wide caches (fonts, Qt) are not our leaks: the unit tests' list
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0
fuzzer=$PWD/$build/tests/fuzz/${name}_fuzzer
# a twin at the product's limits (NAME_full) starts from its fast target's kept inputs too
inputs=$(ls -d "$PWD/$kept" 2>/dev/null || true)
[[ $name == *_full ]] && inputs+=" $(ls -d "$PWD/tests/data/fuzz/${name%_full}" 2>/dev/null || true)"
(cd "${logs:-.}" && "$fuzzer" "$OLDPWD/$corpus" $inputs "${extra[@]}" -runs="$runs" -max_len="$max_len" \
  -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout="${FUZZ_TIMEOUT:-10}" -print_final_stats=1 -artifact_prefix="$OLDPWD/$findings/") || status=$?
for finding in "$findings"/*; do
  mkdir -p "$kept"
  mv "$finding" "$kept/"
  echo "kept $(basename "$finding") in $kept"
done
exit $status
