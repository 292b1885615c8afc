#include "platform/graphics_objects.h"

#include <cmath>

namespace {
// a * b / c rounded half away from zero.
int32_t MulDivRound(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  return static_cast<int32_t>(std::lround(static_cast<double>(a) * b / c));
}
}  // namespace

int32_t TFont::GetSize() const { return -MulDivRound(height_, 72, pixelsPerInch_); }

void TFont::SetSize(int32_t points) { height_ = -MulDivRound(points, pixelsPerInch_, 72); }

void TFont::SetPixelsPerInch(int32_t dpi) {
  if (dpi > 0) pixelsPerInch_ = dpi;
}
