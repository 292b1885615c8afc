/*
 * Builds a palette for an image while constructing, then answers index queries from whatever the
 * construction left behind. Each construction path leaves its own trace: a colour table, the grey
 * flag, a neural network or a median-cut state. GetRGBIndex tests for these in turn, so a path
 * must set its own only once it has succeeded. The colour table serves both copied palettes and
 * exact colours, combining a hash lookup with a nearest-colour search for colours it does not
 * hold.
 */
#include "imaging/core/engines/quantizer.h"

#include <algorithm>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/color_basics.h"
#include "imaging/core/engines/quantizer_neural.h"

// Colours in order with a hashed lookup of the first index of each.
class TKVQuantizer::TColourTable {
public:
  // The capacity is a power of two, which lets mask_ replace a modulo, and at least twice the
  // expected count: 257 colours give 1024 slots. The table never grows, so appending far more than
  // expected would fill it and leave SlotOf without an empty slot to stop at.
  explicit TColourTable(int64_t expected) {
    size_t capacity = 16;
    while (capacity < size_t(expected) * 2) capacity *= 2;
    keys_.assign(capacity, 0);
    indices_.assign(capacity, 0);
    mask_ = capacity - 1;
  }

  // Appends c; lookups find the first index of each colour.
  void Append(const TRGB& c) {
    const uint32_t key = Key(c);
    const size_t slot = SlotOf(key);
    // A repeated colour keeps its first index but is still pushed below, so positions in colours_
    // stay equal to palette indices.
    if (keys_[slot] != key) {
      keys_[slot] = key;
      indices_[slot] = Count();
    }
    colours_.push_back(c);
  }

  int32_t Find(const TRGB& c) const {
    const uint32_t key = Key(c);
    const size_t slot = SlotOf(key);
    return keys_[slot] == key ? indices_[slot] : -1;
  }

  // The first equal entry, else the nearest.
  int32_t IndexOf(const TRGB& c) const {
    const int32_t i = Find(c);
    return i >= 0 ? i : _GetSimilColor(colours_.data(), Count(), c);
  }

  int32_t Count() const { return static_cast<int32_t>(colours_.size()); }
  const std::vector<TRGB>& Colours() const { return colours_; }

private:
  // The added 1 keeps black from producing 0, the mark of an empty slot.
  static uint32_t Key(const TRGB& c) { return ((uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b) + 1; }
  // The key's slot or the empty slot where it belongs (the table is never more than half full).
  size_t SlotOf(uint32_t key) const {
    size_t slot = (key * 0x9E3779B1u) & mask_;
    while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & mask_;
    return slot;
  }

  std::vector<uint32_t> keys_;  // 0 = empty
  std::vector<int32_t> indices_;
  std::vector<TRGB> colours_;
  size_t mask_ = 0;
};

TKVQuantizer::TKVQuantizer(TKVBitmap* bitmap, std::span<TRGB> palette, int32_t colours, int32_t quality,
                           int32_t /*method*/) {
  // Limits the count to 0 up to the palette's size; this value bounds each later write to the
  // palette.
  colours_ = static_cast<int32_t>(std::clamp<int64_t>(colours, 0, int64_t(palette.size())));
  if (!bitmap || colours_ == 0) return;
  palette = palette.first(size_t(colours_));
  const TKVPixelFormat format = bitmap->GetPixelFormat();
  if (format == kv8p) {
    CopyPalette(*bitmap, palette);
    return;
  }
  grey_ = bitmap->IsGrayScale();
  if (grey_)
    WriteGreyRamp(palette);
  else if (!CollectExactColours(*bitmap, palette))
    Learn(*bitmap, palette, quality);
}

// Median cut hands out a raw pointer owned by this object; it is null when another path was taken,
// and deleting null does nothing.
TKVQuantizer::~TKVQuantizer() { FreeMedianCutQuantizer(medianCut_); }

void TKVQuantizer::CopyPalette(TKVBitmap& bitmap, std::span<TRGB> palette) {
  table_ = std::make_unique<TColourTable>(colours_);
  for (int32_t i = 0; i < colours_; ++i) {
    palette[size_t(i)] = bitmap.GetPalette(i);
    table_->Append(palette[size_t(i)]);
  }
}

void TKVQuantizer::WriteGreyRamp(std::span<TRGB> palette) const {
  for (int32_t i = 0; i < colours_; ++i) {
    // Steps start at 0 and stay below 256: four colours give 0, 64, 128 and 192.
    const auto v = static_cast<uint8_t>(256.0 / colours_ * i);
    palette[size_t(i)] = TRGB{v, v, v};
  }
}

// The image's distinct colours in order of first appearance, when there are at most N.
bool TKVQuantizer::CollectExactColours(TKVBitmap& bitmap, std::span<TRGB> palette) {
  auto table = std::make_unique<TColourTable>(int64_t(colours_) + 1);
  const int32_t width = bitmap.GetWidth();
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(bitmap.GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      // Comparing with the left neighbour first spares a hash lookup in runs of one colour.
      if ((x > 0 && row[x] == row[x - 1]) || table->Find(row[x]) >= 0) continue;
      // One colour too many ends the scan. The palette has not been written yet and table_ is
      // still null, so Learn starts from a clean state.
      if (table->Count() == colours_) return false;
      table->Append(row[x]);
    }
  }
  std::copy(table->Colours().begin(), table->Colours().end(), palette.begin());
  table_ = std::move(table);
  return true;
}

void TKVQuantizer::Learn(TKVBitmap& bitmap, std::span<TRGB> palette, int32_t quality) {
  if (colours_ >= 128) {
    auto rows = [&](int32_t y) { return reinterpret_cast<const TRGB*>(bitmap.GetScanLine(y)); };
    network_ = std::make_unique<TNeuralQuantizer>(rows, bitmap.GetWidth(), bitmap.GetHeight(), colours_, quality);
    network_->WritePalette(palette);
  } else {
    medianCut_ = CreateMedianCutQuantizer(&bitmap, palette, colours_);
  }
}

int32_t TKVQuantizer::GetRGBIndex(const TRGB& colour) const {
  if (table_) return table_->IndexOf(colour);
  // Scales one channel, as all three are equal in a grey: with 4 colours, 200 gives 800 / 256 = 3,
  // the entry of grey 192. The result stays below colours_ because r is at most 255.
  if (grey_) return static_cast<int32_t>(int64_t(colour.r) * colours_ / 256);
  if (network_) return network_->Search(colour);
  if (medianCut_) return MedianCutFindIndex(medianCut_, colour);
  // Reached when the constructor had no bitmap or no colours to work with.
  return 0;
}
