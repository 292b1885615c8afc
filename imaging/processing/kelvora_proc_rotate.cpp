// Rotation by any angle: three shears, quick rotate or nearest pixel, by the image's format.
#include <cmath>

#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/processing/rotate_engines.h"
#include "platform/float_text.h"

namespace {

bool IsWholeQuarter(double angle) { return angle == std::trunc(angle) && std::fmod(angle, 90.0) == 0; }

}  // namespace

void TKelvoraProc::Rotate(double angle, bool antialias, TKVAntialiasMode mode, TColor background) {
  if (!std::isfinite(angle) || angle == 0) return;
  if (!BeginWholeImage("Rotate " + FloatToStr(angle))) return;
  if (background == -1) background = GetBackground();
  TKVBitmap* image = Image();
  // Any finite angle turns as its remainder of a full turn does.
  angle = KVTurnRemainder(angle);
  // Either engine turns the alpha channel along, uncovered corners transparent.
  if (antialias && mode != kvrFast && !IsWholeQuarter(angle) && image->GetPixelFormat() == kv24RGB)
    _KVQRotate(image, angle, background, mode, OnProgress, this);
  else
    _RotateEx(image, angle, antialias, TColor2TRGB(background), OnProgress, this);
  Update();
  DoFinishWork();
}
