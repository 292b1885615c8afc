/*
 * Reduces an image to a palette of n colours by training a line of neurons on sampled pixels, then
 * tells which neuron lies nearest to a given colour. The constructor does all the work in a fixed
 * order: Learn pulls a starting grey ramp towards the samples, Unbias turns the neurons back into
 * bytes and saves the palette, and BuildIndex sorts them by green. After that the object is only
 * read, and WritePalette and Search agree because both number the neurons as they stood before the
 * sort.
 */
#include "imaging/core/engines/quantizer_neural.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

constexpr int32_t kColourShift = 4;       // colours are held x 16 while learning
constexpr int32_t kInitialAlpha = 1024;
constexpr int32_t kRadiusShift = 6;       // radius held x 64
constexpr int32_t kRadiusDecrement = 30;
constexpr int32_t kCycles = 100;
constexpr int32_t kRadiusBias = 256;
// Equals kInitialAlpha x kRadiusBias, so a radPower_ weight of this size would be a full move onto
// the sample.
constexpr int64_t kAlphaRadiusBias = 262144;
constexpr int32_t kBeta = 64;
constexpr int32_t kBetaGamma = 65536;

// The pixel step of the sample order: a prime that does not divide the sample length.
int64_t SampleStep(int64_t sampleLength) {
  // Sharing no factor with the length, the step brings the position back to a pixel only after all
  // the others were visited.
  if (sampleLength % 499 != 0) return 499;
  if (sampleLength % 491 != 0) return 491;
  if (sampleLength % 487 != 0) return 487;
  return 503;
}

// A radius of 1 counts as 0, because MoveNeighbours stops short of its bounds and would move
// nothing: 2048 gives 32, 127 gives 0.
int32_t NeighbourhoodOf(int32_t radius) {
  const int32_t r = radius >> kRadiusShift;
  return r <= 1 ? 0 : r;
}

}  // namespace

int32_t KVNeuralSamplingFactor(int32_t quality, int64_t pixels) {
  // Quality 100 gives 1, 50 gives 14 + 1 = 15 and 0 gives 30. With a negative quality, 150,000
  // pixels give 13 + 2 = 15.
  if (quality >= 0) return static_cast<int32_t>((100 - std::min(quality, 100)) / 100.0 * 29) + 1;
  if (pixels < 2000) return 1;
  const double f = std::nearbyint((13.0 * double(pixels) - 26000.0) / 148000.0 + 2);
  return static_cast<int32_t>(std::clamp(f, 1.0, 30.0));
}

TNeuralQuantizer::TNeuralQuantizer(const TRGBRowSource& rows, int32_t width, int32_t height, int32_t n,
                                   int32_t quality)
    : n_(std::max(n, 1)), network_(size_t(n_)), bias_(size_t(n_), 0), freq_(size_t(n_), 65536 / n_) {
  for (int32_t i = 0; i < n_; ++i) {
    // An even grey ramp at x 16: with 128 neurons, neuron 3 starts at 96, which is grey 6. An
    // empty image keeps this ramp as its palette.
    const int32_t v = static_cast<int32_t>(int64_t(i) * 4096 / n_);
    network_[size_t(i)] = TNeuron{v, v, v, i};
  }
  const int64_t pixels = int64_t(std::max(width, 0)) * std::max(height, 0);
  if (pixels > 0) Learn(rows, width, height, KVNeuralSamplingFactor(quality, pixels));
  // Must precede BuildIndex: the palette is saved in unsorted order, and the greens must be 0 to
  // 255 to index greenIndex_.
  Unbias();
  BuildIndex();
}

// The weight falls with the square of the distance j: for radius 4 and alpha 1024, j = 2 gives
// 1024 x 192, three quarters of a full move. Radius 0 skips the loop and so the division by rr.
void TNeuralQuantizer::FillRadiusPower(int32_t radius, int32_t alpha) {
  const int64_t rr = int64_t(radius) * radius;
  for (int32_t j = 0; j < radius; ++j)
    radPower_[size_t(j)] = static_cast<int32_t>(alpha * (((rr - int64_t(j) * j) * kRadiusBias) / rr));
}

void TNeuralQuantizer::Learn(const TRGBRowSource& rows, int32_t width, int32_t height, int32_t factor) {
  const int64_t pixels = int64_t(width) * height;
  const int64_t samples = pixels / factor;
  const int64_t delta = std::max<int64_t>(1, samples / kCycles);
  const int64_t step = SampleStep(pixels * 3);
  const int32_t alphaDecrement = 30 + (factor - 1) / 3;
  int32_t alpha = kInitialAlpha;
  // An eighth of the network, so 256 neurons start with a neighbourhood of 32; below 16 neurons
  // only the winner moves.
  int32_t radius = (n_ >> 3) << kRadiusShift;
  int32_t neighbourhood = NeighbourhoodOf(radius);
  radPower_.assign(size_t(std::max(n_ >> 3, 1)), 0);
  FillRadiusPower(neighbourhood, alpha);

  int64_t p = 0;
  int32_t rowIndex = -1;
  const TRGB* row = nullptr;
  for (int64_t i = 0; i < samples;) {
    if (p / width != rowIndex) {  // consecutive samples often share a row
      rowIndex = static_cast<int32_t>(p / width);
      row = rows(rowIndex);
    }
    const TRGB& pixel = row[p % width];
    const int32_t b = pixel.b << kColourShift, g = pixel.g << kColourShift, r = pixel.r << kColourShift;
    const int32_t winner = Contest(b, g, r);
    TNeuron& w = network_[size_t(winner)];
    // At the first alpha of 1024 the winner lands on the sample; at 512 it goes halfway, from 1000
    // to 600 for a sample of 200.
    w.b -= (w.b - b) * alpha / kInitialAlpha;
    w.g -= (w.g - g) * alpha / kInitialAlpha;
    w.r -= (w.r - r) * alpha / kInitialAlpha;
    if (neighbourhood > 0) MoveNeighbours(neighbourhood, winner, b, g, r);

    p += step;
    if (p >= pixels) p %= pixels;  // small images: the step may exceed the pixel count
    ++i;
    if (i % delta == 0) {
      // Both shrink by a fraction, for example alpha from 1024 to 990 with a decrement of 30. Once
      // alpha is below the decrement the quotient is 0, so it never reaches 0.
      alpha -= alpha / alphaDecrement;
      radius -= radius / kRadiusDecrement;
      neighbourhood = NeighbourhoodOf(radius);
      // The weights depend on both values and must be refilled after either changes.
      FillRadiusPower(neighbourhood, alpha);
    }
  }
}

// The biased winner, which learns; the plain winner gains frequency.
int32_t TNeuralQuantizer::Contest(int32_t b, int32_t g, int32_t r) {
  int32_t bestDistance = INT32_MAX, bestBiasDistance = INT32_MAX;
  int32_t best = 0, bestBiased = 0;
  for (int32_t i = 0; i < n_; ++i) {
    const TNeuron& nrn = network_[size_t(i)];
    const int32_t d = std::abs(nrn.b - b) + std::abs(nrn.g - g) + std::abs(nrn.r - r);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
    const int32_t biased = d - (bias_[size_t(i)] >> 12);
    if (biased < bestBiasDistance) {
      bestBiasDistance = biased;
      bestBiased = i;
    }
    // What leaves the frequency enters the bias x 1024, and a win below does the reverse, so bias
    // + 1024 x frequency stays constant for each neuron. One win costs 65536 of bias, which adds
    // 16 to the biased distance, one colour level, and lets other neurons win.
    const int32_t betaFreq = freq_[size_t(i)] >> 10;
    freq_[size_t(i)] -= betaFreq;
    bias_[size_t(i)] += betaFreq << 10;
  }
  freq_[size_t(best)] += kBeta;
  bias_[size_t(best)] -= kBetaGamma;
  return bestBiased;
}

void TNeuralQuantizer::MoveNeighbours(int32_t radius, int32_t winner, int32_t b, int32_t g, int32_t r) {
  // Both bounds are exclusive: radius 4 around winner 10 moves 7 to 9 and 11 to 13. The distance m
  // thus stays below the radius, within the filled weights, even when one side runs out first.
  const int32_t lo = std::max(winner - radius, -1), hi = std::min(winner + radius, n_);
  auto move = [&](TNeuron& nrn, int64_t a) {
    nrn.b -= static_cast<int32_t>(a * (nrn.b - b) / kAlphaRadiusBias);
    nrn.g -= static_cast<int32_t>(a * (nrn.g - g) / kAlphaRadiusBias);
    nrn.r -= static_cast<int32_t>(a * (nrn.r - r) / kAlphaRadiusBias);
  };
  int32_t j = winner + 1, k = winner - 1, m = 1;
  while (j < hi || k > lo) {
    const int64_t a = radPower_[size_t(m++)];
    if (j < hi) move(network_[size_t(j++)], a);
    if (k > lo) move(network_[size_t(k--)], a);
  }
}

void TNeuralQuantizer::Unbias() {
  palette_.resize(size_t(n_));
  for (int32_t i = 0; i < n_; ++i) {
    TNeuron& nrn = network_[size_t(i)];
    nrn.b = std::clamp(nrn.b >> kColourShift, 0, 255);
    nrn.g = std::clamp(nrn.g >> kColourShift, 0, 255);
    nrn.r = std::clamp(nrn.r >> kColourShift, 0, 255);
    nrn.index = i;
    palette_[size_t(i)] = TRGB{uint8_t(nrn.b), uint8_t(nrn.g), uint8_t(nrn.r)};
  }
}

// Sorts the neurons by green (selection sort, stable among equals) and records for each green
// value where the search starts.
void TNeuralQuantizer::BuildIndex() {
  int32_t previous = 0, start = 0;
  for (int32_t i = 0; i < n_; ++i) {
    int32_t smallest = i;
    for (int32_t j = i + 1; j < n_; ++j)
      if (network_[size_t(j)].g < network_[size_t(smallest)].g) smallest = j;
    if (smallest != i) std::swap(network_[size_t(i)], network_[size_t(smallest)]);
    const int32_t green = network_[size_t(i)].g;
    if (green != previous) {
      // A green that occurs points to the middle of its run, a missing one to the first neuron
      // above it. Sorted greens 10, 10, 20 give entry 10 = 1 and entries 11 to 20 = 2.
      greenIndex_[size_t(previous)] = (start + i) >> 1;
      for (int32_t v = previous + 1; v < green; ++v) greenIndex_[size_t(v)] = i;
      previous = green;
      start = i;
    }
  }
  greenIndex_[size_t(previous)] = (start + n_ - 1) >> 1;
  for (int32_t v = previous + 1; v < 256; ++v) greenIndex_[size_t(v)] = n_ - 1;
}

void TNeuralQuantizer::WritePalette(std::span<TRGB> palette) const {
  std::copy_n(palette_.begin(), std::min(palette.size(), palette_.size()), palette.begin());
}

// Walks up and down from the colour's green; a side stops once its green difference alone
// reaches the best distance, so the result is the nearest neuron.
int32_t TNeuralQuantizer::Search(const TRGB& colour) const {
  const int32_t b = colour.b, g = colour.g, r = colour.r;
  // Above the largest possible distance, 3 x 255 = 765, so the first neuron considered is always
  // taken.
  int32_t bestDistance = 1000, best = 0;
  auto consider = [&](const TNeuron& nrn, int32_t greenDistance) {
    int32_t d = std::abs(greenDistance) + std::abs(nrn.b - b);
    if (d >= bestDistance) return;
    d += std::abs(nrn.r - r);
    if (d < bestDistance) {
      bestDistance = d;
      best = nrn.index;
    }
  };
  int32_t i = greenIndex_[g], j = i - 1;
  while (i < n_ || j >= 0) {
    if (i < n_) {
      const TNeuron& nrn = network_[size_t(i)];
      // Negative when the colour is greener than every neuron, since the walk then starts at the
      // last one; consider therefore takes the absolute value.
      const int32_t d = nrn.g - g;
      if (d >= bestDistance) {
        i = n_;
      } else {
        ++i;
        consider(nrn, d);
      }
    }
    if (j >= 0) {
      const TNeuron& nrn = network_[size_t(j)];
      const int32_t d = g - nrn.g;
      if (d >= bestDistance) {
        j = -1;
      } else {
        --j;
        consider(nrn, d);
      }
    }
  }
  return best;
}
