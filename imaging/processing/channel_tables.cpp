/*
 * Replaces each colour byte of a kv24RGB bitmap by the entry its channel's table holds for it, in
 * place. Callers fill a TKVChannelTables, directly or through Chosen, and pass it to
 * KVApplyChannelTables, whose whole-bitmap form forwards to the rectangle form.
 */
#include "imaging/processing/channel_tables.h"

#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/processing/tone_math.h"

TKVChannelTables TKVChannelTables::Identity() {
  TKVChannelTables t;
  for (int i = 0; i < 256; ++i) t.b[i] = t.g[i] = t.r[i] = static_cast<uint8_t>(i);
  return t;
}

TKVChannelTables TKVChannelTables::Chosen(const uint8_t (&table)[256], bool red, bool green, bool blue) {
  // Starting from the identity lets the channels that are not chosen pass through the same loop
  // unchanged.
  TKVChannelTables t = Identity();
  if (red) std::memcpy(t.r, table, 256);
  if (green) std::memcpy(t.g, table, 256);
  if (blue) std::memcpy(t.b, table, 256);
  return t;
}

void KVApplyChannelTables(TKVBitmap* bitmap, const TKVChannelTables& tables, int32_t x1, int32_t y1, int32_t x2,
                          int32_t y2, const TKVProgressEvent& onProgress, void* sender, TKVRowProgress mode) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  const int32_t height = bitmap->GetHeight();
  // The corners are limited before the loops, which index rows and pixels without further checks.
  if (!KVLimitRect(bitmap->GetWidth(), height, x1, y1, x2, y2)) return;
  for (int32_t y = y1; y < y2; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = x1; x < x2; ++x) {
      TRGB& p = row[x];
      p.b = tables.b[p.b];
      p.g = tables.g[p.g];
      p.r = tables.r[p.r];
    }
    // The mode affects only how progress is reckoned, against the full height or the rows of the
    // rectangle; the pixels come out the same.
    if (mode == kvrpWhole)
      KVReportWholeRow(onProgress, sender, y, height);
    else
      KVReportRectRow(onProgress, sender, y, y1, y2);
  }
}

void KVApplyChannelTables(TKVBitmap* bitmap, const TKVChannelTables& tables, const TKVProgressEvent& onProgress,
                          void* sender) {
  // The size is read from the bitmap before the other overload could test it for null, so the test
  // is needed here too.
  if (!bitmap) return;
  KVApplyChannelTables(bitmap, tables, 0, 0, bitmap->GetWidth(), bitmap->GetHeight(), onProgress, sender, kvrpWhole);
}
