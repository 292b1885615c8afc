/*
 * Cuts rectangles out of bitmaps and converts bitmaps so that they can be put into another one.
 * Pixels in kv8p are only indexes, so both the cut and the conversion carry the palette over
 * through KVCopyPalette. The conversions change the bitmap that is handed in, while a cut is a new
 * bitmap owned by the caller.
 */
#include "imaging/processing/kelvora_proc_parts.h"

#include <algorithm>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/processing/color_adjustments.h"

// Makes a pasted bitmap the image's pixel format; kv8p takes the nearest entries of the image's
// palette. The alpha channel stays.
void KVConformTo(TKVBitmap& pasted, TKVBitmap& image) {
  const TKVPixelFormat format = image.GetPixelFormat();
  if (pasted.GetPixelFormat() == format) return;
  if (format != kv8p) {
    pasted.SetPixelFormat(format);
    return;
  }
  // The detour through kv24RGB lets the loop below read each scan line as TRGB, whatever format
  // pasted came in.
  pasted.SetPixelFormat(kv24RGB);
  // A negative palette length counts as 0; cast to size_t it would become a huge size.
  std::vector<TRGB> palette(static_cast<size_t>(std::max(image.GetPaletteLen(), 0)));
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = image.GetPalette(static_cast<int32_t>(i));
  TKVBitmap indexed(pasted.GetWidth(), pasted.GetHeight(), kv8p);
  KVCopyPalette(indexed, image);
  TKVNearestPaletteIndex nearest(palette.data(), static_cast<int32_t>(palette.size()));
  for (int32_t y = 0; y < pasted.GetHeight(); ++y) {
    const auto* in = reinterpret_cast<const TRGB*>(pasted.GetScanLine(y));
    uint8_t* out = indexed.GetScanLine(y);
    for (int32_t x = 0; x < pasted.GetWidth(); ++x) out[x] = static_cast<uint8_t>(nearest.Index(in[x]));
  }
  pasted.AssignImage(&indexed);
}

// The rectangle of source (and of its alpha channel) as a new bitmap.
std::unique_ptr<TKVBitmap> KVCutOut(TKVBitmap& source, int32_t x, int32_t y, int32_t width, int32_t height) {
  auto part = std::make_unique<TKVBitmap>(width, height, source.GetPixelFormat());
  if (source.GetPixelFormat() == kv8p) KVCopyPalette(*part, source);
  source.CopyRectTo(*part, x, y, 0, 0, width, height);
  if (source.GetHasAlphaChannel()) {
    TKVBitmap* alpha = part->GetAlphaChannel();
    source.GetAlphaChannel()->CopyRectTo(*alpha, x, y, 0, 0, width, height);
    // Full is taken over, not worked out anew: an opaque part of a partly transparent source keeps
    // Full false.
    alpha->Full = source.GetAlphaChannel()->Full;
  }
  return part;
}


void KVCopyPalette(TKVBitmap& dest, TKVBitmap& source) {
  for (int32_t i = 0; i < source.GetPaletteLen(); ++i) dest.SetPalette(i, source.GetPalette(i));
}

void KVFitLocation(TKVBitmap& incoming, TKVBitmap& image) {
  if (image.GetLocation() != kvTBitmap) return;
  const TKVPixelFormat format = incoming.GetPixelFormat();
  if (format == kv32f || format == kvCMYK || format == kv48RGB || format == kvCIELab) incoming.SetPixelFormat(kv24RGB);
}
