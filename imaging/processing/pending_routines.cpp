#include "imaging/processing/pending_routines.h"

#include "platform/exceptions.h"

namespace {
TKVPendingRoutines Defaults() {
  TKVPendingRoutines routines;
  routines.GBlurRect8 = [](TKVBitmap*, int32_t, int32_t, int32_t, int32_t, double) {
    throw Exception("The Gaussian blur is not available");
  };
  routines.MakeMagicWandPoints = [](TKVBitmap*, int32_t, int32_t, int32_t, bool) -> std::vector<TPoint> {
    throw Exception("The magic wand is not available");
  };
  routines.MagicWandRegion = [](TKVBitmap*, TKVMask*, int32_t, int32_t, int32_t, bool, bool, int32_t) {
    throw Exception("The magic wand is not available");
  };
  routines.RoundImage = [](TKVBitmap*, int32_t, int32_t) { return false; };
  routines.AddSoftShadow = [](TKVBitmap*, double, int32_t, int32_t, bool, TColor) { return false; };
  routines.IntensityRGBall = [](TKVBitmap*, int32_t, int32_t, int32_t) {
    throw Exception("The intensity adjustment is not available");
  };
  return routines;
}
}  // namespace

TKVPendingRoutines& KVPendingRoutines() {
  static TKVPendingRoutines routines = Defaults();
  return routines;
}

void KVResetPendingRoutines() { KVPendingRoutines() = Defaults(); }
