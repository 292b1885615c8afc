// The routines whose work is bounded by the picture give, on ordinary arguments, the pixels they
// gave before the bounds: digests of every pixel byte (and alpha), taken from the earlier code.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/processing/edge_detect_shen_castan.h"
#include "imaging/processing/ft_image.h"
#include "imaging/processing/gaussian_blur.h"
#include "imaging/processing/shadows.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Pads with zeros to 16 digits, so digests line up in messages. With the terminating null that
// takes 17 of the 20 characters in text.
std::string Hex(uint64_t v) {
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// A 200 x 150 picture with an alpha channel: an opaque ellipse with a soft rim and a few
// half-transparent dots, transparent elsewhere.
std::unique_ptr<TKVBitmap> ShapedPicture(TKVPixelFormat format) {
  auto b = Gradient(200, 150);
  for (int32_t y = 0; y < 150; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      // r is the squared distance from (90, 70), scaled so that the ellipse with half-axes 60 and
      // 40 lies at r = 1.
      const double dx = (x - 90) / 60.0, dy = (y - 70) / 40.0, r = dx * dx + dy * dy;
      // 1275 is 255 / 0.2, so the rim falls from 255 at r = 0.8 to 0 at r = 1 without a step. At
      // (144, 70), dx is 0.9, r is 0.81 and alpha is 242. The dots appear only outside the
      // ellipse, as at (0, 0), because the tests on r come first.
      const int a = r < 0.8 ? 255 : r < 1 ? int((1 - r) * 1275) : (x % 37 == 0 && y % 23 == 0) ? 120 : 0;
      b->SetAlpha(x, y, uint8_t(a));
    }
  // Skipping the conversion for kv24RGB relies on Gradient returning a picture already in that
  // format.
  if (format != kv24RGB) b->SetPixelFormat(format);
  return b;
}

// A 600 x 400 noise picture blurred a little: edges everywhere, of all strengths.
std::unique_ptr<TKVBitmap> Textured() {
  auto b = std::make_unique<TKVBitmap>(600, 400, kv24RGB);
  // The size, the 777 and the 1.5 all shape the picture that the edge and median tests digest, so
  // changing one of them calls for new expected values in both.
  FillNoise(*b, 777);
  _KVGBlur(b.get(), 1.5, nullptr, nullptr);
  return b;
}

struct TExpected {
  std::string name;
  uint64_t digest;
};

}  // namespace

TEST(UnchangedResults, DropShadowsOnOrdinaryArguments) {
  struct TCase {
    double radius;
    int32_t ox, oy;
    bool enlarge;
    TKVPixelFormat format;
    uint64_t digest;
  };
  // Besides plain settings, the rows cover a fractional and a negative radius, negative and zero
  // offsets, a shadow without enlarging, and the formats kv1g and kv8g.
  const TCase cases[] = {
      {30, 5, 5, true, kv24RGB, 0xaba8438e84365425ull},
      {2, 3, 3, true, kv24RGB, 0x8b0bb8bd2b6f35f4ull},
      {5, -4, 7, false, kv24RGB, 0x4f1da667168466ceull},
      {12, 0, 0, false, kv24RGB, 0x4c21547501901b88ull},
      {30, 5, 5, true, kv1g, 0xd02a0608453883dfull},
      {4, -9, -2, true, kv8g, 0xa013dfb8f79cea35ull},
      {0.5, 1, 0, true, kv24RGB, 0xd152c86e4fca9869ull},
      {-3, 2, 2, true, kv24RGB, 0xbd0eb899ea1c6f00ull},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("radius " + std::to_string(c.radius) + " offsets " + std::to_string(c.ox) + "," +
                 std::to_string(c.oy) + (c.enlarge ? " enlarged" : "") + " format " + std::to_string(int(c.format)));
    // The shadow is drawn into the picture itself, so each case needs a new one.
    auto image = ShapedPicture(c.format);
    _KVAddSoftShadow(image.get(), c.radius, c.ox, c.oy, c.enlarge, TRGB{10, 20, 30}, nullptr, nullptr);
    // Comparing text makes a mismatch print in hexadecimal, ready to match against the table; raw
    // integers would print in decimal.
    EXPECT_EQ(Hex(BitmapDigest(*image)), Hex(c.digest));
  }
}

TEST(UnchangedResults, ShenCastanEdgesForWindowsUpTo31) {
  auto textured = Textured();
  auto gradient = Gradient(160, 120);
  std::vector<uint64_t> digests;
  // The order of these loops fixes the order of the expected list: 20 windows for the textured
  // picture, then the same 20 for the gradient. Window 7 is the seventh in the list, so its
  // textured digest is entry 6 and its gradient digest entry 26.
  for (TKVBitmap* source : {textured.get(), gradient.get()})
    for (int32_t window : {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31}) {
      TKVBitmap edges;
      TProgressRec progress;
      // Two further arguments vary with the window, so one loop also exercises them: window 7
      // passes 1 and true, window 8 passes 2 and false. Reordering windows moves digests, but
      // changing a window changes these arguments too.
      _KVEdgeDetect_ShenCastan(source, &edges, 0.9, 0.8, window, window % 3, window % 2 == 1, progress);
      digests.push_back(BitmapDigest(edges));
    }
  const std::vector<uint64_t> expected = {
      0x7b66cc9eaea92a95ull, 0xf1a1eb9b9cb4aed7ull, 0x0206e774e28d387full,
      0x774c443c8b4669f7ull, 0x7b66cc9eaea92a95ull, 0xb7031f45fdde31ddull,
      0x54d8e7b921143ab1ull, 0x0206e774e28d387full, 0x7b66cc9eaea92a95ull,
      0x0206e774e28d387full, 0x7b66cc9eaea92a95ull, 0x7b66cc9eaea92a95ull,
      0x0206e774e28d387full, 0x0a3b22757faeeee6ull, 0x4220ffb1cda13d54ull,
      0x8fd5ee68444e579dull, 0xed38adf02747dfd2ull, 0xbe889f8874b1a27dull,
      0x66a41cac30753c77ull, 0x1aa7db652bbfb30cull, 0x3528440137c0baccull,
      0x11f961d0d74926e5ull, 0xd4458f18afc1202cull, 0x3528440137c0baccull,
      0x3528440137c0baccull, 0xd4458f18afc1202cull, 0x3528440137c0baccull,
      0xd4458f18afc1202cull, 0x3528440137c0baccull, 0xd4458f18afc1202cull,
      0x3528440137c0baccull, 0x3528440137c0baccull, 0xd4458f18afc1202cull,
      0x3528440137c0baccull, 0x3528440137c0baccull, 0xd4458f18afc1202cull,
      0x3528440137c0baccull, 0x3528440137c0baccull, 0xd4458f18afc1202cull,
      0x3528440137c0baccull,
  };
  std::string all;
  // Joins the actual digests in hexadecimal, so that one failure message shows the whole list.
  for (uint64_t d : digests) all += Hex(d) + " ";
  EXPECT_EQ(digests, expected) << all;
}

TEST(UnchangedResults, MedianFilterOnOrdinaryWindows) {
  auto source = Textured();
  struct TCase {
    int32_t w, h, offset, gain, amount, threshold;
    TKVMedFilType mode;
  };
  // Windows are square, oblong and, with 4 x 6, even-sized; the last four numbers before the mode
  // vary less often. Expected digests follow the row order, so the fifth belongs to the 7 x 5
  // mfSharpen row.
  const TCase cases[] = {{3, 3, 50, 50, 50, 0, mfMedianFilter},  {5, 7, 50, 50, 50, 60, mfMedianFilter},
                         {9, 9, 50, 50, 50, 30, mfMedianFilter}, {4, 6, 50, 50, 50, 0, mfMedianFilter},
                         {7, 5, 40, 50, 70, 0, mfSharpen},       {3, 9, 60, 80, 50, 20, mfEdgeExtract},
                         {15, 15, 50, 50, 50, 10, mfMedianFilter}};
  std::vector<uint64_t> digests;
  for (const TCase& c : cases) {
    TKVBitmap image;
    // The filter works in place, so each case starts again from the unfiltered picture instead of
    // the previous result.
    image.Assign(source.get());
    _KVMedianFilter(&image, c.w, c.h, c.offset, c.gain, c.amount, c.threshold, c.mode, nullptr, nullptr);
    digests.push_back(BitmapDigest(image));
  }
  const std::vector<uint64_t> expected = {
      0xa7db15c5fa8a6700ull, 0xb0f230800a1f55dcull, 0x7648196cd95d15ecull,
      0x45e3b057a3de7ad3ull, 0x2ac109e35f40665full, 0x1b441d3328fb2595ull,
      0x7dc218fdf9d63bb3ull,
  };
  std::string all;
  for (uint64_t d : digests) all += Hex(d) + " ";
  EXPECT_EQ(digests, expected) << all;
}

TEST(UnchangedResults, FrequencyTransformOfA1024Square) {
  auto grey = Gradient(1024, 1024);
  auto colour = Gradient(300, 200);
  std::vector<uint64_t> digests;
  // Each source adds two digests, spectrum first and rebuilt picture second, so entries 0 and 1
  // are the grey square and 2 and 3 the colour picture.
  for (auto [source, type] : {std::pair{grey.get(), kvitGrayscale}, std::pair{colour.get(), kvitRGB}}) {
    TKVFtImage ft;
    ft.BuildFT(source, type);
    ASSERT_EQ(ft.GetImageType(), type);
    TKVBitmap spectrum, rebuilt;
    // The spectrum is taken before LoPass, so its digest covers the transform as built, while the
    // rebuilt picture comes from the filtered one.
    ft.GetFTImage(&spectrum);
    ft.LoPass(ft.GetN() / 8);
    ft.BuildBitmap(&rebuilt);
    digests.push_back(BitmapDigest(spectrum));
    digests.push_back(BitmapDigest(rebuilt));
  }
  const std::vector<uint64_t> expected = {
      0x45bdc9a5b9151761ull, 0x4aa06c2928c48186ull, 0xe60d9f9a58a1b566ull,
      0x9b83ac52ed6402f7ull,
  };
  std::string all;
  for (uint64_t d : digests) all += Hex(d) + " ";
  EXPECT_EQ(digests, expected) << all;
}
