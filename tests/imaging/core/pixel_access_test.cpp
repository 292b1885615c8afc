// Pixel-format conversion cases, single-pixel access and the whole-image tests of TKVBitmap.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/colour_index_cache.h"
#include "imaging/core/engines/quantizer.h"
#include "imaging/core/pixel_conversion.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"

namespace {

// TRGB is initialised in the order blue, green, red; going through this function lets the tests
// write colours red first without swapping channels.
TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

// An image that stays in memory whatever its size here: the file threshold is raised to 2^40
// bytes. It has to be set before Allocate, which chooses the storage; with a threshold of 0 the
// same call picks a file.
struct MemoryBitmap : TKVBitmap {
  MemoryBitmap(int32_t w, int32_t h, TKVPixelFormat f) {
    MinFileSize = int64_t(1) << 40;
    Allocate(w, h, f);
  }
};

}  // namespace

TEST(PixelFormatConversion, ColourToGreyAndGreyDepths) {
  MemoryBitmap b(3, 1, kv24RGB);
  b.SetPixels_kv24RGB(0, 0, Rgb(255, 0, 0));
  b.SetPixels_kv24RGB(1, 0, Rgb(0, 255, 0));
  b.SetPixels_kv24RGB(2, 0, Rgb(0, 0, 255));
  b.SetPixelFormat(kv8g);
  // The weights are 21, 71 and 8 percent with the fraction dropped: 255 * 21 / 100 = 53.55 gives
  // 53, and blue gives 20.4, hence 20.
  EXPECT_EQ(b.GetPixels_kv8(0, 0), 53);
  EXPECT_EQ(b.GetPixels_kv8(1, 0), 181);
  EXPECT_EQ(b.GetPixels_kv8(2, 0), 20);

  MemoryBitmap g(2, 1, kv8g);
  g.SetPixels_kv8(0, 0, 255);
  g.SetPixels_kv8(1, 0, 128);
  g.SetPixelFormat(kv16g);
  // Full white must stay full white: 255 is scaled to 65535, where a shift by 8 bits would stop at
  // 65280.
  EXPECT_EQ(g.GetPixels_kv16g(0, 0), 65535);
  g.SetPixelFormat(kv8g);
  EXPECT_EQ(g.GetPixels_kv8(0, 0), 255);
  g.SetPixelFormat(kv32f);
  // This sample has been to 16 bits and back before becoming 128 / 255 = 0.50196, so the round
  // trip must not have shifted it.
  EXPECT_NEAR(g.GetPixels_kv32f(1, 0), 0.50196, 1e-5);
}

TEST(PixelFormatConversion, OneBitToPaletteAndThroughRGB) {
  MemoryBitmap b(2, 1, kv1g);
  b.SetPixels_kv1g(0, 0, false);
  b.SetPixels_kv1g(1, 0, true);
  b.SetPixelFormat(kv8p);
  // Black at entry 0 and white at entry 1 let the old bit serve directly as the palette index.
  EXPECT_EQ(b.GetPalette(0), Rgb(0, 0, 0));
  EXPECT_EQ(b.GetPalette(1), Rgb(255, 255, 255));
  EXPECT_EQ(b.GetPixels_kv8(0, 0), 0);
  EXPECT_EQ(b.GetPixels_kv8(1, 0), 1);

  for (TKVPixelFormat target : {kvCMYK, kvCIELab}) {
    MemoryBitmap source(2, 1, kv1g), dest(2, 1, target);
    source.SetPixels_kv1g(1, 0, true);
    // The call can change its source as well as the target, so a caller that still needs the
    // source in its old format has to copy it first.
    dest.CopyAndConvertFormat(source);
    EXPECT_EQ(source.GetPixelFormat(), kv24RGB);  // the source itself went through kv24RGB
    const uint8_t white = target == kvCMYK ? 255 : 249;  // Lab white comes back as 249
    EXPECT_EQ(dest.GetPixels(1, 0), Rgb(white, white, white));
  }
}

TEST(PixelFormatConversion, OrderedDitherOfMidGrey) {
  MemoryBitmap b(8, 8, kv16g);
  // 32768 is half of 65536, which corresponds to a threshold of 32 on the matrix's scale of 64
  // steps; half of the 64 pixels should turn white.
  b.Fill(32768);
  b.DitherMethod = kvOrdered;
  b.SetPixelFormat(kv1g);
  int white = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      white += b.GetPixels_kv1g(x, y);
      // The matrix is indexed by x first. Comparing pixel by pixel catches a transposed table,
      // which the count of white pixels would miss.
      EXPECT_EQ(b.GetPixels_kv1g(x, y), KVOrderedDitherMatrix[x][y] < 32) << x << "," << y;
    }
  EXPECT_EQ(white, 32);
  EXPECT_EQ(KVOrderedDitherMatrix[3][5], 30);  // the table as published, [x mod 8][y mod 8]
  EXPECT_EQ(KVOrderedDitherMatrix[7][0], 63);
}

TEST(PixelFormatConversion, AlphaChannelSurvivesAndIsNotLeaked) {
  for (TKVPixelFormat from : {kv24RGB, kvCMYK}) {
    MemoryBitmap b(4, 3, from);
    b.Fill(0x336699);
    // Asking for the channel creates it when there is none, at the size of the image.
    b.GetAlphaChannel()->Fill(77);
    b.SetPixelFormat(kv8g);
    ASSERT_TRUE(b.GetHasAlphaChannel());
    EXPECT_EQ(b.GetAlpha(3, 2), 77);
    EXPECT_EQ(b.GetAlphaChannel()->GetWidth(), 4);
  }
  // A target's own alpha channel is replaced by the source's (and freed: LeakSanitizer).
  MemoryBitmap source(2, 2, kv24RGB), dest(2, 2, kv8g);
  source.GetAlphaChannel()->Fill(10);
  dest.GetAlphaChannel()->Fill(20);
  // The channel is handed over, not duplicated: afterwards dest answers with the source's 10
  // instead of its own 20, and source has no channel left.
  dest.CopyAndConvertFormat(source);
  EXPECT_EQ(dest.GetAlpha(0, 0), 10);
  EXPECT_FALSE(source.GetHasAlphaChannel());
  // A source without one leaves the target without one.
  MemoryBitmap bare(2, 2, kv24RGB), withAlpha(2, 2, kv8g);
  // Called for its side effect of creating the channel, which the conversion then has to remove.
  withAlpha.GetAlphaChannel();
  withAlpha.CopyAndConvertFormat(bare);
  EXPECT_FALSE(withAlpha.GetHasAlphaChannel());
}

TEST(PixelFormatConversion, NothingHappensForOtherSizesOrTheSameFormat) {
  MemoryBitmap source(2, 2, kv8g), dest(3, 2, kv24RGB);
  source.Fill(9);
  dest.Fill(0x010203);
  source.GetAlphaChannel();
  // The widths differ, 2 against 3, so the call must leave both images alone, including the alpha
  // channel that it would otherwise take from the source.
  dest.CopyAndConvertFormat(source);
  // Fill reads its number as a TColor with red in the lowest byte, so 0x010203 is red 3, green 2,
  // blue 1.
  EXPECT_EQ(dest.GetPixels_kv24RGB(0, 0), Rgb(3, 2, 1));
  EXPECT_TRUE(source.GetHasAlphaChannel());

  MemoryBitmap same(2, 2, kv8g);
  same.Fill(44);
  same.ConvertToPixelFormat(kv8g);
  EXPECT_EQ(same.GetPixels_kv8(1, 1), 44);
}

TEST(PixelFormatConversion, FloatSamplesAreClamped) {
  MemoryBitmap f(2, 1, kv32f);
  f.SetPixels_kv32f(0, 0, 1.5f);
  f.SetPixels_kv32f(1, 0, -0.25f);
  // Without the clamp, 1.5 and -0.25 would fall outside a byte and could wrap to unrelated greys.
  EXPECT_EQ(f.GetPixels(0, 0), Rgb(255, 255, 255));
  EXPECT_EQ(f.GetPixels(1, 0), Rgb(0, 0, 0));
  f.SetPixelFormat(kv8g);
  EXPECT_EQ(f.GetPixels_kv8(0, 0), 255);
  EXPECT_EQ(f.GetPixels_kv8(1, 0), 0);

  MemoryBitmap w(1, 1, kv48RGB);
  w.SetPixels_kv48RGB(0, 0, TRGB48{65535, 65535, 65535});
  w.SetPixelFormat(kv32f);
  EXPECT_NEAR(w.GetPixels_kv32f(0, 0), 1.0039, 1e-4);  // in-range values keep their rule
  w.SetPixelFormat(kv16g);
  // The float sample is slightly above 1.0, so scaling it by 65535 exceeds 16 bits; it must stop
  // at the maximum and not wrap to a dark value.
  EXPECT_EQ(w.GetPixels_kv16g(0, 0), 65535);
}

TEST(PixelFormatConversion, EmptyAndNullImages) {
  TKVBitmap empty;
  // With no pixels to convert, the new format is still recorded and the image remains empty.
  empty.SetPixelFormat(kv24RGB);
  EXPECT_EQ(empty.GetPixelFormat(), kv24RGB);
  EXPECT_TRUE(empty.IsEmpty());
  MemoryBitmap b(3, 3, kv8g);
  // Converting to kvnull discards the pixels, so the image ends up empty.
  b.ConvertToPixelFormat(kvnull);
  EXPECT_TRUE(b.IsEmpty());
}

TEST(PixelFormatConversion, ColourToPaletteThroughTheQuantizer) {
  // few colours: exactly those, in order of first appearance, with an alpha channel kept
  for (int64_t minFileSize : {int64_t(1) << 40, int64_t(0)}) {
    TKVBitmap b;
    b.MinFileSize = minFileSize;
    b.Allocate(4, 2, kv24RGB);
    const TRGB colours[3] = {Rgb(200, 10, 10), Rgb(10, 200, 10), Rgb(10, 10, 200)};
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 4; ++x) b.SetPixels_kv24RGB(x, y, colours[(x + y) % 3]);
    b.SetAlpha(1, 1, 7);
    b.SetPixelFormat(kv8p);
    ASSERT_EQ(b.GetPixelFormat(), kv8p);
    // The first row starts with colours 0, 1 and 2 in turn, so order of appearance equals array
    // order.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(b.GetPalette(i), colours[i]);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(b.GetPixels(x, y), colours[(x + y) % 3]) << x << "," << y;
    EXPECT_EQ(b.GetAlpha(1, 1), 7);
  }
  // many colours at PaletteColors 16 (median cut): every index names one of the 16 entries
  MemoryBitmap many(64, 64, kv24RGB);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) many.SetPixels_kv24RGB(x, y, Rgb(uint8_t(x * 4), uint8_t(y * 4), uint8_t(x ^ y)));
  // The 4,096 pixels hold far more than 16 colours, so exact entries are impossible and the
  // quantizer has to merge them.
  many.PaletteColors = 16;
  many.SetPixelFormat(kv8p);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) ASSERT_LT(many.GetPixels_kv8(x, y), 16);
  // the formats that go through kv24RGB reach the quantizer too
  MemoryBitmap deep(2, 1, kv48RGB);
  // As a TColor this is pure red, so exchanged channels would show up as blue.
  deep.Fill(0x0000FF);
  deep.SetPixelFormat(kv8p);
  EXPECT_EQ(deep.GetPixels(1, 0), Rgb(255, 0, 0));
}

// Colour to palette by the network: the indices are those of a search per pixel, on a smooth
// photo-like picture and on one of more distinct colours than the index cache holds.
TEST(PixelFormatConversion, ColourToPaletteMatchesPerPixelSearch) {
  auto photo = [](int32_t x, int32_t y) {
    const uint32_t noise = (uint32_t(x) * 7919u + uint32_t(y) * 104729u) % 13u;
    return Rgb(uint8_t(x / 2 + noise), uint8_t(y / 2 + noise), uint8_t((x + y) / 4));
  };
  auto many = [](int32_t x, int32_t y) {
    const uint32_t v = (uint32_t(y) * 512u + uint32_t(x)) * 2654435761u;  // 262,144 distinct colours
    return Rgb(uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8));
  };
  for (auto colourAt : {std::function<TRGB(int32_t, int32_t)>(photo), std::function<TRGB(int32_t, int32_t)>(many)}) {
    MemoryBitmap source(512, 512, kv24RGB);
    for (int32_t y = 0; y < 512; ++y)
      for (int32_t x = 0; x < 512; ++x) source.SetPixels_kv24RGB(x, y, colourAt(x, y));
    MemoryBitmap converted(512, 512, kv24RGB);
    // The conversion runs on a copy, because source must keep its 24-bit colours for the reference
    // quantizer below.
    converted.AssignImage(&source);
    converted.SetPixelFormat(kv8p);
    std::vector<TRGB> palette(256);
    // Constructing the quantizer fills palette. The palettes are compared first, since equal
    // indices mean nothing unless they point to equal entries.
    TKVQuantizer quantizer(&source, palette, 256);
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(converted.GetPalette(i), palette[size_t(i)]) << i;
    for (int32_t y = 0; y < 512; ++y)
      for (int32_t x = 0; x < 512; ++x)
        ASSERT_EQ(converted.GetPixels_kv8(x, y), quantizer.GetRGBIndex(colourAt(x, y))) << x << "," << y;
  }
}

// The cache searches once per distinct colour, and a colour sharing a slot with another gets its own index.
TEST(ColourIndexCache, SearchesEachColourOnceAndKeepsCollidingColoursApart) {
  TColourIndexCache cache(1000 * 1000);
  int64_t searches = 0;
  // Stands in for the palette search: it counts its calls and returns a value that depends on all
  // three channels, so an index kept for the wrong colour is likely to differ.
  auto search = [&](const TRGB& c) {
    ++searches;
    return int32_t((c.r * 7 + c.g * 3 + c.b) & 255);
  };
  for (int32_t y = 0; y < 1000; ++y)
    for (int32_t x = 0; x < 1000; ++x) {
      // Splitting a number from 0 to 299 into its half and its remainder gives a separate colour
      // for each, so there are 300 in total.
      const TRGB c = Rgb(uint8_t((x * y) % 300 / 2), uint8_t((x * y) % 300 % 2), 9);
      ASSERT_EQ(cache.IndexOf(c, search), search(c) & 255);
      // Takes back the call made for the expected value above, so that the counter holds just the
      // searches made by the cache.
      --searches;
    }
  // A million lookups cost one search per distinct colour, which also means that none of the 300
  // pushes another out of its slot.
  EXPECT_EQ(searches, 300);
  // a 16-slot cache: every colour of a 4,096-colour sweep collides; each still gets its own index
  TColourIndexCache small(1);
  // The second round meets slots already filled by other colours, so a slot must be checked
  // against the full colour before its index is used.
  for (int32_t round = 0; round < 2; ++round)
    for (int32_t v = 0; v < 4096; ++v) {
      const TRGB c = Rgb(uint8_t(v >> 4), uint8_t(v * 17), uint8_t(v & 15));
      ASSERT_EQ(small.IndexOf(c, search), search(c)) << v;
    }
}

TEST(PixelFormatConversion, ColourToBlackAndWhiteByThreshold) {
  // the threshold is the grey of the mean colour; pixels at or above it are white
  MemoryBitmap b(4, 1, kv24RGB);
  // The sum 495 divided by 4 is 123.75, cut to 123; 100 falls below it and 140 above.
  const uint8_t levels[4] = {0, 100, 140, 255};  // mean 123
  for (int32_t x = 0; x < 4; ++x) b.SetPixels_kv24RGB(x, 0, Rgb(levels[x], levels[x], levels[x]));
  b.DitherMethod = kvThreshold;
  b.SetPixelFormat(kv1g);
  ASSERT_EQ(b.GetPixelFormat(), kv1g);
  EXPECT_FALSE(b.GetPixels_kv1g(0, 0));
  EXPECT_FALSE(b.GetPixels_kv1g(1, 0));
  EXPECT_TRUE(b.GetPixels_kv1g(2, 0));
  EXPECT_TRUE(b.GetPixels_kv1g(3, 0));
  // the same through a class-library bitmap, and back to 24 bits
  TKVBitmap v;
  // The location is chosen before Allocate, so the pixels are created inside a class-library
  // bitmap from the start.
  v.SetLocation(kvTBitmap);
  v.Allocate(4, 1, kv24RGB);
  for (int32_t x = 0; x < 4; ++x) v.SetPixels_kv24RGB(x, 0, Rgb(levels[x], levels[x], levels[x]));
  v.DitherMethod = kvThreshold;
  v.SetPixelFormat(kv1g);
  EXPECT_EQ(v.GetVclBitmap()->GetPixelFormat(), pf1bit);
  EXPECT_TRUE(v.GetPixels_kv1g(2, 0));
  v.SetPixelFormat(kv24RGB);
  EXPECT_EQ(v.GetPixels_kv24RGB(3, 0), Rgb(255, 255, 255));
  // The original level of 100 is gone: the way back from one bit yields pure black or pure white.
  EXPECT_EQ(v.GetPixels_kv24RGB(1, 0), Rgb(0, 0, 0));
}

TEST(PixelFormatConversion, ClassLibraryBitmapStorage) {
  TKVBitmap b;
  b.SetLocation(kvTBitmap);
  b.Allocate(3, 2, kv24RGB);
  b.Fill(0x808080);
  b.SetPixels_kv24RGB(0, 0, Rgb(255, 0, 0));
  b.SetPixelFormat(kv8g);
  EXPECT_EQ(b.GetLocation(), kvTBitmap);
  EXPECT_EQ(b.GetPixelFormat(), kv8g);
  EXPECT_EQ(b.GetVclBitmap()->GetPixelFormat(), pf8bit);
  EXPECT_EQ(b.GetPixels_kv8(0, 0), 53);
  EXPECT_EQ(b.GetPixels_kv8(2, 1), 128);
  b.SetPixelFormat(kv24RGB);  // through a copy: back to three channels
  EXPECT_EQ(b.GetPixelFormat(), kv24RGB);
  EXPECT_EQ(b.GetPixels_kv24RGB(0, 0), Rgb(53, 53, 53));
  try {
    // The format has no counterpart in this storage, and the exception must leave the image as it
    // was; the check after the handler confirms that the format is still kv24RGB.
    b.SetPixelFormat(kv32f);
    FAIL() << "expected an exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "kv32f pixel format not allowed when Location=kvTBitmap");
  }
  EXPECT_EQ(b.GetPixelFormat(), kv24RGB);
}

// ---- pixel access ----

TEST(PixelAccess, GetPixelsOfEveryFormat) {
  struct Case {
    TKVPixelFormat format;
    // Fill interprets this by format: a grey level, a fraction for kv32f, or a TColor for the
    // colour formats. Reading back gives 8 bits per channel, so 0x1234 keeps its high byte 0x12,
    // and 0.5 * 255 = 127.5 is cut to 127.
    double fill;
    TRGB expected;
  } cases[] = {
      {kv1g, 1, Rgb(255, 255, 255)},         {kv8g, 77, Rgb(77, 77, 77)},
      {kv16g, 0x1234, Rgb(0x12, 0x12, 0x12)}, {kv24RGB, 0x0A141E, Rgb(30, 20, 10)},
      {kv32f, 0.5, Rgb(127, 127, 127)},       {kvCMYK, 0x0A141E, Rgb(30, 20, 10)},
      {kv48RGB, 0x0A141E, Rgb(30, 20, 10)},   {kvCIELab, 0xFFFFFF, Rgb(249, 249, 249)},
  };
  for (const auto& c : cases) {
    MemoryBitmap b(2, 2, c.format);
    b.Fill(c.fill);
    EXPECT_EQ(b.GetPixels(1, 1), c.expected) << int(c.format);
  }
  MemoryBitmap p(1, 1, kv8p);
  p.SetPalette(5, Rgb(1, 2, 3));
  // For a palette image the stored byte is an index, which GetPixels resolves through the palette.
  p.SetPixels_kv8(0, 0, 5);
  EXPECT_EQ(p.GetPixels(0, 0), Rgb(1, 2, 3));
  TKVBitmap none;
  // An image without pixels answers black instead of reading memory it does not have.
  EXPECT_EQ(none.GetPixels(0, 0), Rgb(0, 0, 0));
  MemoryBitmap rgb(2, 1, kv24RGB);
  // The pointer leads into the pixel storage itself, so a write through it shows up in the next
  // read.
  rgb.GetPPixels_kv24RGB(1, 0)->r = 99;
  EXPECT_EQ(rgb.GetPixels_kv24RGB(1, 0).r, 99);
  MemoryBitmap deep(2, 1, kv48RGB);
  deep.GetPPixels_kv48RGB(1, 0)->g = 999;
  EXPECT_EQ(deep.GetPixels_kv48RGB(1, 0).g, 999);
}

// Full records that the image is entirely white. Writing white keeps it, and one value just below
// white clears it.
TEST(PixelAccess, SettersKeepFullOnlyForWhite) {
  // The assertion inside this lambda returns from the lambda alone, so a failure in one format
  // does not keep the others from being checked.
  auto check = [](TKVPixelFormat f, auto set) {
    MemoryBitmap b(2, 2, f);
    b.Fill(f == kv16g ? 65535 : f == kv32f ? 1.0 : f == kv8g || f == kv1g ? 255 : 0xFFFFFF);
    ASSERT_TRUE(b.Full) << int(f);
    set(b, true);
    EXPECT_TRUE(b.Full) << int(f);
    set(b, false);
    EXPECT_FALSE(b.Full) << int(f);
  };
  check(kv1g, [](TKVBitmap& b, bool white) { b.SetPixels_kv1g(0, 0, white); });
  check(kv8g, [](TKVBitmap& b, bool white) { b.SetPixels_kv8(0, 0, white ? 255 : 254); });
  check(kv16g, [](TKVBitmap& b, bool white) { b.SetPixels_kv16g(0, 0, white ? 65535 : 65534); });
  check(kv32f, [](TKVBitmap& b, bool white) { b.SetPixels_kv32f(0, 0, white ? 1.0f : 0.99f); });
  check(kv24RGB, [](TKVBitmap& b, bool white) { b.SetPixels_kv24RGB(0, 0, white ? Rgb(255, 255, 255) : Rgb(255, 254, 255)); });
  // The non-white value differs in a single channel, so all channels have to be compared, not just
  // the first.
  check(kv48RGB, [](TKVBitmap& b, bool white) {
    b.SetPixels_kv48RGB(0, 0, white ? TRGB48{65535, 65535, 65535} : TRGB48{65535, 65535, 65280});
  });
  check(kvCMYK, [](TKVBitmap& b, bool white) {
    b.SetPixels_kvCMYK(0, 0, white ? TCMYK{255, 255, 255, 255} : TCMYK{255, 255, 255, 0});
  });
  MemoryBitmap lab(1, 1, kvCIELab);
  lab.Full = true;
  lab.SetPixels_kvCIELab(0, 0, TCIELab{250, 0, 0});
  EXPECT_FALSE(lab.Full);
}

TEST(PixelAccess, AlphaBytes) {
  MemoryBitmap b(3, 2, kv24RGB);
  EXPECT_EQ(b.GetAlpha(2, 1), 255);  // created on first use
  EXPECT_TRUE(b.GetHasAlphaChannel());
  b.Fill(0xFFFFFF);
  b.Full = true;
  ASSERT_TRUE(b.GetAlphaChannel()->Full);
  b.SetAlpha(1, 1, 255);
  EXPECT_TRUE(b.Full);
  EXPECT_TRUE(b.GetAlphaChannel()->Full);
  // An alpha below 255 clears the flag on the image as well as on the channel, although the
  // colours are still white.
  b.SetAlpha(1, 1, 128);
  EXPECT_EQ(b.GetAlpha(1, 1), 128);
  EXPECT_FALSE(b.Full);
  EXPECT_FALSE(b.GetAlphaChannel()->Full);
  TKVBitmap* alpha = b.GetAlphaChannel();
  alpha->SetAlpha(0, 0, 9);  // on an alpha channel: its own byte
  EXPECT_EQ(alpha->GetAlpha(0, 0), 9);
  // GetAlphaChannel returned the image's own channel, not a copy, so the write above is visible
  // here.
  EXPECT_EQ(b.GetAlpha(0, 0), 9);
}

TEST(PixelAccess, FileBackedPixelsMapTheirRows) {
  TKVBitmap b;
  b.MinFileSize = 0;
  b.Allocate(5, 4, kv48RGB);
  ASSERT_EQ(b.GetLocation(), kvFile);
  // Each write goes to a different row, and the second loop returns to the earlier ones, so values
  // must survive a change of the mapped row.
  for (int y = 0; y < 4; ++y) b.SetPixels_kv48RGB(y, y, TRGB48{uint16_t(y), 2, 3});
  for (int y = 0; y < 4; ++y) EXPECT_EQ(b.GetPixels_kv48RGB(y, y).r, y);
}

// ---- whole-image tests ----

TEST(WholeImage, SyncFullAllBlackAndGreyScale) {
  MemoryBitmap b(3, 3, kv8g);
  b.Fill(255);
  // The flag is set wrongly on purpose; SyncFull has to work it out again from the pixels.
  b.Full = false;
  b.SyncFull();
  EXPECT_TRUE(b.Full);
  b.Fill(0);
  EXPECT_TRUE(b.IsAllBlack());
  // The smallest possible non-black value in the last pixel, so a scan that ends early would miss
  // it.
  b.SetPixels_kv8(2, 2, 1);
  EXPECT_FALSE(b.IsAllBlack());
  b.SyncFull();
  EXPECT_FALSE(b.Full);

  // For these four formats the answer does not depend on the pixels: 0x123456 has unequal channels
  // and still counts as grey.
  for (TKVPixelFormat f : {kvCMYK, kv48RGB, kv8g, kv16g}) {
    MemoryBitmap any(2, 2, f);
    any.Fill(0x123456);
    EXPECT_TRUE(any.IsGrayScale()) << int(f);
  }
  MemoryBitmap rgb(2, 2, kv24RGB);
  rgb.Fill(0x404040);
  EXPECT_TRUE(rgb.IsGrayScale());
  rgb.SetPixels_kv24RGB(1, 1, Rgb(1, 2, 1));
  EXPECT_FALSE(rgb.IsGrayScale());
  MemoryBitmap pal(1, 1, kv8p);
  for (int i = 0; i < 256; ++i) pal.SetPalette(i, Rgb(i, i, i));
  EXPECT_TRUE(pal.IsGrayScale());
  // For kv8p the palette decides: a single coloured entry makes the image count as coloured.
  pal.SetPalette(200, Rgb(1, 0, 0));
  EXPECT_FALSE(pal.IsGrayScale());
}

TEST(WholeImage, AutoCalcBWValues) {
  // The values run from 10 to 10 + 190 = 200, so the smallest and the largest sit at the two ends
  // of the row.
  MemoryBitmap g(191, 1, kv8g);
  for (int x = 0; x < 191; ++x) g.SetPixels_kv8(x, 0, uint8_t(10 + x));
  g.AutoCalcBWValues();
  EXPECT_EQ(g.BlackValue, 10);
  EXPECT_EQ(g.WhiteValue, 200);

  MemoryBitmap w(2, 1, kv16g);
  w.SetPixels_kv16g(0, 0, 300);
  w.SetPixels_kv16g(1, 0, 40000);
  w.AutoCalcBWValues();
  EXPECT_EQ(w.BlackValue, 300);
  // The limits are in the format's own units and are not scaled down to 8 bits.
  EXPECT_EQ(w.WhiteValue, 40000);

  MemoryBitmap f(2, 1, kv32f);
  f.SetPixels_kv32f(0, 0, -0.5f);
  f.SetPixels_kv32f(1, 0, 2.0f);
  f.AutoCalcBWValues();
  // Float limits are taken as they are, even outside 0 to 1.
  EXPECT_EQ(f.BlackValue, -0.5);
  EXPECT_EQ(f.WhiteValue, 2.0);

  TKVBitmap empty;
  empty.Allocate(0, 0, kv8g);
  empty.AutoCalcBWValues();
  // With no pixels to scan, black ends up above white, so code that divides by their difference
  // gets a negative range.
  EXPECT_EQ(empty.BlackValue, 255);
  EXPECT_EQ(empty.WhiteValue, -255);

  MemoryBitmap rgb(1, 1, kv24RGB);
  rgb.BlackValue = 3;
  rgb.AutoCalcBWValues();
  // A colour image is left alone, and the value set beforehand stays.
  EXPECT_EQ(rgb.BlackValue, 3);
}
