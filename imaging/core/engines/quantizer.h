// Colour quantiser: builds a palette of at most N colours for an image, then maps colours to it.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/core/pixel_format.h"

class TBitmap;
class TKVBitmap;
class TNeuralQuantizer;
struct TMedianCutState;

// The palette is decided in this order: a kv8p image's own palette; the grey ramp for a grey
// image; a kv24RGB image's exact colours (first-appearance order) when there are at most N;
// otherwise the neural network for N >= 128, median cut below.
class TKVQuantizer {
public:
  // Writes palette[0 .. N-1] as far as the chosen path fills it; N = colours, limited to the
  // palette's size. quality: -1 automatic, else 0..100 (the network only); method is ignored.
  TKVQuantizer(TKVBitmap* bitmap, std::span<TRGB> palette, int32_t colours, int32_t quality = -1,
               int32_t method = 0);
  ~TKVQuantizer();
  TKVQuantizer(const TKVQuantizer&) = delete;
  TKVQuantizer& operator=(const TKVQuantizer&) = delete;

  // The index (0 .. N-1) of a written palette entry that stands for colour; a colour absent
  // from an exact or copied palette gets the nearest entry.
  int32_t GetRGBIndex(const TRGB& colour) const;
  int32_t Colors() const { return colours_; }

private:
  class TColourTable;

  void CopyPalette(TKVBitmap& bitmap, std::span<TRGB> palette);
  void WriteGreyRamp(std::span<TRGB> palette) const;
  bool CollectExactColours(TKVBitmap& bitmap, std::span<TRGB> palette);
  void Learn(TKVBitmap& bitmap, std::span<TRGB> palette, int32_t quality);

  int32_t colours_ = 0;
  bool grey_ = false;
  std::unique_ptr<TColourTable> table_;  // exact colours, or a kv8p image's palette as written
  std::unique_ptr<TNeuralQuantizer> network_;
  TMedianCutState* medianCut_ = nullptr;
};

// Median cut over 5-bit-per-channel counts, at most 256 boxes; writes one palette entry per
// box made (components multiples of 8). The bitmap must have 24-bit rows (a kv24RGB TKVBitmap,
// a pf24bit TBitmap); anything else counts as an empty image.
TMedianCutState* CreateMedianCutQuantizer(TKVBitmap* bitmap, std::span<TRGB> palette, int32_t colours);
TMedianCutState* CreateMedianCutQuantizer(TBitmap* bitmap, std::span<TRGB> palette, int32_t colours);
// The box index of a colour.
int32_t MedianCutFindIndex(const TMedianCutState* state, const TRGB& colour);
int32_t MedianCutBoxCount(const TMedianCutState* state);
void FreeMedianCutQuantizer(TMedianCutState*& state);
