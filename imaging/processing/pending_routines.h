// Processing routines that other modules call before they are built. Each entry raises Exception
// (or, where it says so, reports failure) until the module that provides it installs itself; tests
// install doubles.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/core/progress.h"
#include "platform/graphics_types.h"

class TKVBitmap;
class TKVMask;

struct TKVPendingRoutines {
  // Blurs the rectangle (corners included) of a kv8g bitmap with a Gaussian of the radius.
  std::function<void(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double radius)> GBlurRect8;
  // Shen-Castan edges of a kv24RGB source into dest (kv1g of its size; may be the source).
  std::function<void(TKVBitmap* source, TKVBitmap* dest, double ratio, double smoothingFactor, int32_t windowSize,
                     int32_t thinningFactor, bool hysteresis, TProgressRec& progress)>
      EdgeDetectShenCastan;
  // Gaussian blur of a whole kv8g or kv24RGB bitmap.
  std::function<void(TKVBitmap* bitmap, double radius, const TKVProgressEvent& onProgress, void* sender)> GBlur;
  // Makes the corners transparent in the alpha channel with the radii; false, the picture
  // untouched, while rounding is not available.
  std::function<bool(TKVBitmap* bitmap, int32_t radiusX, int32_t radiusY)> RoundImage;
  // Adds a soft shadow of the colour (enlarging the picture when asked); false, the picture
  // untouched, while shadows are not available.
  std::function<bool(TKVBitmap* bitmap, double radius, int32_t offsetX, int32_t offsetY, bool enlarge, TColor color)>
      AddSoftShadow;
  // Adds the three amounts (-255..255) to every pixel's channels.
  std::function<void(TKVBitmap* bitmap, int32_t red, int32_t green, int32_t blue)> IntensityRGBall;
};

// The process-wide table.
TKVPendingRoutines& KVPendingRoutines();
// Puts the raising defaults back.
void KVResetPendingRoutines();
