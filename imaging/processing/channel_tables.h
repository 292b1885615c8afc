// Per-channel 256-entry look-up tables applied to the kv24RGB rows of a rectangle.
#pragma once
#include <cstdint>

#include "imaging/core/progress.h"

class TKVBitmap;

struct TKVChannelTables {
  uint8_t b[256], g[256], r[256];
  // Every table the identity.
  static TKVChannelTables Identity();
  // The same table on the chosen channels, the identity on the others.
  static TKVChannelTables Chosen(const uint8_t (&table)[256], bool red, bool green, bool blue);
};

enum TKVRowProgress : uint8_t { kvrpWhole, kvrpRect };

// Each pixel of columns x1..x2-1 and rows y1..y2-1 (limited to the bitmap) takes the tables;
// nothing unless the bitmap is kv24RGB. Progress per row, as a whole bitmap or as a rectangle.
void KVApplyChannelTables(TKVBitmap* bitmap, const TKVChannelTables& tables, int32_t x1, int32_t y1, int32_t x2,
                          int32_t y2, const TKVProgressEvent& onProgress, void* sender, TKVRowProgress mode);
// The whole bitmap, progress Trunc(row x 100 / height).
void KVApplyChannelTables(TKVBitmap* bitmap, const TKVChannelTables& tables, const TKVProgressEvent& onProgress,
                          void* sender);
