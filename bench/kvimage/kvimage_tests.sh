#!/usr/bin/env bash
# Tests of kvimage over files of the test format library (20-byte header, then rows).
# usage: kvimage_tests.sh KVIMAGE PLUGIN CASE
set -uo pipefail
kvimage=$1 plugin=$2 case=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

le32() { local v=$(( $1 & 0xFFFFFFFF )); printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24)); }
# test_file NAME PIXELFORMAT WIDTH HEIGHT HEXROWS [MAGIC]
test_file() {
  { printf '%s' "${6:-KVT1}"; printf "$(le32 "$3")$(le32 "$4")$(le32 "$2")$(le32 0)"; xxd -r -p <<<"$5"; } >"$dir/$1"
}
hex() { xxd -p "$1" | tr -d '\n'; }
run() { "$kvimage" --plugin "$plugin" "$@"; }

# decode_case NAME PIXELFORMAT WIDTH HEIGHT ROWS EXPECTED_HEX PAMFILE_LINE [OPTIONS...]
decode_case() {
  local name=$1 fmt=$2 w=$3 h=$4 rows=$5 expected=$6 pam=$7
  shift 7
  test_file "$name.kvt" "$fmt" "$w" "$h" "$rows"
  run "$@" decode "$dir/$name.kvt" "$dir/$name.out" || fail "$name: decode exit $?"
  [[ $(hex "$dir/$name.out") == "$expected" ]] || fail "$name: bytes $(hex "$dir/$name.out")"
  local line
  line=$(pamfile -machine "$dir/$name.out" | sed 's/^[^:]*: //')
  [[ $line == "$pam" ]] || fail "$name: pamfile says '$line'"
}

case $case in
decode)
  # RGB rows come back in red, green, blue order.
  decode_case rgb 5 2 1 010203040506 "$(printf 'P6\n2 1\n255\n' | xxd -p | tr -d '\n')010203040506" \
    "PPM RAW 2 1 3 255 RGB"
  decode_case grey 3 2 1 0aff "$(printf 'P5\n2 1\n255\n' | xxd -p | tr -d '\n')0aff" \
    "PGM RAW 2 1 1 255 GRAYSCALE" --native
  decode_case grey16 4 1 1 3412 "$(printf 'P5\n1 1\n65535\n' | xxd -p | tr -d '\n')1234" \
    "PGM RAW 1 1 1 65535 GRAYSCALE" --native
  decode_case rgb48 8 1 1 010203040506 "$(printf 'P6\n1 1\n65535\n' | xxd -p | tr -d '\n')010203040506" \
    "PPM RAW 1 1 3 65535 RGB" --native
  # 1-bit: the image's set bits are white, P4's are black.
  decode_case bits 1 3 1 a0 "$(printf 'P4\n3 1\n' | xxd -p | tr -d '\n')40" "PBM RAW 3 1 1 1 BLACKANDWHITE" --native
  # An output that is not a regular file is written in place: a pipe is read back.
  mkfifo "$dir/pipe"
  cat "$dir/pipe" >"$dir/from_pipe" &
  reader=$!
  run decode "$dir/rgb.kvt" "$dir/pipe"; rc=$?
  if [[ $rc != 0 || ! -p $dir/pipe ]]; then
    kill "$reader"
    fail "pipe: decode exit $rc, or the pipe was replaced"
  fi
  wait "$reader"
  cmp -s "$dir/from_pipe" "$dir/rgb.out" || fail "pipe: bytes differ"
  # A link planted at a predictable name beside the output is never followed.
  echo keep >"$dir/victim"
  ln -s "$dir/victim" "$dir/linked.out.kvimage-partial"
  run decode "$dir/rgb.kvt" "$dir/linked.out" || fail "planted link: decode exit $?"
  [[ $(cat "$dir/victim") == keep ]] || fail "planted link followed"
  cmp -s "$dir/linked.out" "$dir/rgb.out" || fail "planted link: output differs"
  [[ -z $(ls -a "$dir" | grep kvsave) ]] || fail "temporary file left"
  ;;
info)
  test_file a.kvt 5 1 1 010203
  out=$(run info "$dir/a.kvt") || fail "info exit $?"
  keys=$(sed -n '/^PIXELFORMAT=/q;p' <<<"$out" | grep -c '^[A-Z0-9_]*=')
  [[ $keys == 160 ]] || fail "info printed $keys keys"
  grep -qx 'WIDTH=1' <<<"$out" || fail "no WIDTH=1"
  grep -qx 'FILETYPESTR=Test Locked (KVT)' <<<"$out" || fail "file type text"
  tail -3 <<<"$out" | tr '\n' ' ' | grep -qx 'PIXELFORMAT=kv24RGB ALPHA=0 ABORTING=0 ' || fail "tail: $(tail -3 <<<"$out")"
  run --set JPEG_QUALITY=55 info "$dir/a.kvt" | grep -qx 'JPEG_QUALITY=55' || fail "--set not applied"
  test_file grey.kvt 3 1 1 07
  run --native info "$dir/grey.kvt" | grep -qx 'PIXELFORMAT=kv8g' || fail "--native not applied"
  ;;
convert)
  test_file a.kvt 5 2 1 0a0b0c0d0e0f
  run convert "$dir/a.kvt" "$dir/b.kvs" || fail "convert exit $?"
  [[ $(hex "$dir/b.kvs") == 4b565331020000000100000005000000000000000a0b0c0d0e0f ]] || fail "converted $(hex "$dir/b.kvs")"
  run decode "$dir/a.kvt" "$dir/a.ppm" && run decode "$dir/b.kvs" "$dir/b.ppm" || fail "decode"
  cmp -s "$dir/a.ppm" "$dir/b.ppm" || fail "pixels differ"
  ;;
failure)
  test_file bad.kvt 5 1 1 010203 XXXX
  run decode "$dir/bad.kvt" "$dir/out.ppm"; rc=$?
  [[ $rc == 1 ]] || fail "exit $rc"
  [[ -z $(ls "$dir" | grep -v bad.kvt) ]] || fail "left $(ls "$dir")"
  run decode "$dir/missing.kvt" "$dir/out.ppm"; rc=$?
  [[ $rc == 1 && ! -e $dir/out.ppm ]] || fail "missing file: exit $rc"
  run convert "$dir/bad.kvt" "$dir/out.kvs"; rc=$?
  [[ $rc == 1 && ! -e $dir/out.kvs ]] || fail "convert: exit $rc"
  ;;
usage)
  for args in "--bogus decode a b" "decode onlyone" "frobnicate x" "bench-decode --threads 0 x" \
              "bench-decode --scale 3 x" "--set NOEQUALS info x" ""; do
    # shellcheck disable=SC2086
    "$kvimage" $args 2>/dev/null; rc=$?
    [[ $rc == 2 ]] || fail "'$args' exit $rc"
  done
  ;;
bench)
  files=()
  for i in $(seq 1 50); do
    test_file "f$i.kvt" 5 4 4 "$(printf '%096x' "$i")"
    files+=("$dir/f$i.kvt")
  done
  out=$(run bench-decode --threads 4 "${files[@]}") || fail "bench exit $?"
  [[ $(wc -l <<<"$out") == 1 ]] || fail "lines: $out"
  grep -Eq '^files=50 megapixels=0\.001 seconds=[0-9.]+ files_per_second=[0-9.]+ failures=0$' <<<"$out" || fail "$out"
  out=$(run bench-decode --threads 2 --repeat 3 "${files[@]:0:5}") || fail "repeat exit $?"
  grep -Eq '^files=15 ' <<<"$out" || fail "$out"
  ;;
*) fail "unknown case $case" ;;
esac
echo "ok $case"
