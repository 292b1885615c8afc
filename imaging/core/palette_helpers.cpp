/*
 * Fills, tests and copies 256-entry colour tables through a local TRGBQuad array, tolerating null
 * pointers and reading no more entries than the bitmap reports.
 */
#include "imaging/core/palette_helpers.h"

#include <algorithm>

#include "imaging/core/bitmap.h"
#include "platform/bitmap.h"

void KVSetGrayPalette(TBitmap* bitmap) {
  if (!bitmap) return;
  TRGBQuad ramp[256];
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    ramp[i] = TRGBQuad{v, v, v, 0};
  }
  bitmap->SetDIBColorTable(0, 256, ramp);
}

bool KVIsGrayPalette(TBitmap* bitmap) {
  if (!bitmap) return true;
  TRGBQuad table[256];
  // Only the entries actually returned are compared, so a shorter grey table passes, and a count
  // of 0 skips the loop.
  const int32_t count = bitmap->GetDIBColorTable(0, std::min(bitmap->ColorTableSize(), 256), table);
  for (int32_t i = 0; i < count; ++i)
    if (table[i].rgbRed != i || table[i].rgbGreen != i || table[i].rgbBlue != i) return false;
  return true;
}

void KVCopyTBitmapPaletteToTKVBitmap(TBitmap* bitmap, TKVBitmap* dest) {
  if (!bitmap || !dest || bitmap->GetPixelFormat() != pf8bit || dest->GetPixelFormat() != kv8p) return;
  TRGBQuad table[256];
  const int32_t count = bitmap->GetDIBColorTable(0, std::min(bitmap->ColorTableSize(), 256), table);
  for (int32_t i = 0; i < count; ++i) {
    // TRGB is initialised blue first, so the order of these three fields matters.
    const TRGB entry{table[i].rgbBlue, table[i].rgbGreen, table[i].rgbRed};
    if (!(dest->GetPalette(i) == entry)) dest->SetPalette(i, entry);  // equal entries need no write-back
  }
}
