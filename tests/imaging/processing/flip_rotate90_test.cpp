/*
 * Checks mirroring and quarter turns in two ways: against stored result pictures, and pixel by
 * pixel against a coordinate formula. The formula check covers the listed pixel formats in memory
 * and in file storage, and compares palettes too. Flips change a bitmap in place, so they work on
 * a copy, while the two rotation routines write to a separate bitmap and leave the noise source as
 * the reference. A last test checks that a flip mirrors the alpha channel as well.
 */
#include "imaging/processing/flip_rotate90.h"

#include <gtest/gtest.h>

#include "tests/imaging/core/engines/engine_fixtures.h"

namespace {

const char* const kFixtures[] = {"rose_8.pbm", "rose_10.pbm", "rose_17.pbm", "rose.pgm", "rose.ppm"};

// Puts the operation before the extension: "rose.ppm" with "lr" gives "flip/rose_lr.ppm". The name
// must contain a dot, or the last substr throws.
std::string Variant(const std::string& name, const std::string& op) {
  const size_t dot = name.rfind('.');
  return "flip/" + name.substr(0, dot) + "_" + op + name.substr(dot);
}

TEST(FlipRotate90, MatchesTheMirroredAndTurnedFixtures) {
  for (const std::string name : kFixtures) {
    for (const char* op : {"lr", "tb"}) {
      auto bitmap = LoadPnm("flip/" + name);
      _FlipEx(bitmap.get(), op[0] == 'l' ? fdHorizontal : fdVertical);
      auto expected = LoadPnm(Variant(name, op));
      EXPECT_EQ(PixelsOf(*bitmap), PixelsOf(*expected)) << name << " " << op;
    }
    // Positive quarters turn counter-clockwise, so clockwise is -1.
    for (auto [op, quarters] : {std::pair{"ccw", 1}, std::pair{"cw", -1}, std::pair{"r180", 2}}) {
      auto bitmap = LoadPnm("flip/" + name);
      KVTurnPixels(bitmap.get(), quarters);
      auto expected = LoadPnm(Variant(name, op));
      // A quarter turn swaps the sides, and a flat list of pixels would not show a wrong width.
      ASSERT_EQ(bitmap->GetWidth(), expected->GetWidth()) << name << " " << op;
      EXPECT_EQ(PixelsOf(*bitmap), PixelsOf(*expected)) << name << " " << op;
    }
  }
}


TEST(FlipRotate90, EveryFormatMovesWholePixels) {
  // Unequal sides expose swapped coordinates, and a width of 11 leaves the last byte of a one-bit
  // row partly used.
  const int32_t w = 11, h = 6;
  for (TKVPixelFormat format : kAllFormats) {
    for (TKVLocation location : {kvMemory, kvFile}) {
      auto source = MakeBitmap(w, h, format, location);
      FillNoise(*source);
      // The map takes a position in the result and returns the source position its pixel must come
      // from.
      auto check = [&](TKVBitmap& result, auto map, const char* what) {
        for (int32_t y = 0; y < result.GetHeight(); ++y)
          for (int32_t x = 0; x < result.GetWidth(); ++x) {
            auto [sx, sy] = map(x, y);
            ASSERT_EQ(PixelUnit(result, x, y), PixelUnit(*source, sx, sy)) << FormatName(format) << " " << what;
          }
        for (int32_t i = 0; i < source->GetPaletteLen(); ++i) ASSERT_EQ(result.GetPalette(i), source->GetPalette(i));
      };
      for (TFlipDir dir : {fdHorizontal, fdVertical}) {
        auto flipped = MakeBitmap(w, h, format, location);
        flipped->Assign(source.get());
        _FlipEx(flipped.get(), dir);
        check(*flipped, [&](int32_t x, int32_t y) {
          return dir == fdHorizontal ? std::pair{w - 1 - x, y} : std::pair{x, h - 1 - y};
        }, "flip");
      }
      TKVBitmap cw, ccw;
      _Rot90oEx(source.get(), &cw);
      _Rot90Ex(source.get(), &ccw);
      ASSERT_EQ(cw.GetWidth(), h);
      ASSERT_EQ(cw.GetHeight(), w);
      // Clockwise, the top left pixel comes from the source's bottom left: (0, 0) maps to (0, 5).
      // Counter-clockwise it comes from the top right, (10, 0).
      check(cw, [&](int32_t x, int32_t y) { return std::pair{y, h - 1 - x}; }, "clockwise");
      check(ccw, [&](int32_t x, int32_t y) { return std::pair{w - 1 - y, x}; }, "counter-clockwise");
    }
  }
}

TEST(FlipRotate90, FlipTakesTheAlphaChannelAlong) {
  auto bitmap = MakeBitmap(5, 3, kv24RGB);
  FillNoise(*bitmap);
  TKVBitmap* alpha = bitmap->GetAlphaChannel();
  FillNoise(*alpha, 3);
  auto before = PixelsOf(*alpha);
  _FlipEx(bitmap.get(), fdHorizontal);
  // The pointer was fetched before the flip, so the channel object must survive it. Position x
  // must now hold the old value at 4 - x of the same row.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) ASSERT_EQ(ByteAt(*alpha, x, y), before[size_t(y * 5 + 4 - x)]);
}

}  // namespace
