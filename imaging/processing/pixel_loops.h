// Row loops over the kv24RGB pixels of a rectangle or of a whole bitmap, with row progress.
#pragma once
#include "imaging/core/bitmap.h"
#include "imaging/processing/tone_math.h"

// fn(TRGB&) on columns x1..x2-1 and rows y1..y2-1 (limited to the bitmap) of a kv24RGB bitmap;
// nothing for other formats. Progress as a rectangle.
template <typename PixelFn>
void KVForEachRectPixel(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        const TKVProgressEvent& onProgress, void* sender, PixelFn fn) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  if (!KVLimitRect(bitmap->GetWidth(), bitmap->GetHeight(), x1, y1, x2, y2)) return;
  for (int32_t y = y1; y < y2; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = x1; x < x2; ++x) fn(row[x]);
    KVReportRectRow(onProgress, sender, y, y1, y2);
  }
}

// fn(TRGB&) on every pixel of a kv24RGB bitmap; progress Trunc(row x 100 / height).
template <typename PixelFn>
void KVForEachPixel(TKVBitmap* bitmap, const TKVProgressEvent& onProgress, void* sender, PixelFn fn) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  for (int32_t y = 0; y < height; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) fn(row[x]);
    KVReportWholeRow(onProgress, sender, y, height);
  }
}
