// A per-conversion memory of the palette index found for each colour.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/core/pixel_format.h"

// Remembers the index found for a colour, so that a picture costs a search per distinct colour
// rather than per pixel. Direct-mapped: a slot holds the whole colour as its tag.
class TColourIndexCache {
public:
  explicit TColourIndexCache(int64_t pixels) {
    while (bits_ < kMaxBits && (int64_t(1) << bits_) < pixels) ++bits_;
    slots_.assign(size_t(1) << bits_, TSlot{});
  }

  template <typename Search>
  uint8_t IndexOf(const TRGB& colour, Search search) {
    const uint32_t key = uint32_t(colour.r) << 16 | uint32_t(colour.g) << 8 | colour.b;
    TSlot& slot = slots_[(key * 2654435761u) >> (32 - bits_)];
    if (slot.key != key) {
      slot.key = key;
      slot.index = static_cast<uint8_t>(search(colour));
    }
    return slot.index;
  }

private:
  static constexpr int32_t kMaxBits = 16;
  static constexpr uint32_t kNoColour = 0xFFFFFFFF;  // wider than any 24-bit key
  struct TSlot {
    uint32_t key = kNoColour;
    uint8_t index = 0;
  };
  int32_t bits_ = 4;
  std::vector<TSlot> slots_;
};
