// kFill salt-and-pepper removal of 1-bit images with a 3 x 3 window.
#include <array>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/processing/color_adjustments.h"
#include "imaging/processing/morphology.h"

namespace {

// Ring bits: top row left to right (0, 1, 2), right column down (3, 4), bottom row right to left
// (5, 6), left middle (7). Corners are 0, 2, 4, 6.
struct TRingMeasures {
  int32_t set, corners, components;
};

TRingMeasures Measure(uint8_t pattern) {
  auto bit = [pattern](int i) { return (pattern >> ((i + 8) % 8)) & 1; };
  TRingMeasures m{0, 0, 0};
  for (int i = 0; i < 8; ++i) m.set += bit(i);
  for (int i = 0; i < 8; i += 2) m.corners += bit(i);
  for (int i = 1; i < 8; i += 2)
    if (bit(i) && !bit(i - 2)) ++m.components;
  for (int i = 0; i < 8; i += 2)
    if (bit(i) && !bit(i - 1) && !bit(i + 1)) ++m.components;
  return m;
}

// Whether a core with this ring pattern changes, for filling and for removal passes.
struct TKFillTables {
  std::array<bool, 256> fill{}, remove{};
  TKFillTables(bool checkConnectivity, bool strictRemoval) {
    for (int p = 0; p < 256; ++p) {
      const TRingMeasures m = Measure(uint8_t(p));
      if (checkConnectivity && m.components > 1) continue;
      fill[size_t(p)] = m.set > 5 || (m.set == 5 && m.corners == 2);
      const int32_t clear = 8 - m.set;
      remove[size_t(p)] = (strictRemoval && clear == 8) || (clear == 5 && m.corners == 2);
    }
  }
};

struct TRun {
  int32_t first, last;
};

}  // namespace

void _kf_kfill(TKVBitmap* bitmap, bool checkConnectivity, bool strictRemoval, int32_t maxPasses, int32_t k,
               bool invert) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->GetPixelFormat() != kv1g || k != 3 || maxPasses < 1) return;
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  if (w < 3 || h < 3) return;
  if (invert) _Negative(bitmap, 0, 0, w, h, nullptr, nullptr);
  // Work raster: 255 set, 0 clear, the outermost rows and columns 0; changed pixels take the
  // current level, so each pass decides on the image as it was at its start.
  std::vector<uint8_t> v(size_t(w) * size_t(h), 0);
  for (int32_t y = 1; y < h - 1; ++y) {
    const uint8_t* row = bitmap->GetScanLine(y);
    for (int32_t x = 1; x < w - 1; ++x) v[size_t(y) * size_t(w) + size_t(x)] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  }
  const TKFillTables tables(checkConnectivity, strictRemoval);
  int32_t low = 1, high = 254;
  auto at = [&](int32_t x, int32_t y) -> uint8_t& { return v[size_t(y) * size_t(w) + size_t(x)]; };
  auto pattern = [&](int32_t x, int32_t y, bool filling) {
    const uint8_t ring[8] = {at(x - 1, y - 1), at(x, y - 1),     at(x + 1, y - 1), at(x + 1, y),
                             at(x + 1, y + 1), at(x, y + 1), at(x - 1, y + 1), at(x - 1, y)};
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i)
      if (filling ? ring[i] > high : ring[i] >= low) p |= uint8_t(1 << i);
    return p;
  };
  std::vector<std::vector<TRun>> runs(static_cast<size_t>(h));
  bool filling = false, changedBefore = false, changedLast = false;
  for (int32_t pass = 1; pass <= maxPasses; ++pass) {
    bool changed = false;
    for (int32_t y = 1; y < h - 1; ++y) {
      auto visit = [&](int32_t x) {
        uint8_t& core = at(x, y);
        if (filling) {
          if (core < high && tables.fill[pattern(x, y, true)]) core = uint8_t(high), changed = true;
        } else if (core > low && tables.remove[pattern(x, y, false)]) {
          core = uint8_t(low), changed = true;
        }
      };
      if (pass == 1) {
        // The first pass visits everything and records the runs of pixels above low.
        for (int32_t x = 1; x < w - 1; ++x) {
          visit(x);
          if (at(x, y) <= low) continue;
          std::vector<TRun>& row = runs[size_t(y)];
          if (!row.empty() && x - row.back().last <= 4)
            row.back().last = x;
          else
            row.push_back({x, x});
        }
      } else {
        int32_t done = 0;  // columns below this were visited in this row
        for (const TRun& run : runs[size_t(y)])
          for (int32_t x = std::max({run.first - 1, 1, done}); x <= std::min(run.last + 1, w - 2); ++x) {
            visit(x);
            done = x + 1;
          }
      }
    }
    if (filling)
      ++low;
    else
      --high;
    // After the second and later passes the kind changes only when the pass before this one
    // changed a pixel.
    if (pass == 1 || changedLast) filling = !filling;
    changedBefore = changedLast;
    changedLast = changed;
    if (pass >= 2 && !changedBefore && !changedLast) break;
    if (high - low < 2) break;  // no levels left between the two
  }
  for (int32_t y = 1; y < h - 1; ++y) {
    uint8_t* row = bitmap->GetScanLine(y);
    for (int32_t x = 1; x < w - 1; ++x) {
      const uint8_t bit = uint8_t(0x80 >> (x & 7));
      if (at(x, y) <= low) row[x >> 3] &= uint8_t(~bit);
      else if (at(x, y) >= high) row[x >> 3] |= bit;
    }
  }
  if (invert) _Negative(bitmap, 0, 0, w, h, nullptr, nullptr);
}
