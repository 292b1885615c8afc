// The smooth stretch of 24-bit pixels (HALFTONE): each axis on its own, an area average where it
// shrinks and bilinear where it enlarges, reading the source rectangle alone. Fixed-point weights
// of each axis sum to one exactly, so a uniform source gives exactly its colour.
#pragma once
#include <QRect>
#include <cstdint>
#include <memory>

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

// The stretch across alone, one row at a time, for callers that build each destination row
// themselves: the pixels SmoothStretch24 gives for a rectangle one row high, fromWidth source
// pixels onto toWidth destination pixels (both at least 1).
class TRowStretch24 {
public:
  TRowStretch24(int32_t fromWidth, int32_t toWidth);
  ~TRowStretch24();
  TRowStretch24(const TRowStretch24&) = delete;
  TRowStretch24& operator=(const TRowStretch24&) = delete;
  // src and dst must not overlap.
  void Row(const uint8_t* src, uint8_t* dst) const;

private:
  struct TTaps;
  std::unique_ptr<TTaps> taps_;
};
