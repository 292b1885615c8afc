// The self-organising network behind TKVQuantizer for 128 colours and more.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "imaging/core/pixel_format.h"

// Gives row y (0 = top) of width 24-bit pixels; valid until the next call.
using TRGBRowSource = std::function<const TRGB*(int32_t y)>;

// Every how many pixels one is learnt from: quality -1 follows the pixel count (1 below 2,000
// pixels, then rising to 30 at about 320,000); quality q gives Trunc((100 - q) / 100 x 29) + 1.
int32_t KVNeuralSamplingFactor(int32_t quality, int64_t pixels);

class TNeuralQuantizer {
public:
  // Learns n colours (n >= 1) from the image in one pass.
  TNeuralQuantizer(const TRGBRowSource& rows, int32_t width, int32_t height, int32_t n, int32_t quality);
  // Entry i: the colour of neuron i.
  void WritePalette(std::span<TRGB> palette) const;
  // The neuron nearest to colour by |dR| + |dG| + |dB|.
  int32_t Search(const TRGB& colour) const;

private:
  struct TNeuron {
    int32_t b, g, r;
    int32_t index;  // position before sorting by green
  };

  void Learn(const TRGBRowSource& rows, int32_t width, int32_t height, int32_t factor);
  int32_t Contest(int32_t b, int32_t g, int32_t r);
  void MoveNeighbours(int32_t radius, int32_t winner, int32_t b, int32_t g, int32_t r);
  void FillRadiusPower(int32_t radius, int32_t alpha);
  void Unbias();
  void BuildIndex();

  int32_t n_;
  std::vector<TNeuron> network_;
  std::vector<TRGB> palette_;   // neuron colours in the original order
  std::vector<int32_t> bias_, freq_, radPower_;
  std::array<int32_t, 256> greenIndex_{};
};
