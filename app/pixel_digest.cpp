/*
 * Folds the size, the pixel format and a hash of each row into one 64-bit number, then does the
 * same for an alpha channel if there is one. Compare digests within one run only, as std::hash may
 * differ between runs.
 */
#include "app/pixel_digest.h"

#include <functional>
#include <string_view>

#include "imaging/core/bitmap.h"

namespace {

uint64_t Mix(uint64_t digest, uint64_t value) { return (digest ^ value) * 0x100000001B3ull + (digest >> 29); }

// Only the bytes of the pixels: a row's padding says nothing about the image.
uint64_t RowsDigest(TKVBitmap& bitmap, uint64_t digest) {
  const int32_t width = bitmap.GetWidth(), height = bitmap.GetHeight();
  // Rounds up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2.
  const size_t rowBytes = (size_t(width) * size_t(bitmap.GetBitCount()) + 7) / 8;
  digest = Mix(Mix(Mix(digest, uint64_t(width)), uint64_t(height)), uint64_t(bitmap.GetPixelFormat()));
  for (int32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const char*>(bitmap.GetScanLine(y));
    digest = Mix(digest, std::hash<std::string_view>{}(std::string_view(row, rowBytes)));
  }
  return digest;
}

}  // namespace

uint64_t PixelDigest(TKVBitmap& bitmap) {
  uint64_t digest = RowsDigest(bitmap, 0xCBF29CE484222325ull);
  if (bitmap.GetHasAlphaChannel()) digest = RowsDigest(*bitmap.GetAlphaChannel(), Mix(digest, 1));
  return digest;
}
