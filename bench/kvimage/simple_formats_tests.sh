#!/usr/bin/env bash
# kvimage conversions among the portable-map, PCX, DCX and wireless-bitmap formats keep the pixels;
# a failed save keeps the target; a file the reader cannot decode gives its reason.
# usage: simple_formats_tests.sh KVIMAGE DATA_DIR
set -uo pipefail
kvimage=$1 data=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# chain SOURCE EXT...: converts SOURCE through each extension in turn; every step decodes as SOURCE.
chain() {
  local previous=$1 n=0
  shift
  "$kvimage" decode "$previous" "$dir/reference.pnm" || fail "decode $previous"
  for ext in "$@"; do
    n=$((n + 1))
    local next="$dir/step$n.$ext"
    "$kvimage" convert "$previous" "$next" || fail "convert $previous -> $next"
    "$kvimage" decode "$next" "$dir/step$n.pnm" || fail "decode $next"
    cmp -s "$dir/reference.pnm" "$dir/step$n.pnm" || fail "$next: pixels differ"
    previous=$next
  done
}

chain "$data/pcx/rgb.ppm" pcx dcx ppm dcx pcx
chain "$data/pxm/bw.pbm" wbmp pcx pbm pcx wbmp

# 70000 pixels wide is beyond a PCX header: the save fails and the target stays.
{ printf 'P4\n70000 1\n'; head -c 8750 /dev/zero; } >"$dir/wide.pbm"
echo keep >"$dir/target.pcx"
"$kvimage" convert "$dir/wide.pbm" "$dir/target.pcx"; rc=$?
[[ $rc == 1 ]] || fail "wide save exit $rc"
[[ $(cat "$dir/target.pcx") == keep ]] || fail "target replaced"
[[ $(ls "$dir" | grep -c kvsave) == 0 ]] || fail "temporary file left"

# Floating-point samples are not decoded: the reason goes to the error output, exit 1.
"$kvimage" decode "$data/thumbgrid/float.tif" "$dir/float.pnm" 2>"$dir/float.err"; rc=$?
[[ $rc == 1 ]] || fail "float decode exit $rc"
grep -qx "kvimage: .*float.tif: TIFF floating-point samples are not supported" "$dir/float.err" ||
  fail "float reason: $(cat "$dir/float.err")"
[[ ! -e "$dir/float.pnm" ]] || fail "float output written"
echo ok
