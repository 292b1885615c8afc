/*
 * Converts font sizes between points and pixels; heights set from points are negative, so 8 points
 * at 96 dpi become -11.
 */
#include "platform/graphics_objects.h"

#include "platform/mul_div.h"

int32_t TFont::GetSize() const { return -MulDiv(height_, 72, pixelsPerInch_); }

void TFont::SetSize(int32_t points) { height_ = -MulDiv(points, pixelsPerInch_, 72); }

// Leaves height_ alone, so GetSize reports a different point size afterwards.
void TFont::SetPixelsPerInch(int32_t dpi) {
  if (dpi > 0) pixelsPerInch_ = dpi;
}
