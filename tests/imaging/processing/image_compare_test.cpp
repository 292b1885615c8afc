// Exact comparison, error statistics and grey similarity.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <regex>

#include "imaging/processing/image_compare.h"
#include "platform/bitmap.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Checks three kinds of comparison: error statistics, exact equality, and a grey similarity with a
// difference map. The statistics come back as five pairs, the smallest and largest value over the
// three channels, gathered in one array that two wrappers fill, one through the attached processor
// and one through the underlying function. Expected values are worked out by hand or read from
// ImageMagick's output, which is given per channel; copying one channel into all three makes both
// values of a pair equal to that channel's result.
struct TStats {
  double v[10];  // min, max of PSNR, MSE, RMSE, largest difference, mean absolute difference
  double minPSNR() const { return v[0]; }
  double maxPSNR() const { return v[1]; }
  double minMSE() const { return v[2]; }
  double maxMSE() const { return v[3]; }
  double minDiff() const { return v[6]; }
  double maxDiff() const { return v[7]; }
  double minMean() const { return v[8]; }
};

// Passes the ten entries by reference in the order of the array, which the accessors of TStats
// rely on.
bool Equality(TKelvoraProc& proc, TKVBitmap* other, TStats& s) {
  double* v = s.v;
  return proc.ComputeImageEquality(other, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
}

bool Diff(TKVBitmap* a, TKVBitmap* b, TStats& s) {
  double* v = s.v;
  // Starts as true, so a false result must come from the call itself, also when it refuses the
  // images.
  bool equal = true;
  _KVComputeDiff(a, b, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], equal);
  return equal;
}

// The channel values of `compare -verbose -metric M` output, red, green, blue, normalised.
std::array<double, 3> ReadChannels(const std::string& name, bool parenthesised) {
  std::ifstream in(FixturePath(name));
  std::array<double, 3> values{};
  // RMSE lines give an absolute value and then the normalised one in parentheses, which is the one
  // taken; PSNR lines carry a single number.
  const std::regex line(parenthesised ? R"(^\s*(red|green|blue): \S+ \(([\d.]+)\))" : R"(^\s*(red|green|blue): ([\d.]+))");
  std::smatch m;
  int found = 0;
  for (std::string text; std::getline(in, text);)
    if (std::regex_search(text, m, line)) {
      values[m[1] == "red" ? 0 : m[1] == "green" ? 1 : 2] = std::stod(m[2]);
      ++found;
    }
  // A channel that was not found would stay 0 and look like a real value, so all three are
  // required.
  EXPECT_EQ(found, 3) << name;
  return values;
}

// An image whose three channels all hold channel c (0 red, 1 green, 2 blue) of the source.
std::unique_ptr<TKVBitmap> ChannelAsGrey(TKVBitmap& source, int c) {
  auto out = std::make_unique<TKVBitmap>(source.GetWidth(), source.GetHeight(), kv24RGB);
  for (int32_t y = 0; y < source.GetHeight(); ++y)
    for (int32_t x = 0; x < source.GetWidth(); ++x) {
      const TRGB p = Pixel(source, x, y);
      // With the same value in red, green and blue, the smallest and largest statistic over the
      // channels coincide.
      Pixel(*out, x, y) = Grey(c == 0 ? p.r : c == 1 ? p.g : p.b);
    }
  return out;
}

}  // namespace

TEST(ImageCompare, EqualityStatistics) {
  TLoggedProc logged;
  auto image = Gradient(6, 5);
  logged.proc.SetAttachedKVBitmap(image.get());
  TStats s;
  EXPECT_TRUE(Equality(logged.proc, Gradient(6, 5).get(), s));
  // Equal images give 0 for PSNR too, where the formula itself would divide by an error of 0.
  for (double v : s.v) EXPECT_EQ(v, 0);
  EXPECT_EQ(logged.Finishes(), 1);

  // Darker everywhere: not equal, although no component of the second is larger.
  auto darker = Uniform(6, 5, Grey(0));
  EXPECT_FALSE(Equality(logged.proc, darker.get(), s));
  EXPECT_GT(s.minMSE(), 0);
  EXPECT_GT(s.minMean(), 0);
  // The largest difference counts only components that are brighter in the second image, so it is
  // 0 here although the squared and mean errors are not.
  EXPECT_EQ(s.maxDiff(), 0);

  auto brighter = Gradient(6, 5);
  // One red value differs by 1 among 30 pixels. Red gets a squared error of 1/30 and a PSNR of
  // about 62.9; green and blue have no error and supply the minimum of 0.
  Pixel(*brighter, 2, 3).r += 1;
  EXPECT_FALSE(Equality(logged.proc, brighter.get(), s));
  EXPECT_EQ(s.minDiff(), 0);
  EXPECT_EQ(s.maxDiff(), 1);
  EXPECT_EQ(s.minMSE(), 0);
  EXPECT_DOUBLE_EQ(s.maxMSE(), 1.0 / 30);
  EXPECT_DOUBLE_EQ(s.maxPSNR(), 20 * std::log10(255 / std::sqrt(1.0 / 30)));
  EXPECT_EQ(s.minPSNR(), 0);

  // Refusals: other size or format leave the outputs and finish nothing.
  const int finishes = logged.Finishes();
  std::unique_ptr<TKVBitmap> others[] = {Gradient(6, 4), MakeBitmap(6, 5, kv8g)};
  for (auto& other : others) {
    TStats untouched;
    // The value 42 marks the outputs, so a refused call that still wrote to one of them would be
    // noticed.
    std::fill(std::begin(untouched.v), std::end(untouched.v), 42.0);
    EXPECT_FALSE(Equality(logged.proc, other.get(), untouched));
    EXPECT_FALSE(Diff(image.get(), other.get(), untouched));
    for (double v : untouched.v) EXPECT_EQ(v, 42.0);
  }
  EXPECT_EQ(logged.Finishes(), finishes);
}

TEST(ImageCompare, RmseAndPsnrMatchImageMagickPerChannel) {
  for (int pair = 1; pair <= 3; ++pair) {
    const std::string base = "analysis/pair" + std::to_string(pair);
    auto a = LoadPnm(base + "_a.ppm"), b = LoadPnm(base + "_b.ppm");
    const auto rmse = ReadChannels(base + "_rmse.txt", true);
    const auto psnr = ReadChannels(base + "_psnr.txt", false);
    for (int c = 0; c < 3; ++c) {
      auto ca = ChannelAsGrey(*a, c), cb = ChannelAsGrey(*b, c);
      TStats s;
      EXPECT_FALSE(Diff(ca.get(), cb.get(), s));
      // ImageMagick's value runs from 0 to 1 and is scaled to 0 to 255 here; the tolerance is one
      // part in ten thousand.
      EXPECT_NEAR(s.v[4], rmse[size_t(c)] * 255, rmse[size_t(c)] * 255 * 1e-4) << base << " channel " << c;
      EXPECT_EQ(s.v[4], s.v[5]);
      EXPECT_NEAR(s.minPSNR(), psnr[size_t(c)], psnr[size_t(c)] * 1e-4) << base << " channel " << c;
    }
  }
}

TEST(ImageCompare, ExactComparisonOfKVBitmaps) {
  // Another format of the same size is different (and not read past its rows).
  EXPECT_FALSE(_BitmapCompareXEx(Gradient(7, 5).get(), MakeBitmap(7, 5, kv8g).get()));
  EXPECT_FALSE(_BitmapCompareXEx(MakeBitmap(7, 5, kv8g).get(), MakeBitmap(7, 5, kv1g).get()));
  EXPECT_FALSE(_BitmapCompareXEx(Gradient(7, 5).get(), Gradient(5, 7).get()));

  // Equal indices under different palettes are different.
  auto p1 = MakeBitmap(4, 3, kv8p), p2 = MakeBitmap(4, 3, kv8p);
  // Both calls produce the same noise, so the two images hold equal indices.
  FillNoise(*p1);
  FillNoise(*p2);
  EXPECT_TRUE(_BitmapCompareXEx(p1.get(), p2.get()));
  // A single differing palette entry is enough to make the images different.
  p2->SetPalette(200, TRGB{1, 2, 3});
  EXPECT_FALSE(_BitmapCompareXEx(p1.get(), p2.get()));

  // Padding bytes and bits are not pixels.
  for (TKVPixelFormat format : {kv24RGB, kv1g, kv8g}) {
    auto a = MakeBitmap(5, 3, format), b = MakeBitmap(5, 3, format);
    FillNoise(*a);
    for (int32_t y = 0; y < 3; ++y) {
      std::memcpy(b->GetScanLine(y), a->GetScanLine(y), size_t(a->GetRowLen()));
      // The first byte with padding: 5 pixels fill 15 bytes in kv24RGB and 5 bytes in kv8g, while
      // in kv1g they share byte 0 with three unused bits.
      const int32_t used = format == kv1g ? 0 : (format == kv24RGB ? 15 : 5);
      b->GetScanLine(y)[used] ^= format == kv1g ? 0x07 : 0xFF;  // kv1g: the three bits past column 4
    }
    EXPECT_TRUE(_BitmapCompareXEx(a.get(), b.get())) << int(format);
    // The leftmost pixel is the highest bit, 0x80, so 0x08 is column 4, the last real pixel.
    if (format == kv1g) b->GetScanLine(1)[0] ^= 0x08;  // column 4
    else b->GetScanLine(1)[0] ^= 1;
    EXPECT_FALSE(_BitmapCompareXEx(a.get(), b.get())) << int(format);
  }

  // Alpha channels count.
  auto x = Gradient(3, 3), y = Gradient(3, 3);
  // Called for its effect: it creates the alpha channel, so only x has one until y is asked as
  // well.
  x->GetAlphaChannel();
  EXPECT_FALSE(_BitmapCompareXEx(x.get(), y.get()));
  y->GetAlphaChannel();
  EXPECT_TRUE(_BitmapCompareXEx(x.get(), y.get()));
  y->SetAlpha(1, 1, 3);
  EXPECT_FALSE(_BitmapCompareXEx(x.get(), y.get()));
}

TEST(ImageCompare, ExactComparisonOfClassLibraryBitmaps) {
  const auto make = [](TPixelFormat format) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(format);
    b->SetSize(5, 2);
    // Fills the padding too, so the rows are equal in full before the test changes single bytes.
    for (int32_t y = 0; y < 2; ++y) std::memset(b->ScanLine(y), 0x5A, size_t(b->RowLen()));
    return b;
  };
  auto a = make(pf24bit), b = make(pf24bit);
  b->ScanLine(1)[15] = 0;  // padding
  EXPECT_TRUE(_BitmapCompareX(a.get(), b.get()));
  // Byte 14 is the last byte of the fifth pixel, right in front of the padding.
  b->ScanLine(1)[14] = 0;
  EXPECT_FALSE(_BitmapCompareX(a.get(), b.get()));
  EXPECT_FALSE(_BitmapCompareX(make(pf24bit).get(), make(pf32bit).get()));
  auto i1 = make(pf8bit), i2 = make(pf8bit);
  EXPECT_TRUE(_BitmapCompareX(i1.get(), i2.get()));
  const TRGBQuad red{0, 0, 255, 0};
  // Each pixel holds the index 0x5A, so this changes the colour of the whole picture without
  // touching an index.
  i2->SetDIBColorTable(0x5A, 1, &red);
  EXPECT_FALSE(_BitmapCompareX(i1.get(), i2.get()));
}

TEST(ImageCompare, SimilarityAndDifferenceMap) {
  EXPECT_EQ(KVCompareImages(Uniform(4, 4, Grey(0)).get(), Uniform(4, 4, Grey(255)).get(), nullptr), 0);
  EXPECT_EQ(KVCompareImages(Gradient(4, 4).get(), Gradient(4, 4).get(), nullptr), 1);
  EXPECT_EQ(KVCompareImages(Gradient(4, 4).get(), MakeBitmap(4, 4, kv8g).get(), nullptr), 0);

  // The sizes overlap in 80 x 80 pixels, and only that part is compared.
  auto wide = Gradient(100, 80), tall = Uniform(80, 100, Grey(10));
  for (TKVPixelFormat mapFormat : {kv1g, kv24RGB}) {
    // The map starts with the wrong size and format; the comparison has to set both.
    TKVBitmap map(3, 3, mapFormat);
    TLoggedProc logged;
    logged.proc.SetAttachedKVBitmap(wide.get());
    const double similarity = logged.proc.CompareWith(tall.get(), &map);
    ASSERT_EQ(map.GetPixelFormat(), kv8g);
    ASSERT_EQ(map.GetWidth(), 80);
    ASSERT_EQ(map.GetHeight(), 80);
    double sum = 0;
    for (int32_t y = 0; y < 80; ++y)
      for (int32_t x = 0; x < 80; ++x) {
        // The second image is grey 10 throughout, so the map must hold the distance of the first
        // image's grey value from 10.
        const int32_t d = std::abs(_RGBToGray(Pixel(*wide, x, y)) - 10);
        ASSERT_EQ(ByteAt(map, x, y), d) << x << "," << y;
        sum += d / 255.0;
      }
    // Similarity is 1 minus the mean of the differences, each divided by 255, over 6400 pixels.
    EXPECT_DOUBLE_EQ(similarity, 1 - sum / 6400);
    EXPECT_EQ(logged.Finishes(), 1);
  }
}
