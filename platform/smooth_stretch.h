// The smooth stretch of 24-bit pixels (HALFTONE): each axis on its own, an area average where it
// shrinks and bilinear where it enlarges, reading the source rectangle alone. Fixed-point weights
// of each axis sum to one exactly, so a uniform source gives exactly its colour.
#pragma once
#include <QRect>
#include <cstdint>

struct TRows24 {
  const uint8_t* bits;
  int64_t stride;  // bytes from one row to the next
};

// Stretches the source rectangle `from` of src onto the destination rectangle `to` of dst,
// mirrored on the axes asked for, writing only the part `visible` of `to` (which must lie in the
// destination picture). from must lie inside the source picture; src and dst must not overlap,
// except with sameRows: one picture whose destination rows are the source rows (from and to share
// top and height, not mirrored down), each row read before it is written.
void SmoothStretch24(TRows24 src, const QRect& from, uint8_t* dst, int64_t dstStride, const QRect& to, bool mirrorX,
                     bool mirrorY, const QRect& visible, bool sameRows = false);
