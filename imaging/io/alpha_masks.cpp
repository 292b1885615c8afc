/*
 * Copies opacity row by row between an image's alpha channel and a separate mask, and copies
 * nothing when the sizes do not fit or there is no alpha channel.
 */
#include "imaging/io/alpha_masks.h"

#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"

void KVAlphaFromMask(TKVMask& mask, TKVBitmap& image) {
  const int32_t width = image.GetWidth(), height = image.GetHeight();
  if (mask.GetWidth() != width || mask.GetHeight() != height || width < 1 || height < 1) return;
  TKVBitmap* alpha = image.GetAlphaChannel();
  if (!alpha || alpha->GetWidth() != width || alpha->GetHeight() != height) return;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = mask.GetScanLine(y);
    uint8_t* out = alpha->GetScanLine(y);
    // A depth other than 8 is read as 1 bit per pixel, leftmost pixel in the top bit: x = 10 takes
    // bit 5 of byte 1 and becomes 255 or 0.
    if (mask.GetBitsPerPixel() == 8)
      std::memcpy(out, in, static_cast<size_t>(width));
    else
      for (int32_t x = 0; x < width; ++x) out[x] = (in[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
  }
  alpha->Full = false;
}

std::unique_ptr<TKVMask> KVMaskFromAlpha(TKVBitmap& image) {
  if (!image.GetHasAlphaChannel()) return nullptr;
  TKVBitmap* alpha = image.GetAlphaChannel();
  const int32_t width = alpha->GetWidth(), height = alpha->GetHeight();
  auto mask = std::make_unique<TKVMask>();
  mask->AllocateBits(width, height, 8);
  // The width shows whether the allocation took; without it there are no rows to copy into.
  if (mask->GetWidth() != width) return nullptr;
  for (int32_t y = 0; y < height; ++y) std::memcpy(mask->GetScanLine(y), alpha->GetScanLine(y), static_cast<size_t>(width));
  mask->SyncRect();
  mask->SyncFull();
  return mask;
}
