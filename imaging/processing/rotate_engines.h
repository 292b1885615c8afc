// The rotation engines behind _RotateEx and its relatives.
#pragma once
#include <cstdint>

#include "imaging/core/progress.h"

class TKVBitmap;

// Three-shear rotation of a bitmap of 1 or 3 bytes a pixel by degrees (a whole number of
// thousandths, -360 < degrees < 360): quarter turns first bring it into -45 .. 45. background is
// one pixel. blend: linear antialiasing in 12-bit weights. The alpha channel is left alone.
void ShearRotate(TKVBitmap& bitmap, double degrees, bool blend, const uint8_t* background,
                 const TKVProgressEvent& onProgress, void* sender);

// Nearest-pixel rotation of any pixel format into result (allocated here, palette copied).
// Angles 90, -90, 270, 180 and -180 turn whole pixels. background is one pixel in the format
// (for kv1g: 0 or 1 in its first byte). Progress after each row of the general case.
void NearestRotate(TKVBitmap& source, double angle, const uint8_t* background, TKVBitmap& result,
                   const TKVProgressEvent& onProgress, void* sender);
