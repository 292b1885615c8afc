/*
 * Turns a picture into centred frequency planes, lets them be filtered, and turns them back into a
 * picture. BuildFT pads the picture to a black square and runs fftx for each plane: read the
 * channel, alternate the signs, transform rows and then columns. The filters clear values in the
 * stored planes, and BuildBitmap inverts a copy of each plane, stretches it to 0..255 and cuts the
 * padding off. The transforms share the sine and bit-reversal tables, which have to match the
 * plane's side; fftx and fftinvx rebuild them when the side changes, while fft and fft2d rely on
 * them as they are.
 */
#include "imaging/processing/ft_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "platform/exceptions.h"

namespace {

// The smallest power of two at least size, and at least 4 (the transform needs N div 4 > 0).
int64_t SquareSide(int64_t size) {
  int64_t n = 4;
  while (n < size) n *= 2;
  return n;
}

constexpr int64_t kMostPlaneValues = int64_t(3) * 8192 * 8192;  // complex values of all planes
constexpr int64_t kSquarePerPicture = 8;
constexpr int64_t kMostFreeSquare = int64_t(kKVFreeFtSide) * kKVFreeFtSide;

TKVComplexPlanePtr NewPlane(int32_t n) {
  auto plane = std::make_unique<TKVComplexPlane>();
  plane->n = n;
  plane->values.assign(size_t(n) * size_t(2 * int64_t(n)), 0.0f);
  return plane;
}

}  // namespace

bool KVFtFits(int32_t width, int32_t height, TKVFtImageType type) {
  if (width > kKVMaxFtSide || height > kKVMaxFtSide) return false;
  const int64_t n = SquareSide(std::max(width, height)), square = n * n;
  const int64_t planes = type == kvitRGB ? 3 : type == kvitGrayscale ? 1 : 0;
  // 3000 x 1000 needs a 4096 square of 16.78 million values, within 8 times its 3 million pixels.
  // 2600 x 800 needs the same square but allows only 16.64 million, so it is refused. Three planes
  // of 8192 x 8192 meet the first limit exactly.
  return planes * square <= kMostPlaneValues &&
         (square <= kMostFreeSquare || square <= kSquarePerPicture * int64_t(width) * height);
}

// ---- tables and the one-dimensional transform ----

void TKVFtImage::fftinit(int32_t n) {
  tableSize_ = n;
  // The quotient of two logarithms can fall just below the whole number, so 0.5 is added before
  // the cut; n has to be a power of two.
  tableLog_ = static_cast<int32_t>(std::log(double(n)) / std::log(2.0) + 0.5);
  sines_.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) sines_[size_t(i)] = std::sin(2 * std::numbers::pi * i / n);
  powers_.resize(size_t(tableLog_ + 1));
  for (int32_t i = 0; i <= tableLog_; ++i) powers_[size_t(i)] = 1 << i;
  bitrev_.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    int32_t r = 0;
    // Mirrors the low tableLog_ bits of i: with n = 8, 3 (011) becomes 6 (110).
    for (int32_t b = 0; b < tableLog_; ++b) r |= ((i >> b) & 1) << (tableLog_ - 1 - b);
    bitrev_[size_t(i)] = r;
  }
  // Both directions scale by 1 / sqrt(n), so a forward and an inverse pass together give the 1 / n
  // that restores the values.
  scale_ = static_cast<float>(1 / std::sqrt(double(n)));
  n_ = n;
}

int32_t TKVFtImage::bitrev(int32_t i) const { return bitrev_[size_t(i)]; }

// One butterfly step over the 2 * span values from index on, then the same on each half with half
// the span, until the span is 1. The results end up in bit-reversed order, which fft puts right
// afterwards.
void TKVFtImage::_fft(float* row, int32_t depth, int32_t index) {
  const int32_t n = tableSize_, span = powers_[size_t(tableLog_ - depth)];
  const int32_t turn = bitrev(index / span);
  // The cosine is read from the sine table a quarter turn further on, which is why n must be at
  // least 4. For n = 8, depth 2 and index 4, span is 2 and turn is 2, so wr is 0 and wi is sign_
  // (up to rounding).
  const float wr = static_cast<float>(sines_[size_t((turn + n / 4) % n)]);
  const float wi = static_cast<float>(sign_ * sines_[size_t(turn)]);
  float* re = row;
  float* im = row + n;
  for (int32_t k = index; k < index + span; ++k) {
    const float br = re[k + span], bi = im[k + span];
    const float tr = br * wr - bi * wi, ti = br * wi + bi * wr;
    const float ar = re[k], ai = im[k];
    re[k] = ar + tr;
    im[k] = ai + ti;
    re[k + span] = ar - tr;
    im[k + span] = ai - ti;
  }
  if (depth < tableLog_) {
    _fft(row, depth + 1, index);
    _fft(row, depth + 1, index + span);
  }
}

void TKVFtImage::fft(float* row, int32_t sign) {
  sign_ = sign == 1 ? 1.0f : -1.0f;
  const int32_t n = tableSize_;
  _fft(row, 1, 0);
  float* re = row;
  float* im = row + n;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t j = bitrev(i);
    // Each pair comes up twice, as (i, j) and as (j, i); the test swaps it once, since a second
    // swap would undo the first.
    if (i >= j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (int32_t i = 0; i < 2 * n; ++i) row[i] *= scale_;
}

// Transforms the rows in place, then the columns through a buffer that lays each one out like a
// row, real parts before imaginary parts, so that fft serves both.
void TKVFtImage::fft2d(TKVComplexPlane& plane, TProgressRec& progress, int32_t sign) {
  const int32_t n = plane.n;
  for (int32_t y = 0; y < n; ++y) fft(plane.Row(y), sign);
  // Columns are gathered a few at a time, so that each pass over the rows reads whole cache lines.
  constexpr int32_t kBlock = 16;
  std::vector<float> columns(size_t(kBlock) * size_t(2 * n));
  const double per1 = 100.0 / (std::max(progress.Total, 1) * double(n));
  for (int32_t x0 = 0; x0 < n; x0 += kBlock) {
    const int32_t count = std::min(kBlock, n - x0);
    for (int32_t y = 0; y < n; ++y) {
      const float* row = plane.Row(y);
      for (int32_t i = 0; i < count; ++i) {
        float* column = columns.data() + size_t(i) * size_t(2 * n);
        column[y] = row[x0 + i];
        column[n + y] = row[n + x0 + i];
      }
    }
    for (int32_t i = 0; i < count; ++i) fft(columns.data() + size_t(i) * size_t(2 * n), sign);
    for (int32_t y = 0; y < n; ++y) {
      float* row = plane.Row(y);
      for (int32_t i = 0; i < count; ++i) {
        const float* column = columns.data() + size_t(i) * size_t(2 * n);
        row[x0 + i] = column[y];
        row[n + x0 + i] = column[n + y];
      }
    }
    if (progress.OnProgress)
      for (int32_t x = x0; x < x0 + count; ++x)
        progress.OnProgress(progress.Sender, static_cast<int32_t>(per1 * x + per1 * progress.Done * n));
  }
  ++progress.Done;
}

// ---- planes ----

TKVComplexPlanePtr TKVFtImage::newcomplex(TKVBitmap* bitmap, int32_t channel) {
  // The width is taken as the side for both directions, so the bitmap must have at least that many
  // rows.
  const int32_t n = bitmap->GetWidth();
  auto plane = NewPlane(n);
  // Starting at 1 keeps an all-black channel from being divided by 0.
  float largest = 1;
  for (int32_t y = 0; y < n; ++y) {
    const uint8_t* in = bitmap->GetScanLine(y);
    float* re = plane->Row(y);
    for (int32_t x = 0; x < n; ++x) {
      const uint8_t* p = in + 3 * x;
      re[x] = channel == 3 ? float((p[2] * gRedToGrayCoef + p[1] * gGreenToGrayCoef + p[0] * gBlueToGrayCoef) / 100)
                           : float(p[channel]);
      largest = std::max(largest, re[x]);
    }
  }
  if (normalise_)
    for (int32_t y = 0; y < n; ++y) {
      float* re = plane->Row(y);
      for (int32_t x = 0; x < n; ++x) re[x] /= largest;
    }
  return plane;
}

TKVComplexPlanePtr TKVFtImage::dupcomplex(const TKVComplexPlane& plane) {
  return std::make_unique<TKVComplexPlane>(plane);
}

// Negates the values where x + y is odd, so even rows start at column 1 and odd rows at column 0.
// BuildBitmap needs no matching step after the inverse, because realtoint takes absolute values
// and so drops these signs.
void TKVFtImage::filt_orig(TKVComplexPlane& plane) {
  const int32_t n = plane.n;
  for (int32_t y = 0; y < n; ++y) {
    float* row = plane.Row(y);
    for (int32_t x = (y & 1) ? 0 : 1; x < n; x += 2) {
      row[x] = -row[x];
      row[n + x] = -row[n + x];
    }
  }
}

TKVComplexPlanePtr TKVFtImage::fftx(TKVBitmap* bitmap, int32_t channel, bool centre, TProgressRec& progress) {
  if (bitmap->GetWidth() != n_) fftinit(bitmap->GetWidth());
  auto plane = newcomplex(bitmap, channel);
  if (centre) filt_orig(*plane);
  fft2d(*plane, progress, -1);
  return plane;
}

TKVComplexPlanePtr TKVFtImage::fftinvx(const TKVComplexPlane& plane, TProgressRec& progress) {
  if (plane.n != n_) fftinit(plane.n);
  // The inverse runs on a copy, so the stored spectrum can be filtered further and rebuilt again.
  auto copy = dupcomplex(plane);
  fft2d(*copy, progress, 1);
  return copy;
}

void TKVFtImage::filt_toint(const TKVComplexPlane& plane, TKVBitmap* bitmap, int32_t channel) {
  const int32_t n = plane.n;
  std::vector<double> v(size_t(n) * size_t(n));
  double largest = -1e20, smallest = 1e20;
  for (int32_t y = 0; y < n; ++y) {
    const float* row = plane.values.data() + size_t(y) * size_t(2 * n);
    for (int32_t x = 0; x < n; ++x) {
      const double m = std::sqrt(double(row[x]) * row[x] + double(row[n + x]) * row[n + x]);
      // The logarithm keeps a few huge magnitudes from leaving the rest black. A magnitude of 0 is
      // set to 0, as its logarithm would be minus infinity and spoil the stretch.
      const double value = m == 0 ? 0 : std::log(std::sqrt(m));
      v[size_t(y) * size_t(n) + size_t(x)] = value;
      largest = std::max(largest, value);
      smallest = std::min(smallest, value);
    }
  }
  if (smallest > -0.00001 && smallest < 0.00001) smallest = 0;
  // A flat plane gets scale 0 and comes out black instead of dividing by 0. With values from 0 to
  // 5 the scale is 51, so a value of 2 becomes level 102.
  const double scale = largest == smallest ? 0 : 255 / (largest - smallest);
  for (int32_t y = 0; y < n; ++y) {
    uint8_t* out = bitmap->GetScanLine(y);
    for (int32_t x = 0; x < n; ++x) {
      const double level = std::trunc((v[size_t(y) * size_t(n) + size_t(x)] - smallest) * scale);
      const auto byte = static_cast<uint8_t>(std::clamp(level, 0.0, 255.0));
      if (channel == 3)
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = byte;
      else
        out[3 * x + channel] = byte;
    }
  }
}

void TKVFtImage::realtoint(TKVComplexPlane& plane, const uint32_t* histogram) {
  const int32_t n = plane.n;
  if (!histogram) {
    float largest = -1e30f, smallest = 1e30f;
    for (int32_t y = 0; y < n; ++y) {
      float* re = plane.Row(y);
      for (int32_t x = 0; x < n; ++x) {
        re[x] = std::fabs(re[x]);
        largest = std::max(largest, re[x]);
        smallest = std::min(smallest, re[x]);
      }
    }
    const double range = double(largest) - smallest;
    for (int32_t y = 0; y < n; ++y) {
      float* re = plane.Row(y);
      for (int32_t x = 0; x < n; ++x)
        re[x] = range == 0 ? 0.0f : static_cast<float>((re[x] - smallest) * 255 / range);
    }
    return;
  }
  // By rank: level k takes the next histogram[k] magnitudes and the equal ones after them.
  struct TSample {
    float magnitude;
    int32_t column, row;
  };
  std::vector<TSample> samples;
  samples.reserve(size_t(n) * size_t(n));
  for (int32_t y = 0; y < n; ++y) {
    const float* re = plane.Row(y);
    for (int32_t x = 0; x < n; ++x) samples.push_back({std::fabs(re[x]), x, y});
  }
  std::stable_sort(samples.begin(), samples.end(),
                   [](const TSample& a, const TSample& b) { return a.magnitude < b.magnitude; });
  size_t next = 0;
  for (int32_t level = 0; level < 256 && next < samples.size(); ++level) {
    const size_t end = std::min(samples.size(), next + histogram[level]);
    for (; next < end; ++next) plane.Row(samples[next].row)[samples[next].column] = float(level);
    // Equal magnitudes must share a level, so a tie is finished even past the count. With counts
    // 2, 1 and magnitudes 1, 3, 3, 7, level 0 takes the first three and level 1 takes the 7.
    while (next > 0 && next < samples.size() && samples[next].magnitude == samples[next - 1].magnitude) {
      plane.Row(samples[next].row)[samples[next].column] = float(level);
      ++next;
    }
  }
  // Counts that add up to less than the number of samples leave the largest magnitudes over; they
  // become white.
  for (; next < samples.size(); ++next) plane.Row(samples[next].row)[samples[next].column] = 255;
}

// ---- the object ----

TKVComplexPlane* TKVFtImage::Plane(int32_t channel) const {
  switch (channel) {
    case 0: return blue_.get();
    case 1: return green_.get();
    case 2: return red_.get();
    default: return grey_.get();
  }
}

// Frees the planes but leaves type_, the sizes and the tables, so the type alone does not prove
// that a plane exists; the users of the planes test the pointers.
void TKVFtImage::FreeAll() {
  red_.reset();
  green_.reset();
  blue_.reset();
  grey_.reset();
}

TProgressRec TKVFtImage::MakeProgress(int32_t planes) {
  TProgressRec progress;
  progress.OnProgress = OnProgress;
  progress.Sender = this;
  progress.Total = planes;
  return progress;
}

void TKVFtImage::ForEachPlane(const std::function<void(TKVComplexPlane&)>& fn) {
  if (type_ == kvitRGB) {
    for (TKVComplexPlane* plane : {red_.get(), green_.get(), blue_.get()})
      if (plane) fn(*plane);
  } else if (type_ == kvitGrayscale && grey_) {
    fn(*grey_);
  }
}

void TKVFtImage::BuildFT(TKVBitmap* bitmap, TKVFtImageType type) {
  // Freed before the size check, so a refused picture leaves no old planes behind, and old and new
  // planes are not held at the same time.
  FreeAll();
  if (!KVFtFits(bitmap->GetWidth(), bitmap->GetHeight(), type)) {
    type_ = kvitUnknown;
    throw Exception("The picture is too large for the frequency transform");
  }
  type_ = type;
  sourceWidth_ = bitmap->GetWidth();
  sourceHeight_ = bitmap->GetHeight();
  const int32_t n = static_cast<int32_t>(SquareSide(std::max(sourceWidth_, sourceHeight_)));
  TKVBitmap work(n, n, kv24RGB);
  work.Fill(0);
  // Centres the picture in the square: 3000 x 1000 in 4096 gives offsets 548 and 1548. BuildBitmap
  // cuts the picture out again at the same offsets.
  xOffset_ = (n - sourceWidth_) / 2;
  yOffset_ = (n - sourceHeight_) / 2;
  bitmap->CopyRectTo(work, 0, 0, xOffset_, yOffset_, sourceWidth_, sourceHeight_);
  // Scales each channel by its own largest level while the planes are built; fftx called outside
  // BuildFT sees it off.
  normalise_ = true;
  if (type == kvitRGB) {
    TProgressRec progress = MakeProgress(3);
    red_ = fftx(&work, 2, true, progress);
    green_ = fftx(&work, 1, true, progress);
    blue_ = fftx(&work, 0, true, progress);
  } else if (type == kvitGrayscale) {
    TProgressRec progress = MakeProgress(1);
    grey_ = fftx(&work, 3, true, progress);
  }
  normalise_ = false;
}

void TKVFtImage::GetFTImage(TKVBitmap* bitmap) {
  bitmap->Allocate(n_, n_, kv24RGB);
  if (type_ == kvitRGB) {
    for (int32_t channel = 0; channel < 3; ++channel)
      if (Plane(channel)) filt_toint(*Plane(channel), bitmap, channel);
  } else if (type_ == kvitGrayscale && grey_) {
    filt_toint(*grey_, bitmap, 3);
  }
}

void TKVFtImage::BuildBitmap(TKVBitmap* bitmap) {
  bitmap->Allocate(sourceWidth_, sourceHeight_, kv24RGB);
  std::vector<int32_t> channels;
  if (type_ == kvitRGB)
    channels = {2, 1, 0};
  else if (type_ == kvitGrayscale)
    channels = {3};
  TProgressRec progress = MakeProgress(int32_t(channels.size()));
  for (int32_t channel : channels) {
    if (!Plane(channel)) continue;
    // One inverted plane exists at a time; it is released before the next channel is done.
    TKVComplexPlanePtr rebuilt = fftinvx(*Plane(channel), progress);
    realtoint(*rebuilt, nullptr);
    for (int32_t y = 0; y < sourceHeight_; ++y) {
      const float* re = rebuilt->Row(y + yOffset_) + xOffset_;
      uint8_t* out = bitmap->GetScanLine(y);
      for (int32_t x = 0; x < sourceWidth_; ++x) {
        const auto byte = static_cast<uint8_t>(std::clamp(std::trunc(re[x]), 0.0f, 255.0f));
        if (channel == 3)
          out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = byte;
        else
          out[3 * x + channel] = byte;
      }
    }
  }
}

// The distance is cut to a whole number before the comparison, so offset (7, 8), at 10.63, is
// still cleared with radius 10. LoPass uses the opposite test, so the two split the square without
// overlap. A radius of 0 or more also clears the centre, the picture's average level.
void TKVFtImage::HiPass(int32_t radius) {
  ForEachPlane([&](TKVComplexPlane& plane) {
    const int32_t c = plane.n / 2;
    for (int32_t y = 0; y < plane.n; ++y) {
      float* row = plane.Row(y);
      for (int32_t x = 0; x < plane.n; ++x)
        if (std::trunc(std::sqrt(double(x - c) * (x - c) + double(y - c) * (y - c))) <= radius)
          row[x] = row[plane.n + x] = 0;
    }
  });
}

void TKVFtImage::LoPass(int32_t radius) {
  ForEachPlane([&](TKVComplexPlane& plane) {
    const int32_t c = plane.n / 2;
    for (int32_t y = 0; y < plane.n; ++y) {
      float* row = plane.Row(y);
      for (int32_t x = 0; x < plane.n; ++x)
        if (std::trunc(std::sqrt(double(x - c) * (x - c) + double(y - c) * (y - c))) > radius)
          row[x] = row[plane.n + x] = 0;
    }
  });
}

// A real picture's spectrum holds each frequency at (x, y) and again at (N - x, N - y). Just the
// given rectangle is cleared, so removing a frequency entirely takes a second call for the
// mirrored zone. Reversed corners clear nothing.
void TKVFtImage::ClearZone(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  ForEachPlane([&](TKVComplexPlane& plane) {
    const int32_t left = std::max(x1, 0), right = std::min(x2, plane.n - 1);
    for (int32_t y = std::max(y1, 0); y <= std::min(y2, plane.n - 1); ++y) {
      float* row = plane.Row(y);
      for (int32_t x = left; x <= right; ++x) row[x] = row[plane.n + x] = 0;
    }
  });
}

void TKVFtImage::Assign(const TKVFtImage& source) {
  // Assigning an object to itself would free the planes before they could be copied.
  if (&source == this) return;
  FreeAll();
  if (source.n_ > 0) fftinit(source.n_);
  normalise_ = source.normalise_;
  xOffset_ = source.xOffset_;
  yOffset_ = source.yOffset_;
  sourceWidth_ = source.sourceWidth_;
  sourceHeight_ = source.sourceHeight_;
  OnProgress = source.OnProgress;
  type_ = source.type_;
  if (source.red_) red_ = dupcomplex(*source.red_);
  if (source.green_) green_ = dupcomplex(*source.green_);
  if (source.blue_) blue_ = dupcomplex(*source.blue_);
  if (source.grey_) grey_ = dupcomplex(*source.grey_);
}

// The pointers lead into the stored planes, so writing through them edits the spectrum that
// BuildBitmap inverts. They are valid until the planes are freed, which BuildFT, Assign and
// FreeAll do.
TKVFtValueRefs TKVFtImage::GetComplexImage(int32_t x, int32_t y) {
  TKVFtValueRefs refs;
  if (x < 0 || y < 0 || x >= n_ || y >= n_) return refs;
  const auto at = [&](TKVComplexPlane* plane, float*& real, float*& imag) {
    if (!plane) return;
    real = plane->Row(y) + x;
    imag = plane->Row(y) + plane->n + x;
  };
  at(red_.get(), refs.redReal, refs.redImag);
  at(blue_.get(), refs.blueReal, refs.blueImag);
  at(green_.get(), refs.greenReal, refs.greenImag);
  at(grey_.get(), refs.greyReal, refs.greyImag);
  return refs;
}
