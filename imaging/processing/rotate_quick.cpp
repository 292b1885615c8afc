// Quick rotate: inverse mapping with bilinear or bicubic sampling, on a copy framed by 3 pixels of
// background so that the edges blend into it.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/kelvora_proc_parts.h"
#include "imaging/processing/rotate.h"
#include "imaging/processing/rotate_engines.h"

namespace {

constexpr int32_t kFrame = 3;

// The source in memory with its frame, rows top first; reads outside give the background.
template <int C>
class TFramedSource {
public:
  // Fills the whole raster with background, then lays the picture's rows over it from (3, 3) on,
  // so 100 x 50 becomes 106 x 56. The background pointer is kept and not copied: it must stay
  // valid as long as this object does.
  TFramedSource(TKVBitmap& source, const uint8_t* background)
      : w_(source.GetWidth() + 2 * kFrame), h_(source.GetHeight() + 2 * kFrame), background_(background) {
    pixels_.resize(size_t(w_) * size_t(h_) * C);
    for (size_t i = 0; i < pixels_.size(); i += C) std::memcpy(&pixels_[i], background, C);
    const size_t rowBytes = size_t(source.GetWidth()) * C;
    for (int32_t y = 0; y < source.GetHeight(); ++y)
      std::memcpy(&pixels_[(size_t(y + kFrame) * size_t(w_) + kFrame) * C], source.GetScanLine(y), rowBytes);
  }
  int32_t Width() const { return w_; }
  int32_t Height() const { return h_; }
  // Takes any coordinates, but the pointer it returns may be used for just one pixel: outside the
  // raster it leads to the lone background pixel, which has no neighbour.
  const uint8_t* At(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return background_;
    return &pixels_[(size_t(y) * size_t(w_) + size_t(x)) * C];
  }
  // Neither the pixel nor its right and lower neighbours are outside.
  bool Inside2x2(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < w_ - 1 && y < h_ - 1; }

private:
  int32_t w_, h_;
  const uint8_t* background_;
  std::vector<uint8_t> pixels_;
};

template <int C>
void SampleBilinear(const TFramedSource<C>& src, double sx, double sy, uint8_t* out) {
  // The cast cuts towards zero and floor goes down, so they differ below 0: sx = -0.4 gives ix 0
  // and fx 0.6. Columns 0 and 1 are both frame there, so the blend still yields background. A
  // frame narrower than 2 would break this.
  const auto ix = static_cast<int32_t>(sx), iy = static_cast<int32_t>(sy);
  const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
  const uint8_t *p00, *p10, *p01, *p11;
  // Inside the raster the right neighbour lies C bytes on; elsewhere each of the four pixels has
  // to go through At.
  if (src.Inside2x2(ix, iy)) {
    p00 = src.At(ix, iy);
    p10 = p00 + C;
    p01 = src.At(ix, iy + 1);
    p11 = p01 + C;
  } else {
    p00 = src.At(ix, iy);
    p10 = src.At(ix + 1, iy);
    p01 = src.At(ix, iy + 1);
    p11 = src.At(ix + 1, iy + 1);
  }
  for (int c = 0; c < C; ++c) {
    const double top = p00[c] + (p10[c] - p00[c]) * fx;
    const double bottom = p01[c] + (p11[c] - p01[c]) * fx;
    // The value lies between the four samples and needs no clamp; the cast drops the fraction, so
    // 12.5 gives 12.
    out[c] = static_cast<uint8_t>(top + (bottom - top) * fy);
  }
}

// Cubic convolution weights (a = -1) for offsets -1, 0, 1, 2.
void CubicWeights(double t, double (&w)[4]) {
  // The four weights add up to 1 for any t, which keeps flat areas flat. At t = 0.5 they are
  // -0.125, 0.625, 0.625 and -0.125.
  w[0] = -t * (1 - t) * (1 - t);
  w[1] = 1 - 2 * t * t + t * t * t;
  w[2] = t + t * t - t * t * t;
  w[3] = -t * t * (1 - t);
}

template <int C>
void SampleBicubic(const TFramedSource<C>& src, double sx, double sy, uint8_t* out) {
  const auto ix = static_cast<int32_t>(sx), iy = static_cast<int32_t>(sy);
  double wx[4], wy[4];
  CubicWeights(sx - ix, wx);
  CubicWeights(sy - iy, wy);
  double sum[C] = {};
  for (int j = 0; j < 4; ++j) {
    double row[C] = {};
    for (int i = 0; i < 4; ++i) {
      // Reads the 4 x 4 pixels from (ix - 1, iy - 1) to (ix + 2, iy + 2); At supplies background
      // where these leave the frame.
      const uint8_t* p = src.At(ix - 1 + i, iy - 1 + j);
      for (int c = 0; c < C; ++c) row[c] += p[c] * wx[i];
    }
    for (int c = 0; c < C; ++c) sum[c] += row[c] * wy[j];
  }
  for (int c = 0; c < C; ++c) {
    const double v = std::abs(std::trunc(sum[c]));
    // The negative outer weights can push a sum past a byte: 0, 255, 255, 0 at t = 0.5 gives
    // 318.75, which is held to 255.
    out[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}

int32_t ResultSide(double v) {
  // Written as a negation so that NaN fails as well, before the conversion to int32.
  if (!(v < double(std::numeric_limits<int32_t>::max()))) throw std::bad_alloc();
  return static_cast<int32_t>(std::nearbyint(v));
}

// Rotates the pixels of a bitmap of C bytes a pixel into a new bitmap of its format.
template <int C>
std::unique_ptr<TKVBitmap> QuickRotate(TKVBitmap& bitmap, double angle, const uint8_t* background,
                                       TKVAntialiasMode mode, const TKVProgressEvent& onProgress, void* sender) {
  const TFramedSource<C> src(bitmap, background);
  const double theta = KVTurnRemainder(angle) * M_PI / 180, s = std::sin(theta), c = std::cos(theta);
  const int32_t fw = src.Width(), fh = src.Height();
  // Sides are measured between the centres of the outer pixels, hence the - 1. A 100 x 50 picture,
  // framed to 106 x 56, at 45 degrees gives 0.7071 * (55 + 105) = 113.1, so nw and nh are 113 and
  // the result is 107 x 107.
  const int32_t nw = ResultSide(std::abs(s) * (fh - 1) + std::abs(c) * (fw - 1));
  const int32_t nh = ResultSide(std::abs(c) * (fh - 1) + std::abs(s) * (fw - 1));
  const double cxS = (fw - 1) / 2.0, cyS = (fh - 1) / 2.0, cxD = (nw - 1) / 2.0, cyD = (nh - 1) / 2.0;
  // The framed result is cut back by the frame; at least one pixel stays.
  const int32_t outW = std::max(nw - 2 * kFrame, 1), outH = std::max(nh - 2 * kFrame, 1);
  auto result = std::make_unique<TKVBitmap>(outW, outH, bitmap.GetPixelFormat());
  if (bitmap.GetPixelFormat() == kv8p) KVCopyPalette(*result, bitmap);
  std::vector<double> colX(static_cast<size_t>(outW)), colY(static_cast<size_t>(outW));
  for (int32_t x = 0; x < outW; ++x) {
    // Adding kFrame turns a column of the cut result into one of the framed result, whose centre
    // is cxD. The offset from there is turned back into the source; the row's share is added in
    // the pixel loop.
    colX[size_t(x)] = (x + kFrame - cxD) * c + cxS;
    colY[size_t(x)] = (x + kFrame - cxD) * s + cyS;
  }
  for (int32_t y = 0; y < outH; ++y) {
    const double dy = y + kFrame - cyD, rowX = -dy * s, rowY = dy * c;
    uint8_t* out = result->GetScanLine(y);
    for (int32_t x = 0; x < outW; ++x, out += C) {
      const double sx = colX[size_t(x)] + rowX, sy = colY[size_t(x)] + rowY;
      if (mode == kvrBicubic)
        SampleBicubic<C>(src, sx, sy, out);
      else
        SampleBilinear<C>(src, sx, sy, out);
    }
    // Counts rows of the framed result, so the last report stays below 100: with nh = 113 it is
    // 109 * 100 / 113, cut to 96.
    if (onProgress) onProgress(sender, static_cast<int32_t>((y + kFrame) * 100.0 / nh));
  }
  return result;
}

}  // namespace

void _KVQRotate8(TKVBitmap* bitmap, double angle, int32_t background, TKVAntialiasMode mode) {
  if (!bitmap || bitmap->IsEmpty() || !std::isfinite(angle)) return;
  if (bitmap->GetPixelFormat() != kv8g && bitmap->GetPixelFormat() != kv8p) return;
  const auto value = static_cast<uint8_t>(background);
  // No progress is passed on, so when _KVQRotate turns an alpha channel through here, its listener
  // hears of the colour pass alone.
  std::unique_ptr<TKVBitmap> result = QuickRotate<1>(*bitmap, angle, &value, mode, nullptr, nullptr);
  bitmap->AssignImage(result.get());
}

void _KVQRotate(TKVBitmap* bitmap, double angle, TColor background, TKVAntialiasMode mode,
                const TKVProgressEvent& onProgress, void* sender) {
  if (!bitmap || bitmap->IsEmpty() || !std::isfinite(angle) || bitmap->GetPixelFormat() != kv24RGB) return;
  std::unique_ptr<TKVBitmap> alpha;
  if (bitmap->GetHasAlphaChannel()) {
    alpha = std::make_unique<TKVBitmap>();
    // The alpha channel is copied and turned before the bitmap gets its new pixels. Background 0
    // makes the uncovered corners transparent, and the same angle, mode and side formulas give it
    // the size of the turned picture.
    alpha->Assign(bitmap->GetAlphaChannel());
    _KVQRotate8(alpha.get(), angle, 0, mode);
  }
  const TRGB colour = TColor2TRGB(background);
  // In the byte order of the pixels in memory: blue, green, red.
  const uint8_t pixel[3] = {colour.b, colour.g, colour.r};
  std::unique_ptr<TKVBitmap> result = QuickRotate<3>(*bitmap, angle, pixel, mode, onProgress, sender);
  bitmap->AssignImage(result.get());
  if (!alpha) return;
  // Fetched after the picture is assigned, so that the turned values go into the channel of the
  // new picture.
  TKVBitmap* target = bitmap->GetAlphaChannel();
  target->AssignImage(alpha.get());
  // The corners now hold 0, so the channel can't count as fully opaque.
  target->Full = false;
}
