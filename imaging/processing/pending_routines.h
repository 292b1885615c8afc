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
  // Adds the three amounts (-255..255) to every pixel's channels.
  std::function<void(TKVBitmap* bitmap, int32_t red, int32_t green, int32_t blue)> IntensityRGBall;
};

// The process-wide table.
TKVPendingRoutines& KVPendingRoutines();
// Puts the raising defaults back.
void KVResetPendingRoutines();
