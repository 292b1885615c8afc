#include "imaging/processing/morphology.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/tone_math.h"

// ---- colour morphology ----

namespace {

struct TColourRect {
  int32_t width, height;
  std::vector<TRGB> colours;
  std::vector<uint8_t> keys;  // the grey value, complemented for a minimum
  TRGB& At(int32_t x, int32_t y) { return colours[size_t(y) * size_t(width) + size_t(x)]; }
  uint8_t Key(int32_t x, int32_t y) const { return keys[size_t(y) * size_t(width) + size_t(x)]; }
};

uint8_t GreyOf(const TRGB& p) {
  return uint8_t((p.r * gRedToGrayCoef + p.g * gGreenToGrayCoef + p.b * gBlueToGrayCoef) / 100);
}

void SetKeys(TColourRect& rect, bool maximum) {
  for (size_t i = 0; i < rect.colours.size(); ++i) {
    const uint8_t grey = GreyOf(rect.colours[i]);
    rect.keys[i] = maximum ? grey : uint8_t(255 - grey);
  }
}

// A window's largest key and the first position holding it: larger keys win, then earlier ones.
// Positions are packed as key x 2^32 + (2^32 - 1 - position), so the plain maximum decides.
inline uint64_t Pack(uint8_t key, int64_t position) { return (uint64_t(key) << 32) | (0xFFFFFFFFu - uint64_t(position)); }
inline int64_t PositionOf(uint64_t packed) { return int64_t(0xFFFFFFFFu - (packed & 0xFFFFFFFFu)); }

// A queue of positions whose packed values fall from front to back: the front is the maximum
// of what is inside the window.
class TMaxQueue {
public:
  // Room for capacity items, in a ring of that size.
  explicit TMaxQueue(size_t capacity) : items_(std::max<size_t>(capacity, 1)) {}
  void Clear() { head_ = size_ = 0; }
  void Push(uint64_t packed) {
    while (size_ > 0 && items_[Slot(size_ - 1)] < packed) --size_;
    items_[Slot(size_)] = packed;
    ++size_;
  }
  // Drops positions before first.
  void DropBefore(int64_t first) {
    while (size_ > 0 && PositionOf(items_[head_]) < first) {
      if (++head_ == items_.size()) head_ = 0;
      --size_;
    }
  }
  uint64_t Front() const { return items_[head_]; }

private:
  size_t Slot(size_t i) const {
    const size_t at = head_ + i;
    return at < items_.size() ? at : at - items_.size();
  }
  std::vector<uint64_t> items_;
  size_t head_ = 0, size_ = 0;
};

// Row y of the rectangle: for each column, the best (key, column) of the clamped row window.
void RowMaxima(const TColourRect& rect, int32_t y, int64_t r, TMaxQueue& queue, uint8_t* keys, int32_t* columns) {
  queue.Clear();
  int64_t next = 0;
  for (int32_t x = 0; x < rect.width; ++x) {
    for (; next <= std::min<int64_t>(rect.width - 1, x + r); ++next) queue.Push(Pack(rect.Key(int32_t(next), y), next));
    queue.DropBefore(x - r);
    keys[x] = uint8_t(queue.Front() >> 32);
    columns[x] = int32_t(PositionOf(queue.Front()));
  }
}

// One maximum pass over the keys; returns the new colours. Progress after each row.
std::vector<TRGB> MaximumPass(TColourRect& rect, int64_t r, const std::function<void(int32_t)>& rowDone) {
  const int32_t w = rect.width, h = rect.height;
  std::vector<TRGB> result(rect.colours.size());
  // Row maxima of the rows inside the column windows, kept in a ring of rows: a window's rows and
  // the one pushed before the oldest is dropped. Each column's queue holds at most as many.
  const int64_t ring = std::min<int64_t>(2 * r + 1, h) + 1;
  std::vector<uint8_t> rowKeys(size_t(ring) * size_t(w));
  std::vector<int32_t> rowColumns(size_t(ring) * size_t(w));
  TMaxQueue rowQueue(size_t(w) + 1);
  std::vector<TMaxQueue> columnQueues(size_t(w), TMaxQueue{size_t(ring)});
  int64_t next = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (; next <= std::min<int64_t>(h - 1, y + r); ++next) {
      const size_t slot = size_t(next % ring) * size_t(w);
      RowMaxima(rect, int32_t(next), r, rowQueue, &rowKeys[slot], &rowColumns[slot]);
      for (int32_t x = 0; x < w; ++x) columnQueues[size_t(x)].Push(Pack(rowKeys[slot + size_t(x)], next));
    }
    for (int32_t x = 0; x < w; ++x) {
      TMaxQueue& q = columnQueues[size_t(x)];
      q.DropBefore(y - r);
      const uint64_t best = q.Front();
      const int64_t row = PositionOf(best);
      const bool beats = (best >> 32) > 0;
      const TRGB colour = beats ? rect.At(rowColumns[size_t(row % ring) * size_t(w) + size_t(x)], int32_t(row))
                                : rect.At(x, y);
      result[size_t(y) * size_t(w) + size_t(x)] = colour;
    }
    rowDone(y);
  }
  return result;
}

}  // namespace

void _MorphFilter(TKVBitmap* bitmap, int32_t windowSize, int32_t type, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                  const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->GetPixelFormat() != kv24RGB || type < 0 || type > 3) return;
  if (!KVLimitRect(bitmap->GetWidth(), bitmap->GetHeight(), x1, y1, x2, y2)) return;
  TColourRect rect{x2 - x1, y2 - y1, {}, {}};
  rect.colours.resize(size_t(rect.width) * size_t(rect.height));
  rect.keys.resize(rect.colours.size());
  for (int32_t y = 0; y < rect.height; ++y)
    std::memcpy(&rect.At(0, y), bitmap->GetScanLine(y1 + y) + int64_t(x1) * 3, size_t(rect.width) * 3);
  if (windowSize < 0) return;  // every pixel keeps its colour
  const int64_t r = std::min<int64_t>(windowSize, std::max(rect.width, rect.height));
  // Maximum passes; a minimum is a maximum of the complemented grey.
  std::vector<bool> passes;
  if (type == 0) passes = {true};
  if (type == 1) passes = {false};
  if (type == 2) passes = {false, true};
  if (type == 3) passes = {true, false};
  const double f = 100.0 / (rect.height - 0.5) / double(passes.size());
  for (size_t p = 0; p < passes.size(); ++p) {
    SetKeys(rect, passes[p]);
    const int64_t rowsBefore = int64_t(p) * rect.height;
    rect.colours = MaximumPass(rect, r, [&](int32_t y) {
      if (onProgress) onProgress(sender, static_cast<int32_t>(std::min(double(rowsBefore + y + 1) * f, 100.0)));
    });
  }
  for (int32_t y = 0; y < rect.height; ++y)
    std::memcpy(bitmap->GetScanLine(y1 + y) + int64_t(x1) * 3, &rect.At(0, y), size_t(rect.width) * 3);
}

// ---- 1-bit morphology ----

namespace {

// A kv1g bitmap as one byte a pixel, 1 for a set bit.
std::vector<uint8_t> Unpack(TKVBitmap* bitmap, bool invert) {
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  std::vector<uint8_t> bits(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = bitmap->GetScanLine(y);
    for (int32_t x = 0; x < w; ++x) bits[size_t(y) * size_t(w) + size_t(x)] = uint8_t(((row[x >> 3] >> (7 - (x & 7))) & 1) ^ invert);
  }
  return bits;
}

void Pack(TKVBitmap* bitmap, const std::vector<uint8_t>& bits, bool invert) {
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bitmap->GetScanLine(y);
    std::memset(row, 0, size_t(bitmap->GetRowLen()));
    for (int32_t x = 0; x < w; ++x)
      if (bits[size_t(y) * size_t(w) + size_t(x)] ^ invert) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
}

}  // namespace

void KVmorph1bit(TKVBitmap* bitmap, int32_t iterations, int32_t operation, int32_t windowSize, bool invert,
                 const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->GetPixelFormat() != kv1g || windowSize < 0) return;
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  const int64_t half = windowSize / 2, n = int64_t(windowSize) * windowSize;
  std::vector<uint8_t> current = Unpack(bitmap, invert);
  auto at = [w](int64_t x, int64_t y) { return size_t(y) * size_t(w) + size_t(x); };
  // The band of the outer half + 1 rows and columns, limited to the image.
  const int64_t band = half + 1;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      if (y < band || y >= h - band || x < band || x >= w - band) current[at(x, y)] = 0;
  std::vector<uint8_t> result = current;
  std::vector<int64_t> columnCounts(static_cast<size_t>(w));
  for (int32_t i = 0; i < iterations; ++i) {
    const bool dilate = operation == 1 || operation == 3, erode = operation == 2 || operation == 4;
    // Column counts over rows y - half .. y + half, moved down a row at a time.
    std::fill(columnCounts.begin(), columnCounts.end(), 0);
    if (h - half > half && w - half > half)
      for (int64_t y = 0; y < 2 * half; ++y)
        for (int64_t x = 0; x < w; ++x) columnCounts[size_t(x)] += current[at(x, y)];
    for (int64_t y = half; y <= h - half - 1; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        columnCounts[size_t(x)] += current[at(x, y + half)];
        if (y - half - 1 >= 0) columnCounts[size_t(x)] -= current[at(x, y - half - 1)];
      }
      int64_t count = 0;
      for (int64_t x = 0; x < 2 * half && x < w; ++x) count += columnCounts[size_t(x)];
      for (int64_t x = half; x <= w - half - 1; ++x) {
        count += columnCounts[size_t(x + half)];
        if (x - half - 1 >= 0) count -= columnCounts[size_t(x - half - 1)];
        if (dilate && count > 0) result[at(x, y)] = 1;
        if (erode && count < n) result[at(x, y)] = 0;
      }
      if (onProgress) onProgress(sender, static_cast<int32_t>(y * 100 / h));
    }
    current = result;
    if (operation == 3 || operation == 4) operation = 7 - operation;
  }
  Pack(bitmap, current, invert);
}

// ---- isolated pixels ----

void _KVRemoveIsolatedPixels1Bit(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value,
                                 int32_t maxCount) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->GetPixelFormat() != kv1g || maxCount == 0) return;
  if (!KVLimitRect(bitmap->GetWidth(), bitmap->GetHeight(), x1, y1, x2, y2)) return;
  const int32_t w = bitmap->GetWidth();
  const uint8_t wanted = value != 0;
  const std::vector<uint8_t> bits = Unpack(bitmap, false);
  auto has = [&](int32_t x, int32_t y) { return bits[size_t(y) * size_t(w) + size_t(x)] == wanted; };
  std::vector<std::pair<int32_t, int32_t>> flips;
  for (int32_t y = y1; y < y2; ++y)
    for (int32_t x = x1; x < x2; ++x) {
      if (!has(x, y)) continue;
      int32_t count = 0;
      for (int32_t ny = std::max(y - 1, y1); ny <= std::min(y + 1, y2 - 1); ++ny)
        for (int32_t nx = std::max(x - 1, x1); nx <= std::min(x + 1, x2 - 1); ++nx) count += has(nx, ny);
      if (count <= maxCount) flips.emplace_back(x, y);
    }
  for (const auto& [x, y] : flips) bitmap->GetScanLine(y)[x >> 3] ^= uint8_t(0x80 >> (x & 7));
}
