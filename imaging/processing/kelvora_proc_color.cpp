// Tone, colour and channel operations of the processing component.
#include "imaging/core/mask.h"
#include "imaging/processing/brightness_contrast.h"
#include "imaging/processing/color_adjustments.h"
#include "imaging/processing/kelvora_proc_color_frame.h"

namespace {
// Builds the caption for operations with three settings: HSLvar with 10, -5 and 0 is listed as
// "HSLvar 10,-5,0". The signs stay, and the values appear as the caller passed them.
std::string JoinArgs(const std::string& name, int32_t a, int32_t b, int32_t c) {
  return name + " " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
}
}  // namespace

// ---- brightness, contrast and saturation ----

void TKelvoraProc::AdjustBrightnessContrastSaturation(int32_t brightness, int32_t contrast, int32_t saturation) {
  // The lambda captures the arguments by reference. That holds because KVRunColorFrame runs the
  // work before it returns; a frame that stored the work for later would read dead parameters.
  KVRunColorFrame(*this, {kv24RGB}, "AdjustBrightnessContrastSaturation", [&](TKVColorWork& w) {
    // Brightness and saturation go through KVPercentToFactor first, while contrast is passed on as
    // the plain integer. Keep the two scales apart when arguments are added or reordered.
    KVAdjustBrightnessContrastSaturation(w.bitmap, KVPercentToFactor(brightness), contrast,
                                         KVPercentToFactor(saturation), OnProgress, this);
  });
}

// The reference means are taken from GetKVBitmap(), not from w.bitmap, so a given pixel is
// measured against the same means whether or not a selection is active. They are read inside the
// work, after BeginImageProcessing has been asked for kv24RGB and before _ContrastRGB changes a
// pixel.
void TKelvoraProc::Contrast(int32_t value) {
  KVRunColorFrame(*this, {kv24RGB}, "Contrast " + std::to_string(value), [&](TKVColorWork& w) {
    int32_t r, g, b;
    _GetMediaContrastRGB(GetKVBitmap(), r, g, b);  // the whole image's means
    _ContrastRGB(w.bitmap, value, r, g, b, w.x1, w.y1, w.x2, w.y2, OnProgress, this);
  });
}

// KVContrast2 gets no rectangle, only the work bitmap. A selection can therefore limit it only
// through the work copy and the mask that the frame hands to EndImageProcessing.
void TKelvoraProc::Contrast2(double amount) {
  KVRunColorFrame(*this, {kv24RGB}, "Contrast2",
                  [&](TKVColorWork& w) { KVContrast2(w.bitmap, static_cast<float>(amount), OnProgress, this); });
}

// The three flags pass through in red, green, blue order. Being plain bools, they would still
// compile if swapped.
void TKelvoraProc::Contrast3(int32_t contrast, int32_t centre, bool red, bool green, bool blue) {
  KVRunColorFrame(*this, {kv24RGB}, "Contrast3", [&](TKVColorWork& w) {
    KVContrast3(w.bitmap, contrast, centre, red, green, blue, OnProgress, this);
  });
}

void TKelvoraProc::AdjustSaturation(int32_t amount) {
  // Moves the caller's scale, where 0 is the middle, to one based on 100: -100 becomes 0, 0
  // becomes 100 and 50 becomes 150. The sum is made in 64 bits because an amount near the int32_t
  // maximum would overflow with 100 added.
  KVRunColorFrame(*this, {kv24RGB}, "AdjustSaturation",
                  [&](TKVColorWork& w) { KVAdjustSaturation(w.bitmap, int64_t(amount) + 100, OnProgress, this); });
}

void TKelvoraProc::AdjustTint(int32_t angle) {
  KVRunColorFrame(*this, {kv24RGB}, "AdjustTint",
                  [&](TKVColorWork& w) { KVAdjustTint(w.bitmap, angle, OnProgress, this); });
}

void TKelvoraProc::Intensity(int32_t low, int32_t high, int32_t amount, bool luminosity, bool red, bool green,
                             bool blue) {
  KVRunColorFrame(*this, {kv24RGB}, "Intensity", [&](TKVColorWork& w) {
    KVIntensity(w.bitmap, low, high, amount, luminosity, red, green, blue, OnProgress, this);
  });
}

void TKelvoraProc::IntensityRGBall(int32_t r, int32_t g, int32_t b) {
  KVRunColorFrame(*this, {kv24RGB}, JoinArgs("IntensityRGBall", r, g, b), [&](TKVColorWork& w) {
    // The rectangle comes from the frame and is in the coordinates of w.bitmap, so it must be used
    // with that bitmap and not with the whole image.
    _IntensityRGBall(w.bitmap, r, g, b, w.x1, w.y1, w.x2, w.y2, OnProgress, this);
  });
}

void TKelvoraProc::GammaCorrect(double gamma, TKVChannels channels) {
  KVRunColorFrame(*this, {kv24RGB}, "GammaCorrect",
                  [&](TKVColorWork& w) { _KVGammaCorrect(w.bitmap, gamma, channels, OnProgress, this); });
}

// ---- colour adjustments ----

void TKelvoraProc::HSLvar(int32_t dHue, int32_t dSaturation, int32_t dLightness) {
  // The caption carries the three deltas, so repeated adjustments can be told apart by their
  // settings.
  KVRunColorFrame(*this, {kv24RGB}, JoinArgs("HSLvar", dHue, dSaturation, dLightness), [&](TKVColorWork& w) {
    _HSLvar(w.bitmap, dHue, dSaturation, dLightness, w.x1, w.y1, w.x2, w.y2, OnProgress, this);
  });
}

void TKelvoraProc::HSVvar(int32_t dHue, int32_t dSaturation, int32_t dValue) {
  KVRunColorFrame(*this, {kv24RGB}, JoinArgs("HSVvar", dHue, dSaturation, dValue), [&](TKVColorWork& w) {
    _HSVvar(w.bitmap, dHue, dSaturation, dValue, w.x1, w.y1, w.x2, w.y2, OnProgress, this);
  });
}

void TKelvoraProc::ConvertToGray() {
  // The empty format set asks for no conversion beforehand, so _ConvertToGray meets the image in
  // whatever format it has. The operations that list kv24RGB can count on that format instead.
  KVRunColorFrame(*this, {}, "ConvertToGray",
                  [&](TKVColorWork& w) { _ConvertToGray(w.bitmap, w.x1, w.y1, w.x2, w.y2, OnProgress, this); });
}

void TKelvoraProc::CastColorRange(TRGB lowColour, TRGB highColour, TRGB newColour) {
  KVRunColorFrame(*this, {kv24RGB}, "CastColorRange", [&](TKVColorWork& w) {
    _CastColorRange(w.bitmap, lowColour, highColour, newColour, w.x1, w.y1, w.x2, w.y2, OnProgress, this);
  });
}

void TKelvoraProc::Threshold(TRGB downLimit, TRGB upLimit, TRGB downValue, TRGB upValue) {
  KVRunColorFrame(*this, {kv24RGB}, "Threshold", [&](TKVColorWork& w) {
    _Threshold(w.bitmap, downLimit, upLimit, downValue, upValue, w.x1, w.y1, w.x2, w.y2, OnProgress, this);
  });
}

void TKelvoraProc::Threshold2(int32_t p1, int32_t p2, bool red, bool green, bool blue) {
  KVRunColorFrame(*this, {kv24RGB}, "Threshold2",
                  [&](TKVColorWork& w) { KVThreshold2(w.bitmap, p1, p2, red, green, blue, OnProgress, this); });
}

// A kv8p image turns negative as a whole, even with a selection, because its palette is shared by
// all its pixels. The work bitmap's indices stay as they are, so the copy back at the end of the
// frame changes nothing there. In other formats the pixels of the work rectangle are complemented.
void TKelvoraProc::Negative() {
  KVRunColorFrame(*this, {}, "Negative", [&](TKVColorWork& w) {
    // The indices of a work copy are all that comes back: complement the image's own palette.
    if (w.bitmap->GetPixelFormat() == kv8p)
      _Negative(GetKVBitmap(), 0, 0, 0, 0, nullptr, nullptr);
    else
      _Negative(w.bitmap, w.x1, w.y1, w.x2, w.y2, OnProgress, this);
  });
}

void TKelvoraProc::SetTransparentColors(TRGB minColour, TRGB maxColour, int32_t alpha) {
  KVRunColorFrame(*this, {}, "SetTransparentColors", [&](TKVColorWork& w) {
    _SetTransparentColors(w.bitmap, w.x1, w.y1, w.x2, w.y2, minColour, maxColour, alpha, OnProgress, this);
    // The alpha channel is asked of the component's own image, not of w.bitmap, which may be a
    // selection's work copy. This happens before EndImageProcessing runs.
    GetKVBitmap()->GetAlphaChannel();
  });
}

// x and y are image coordinates, but KVCastColor reads the work bitmap, whose (0, 0) may be the
// corner of the selection's box. With mask X1 = 100, x = 120 becomes column 20. When the work is
// done on the image itself both origins are 0 and the point is unchanged.
void TKelvoraProc::CastColor(int32_t x, int32_t y, TRGB colour, int32_t tolerance) {
  KVRunColorFrame(*this, {kv24RGB}, "CastColor", [&](TKVColorWork& w) {
    KVCastColor(w.bitmap, x - w.originX, y - w.originY, colour, tolerance, OnProgress, this);
  });
}

void TKelvoraProc::CastAlpha(int32_t x, int32_t y, int32_t alpha, int32_t tolerance) {
  KVRunColorFrame(*this, {kv24RGB}, "CastAlpha", [&](TKVColorWork& w) {
    // Needs the same shift from image to work coordinates as CastColor. A point left of or above
    // the selection's box gives a negative coordinate here.
    KVCastAlpha(w.bitmap, x - w.originX, y - w.originY, alpha, tolerance, OnProgress, this);
  });
}

void TKelvoraProc::Colorize(int32_t hue, int32_t saturation, double luminosity) {
  KVRunColorFrame(*this, {kv24RGB}, "Colorize",
                  [&](TKVColorWork& w) { KVColorize(w.bitmap, hue, saturation, luminosity, OnProgress, this); });
}

void TKelvoraProc::ShiftChannel(int32_t dx, int32_t dy, int32_t channel, int32_t fill) {
  KVRunColorFrame(*this, {kv24RGB}, "ShiftChannel",
                  [&](TKVColorWork& w) { KVShift(w.bitmap, dx, dy, channel, fill, OnProgress, this); });
}

void TKelvoraProc::DisposeChannels(const std::string& order) {
  KVRunColorFrame(*this, {kv24RGB}, "DisposeChannels",
                  [&](TKVColorWork& w) { KVDisposeChannels(w.bitmap, order, OnProgress, this); });
}

// ---- channel extraction ----

std::unique_ptr<TKVBitmap> TKelvoraProc::GetHSVChannel(int32_t channel) {
  // Extraction only reads, so it skips the processing frame: no caption, no work copy, and the
  // selection plays no part. The request for kv24RGB does act on the component's image. The caller
  // owns the returned bitmap and must be ready for null when the request is refused.
  if (!MakeConsistentBitmap({kv24RGB})) return nullptr;
  return _GetHSVChannel(GetKVBitmap(), channel, OnProgress, this);
}

std::unique_ptr<TKVBitmap> TKelvoraProc::GetRGBChannel(int32_t channel) {
  if (!MakeConsistentBitmap({kv24RGB})) return nullptr;
  return _GetRGBChannel(GetKVBitmap(), channel, OnProgress, this);
}

void TKelvoraProc::GetHSVChannelAll(TKVBitmap* hue, TKVBitmap* saturation, TKVBitmap* value) {
  // On refusal the three target bitmaps are left exactly as the caller passed them, with nothing
  // to signal it, so a caller that reuses them may still see earlier content.
  if (MakeConsistentBitmap({kv24RGB})) _GetHSVChannelAll(GetKVBitmap(), hue, saturation, value, OnProgress, this);
}

void TKelvoraProc::GetRGBChannelAll(TKVBitmap* red, TKVBitmap* green, TKVBitmap* blue) {
  if (MakeConsistentBitmap({kv24RGB})) _GetRGBChannelAll(GetKVBitmap(), red, green, blue, OnProgress, this);
}
