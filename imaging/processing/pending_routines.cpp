/*
 * Keeps one process-wide table of replaceable routines, built on first use, whose default entry
 * covers the whole bitmap.
 */
#include "imaging/processing/pending_routines.h"

#include "imaging/core/bitmap.h"
#include "imaging/processing/brightness_contrast.h"
#include "platform/exceptions.h"

namespace {
TKVPendingRoutines Defaults() {
  TKVPendingRoutines routines;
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

// Assigns into the same table, so references taken earlier stay valid but see the defaults again.
void KVResetPendingRoutines() { KVPendingRoutines() = Defaults(); }
