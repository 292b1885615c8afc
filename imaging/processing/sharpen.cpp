// Sharpening by the distance from the neighbourhood mean, with box sums.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/processing/gaussian_blur.h"
#include "imaging/processing/tone_math.h"

// Moves each channel value of a kv24RGB rectangle away from the mean of its neighbours, by amount
// tenths of the difference. The neighbours are the box reaching size / 2 pixels each way, cut at
// the picture's edges, less the pixel's own row and column. Running column sums and prefix sums
// along the row keep the work per pixel independent of size.
void _Sharpen(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t amount, int32_t size,
              const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->GetPixelFormat() != kv24RGB) return;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  if (!KVLimitRect(width, height, x1, y1, x2, y2)) return;
  // 64 bits wide, so that y + h and x + h cannot overflow for a huge size.
  const int64_t h = std::max(size / 2, 0);
  const double k = amount / 10.0;
  const size_t rowBytes = size_t(width) * 3;
  // The source rows the rectangle's neighbourhoods reach, in memory.
  const int32_t top = int32_t(std::max<int64_t>(0, y1 - h)), bottom = int32_t(std::min<int64_t>(height - 1, y2 - 1 + h));
  // Results overwrite the bitmap row by row, so later rows must read their upper neighbours from
  // this copy.
  std::vector<uint8_t> src(rowBytes * size_t(bottom - top + 1));
  for (int32_t y = top; y <= bottom; ++y) std::memcpy(&src[rowBytes * size_t(y - top)], bitmap->GetScanLine(y), rowBytes);
  auto row = [&](int64_t y) { return &src[rowBytes * size_t(y - top)]; };
  // Per byte column: the sum over the neighbourhood's rows, moved down one row at a time.
  std::vector<int64_t> columns(rowBytes, 0), prefix(rowBytes + 3, 0), rowPrefix(rowBytes + 3, 0);
  int64_t spanTop = std::max<int64_t>(0, y1 - h), spanBottom = spanTop;  // rows spanTop .. spanBottom - 1
  std::vector<uint8_t> out(size_t(x2 - x1) * 3);
  for (int32_t y = y1; y < y2; ++y) {
    const int64_t ry1 = std::max<int64_t>(0, y - h), ry2 = std::min<int64_t>(height - 1, y + h);
    // The first pass fills the window; after that at most one row enters and one leaves.
    for (; spanBottom <= ry2; ++spanBottom)
      for (size_t i = 0; i < rowBytes; ++i) columns[i] += row(spanBottom)[i];
    for (; spanTop < ry1; ++spanTop)
      for (size_t i = 0; i < rowBytes; ++i) columns[i] -= row(spanTop)[i];
    // Prefix sums along the row, per channel: prefix[3 (x + 1) + c] = columns of pixels 0 .. x.
    const uint8_t* self = row(y);
    for (size_t i = 0; i < rowBytes; ++i) {
      prefix[i + 3] = prefix[i] + columns[i];
      rowPrefix[i + 3] = rowPrefix[i] + self[i];
    }
    const int64_t rows = ry2 - ry1 + 1;
    for (int32_t x = x1; x < x2; ++x) {
      const int64_t cx1 = std::max<int64_t>(0, x - h), cx2 = std::min<int64_t>(width - 1, x + h);
      // A full 3 x 3 box leaves (3 - 1) x 2 = 4 corner pixels.
      const int64_t count = (rows - 1) * (cx2 - cx1);
      for (int c = 0; c < 3; ++c) {
        const size_t lo = size_t(cx1 * 3 + c), hi = size_t((cx2 + 1) * 3 + c), at = size_t(x) * 3 + size_t(c);
        const int64_t box = prefix[hi] - prefix[lo];
        const int64_t ownRow = rowPrefix[hi] - rowPrefix[lo];
        // The pixel lies in both the row and the column taken away, so it is added back once.
        const int64_t sum = box - ownRow - columns[at] + self[at];
        const int64_t mean = count == 0 ? 0 : sum / count;
        // With amount 5, a value of 100 over a mean of 80 gives 20 x 0.5 + 100 = 110.
        out[size_t(x - x1) * 3 + size_t(c)] = KVClampByte(KVSafeTrunc((self[at] - mean) * k + self[at]));
      }
    }
    std::memcpy(bitmap->GetScanLine(y) + size_t(x1) * 3, out.data(), out.size());
    KVReportRectRow(onProgress, sender, y, y1, y2);
  }
}
