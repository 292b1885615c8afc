#include "imaging/processing/pending_routines.h"

#include "imaging/core/bitmap.h"
#include "imaging/processing/brightness_contrast.h"
#include "platform/exceptions.h"

namespace {
TKVPendingRoutines Defaults() {
  TKVPendingRoutines routines;
  routines.GBlurRect8 = [](TKVBitmap*, int32_t, int32_t, int32_t, int32_t, double) {
    throw Exception("The Gaussian blur is not available");
  };
  routines.EdgeDetectShenCastan = [](TKVBitmap*, TKVBitmap*, double, double, int32_t, int32_t, bool, TProgressRec&) {
    throw Exception("The Shen-Castan edge detection is not available");
  };
  routines.GBlur = [](TKVBitmap*, double, const TKVProgressEvent&, void*) {
    throw Exception("The Gaussian blur is not available");
  };
  routines.RoundImage = [](TKVBitmap*, int32_t, int32_t) { return false; };
  routines.AddSoftShadow = [](TKVBitmap*, double, int32_t, int32_t, bool, TColor) { return false; };
  routines.IntensityRGBall = [](TKVBitmap* bitmap, int32_t red, int32_t green, int32_t blue) {
    _IntensityRGBall(bitmap, red, green, blue, 0, 0, bitmap->GetWidth(), bitmap->GetHeight(), nullptr, nullptr);
  };
  return routines;
}
}  // namespace

TKVPendingRoutines& KVPendingRoutines() {
  static TKVPendingRoutines routines = Defaults();
  return routines;
}

void KVResetPendingRoutines() { KVPendingRoutines() = Defaults(); }
