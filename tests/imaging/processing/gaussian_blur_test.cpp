// The Gaussian blur: kernel, whole bitmaps, rectangles of 8-bit bitmaps and the component method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imaging/processing/gaussian_blur.h"
#include "tests/imaging/processing/color_fixtures.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

void CopyPixels(TKVBitmap& from, TKVBitmap& to) {
  for (int32_t y = 0; y < from.GetHeight(); ++y)
    std::memcpy(to.GetScanLine(y), from.GetScanLine(y), size_t(from.GetWidth()) * 3);
}

// The blur as the formula states it: every row, then every column, the end values standing in
// beyond the ends, each byte channel on its own.
std::vector<uint8_t> DirectBlur(std::vector<uint8_t> v, int32_t width, int32_t height, int32_t channels, double sigma) {
  const TKVGaussKernel kernel = KVGaussKernel(sigma);
  const int32_t r = kernel.radius, rowBytes = width * channels;
  auto pass = [&](int32_t lines, int32_t n, auto at) {
    std::vector<uint8_t> out = v;
    for (int32_t line = 0; line < lines; ++line)
      for (int32_t c = 0; c < channels; ++c)
        for (int32_t p = 0; p < n; ++p) {
          uint32_t sum = 32768;
          for (int32_t k = -r; k <= r; ++k)
            sum += kernel.weights[size_t(100 + k)] * v[at(line, std::clamp(p + k, 0, n - 1), c)];
          out[at(line, p, c)] = uint8_t(sum >> 16);
        }
    v = out;
  };
  pass(height, width, [&](int32_t y, int32_t x, int32_t c) { return size_t(y) * rowBytes + size_t(x) * channels + c; });
  pass(width, height, [&](int32_t x, int32_t y, int32_t c) { return size_t(y) * rowBytes + size_t(x) * channels + c; });
  return v;
}

}  // namespace

// Lines are summed in blocks of 256 and of 32 bytes, the rest byte by byte: widths around each
// block size, heights below and above the kernel's span, and a rectangle equal the formula.
TEST(GaussianBlur, EveryLineWidthEqualsTheDirectFormula) {
  struct TCase {
    TKVPixelFormat format;
    int32_t width, height;
    double sigma;
  };
  const TCase cases[] = {{kv8g, 1, 9, 2.5},      {kv8g, 31, 40, 2.5},    {kv8g, 32, 3, 0.7},
                         {kv8g, 33, 40, 1.3},    {kv8g, 255, 30, 2.5},   {kv8g, 256, 7, 6},
                         {kv8g, 257, 40, 2.5},   {kv8g, 289, 12, 30},    {kv24RGB, 10, 40, 2.5},
                         {kv24RGB, 11, 6, 1.3},  {kv24RGB, 85, 33, 2.5}, {kv24RGB, 97, 20, 6}};
  for (const TCase& c : cases) {
    TKVBitmap image(c.width, c.height, c.format);
    FillNoise(image, uint32_t(c.width * 131 + c.height));
    const std::vector<uint8_t> noise = PixelsOf(image);
    _KVGBlur(&image, c.sigma, nullptr, nullptr);
    EXPECT_EQ(PixelsOf(image), DirectBlur(noise, c.width, c.height, c.format == kv24RGB ? 3 : 1, c.sigma))
        << c.width << " x " << c.height << " x " << int(c.format) << ", sigma " << c.sigma;
  }
  // The rectangle 3..261 x 2..21 of a 270 x 25 bitmap: 259 columns, blurred as a bitmap of its own.
  TKVBitmap grey(270, 25, kv8g);
  FillNoise(grey, 5);
  const std::vector<uint8_t> noise = PixelsOf(grey);
  _KVGBlurRect8(&grey, 3, 2, 261, 21, 2.5);
  std::vector<uint8_t> inside;
  for (int32_t y = 2; y <= 21; ++y)
    inside.insert(inside.end(), &noise[size_t(y) * 270 + 3], &noise[size_t(y) * 270 + 262]);
  const std::vector<uint8_t> expected = DirectBlur(inside, 259, 20, 1, 2.5);
  for (int32_t y = 0; y < 25; ++y)
    for (int32_t x = 0; x < 270; ++x) {
      const bool in = x >= 3 && x <= 261 && y >= 2 && y <= 21;
      ASSERT_EQ(grey.GetScanLine(y)[x], in ? expected[size_t(y - 2) * 259 + size_t(x - 3)] : noise[size_t(y) * 270 + x])
          << x << ", " << y;
    }
}

TEST(GaussianBlur, TinyRadiusUniformImagesAndNonPositiveRadiiChangeNothing) {
  const TKVGaussKernel tiny = KVGaussKernel(0.1);
  EXPECT_EQ(tiny.radius, 1);
  EXPECT_EQ(tiny.weights[99], 0u);
  EXPECT_EQ(tiny.weights[100], 65536u);
  EXPECT_EQ(tiny.weights[101], 0u);
  auto noise = LoadPnm("filters/rand64.ppm");
  const std::vector<uint8_t> before = PixelsOf(*noise);
  for (double radius : {0.1, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    _KVGBlur(noise.get(), radius, nullptr, nullptr);
    EXPECT_EQ(PixelsOf(*noise), before) << radius;
  }
  auto uniform = Uniform(30, 7, TRGB{3, 128, 254});
  _KVGBlur(uniform.get(), 25, nullptr, nullptr);
  EXPECT_TRUE(SameImage(*uniform, *Uniform(30, 7, TRGB{3, 128, 254})));
}

// References: ImageMagick's -virtual-pixel edge -blur 0xsigma of its own seeded noise
// (tests/data/README.md).
TEST(GaussianBlur, WithinOneLevelOfAnIndependentBlur) {
  auto reference3 = LoadPnm("filters/noise600_blur3.ppm");
  auto reference10 = LoadPnm("filters/noise600_blur10.ppm");
  struct TCase {
    double sigma;
    TKVBitmap* reference;
    bool within;
  };
  for (const TCase& c : {TCase{3, reference3.get(), true}, TCase{10, reference10.get(), true},
                         TCase{2.9, reference3.get(), false}}) {
    auto image = LoadPnm("filters/noise600.ppm");
    _KVGBlur(image.get(), c.sigma, nullptr, nullptr);
    EXPECT_EQ(MaxChannelDifference(*image, *c.reference) <= 1, c.within) << c.sigma;
  }
}

TEST(GaussianBlur, FileBackedImagesAndProgressOfRowsThenColumns) {
  auto noise = LoadPnm("filters/rand64.ppm");
  auto inFile = MakeBitmap(64, 48, kv24RGB, kvFile);
  ASSERT_EQ(inFile->GetLocation(), kvFile);
  CopyPixels(*noise, *inFile);
  _KVGBlur(noise.get(), 2.5, nullptr, nullptr);
  _KVGBlur(inFile.get(), 2.5, nullptr, nullptr);
  EXPECT_EQ(PixelsOf(*inFile), PixelsOf(*noise));
  // 3 x 2: rows 0, 1 give 0 and 20, columns 0..2 give (2 + j) x 100 / 5.
  auto small = Uniform(3, 2, Grey(9));
  std::vector<int32_t> seen;
  _KVGBlur(small.get(), 1, [&](void*, int32_t percent) { seen.push_back(percent); }, nullptr);
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 20, 40, 60, 80}));
}

TEST(GaussianBlur, RectangleOfAnEightBitBitmapReadsOnlyItself) {
  TKVBitmap grey(20, 10, kv8g);
  grey.Fill(0);
  grey.GetScanLine(4)[15] = 255;  // just right of the rectangle 5..14
  grey.GetScanLine(2)[9] = 200;   // inside
  _KVGBlurRect8(&grey, 5, 1, 14, 8, 1.5);
  EXPECT_EQ(grey.GetScanLine(4)[15], 255);
  EXPECT_EQ(grey.GetScanLine(4)[14], 0);
  EXPECT_GT(grey.GetScanLine(2)[8], 0);
  EXPECT_LT(grey.GetScanLine(2)[9], 200);
  EXPECT_EQ(grey.GetScanLine(2)[8], grey.GetScanLine(2)[10]);  // symmetric about the bright pixel
  EXPECT_EQ(grey.GetScanLine(0)[9], 0);                         // row 0 is outside
  // A rectangle reaching past the bitmap is clipped to it.
  _KVGBlurRect8(&grey, -5, -5, 100, 100, 1.5);
  EXPECT_GT(grey.GetScanLine(0)[9], 0);
  EXPECT_LT(grey.GetScanLine(4)[15], 255);
}

TEST(GaussianBlur, ComponentCaptionAndFormats) {
  TKVBitmap bw(8, 8, kv1g);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(&bw);
  proc.Blur(2.5);
  EXPECT_EQ(bw.GetPixelFormat(), kv8g);
  EXPECT_EQ(proc.GetUndoCaptions(0), "Blur 2.5");
  auto image = LoadPnm("filters/rand64.ppm");
  auto expected = LoadPnm("filters/rand64.ppm");
  _KVGBlur(expected.get(), 3, nullptr, nullptr);
  proc.SetAttachedKVBitmap(image.get());
  proc.Blur(3);
  EXPECT_TRUE(SameImage(*image, *expected));
}
