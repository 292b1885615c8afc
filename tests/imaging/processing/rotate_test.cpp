/*
 * Turns small bitmaps and checks the size, pixels, alpha channel and palette that come out. Exact
 * quarter and half turns must move whole pixels. At other angles kv24RGB and kv8g go through
 * shears that can blend, while kv1g and kv16g take the nearest source pixel and uncovered places
 * get the background. The rotation works in place, so a test that needs the old pixels copies
 * them, or builds a second bitmap, before the call. Noise, flat fills and hand-set rows serve as
 * sources, and sizes are asserted before pixels are read by position.
 */
#include "imaging/processing/rotate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <limits>
#include <set>

#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/flip_rotate90.h"
#include "tests/imaging/core/engines/engine_fixtures.h"

namespace {

constexpr TRGB kWhite{255, 255, 255};


// Angles a full circle apart share a fixture: 270 is checked against the same file as -90, and
// -270 against that of 90.
TEST(Rotate, QuarterAndHalfTurnsMatchTheTurnedFixtures) {
  for (const std::string name : {"rose_8.pbm", "rose_10.pbm", "rose_17.pbm", "rose.pgm", "rose.ppm"}) {
    for (auto [op, angle] : {std::pair{"ccw", 90.0}, std::pair{"cw", -90.0}, std::pair{"r180", 180.0},
                             std::pair{"cw", 270.0}, std::pair{"ccw", -270.0}, std::pair{"r180", -180.0}}) {
      auto bitmap = LoadPnm("flip/" + name);
      // The red background must not show up anywhere, since an exact turn leaves no uncovered
      // pixel. One stray red pixel would break the comparison below.
      _RotateEx(bitmap.get(), angle, true, TRGB{0, 0, 255});
      const size_t dot = name.rfind('.');
      // The operation goes in before the extension, so rose_8.pbm turned by 90 is compared with
      // rose_8_ccw.pbm.
      auto expected = LoadPnm("flip/" + name.substr(0, dot) + "_" + op + name.substr(dot));
      // PixelsOf joins the rows into one run of bytes, so two shapes could give equal vectors. The
      // width check tells them apart.
      ASSERT_EQ(bitmap->GetWidth(), expected->GetWidth()) << name << " " << angle;
      EXPECT_EQ(PixelsOf(*bitmap), PixelsOf(*expected)) << name << " " << angle;
    }
  }
}

// Unequal sides make a swapped width and height visible, and at 7 pixels a kv1g row ends inside a
// byte.
TEST(Rotate, QuarterTurnsMoveWholePixelsInEveryFormatAndTheAlpha) {
  const int32_t w = 7, h = 4;
  for (TKVPixelFormat format : kAllFormats) {
    auto source = MakeBitmap(w, h, format);
    FillNoise(*source);
    // The alpha gets a seed of its own, so its bytes differ from the picture's and a mix-up of the
    // two would be noticed.
    FillNoise(*source->GetAlphaChannel(), 5);
    TKVBitmap* sourceAlpha = source->GetAlphaChannel();
    for (double angle : {90.0, -90.0, 180.0}) {
      auto turned = MakeBitmap(w, h, format);
      // Each angle starts from a fresh copy, because the turn overwrites its bitmap while source
      // must stay intact for the lookups below.
      turned->Assign(source.get());
      _RotateEx(turned.get(), angle, true, kWhite);
      const bool half = angle == 180;
      ASSERT_EQ(turned->GetWidth(), half ? w : h);
      ASSERT_EQ(turned->GetHeight(), half ? h : w);
      TKVBitmap* alpha = turned->GetAlphaChannel();
      ASSERT_EQ(alpha->GetWidth(), turned->GetWidth());
      // Where result pixel (x, y) comes from.
      auto from = [&](int32_t x, int32_t y) {
        // At 90 degrees result pixel (0, 0) comes from (6, 0), the top right corner of the source.
        // At -90 it comes from (0, 3), the bottom left one.
        if (angle == 90) return std::pair{w - 1 - y, x};
        if (angle == -90) return std::pair{y, h - 1 - x};
        return std::pair{w - 1 - x, h - 1 - y};
      };
      for (int32_t y = 0; y < turned->GetHeight(); ++y)
        for (int32_t x = 0; x < turned->GetWidth(); ++x) {
          const auto [sx, sy] = from(x, y);
          // PixelUnit compares a single bit in kv1g and the whole pixel in the other formats, so
          // one loop serves them all.
          ASSERT_EQ(PixelUnit(*turned, x, y), PixelUnit(*source, sx, sy)) << FormatName(format) << " " << angle;
          ASSERT_EQ(ByteAt(*alpha, x, y), ByteAt(*sourceAlpha, sx, sy)) << FormatName(format) << " " << angle;
        }
      // A turn moves palette indices, not colours, so the entries must come through unchanged.
      for (int32_t i = 0; i < source->GetPaletteLen(); ++i) ASSERT_EQ(turned->GetPalette(i), source->GetPalette(i));
    }
  }
}

// At 90 degrees source pixel (x, y) lands on (y, 2 - x). The 4 at (0, 1) therefore ends at (1, 2),
// and the top row 1, 2, 3 reads upwards in the left column.
TEST(Rotate, TopRowBecomesTheLeftColumn) {
  auto bitmap = MakeBitmap(3, 2, kv8g);
  SetRow(*bitmap, 0, {1, 2, 3});
  SetRow(*bitmap, 1, {4, 5, 6});
  _RotateEx(bitmap.get(), 90, false, kWhite);
  EXPECT_EQ(ByteAt(*bitmap, 0, 0), 3);
  EXPECT_EQ(ByteAt(*bitmap, 0, 1), 2);
  EXPECT_EQ(ByteAt(*bitmap, 0, 2), 1);
  EXPECT_EQ(ByteAt(*bitmap, 1, 2), 4);
}

// An angle of 0.0004 counts as no turn, like whole multiples of 360. NaN and the infinities have
// no direction to turn to and must leave picture and alpha as they were.
TEST(Rotate, FullTurnsAndInvalidAnglesChangeNothing) {
  for (TKVPixelFormat format : kAllFormats) {
    for (double angle : {0.0, 360.0, -720.0, 0.0004, std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
      auto bitmap = MakeBitmap(9, 5, format);
      FillNoise(*bitmap);
      FillNoise(*bitmap->GetAlphaChannel(), 2);
      // Both dumps are taken before the call, which works on the same bitmap.
      const auto pixels = PixelsOf(*bitmap), alpha = PixelsOf(*bitmap->GetAlphaChannel());
      _RotateEx(bitmap.get(), angle, true, kWhite);
      EXPECT_EQ(PixelsOf(*bitmap), pixels) << FormatName(format) << " " << angle;
      EXPECT_EQ(PixelsOf(*bitmap->GetAlphaChannel()), alpha) << FormatName(format) << " " << angle;
    }
  }
}

// The unit is in the form PixelUnit returns: one byte of 0 or 1 for kv1g, otherwise the bytes of
// the pixel. Here w and h are the last column and row, not the sizes.
bool CornersAre(TKVBitmap& b, const std::vector<uint8_t>& unit) {
  const int32_t w = b.GetWidth() - 1, h = b.GetHeight() - 1;
  return PixelUnit(b, 0, 0) == unit && PixelUnit(b, w, 0) == unit && PixelUnit(b, 0, h) == unit && PixelUnit(b, w, h) == unit;
}

// The exact bounding box of 100 x 50 at 30 degrees is 111.6 x 93.3, and the shears give 112 x 94.
// At 120 degrees the sides swap and the width comes out one larger, at 95. Antialiasing must not
// alter the size.
TEST(Rotate, ShearSizesAndBackground) {
  struct Case {
    double angle;
    bool antialias;
    int32_t width, height;
  } cases[] = {{30, false, 112, 94}, {120, false, 95, 112}, {30, true, 112, 94}, {-30, false, 112, 94}};
  for (const Case& c : cases) {
    auto bitmap = MakeBitmap(100, 50, kv24RGB);
    // Black on a white background keeps the two apart: white corners prove the fill, a black
    // centre proves that the picture is still there.
    bitmap->Fill(0x000000);
    _RotateEx(bitmap.get(), c.angle, c.antialias, kWhite);
    EXPECT_EQ(bitmap->GetWidth(), c.width) << c.angle;
    EXPECT_EQ(bitmap->GetHeight(), c.height) << c.angle;
    EXPECT_TRUE(CornersAre(*bitmap, {255, 255, 255})) << c.angle;
    EXPECT_EQ(Pixel(*bitmap, c.width / 2, c.height / 2), (TRGB{0, 0, 0})) << c.angle;
  }
}

// Picture and background share one colour, so each blend mixes equal values and must return that
// value. Weights that do not add up, or a rounding that drifts, would show as a level off by one.
// The levels include both ends of the byte range and an odd and even neighbour.
TEST(Rotate, BlendingKeepsAUniformImage) {
  for (uint8_t level : {0, 1, 200, 201, 255}) {
    const TRGB colour{level, level, level};
    auto bitmap = MakeBitmap(40, 30, kv24RGB);
    bitmap->Fill(TRGB2TColor(colour));
    _RotateEx(bitmap.get(), 17.5, true, colour);
    for (int32_t y = 0; y < bitmap->GetHeight(); ++y)
      for (int32_t x = 0; x < bitmap->GetWidth(); ++x) ASSERT_EQ(Pixel(*bitmap, x, y), colour) << int(level);
  }
}

// Every blended value of three shears on a 2 x 2 image, worked out from the pass formulas with
// blends rounded to nearest.
TEST(Rotate, BlendedValuesOfATinyImage) {
  const struct {
    double angle;
    int32_t width, height;
    std::vector<uint8_t> expected;
  } cases[] = {
      {-20, 5, 4, {0, 8, 112, 0, 0, 0, 109, 251, 45, 0, 0, 50, 51, 13, 0, 0, 0, 0, 0, 0}},
      {30, 4, 3, {100, 0, 0, 0, 151, 105, 18, 0, 97, 125, 0, 0}},
  };
  for (const auto& c : cases) {
    auto bitmap = MakeBitmap(2, 2, kv8g);
    SetRow(*bitmap, 0, {10, 200});
    SetRow(*bitmap, 1, {90, 255});
    // _RotateEx8 takes the background as a sample value, so edge pixels here blend towards 0.
    _RotateEx8(bitmap.get(), c.angle, true, 0);
    // The expected lists are row by row, width times height long. A wrong size must stop the test
    // before the loops read outside the bitmap.
    ASSERT_EQ(bitmap->GetWidth(), c.width) << c.angle;
    ASSERT_EQ(bitmap->GetHeight(), c.height) << c.angle;
    std::vector<uint8_t> got;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) got.push_back(ByteAt(*bitmap, x, y));
    EXPECT_EQ(got, c.expected) << c.angle;
  }
}

// Where an off-centre marker lands: positive angles turn counter-clockwise as seen on screen
// (y down), in the shears and in the nearest-pixel engine.
TEST(Rotate, DirectionOfAnOffCentreMarker) {
  // The centre is at (30, 20), so the marker starts level with it, which makes its expected place
  // a plain cosine and sine.
  const int32_t w = 61, h = 41, mx = 50, my = 20;  // the marker 20 pixels right of the centre
  const struct {
    const char* engine;
    TKVPixelFormat format;
    std::function<void(TKVBitmap&, double)> rotate;
  } engines[] = {
      {"shears 24", kv24RGB, [](TKVBitmap& b, double a) { _RotateEx(&b, a, true, TRGB{0, 0, 0}); }},
      {"shears 8", kv8g, [](TKVBitmap& b, double a) { _RotateEx8(&b, a, false, 0); }},
      {"nearest 8", kv8g, [](TKVBitmap& b, double a) { _rotate8bit(&b, a, 0); }},
      {"nearest 1", kv1g, [](TKVBitmap& b, double a) { _RotateEx(&b, a, false, TRGB{0, 0, 0}); }},
      {"nearest 16", kv16g, [](TKVBitmap& b, double a) { _RotateEx(&b, a, false, TRGB{0, 0, 0}); }},
  };
  for (const auto& e : engines) {
    for (double angle : {30.0, -30.0, 120.0}) {
      auto bitmap = MakeBitmap(w, h, e.format);
      bitmap->Fill(0x000000);
      // A block of 3 x 3 is used because nearest-pixel sampling could step over a single pixel.
      for (int32_t y = my - 1; y <= my + 1; ++y)
        for (int32_t x = mx - 1; x <= mx + 1; ++x) {
          if (e.format == kv1g)
            SetBit(*bitmap, x, y, true);
          else
            std::fill_n(bitmap->GetScanLine(y) + x * (bitmap->GetBitCount() / 8), bitmap->GetBitCount() / 8, 255);
        }
      e.rotate(*bitmap, angle);
      // centre of mass of the marker, relative to the centre of the result (the nearest-pixel
      // geometry truncates its offsets, which moves the marker by up to two pixels)
      double sum = 0, sx = 0, sy = 0;
      for (int32_t y = 0; y < bitmap->GetHeight(); ++y)
        for (int32_t x = 0; x < bitmap->GetWidth(); ++x) {
          // The first byte of a pixel is enough as its weight, since the marker has 255 in each of
          // its bytes and the rest is 0.
          const double v = e.format == kv1g ? BitAt(*bitmap, x, y) : bitmap->GetScanLine(y)[x * (bitmap->GetBitCount() / 8)];
          sum += v, sx += v * x, sy += v * y;
        }
      // A marker that got lost would otherwise lead to a division by zero below.
      ASSERT_GT(sum, 0) << e.engine << " " << angle;
      const double dx = sx / sum - (bitmap->GetWidth() - 1) / 2.0, dy = sy / sum - (bitmap->GetHeight() - 1) / 2.0;
      // Here r is 20. At 30 degrees the marker should sit 17.3 to the right and 10 above the
      // centre, so dy is -10 because y grows downwards. Turning the wrong way would put it at +10,
      // far outside the tolerance of 2.5.
      const double theta = angle * std::numbers::pi / 180, r = mx - (w - 1) / 2.0;
      EXPECT_NEAR(dx, r * std::cos(theta), 2.5) << e.engine << " " << angle;
      EXPECT_NEAR(dy, -r * std::sin(theta), 2.5) << e.engine << " " << angle;
    }
  }
}

// Below a hundredth of a degree the nearest-pixel engine keeps the size and every pixel.
TEST(Rotate, NearestPixelAtTinyAnglesKeepsEveryRowAndColumn) {
  // At 0.009 degrees the far end of a 100-pixel row moves by less than 0.02 of a pixel, so the
  // nearest source pixel is still the one at the same place.
  for (TKVPixelFormat format : {kv1g, kv16g}) {
    for (double angle : {0.002, -0.005, 0.009}) {
      auto bitmap = MakeBitmap(100, 50, format);
      FillNoise(*bitmap);
      const std::vector<uint8_t> before = PixelsOf(*bitmap);
      _RotateEx(bitmap.get(), angle, false, kWhite);
      ASSERT_EQ(bitmap->GetWidth(), 100) << FormatName(format) << " " << angle;
      ASSERT_EQ(bitmap->GetHeight(), 50) << FormatName(format) << " " << angle;
      EXPECT_EQ(PixelsOf(*bitmap), before) << FormatName(format) << " " << angle;
    }
  }
}

// The box is 150 x 0.7071 = 106.07 both ways, cut to 106. Antialiasing is requested but has no
// effect on the format: the result must still be kv1g.
TEST(Rotate, OneBitUsesTheNearestPixelGeometry) {
  auto bitmap = MakeBitmap(100, 50, kv1g);
  bitmap->Fill(0);
  _RotateEx(bitmap.get(), 45, true, kWhite);
  ASSERT_EQ(bitmap->GetPixelFormat(), kv1g);
  EXPECT_EQ(bitmap->GetWidth(), 106);
  EXPECT_EQ(bitmap->GetHeight(), 106);
  // The white background is stored as set bits and the black picture as clear bits.
  EXPECT_TRUE(CornersAre(*bitmap, {1}));
  EXPECT_FALSE(BitAt(*bitmap, 53, 53));
}

TEST(Rotate, AlphaCornersAreTransparent) {
  for (TKVPixelFormat format : {kv24RGB, kv8g, kv1g, kv16g}) {
    auto bitmap = MakeBitmap(40, 20, format);
    FillNoise(*bitmap);
    // Called for its effect: the channel has to exist before the turn.
    bitmap->GetAlphaChannel();  // fully opaque
    _RotateEx(bitmap.get(), 10, true, kWhite);
    TKVBitmap* alpha = bitmap->GetAlphaChannel();
    ASSERT_EQ(alpha->GetWidth(), bitmap->GetWidth()) << FormatName(format);
    ASSERT_EQ(alpha->GetHeight(), bitmap->GetHeight()) << FormatName(format);
    EXPECT_TRUE(CornersAre(*alpha, {0})) << FormatName(format);
    // Only the uncovered places become transparent; the middle of the turned picture keeps 255.
    EXPECT_EQ(ByteAt(*alpha, alpha->GetWidth() / 2, alpha->GetHeight() / 2), 255) << FormatName(format);
    // The corners now hold 0, so the channel may no longer be marked as full.
    EXPECT_FALSE(alpha->Full);
  }
}

TEST(Rotate, OtherFormatsKeepTheirPixelsAndStoreTheBackground) {
  const TRGB background{10, 200, 40};  // blue, green, red
  for (TKVPixelFormat format : {kv16g, kv32f, kvCMYK, kv48RGB, kvCIELab}) {
    auto bitmap = MakeBitmap(30, 20, format);
    FillNoise(*bitmap);
    // Antialiasing is on, but these formats must not be blended. A result pixel that is missing
    // from this set would have been computed instead of copied.
    std::set<std::vector<uint8_t>> sourcePixels;
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 30; ++x) sourcePixels.insert(PixelUnit(*bitmap, x, y));
    _RotateEx(bitmap.get(), 33, true, background);
    EXPECT_EQ(bitmap->GetPixelFormat(), format);
    EXPECT_GT(bitmap->GetWidth(), 30);
    // kv16g and kv32f take the grey; the colour formats store the colour as Fill does.
    const uint8_t grey = (40 * 21 + 200 * 71 + 10 * 8) / 100;
    // The grey is (840 + 14200 + 80) / 100 = 151 after integer division. Both bytes of a kv16g
    // sample hold it, so their order does not matter.
    std::vector<uint8_t> expected{grey, grey};
    if (format == kv32f) {
      const float v = grey / 255.0f;
      expected.resize(4);
      std::memcpy(expected.data(), &v, 4);
    } else if (format != kv16g) {
      // A one-pixel bitmap supplies the stored form of the colour, which spares the test the
      // conversion rules of each format. 0x0AC828 is the background again: blue 10, green 200, red
      // 40.
      TKVBitmap probe(1, 1, format);
      probe.Fill(0x0AC828);
      expected = PixelUnit(probe, 0, 0);
    }
    EXPECT_TRUE(CornersAre(*bitmap, expected)) << FormatName(format);
    EXPECT_TRUE(sourcePixels.count(PixelUnit(*bitmap, bitmap->GetWidth() / 2, bitmap->GetHeight() / 2)))
        << FormatName(format);
  }
}

TEST(Rotate, PaletteImagesAreNeverBlended) {
  auto bitmap = MakeBitmap(30, 20, kv8p);
  FillNoise(*bitmap);
  // Blocks of 5 x 5 alternate between indices 99 and 17. Blending across their edges would create
  // indices in between, which the set below would reveal.
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) bitmap->GetScanLine(y)[x] = static_cast<uint8_t>((x / 5 + y / 5) % 2 ? 17 : 99);
  // This must follow FillNoise, which writes the whole palette. None of its entries is white, so
  // index 42 becomes the only match for kWhite.
  bitmap->SetPalette(42, kWhite);
  auto eight = MakeBitmap(30, 20, kv8p);
  eight->Assign(bitmap.get());
  // _RotateEx gets a colour and has to find its index, while _RotateEx8 is given the index itself.
  // The results must agree byte for byte.
  _RotateEx(bitmap.get(), 25, true, kWhite);
  _RotateEx8(eight.get(), 25, true, 42);
  for (TKVBitmap* b : {bitmap.get(), eight.get()}) {
    std::set<uint8_t> indices;
    for (int32_t y = 0; y < b->GetHeight(); ++y)
      for (int32_t x = 0; x < b->GetWidth(); ++x) indices.insert(ByteAt(*b, x, y));
    // The exact set also proves that the background index was really used.
    EXPECT_EQ(indices, (std::set<uint8_t>{17, 42, 99}));
    EXPECT_EQ(b->GetPalette(42), kWhite);
  }
  EXPECT_EQ(PixelsOf(*bitmap), PixelsOf(*eight));
}

TEST(Rotate, GreyTakesTheGreyOfTheBackground) {
  auto bitmap = MakeBitmap(20, 10, kv8g);
  bitmap->Fill(0);
  // The red weight gives 255 x 21 / 100 = 53 after integer division.
  _RotateEx(bitmap.get(), 20, false, TRGB{0, 0, 255});  // red: grey 53
  EXPECT_TRUE(CornersAre(*bitmap, {53}));
  auto other = MakeBitmap(20, 10, kv16g);
  // The call must leave a format with two bytes per sample alone. A real turn by 20 degrees would
  // have changed the width.
  _RotateEx8(other.get(), 20, false, 7);  // not a one-byte format
  EXPECT_EQ(other->GetWidth(), 20);
}

// The angles cover both exact turns and turns that leave uncovered corners, with rows held in
// memory and in a file.
TEST(Rotate, FileBackedBitmapsGiveTheSameBytes) {
  for (TKVPixelFormat format : {kv24RGB, kv1g, kv8g, kvCMYK}) {
    for (double angle : {90.0, 180.0, 12.5, -100.0}) {
      std::vector<uint8_t> results[2];
      for (TKVLocation location : {kvMemory, kvFile}) {
        auto bitmap = MakeBitmap(21, 13, format, location);
        FillNoise(*bitmap);
        FillNoise(*bitmap->GetAlphaChannel(), 4);
        _RotateEx(bitmap.get(), angle, true, kWhite);
        // The comparison indexes the array: 0 is memory, 1 is the file. The alpha bytes are
        // appended so that one check covers both channels.
        results[location == kvFile] = PixelsOf(*bitmap);
        auto alpha = PixelsOf(*bitmap->GetAlphaChannel());
        results[location == kvFile].insert(results[location == kvFile].end(), alpha.begin(), alpha.end());
      }
      EXPECT_EQ(results[0], results[1]) << FormatName(format) << " " << angle;
    }
  }
}

TEST(Rotate, ProgressOfTheShears) {
  auto bitmap = MakeBitmap(40, 30, kv24RGB);
  std::vector<int32_t> reports;
  _RotateEx(bitmap.get(), 30, true, kWhite, [&](void*, int32_t p) { reports.push_back(p); });
  // Stops here on an empty list, because back() needs an element.
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  // The shears report rising values up to at least 95, and 100 must not come from this call.
  EXPECT_GE(reports.back(), 95);
  EXPECT_LT(reports.back(), 100);
}

}  // namespace

namespace {

// Thin and tiny images at awkward angles: sizes stay positive, the alpha follows, nothing is
// read or written outside a row (the sanitizers watch).
TEST(Rotate, TinyImagesAtAnyAngle) {
  for (TKVPixelFormat format : kAllFormats) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{2, 3}}) {
      // The angles crowd around 45 and 90 degrees, where a geometry is likely to switch. 1e9 is
      // 280 degrees after whole turns are removed, which exercises the reduction of large values.
      for (double angle : {1.0, 30.0, 44.999, 45.0, 89.99, 135.0, -60.0, 200.5, 1e9}) {
        auto bitmap = MakeBitmap(w, h, format);
        FillNoise(*bitmap);
        bitmap->GetAlphaChannel();
        _RotateEx(bitmap.get(), angle, true, kWhite);
        ASSERT_GE(bitmap->GetWidth(), 1) << FormatName(format) << " " << angle;
        ASSERT_GE(bitmap->GetHeight(), 1) << FormatName(format) << " " << angle;
        // Reading the channel after the turn checks that it was resized together with the picture.
        ASSERT_EQ(bitmap->GetAlphaChannel()->GetWidth(), bitmap->GetWidth());
        ASSERT_EQ(bitmap->GetAlphaChannel()->GetHeight(), bitmap->GetHeight());
      }
    }
  }
}

}  // namespace

namespace {

// The nearest-pixel entry points turn exact angles by whole pixels and drop the alpha channel.
TEST(Rotate, NearestPixelEntryPointsTurnExactAngles) {
  // At 90 degrees the result rows are 3 6, 2 5 and 1 4. The 270 case must equal the -90 case, and
  // a half turn keeps the width of 3.
  const struct {
    double angle;
    int32_t width;
    std::vector<uint8_t> expected;
  } cases[] = {
      {90, 2, {3, 6, 2, 5, 1, 4}},
      {-90, 2, {4, 1, 5, 2, 6, 3}},
      {270, 2, {4, 1, 5, 2, 6, 3}},
      {180, 3, {6, 5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    auto bitmap = MakeBitmap(3, 2, kv8g);
    SetRow(*bitmap, 0, {1, 2, 3});
    SetRow(*bitmap, 1, {4, 5, 6});
    bitmap->GetAlphaChannel();
    // Without this check the final one could pass for a bitmap that had no channel to drop.
    ASSERT_TRUE(bitmap->GetHasAlphaChannel());
    _rotate8bit(bitmap.get(), c.angle, 0);
    ASSERT_EQ(bitmap->GetWidth(), c.width) << c.angle;
    EXPECT_EQ(PixelsOf(*bitmap), c.expected) << c.angle;
    EXPECT_FALSE(bitmap->GetHasAlphaChannel()) << c.angle;
  }
  // a half turn of 10 bits reverses them across the padding of the last byte
  auto bits = MakeBitmap(10, 1, kv1g);
  SetRow(*bits, 0, {0xC0, 0x40});  // pixels 0, 1 and 9 set
  TProgressRec progress;
  _rotate1bitEx(bits.get(), 180, 0, progress);
  // Pixel 9 moves to 0, pixel 1 to 8 and pixel 0 to 9, which gives 0x80 and 0xC0.
  EXPECT_EQ(PixelsOf(*bits), (std::vector<uint8_t>{0x80, 0xC0}));
}

}  // namespace
