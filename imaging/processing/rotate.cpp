// _RotateEx and _RotateEx8: the engine for each pixel format, and the alpha channel turned along.
#include "imaging/processing/rotate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/color_adjustments.h"
#include "imaging/processing/flip_rotate90.h"
#include "imaging/processing/rotate_engines.h"

double KVTurnRemainder(double degrees) { return std::fmod(degrees, 360.0); }

// The remainder first: a thousand times a huge angle would not be finite.
double KVQuantisedDegrees(double angle) {
  return std::fmod(std::trunc(KVTurnRemainder(angle) * 1000), 360000.0) / 1000;
}

namespace {

// A multiple of 90 degrees as a count of counter-clockwise quarter turns; false otherwise.
bool ExactQuarters(double degrees, int32_t& quarters) {
  if (std::fmod(degrees, 90.0) != 0) return false;
  quarters = static_cast<int32_t>(degrees / 90);
  return true;
}

// Palette entry nearest to the colour.
uint8_t NearestEntry(TKVBitmap& bitmap, TRGB colour) {
  std::vector<TRGB> palette(static_cast<size_t>(std::max(bitmap.GetPaletteLen(), 0)));
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = bitmap.GetPalette(static_cast<int32_t>(i));
  return static_cast<uint8_t>(_GetSimilColor(palette.data(), static_cast<int32_t>(palette.size()), colour));
}

// The background as one pixel of the bitmap's format.
std::vector<uint8_t> BackgroundPixel(TKVBitmap& bitmap, TRGB background) {
  const TKVPixelFormat format = bitmap.GetPixelFormat();
  const auto grey = static_cast<uint8_t>(_RGBToGray(background));
  switch (format) {
    case kv1g: return {static_cast<uint8_t>(background.r && background.g && background.b)};
    case kv8g: return {grey};
    case kv8p: return {NearestEntry(bitmap, background)};
    case kv16g: return {grey, grey};  // grey x 257, little-endian
    case kv24RGB: return {background.b, background.g, background.r};
    case kv32f: {
      const float v = grey / 255.0f;
      std::vector<uint8_t> bytes(4);
      std::memcpy(bytes.data(), &v, 4);
      return bytes;
    }
    default: {  // colour formats store the colour as Fill does
      TKVBitmap probe(1, 1, format);
      probe.Fill(TRGB2TColor(background));
      const uint8_t* p = probe.GetScanLine(0);
      return std::vector<uint8_t>(p, p + probe.GetBitCount() / 8);
    }
  }
}

bool TurnsByShears(TKVPixelFormat format) { return format == kv24RGB || format == kv8g || format == kv8p; }

// Turns pixels (not the alpha channel) by three shears or by nearest pixel.
void TurnPixels(TKVBitmap& bitmap, double angle, double degrees, bool shears, bool blend,
                const std::vector<uint8_t>& background, const TKVProgressEvent& onProgress, void* sender) {
  int32_t quarters = 0;
  if (ExactQuarters(degrees, quarters)) {
    KVTurnPixels(&bitmap, quarters);
  } else if (shears) {
    ShearRotate(bitmap, degrees, blend && bitmap.GetPixelFormat() != kv8p, background.data(), onProgress, sender);
  } else {
    TKVBitmap result;
    NearestRotate(bitmap, angle, background.data(), result, onProgress, sender);
    bitmap.AssignImage(&result);
  }
}

// Turns the bitmap and a copy of its alpha channel the same way; the copy then replaces the alpha.
void RotateWithAlpha(TKVBitmap& bitmap, double angle, bool blend, const std::vector<uint8_t>& background,
                     const TKVProgressEvent& onProgress, void* sender) {
  angle = KVTurnRemainder(angle);
  const double degrees = KVQuantisedDegrees(angle);
  if (degrees == 0) return;
  std::unique_ptr<TKVBitmap> alpha;
  if (bitmap.GetHasAlphaChannel()) {
    alpha = std::make_unique<TKVBitmap>();
    alpha->Assign(bitmap.GetAlphaChannel());
  }
  const bool shears = TurnsByShears(bitmap.GetPixelFormat());
  TurnPixels(bitmap, angle, degrees, shears, blend, background, onProgress, sender);
  if (!alpha) return;
  const bool full = alpha->Full;
  int32_t quarters = 0;
  const bool exact = ExactQuarters(degrees, quarters);
  TurnPixels(*alpha, angle, degrees, shears, blend, {0}, nullptr, nullptr);
  TKVBitmap* target = bitmap.GetAlphaChannel();
  target->Assign(alpha.get());
  target->Full = exact && full;
}

}  // namespace

void _RotateEx(TKVBitmap* bitmap, double angle, bool antialias, TRGB background, const TKVProgressEvent& onProgress,
               void* sender) {
  if (!bitmap || bitmap->IsEmpty() || !std::isfinite(angle)) return;
  RotateWithAlpha(*bitmap, angle, antialias, BackgroundPixel(*bitmap, background), onProgress, sender);
}

void _RotateEx8(TKVBitmap* bitmap, double angle, bool antialias, int32_t background,
                const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->IsEmpty() || !std::isfinite(angle)) return;
  if (bitmap->GetPixelFormat() != kv8g && bitmap->GetPixelFormat() != kv8p) return;
  RotateWithAlpha(*bitmap, angle, antialias, {static_cast<uint8_t>(background)}, onProgress, sender);
}
