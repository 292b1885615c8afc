// TKVFtImage: the two-dimensional Fourier transform of an image as complex planes of single floats
// (red, green and blue, or grey), each an N x N square (N a power of two, at least 4) with the
// zero frequency at (N div 2, N div 2). Shows its spectrum, clears frequencies and rebuilds.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/core/progress.h"

class TKVBitmap;

enum TKVFtImageType : uint8_t { kvitUnknown, kvitRGB, kvitGrayscale };

// The largest side transformed: larger squares would need more than 2 GB a plane.
constexpr int32_t kKVMaxFtSide = 16384;
// Squares up to this side are transformed whatever the picture: 2048 x 2048.
constexpr int32_t kKVFreeFtSide = 2048;

// Whether the planes of a width x height picture fit the transform's budget: at most three planes
// of 8192 x 8192 (1.5 GB, a 24-megapixel photo in colour), and a square of at most 8 times the
// picture's pixels unless it is 2048 x 2048 or smaller, so that the cost follows the picture. Every
// picture at most twice as long as it is wide is transformed (6000 x 4000, 8000 x 4000); longer
// ones past the free square only while the square (the next power of two of the long side) is
// within 8 times their pixels: 3000 x 1000 and 6000 x 2000 are, 2600 x 800 is not; thin panoramas
// and banners (6000 x 400, 4096 x 64) are not: their planes would cost tens of times the picture.
bool KVFtFits(int32_t width, int32_t height, TKVFtImageType type);

// One square plane: row y holds the N real parts, then the N imaginary parts.
struct TKVComplexPlane {
  int32_t n = 0;
  std::vector<float> values;  // n rows of 2n floats
  float* Row(int32_t y) { return values.data() + size_t(y) * size_t(2 * n); }
};
using TKVComplexPlanePtr = std::unique_ptr<TKVComplexPlane>;

// The values at one position: red, blue, green (real, imaginary), then grey imaginary and real.
// Nil for absent planes.
struct TKVFtValueRefs {
  float* redReal = nullptr;
  float* redImag = nullptr;
  float* blueReal = nullptr;
  float* blueImag = nullptr;
  float* greenReal = nullptr;
  float* greenImag = nullptr;
  float* greyImag = nullptr;
  float* greyReal = nullptr;
};

class TKVFtImage {
public:
  TKVFtImage() = default;
  TKVFtImage(const TKVFtImage&) = delete;
  TKVFtImage& operator=(const TKVFtImage&) = delete;

  // Transform of a kv24RGB bitmap; earlier planes are freed.
  // A picture whose planes do not fit (KVFtFits) builds nothing (kvitUnknown) and raises Exception.
  void BuildFT(TKVBitmap* bitmap, TKVFtImageType type);
  // The spectrum as an N x N kv24RGB picture, each plane stretched on its own.
  void GetFTImage(TKVBitmap* bitmap);
  // The inverse transform as a source-sized kv24RGB image.
  void BuildBitmap(TKVBitmap* bitmap);
  // Clear the frequencies at distance <= radius (HiPass) or > radius (LoPass) from the centre,
  // or columns x1..x2 of rows y1..y2 (clipped to the square).
  void HiPass(int32_t radius);
  void LoPass(int32_t radius);
  void ClearZone(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Assign(const TKVFtImage& source);
  // All nil outside the square.
  TKVFtValueRefs GetComplexImage(int32_t x, int32_t y);
  void FreeAll();

  // ---- building blocks ----
  void fftinit(int32_t n);
  int32_t bitrev(int32_t i) const;
  // Real parts from channel 0 (blue), 1 (green), 2 (red) or 3 (grey) of a kv24RGB bitmap.
  TKVComplexPlanePtr newcomplex(TKVBitmap* bitmap, int32_t channel);
  static TKVComplexPlanePtr dupcomplex(const TKVComplexPlane& plane);
  // Multiplies by (-1)^(x + y): moves the zero frequency to the centre.
  static void filt_orig(TKVComplexPlane& plane);
  // Unitary transform of one row (2N floats) in place; sign -1 forward, +1 inverse.
  void fft(float* row, int32_t sign);
  void _fft(float* row, int32_t depth, int32_t index);
  void fft2d(TKVComplexPlane& plane, TProgressRec& progress, int32_t sign);
  // Bitmap channel to a forward transform (centred when asked).
  TKVComplexPlanePtr fftx(TKVBitmap* bitmap, int32_t channel, bool centre, TProgressRec& progress);
  // Inverse-transformed copy of a plane.
  TKVComplexPlanePtr fftinvx(const TKVComplexPlane& plane, TProgressRec& progress);
  // One spectrum channel (3: all three bytes) of an N x N kv24RGB bitmap.
  static void filt_toint(const TKVComplexPlane& plane, TKVBitmap* bitmap, int32_t channel);
  // Real parts to 0..255: stretched absolute values, or with 256 counts by rank.
  static void realtoint(TKVComplexPlane& plane, const uint32_t* histogram);

  int32_t GetN() const { return n_; }
  int32_t XOffset() const { return xOffset_; }
  int32_t YOffset() const { return yOffset_; }
  int32_t SourceWidth() const { return sourceWidth_; }
  int32_t SourceHeight() const { return sourceHeight_; }
  TKVFtImageType GetImageType() const { return type_; }
  TKVComplexPlane* Plane(int32_t channel) const;  // 0 blue, 1 green, 2 red, 3 grey

  TKVProgressEvent OnProgress;  // sender: this object

private:
  void ForEachPlane(const std::function<void(TKVComplexPlane&)>& fn);
  TProgressRec MakeProgress(int32_t planes);

  std::vector<double> sines_;
  std::vector<int32_t> bitrev_;
  std::vector<int32_t> powers_;
  int32_t tableSize_ = 0, tableLog_ = 0;
  float sign_ = -1;  // of the transform running
  float scale_ = 1;
  int32_t n_ = 0;
  bool normalise_ = false;
  TKVComplexPlanePtr red_, green_, blue_, grey_;
  int32_t xOffset_ = 0, yOffset_ = 0;
  int32_t sourceWidth_ = 0, sourceHeight_ = 0;
  TKVFtImageType type_ = kvitUnknown;
};
