/*
 * Three separate statistics over pixel rows. Distinct colours are marked in a bit set, and density
 * totals are summed by row and column and then scaled. The dominant colour comes from a hash table
 * of packed colours that is filled pixel by pixel and scanned once at the end; a kv1g bitmap needs
 * only a count of its set bits.
 */
#include "imaging/processing/histogram_stats.h"

#include <algorithm>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/tone_math.h"

namespace {

// Red is the high byte and blue the low one: r 1, g 2, b 3 gives 0x010203. The top byte stays 0,
// so no colour can equal kEmpty.
uint32_t ColourKey(const TRGB& p) { return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b; }

// Counts of 24-bit keys in an open-addressed table; each key remembers when it was first met.
class TColourCounts {
public:
  TColourCounts() { Rehash(1 << 12); }

  void Add(uint32_t key) {
    // Runs of one colour reuse the last slot and skip the hash lookup.
    if (key == lastKey_) {
      ++counts_[lastSlot_];
      return;
    }
    size_t slot = Find(key);
    if (keys_[slot] == kEmpty) {
      // At most half the slots are used: with 4096 slots, the 2049th distinct key doubles the
      // table. Rehashing moves the keys, so the free slot must be looked up again.
      if ((used_ + 1) * 2 > keys_.size()) {
        Rehash(keys_.size() * 2);
        slot = Find(key);
      }
      keys_[slot] = key;
      order_[slot] = used_++;
    }
    ++counts_[slot];
    lastKey_ = key;
    lastSlot_ = slot;
  }

  // The most frequent key; ties to the smaller key mod 8192, then to the first met.
  uint32_t Dominant(uint32_t& count) const {
    // The table size stands for "none yet". At least one key must have been added, or
    // counts_[best] would be out of range; KVDominantColor turns empty bitmaps away first.
    size_t best = keys_.size();
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == kEmpty) continue;
      if (best == keys_.size() || Better(i, best)) best = i;
    }
    count = counts_[best];
    return keys_[best];
  }

private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

  bool Better(size_t a, size_t b) const {
    if (counts_[a] != counts_[b]) return counts_[a] > counts_[b];
    const uint32_t bucketA = keys_[a] & 8191u, bucketB = keys_[b] & 8191u;
    if (bucketA != bucketB) return bucketA < bucketB;
    // Order numbers are unique, so no two keys tie here and the result does not depend on slot
    // positions.
    return order_[a] < order_[b];
  }

  size_t Find(uint32_t key) const {
    // Keeps the top bits of the 32-bit product: 4096 slots give a shift of 20 and a 12-bit slot.
    // Probing wraps with a mask, so the capacity must be a power of two, and it ends because free
    // slots remain.
    size_t slot = (key * 0x9E3779B1u) >> shift_;
    while (keys_[slot] != kEmpty && keys_[slot] != key) slot = (slot + 1) & (keys_.size() - 1);
    return slot;
  }

  void Rehash(size_t capacity) {
    std::vector<uint32_t> keys(capacity, kEmpty), counts(capacity, 0), order(capacity, 0);
    keys.swap(keys_);
    counts.swap(counts_);
    order.swap(order_);
    shift_ = 32;
    for (size_t c = capacity; c > 1; c >>= 1) --shift_;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == kEmpty) continue;
      const size_t slot = Find(keys[i]);
      keys_[slot] = keys[i];
      counts_[slot] = counts[i];
      order_[slot] = order[i];
    }
    // The remembered slot belongs to the old layout, so the shortcut in Add must not use it.
    lastKey_ = kEmpty;
  }

  std::vector<uint32_t> keys_, counts_, order_;
  uint32_t used_ = 0;
  int32_t shift_ = 32;
  uint32_t lastKey_ = kEmpty;
  size_t lastSlot_ = 0;
};

// Scales every entry so that the largest becomes norm; all zeros stay.
void Normalise(std::span<int32_t> totals, int32_t norm) {
  if (totals.empty()) return;
  const int32_t m = *std::max_element(totals.begin(), totals.end());
  if (m == 0) return;
  // Totals 8, 4, 2 with norm 100 become 100, 50, 25.
  for (int32_t& t : totals) t = static_cast<int32_t>(KVSafeTrunc(double(t) / m * norm));
}

}  // namespace

int32_t _GetImageNumColors(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!bitmap || bitmap->GetPixelFormat() != kv24RGB) return 0;
  if (!KVLimitRect(bitmap->GetWidth(), bitmap->GetHeight(), x1, y1, x2, y2)) return 0;
  // 2^18 words of 64 bits cover all 2^24 colours in 2 MiB, whatever the size of the area.
  std::vector<uint64_t> seen(size_t(1) << 18, 0);  // one bit per 24-bit colour
  int32_t count = 0;
  for (int32_t y = y1; y < y2; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = x1; x < x2; ++x) {
      const uint32_t key = ColourKey(row[x]);
      uint64_t& word = seen[key >> 6];
      const uint64_t bit = uint64_t(1) << (key & 63);
      if (!(word & bit)) {
        word |= bit;
        ++count;
      }
    }
  }
  return count;
}

void _CalcDensityHistogram(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           const TKVProgressEvent& onProgress, void* sender, std::span<int32_t> rowTotals,
                           std::span<int32_t> columnTotals, int32_t rowNorm, int32_t columnNorm) {
  if (!bitmap) return;
  const TKVPixelFormat format = bitmap->GetPixelFormat();
  if (format != kv24RGB && format != kv1g) return;
  if (!KVLimitRect(bitmap->GetWidth(), bitmap->GetHeight(), x1, y1, x2, y2)) return;
  const size_t rows = size_t(y2 - y1), columns = size_t(x2 - x1);
  if (rowTotals.size() < rows || columnTotals.size() < columns) return;
  // Columns add up across all rows and must start at zero; each row total is assigned once.
  std::fill_n(columnTotals.begin(), columns, 0);
  for (int32_t y = y1; y < y2; ++y) {
    const uint8_t* row = bitmap->GetScanLine(y);
    int64_t sum = 0;
    for (int32_t x = x1; x < x2; ++x) {
      int32_t v;
      // The leftmost pixel of a byte is its highest bit: x = 10 reads byte 1, shifted right by 5.
      if (format == kv1g)
        v = (row[x >> 3] >> (7 - (x & 7))) & 1;
      else
        v = _RGBToGray(reinterpret_cast<const TRGB*>(row)[x]);
      sum += v;
      columnTotals[size_t(x - x1)] += v;
    }
    rowTotals[size_t(y - y1)] = static_cast<int32_t>(sum);
    KVReportRectRow(onProgress, sender, y, y1, y2);
  }
  // Scaled only after the last row, when the largest totals are known; entries beyond the area
  // stay as they were.
  Normalise(rowTotals.first(rows), rowNorm);
  Normalise(columnTotals.first(columns), columnNorm);
}

double KVDominantColor(TKVBitmap* bitmap, TRGB& colour) {
  if (!bitmap || bitmap->IsEmpty()) return -1;
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  const double pixels = double(width) * height;
  if (bitmap->GetPixelFormat() == kv1g) {
    int64_t white = 0;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = bitmap->GetScanLine(y);
      for (int32_t x = 0; x < width; ++x) white += (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
    const int64_t black = int64_t(width) * height - white;
    const bool whiteWins = white >= black;
    colour = whiteWins ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
    return double(whiteWins ? white : black) / pixels * 100;
  }
  if (bitmap->GetPixelFormat() != kv24RGB) return -1;
  TColourCounts counts;
  for (int32_t y = 0; y < height; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(bitmap->GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) counts.Add(ColourKey(row[x]));
  }
  uint32_t count = 0;
  const uint32_t key = counts.Dominant(count);
  // TRGB starts with blue, so the low byte of the key comes first.
  colour = TRGB{uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16)};
  return double(count) / pixels * 100;
}
