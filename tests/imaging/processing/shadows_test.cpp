// Drop, inner and object shadows made from the alpha channel.
#include <gtest/gtest.h>

#include "imaging/processing/convolution.h"
#include "imaging/processing/shadows.h"
#include "tests/imaging/processing/kelvora_proc_support.h"
#include "tests/support/address_limit.h"

namespace {

// Blue, green and red all differ, so swapped channels would show in the comparisons.
constexpr TRGB kShadow{10, 20, 30};

// Alpha of column x (row y) from the left half opaque, the right half transparent.
std::unique_ptr<TKVBitmap> HalfOpaque(TKVPixelFormat format, int32_t w, int32_t h) {
  // The alpha is written after the format change, so it does not depend on what the conversion
  // does with a channel. For odd widths the middle column falls in the transparent half.
  auto b = Uniform(w, h, Grey(255));
  b->SetPixelFormat(format);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->SetAlpha(x, y, x < w / 2 ? 255 : 0);
  return b;
}

// Both corners are included, so a 16 x 12 picture is summed from 0, 0 to 15, 11.
int64_t AlphaSum(TKVBitmap& b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  int64_t sum = 0;
  for (int32_t y = y1; y <= y2; ++y)
    for (int32_t x = x1; x <= x2; ++x) sum += b.GetAlpha(x, y);
  return sum;
}

}  // namespace

// A shadow is only stored where the picture is transparent. This one has no such place, so neither
// pixels nor alpha may change.
TEST(SoftShadow, AnOpaquePictureWithoutEnlargementKeepsColoursAndAlphaInEveryFormat) {
  for (TKVPixelFormat format : {kv24RGB, kv8g, kv48RGB, kv1g}) {
    auto image = Gradient(16, 12);
    image->SetPixelFormat(format);
    // The copy is taken after the format change, so only the effect of the shadow call is
    // compared.
    TKVBitmap before;
    before.Assign(image.get());
    _KVAddSoftShadow(image.get(), 2, 3, 3, false, kShadow, nullptr, nullptr);
    EXPECT_EQ(PixelsOf(*image), PixelsOf(before)) << int(format);
    EXPECT_EQ(AlphaSum(*image, 0, 0, 15, 11), 255 * 16 * 12) << int(format);
  }
}

TEST(SoftShadow, TransparentPlacesUnderTheMovedAlphaTakeTheShadow) {
  // Offset 3 right, no blur: columns 4..6 of an 8-wide picture opaque on 0..3.
  for (TKVPixelFormat format : {kv24RGB, kv1g, kv8g}) {
    auto image = HalfOpaque(format, 8, 3);
    // Confirms that the picture is still white after the conversion, which the expectations below
    // rely on.
    ASSERT_EQ(Str(image->GetPixels(0, 0)), Str(Grey(255)));
    _KVAddSoftShadow(image.get(), 0, 3, 0, false, kShadow, nullptr, nullptr);
    for (int32_t x = 0; x < 8; ++x) {
      // Opaque columns 0..3 move to 3..6. Column 3 is covered by the picture itself, which leaves
      // 4..6 for the shadow, and column 7 stays transparent.
      const bool shadow = x >= 4 && x <= 6;
      EXPECT_EQ(image->GetAlpha(x, 1), x < 4 || shadow ? 255 : 0) << int(format) << " x " << x;
      // Where the shadow falls, kv24RGB takes the colour and kv1g turns black. In kv8g only the
      // alpha changes and the pixels stay white.
      const TRGB expected = shadow && format != kv8g ? (format == kv1g ? Grey(0) : kShadow) : Grey(255);
      EXPECT_EQ(Str(image->GetPixels(x, 1)), Str(expected)) << int(format) << " x " << x;
    }
  }
}

TEST(SoftShadow, EnlargingCentresThePictureAndCastsTheShadowDownRight) {
  auto image = Gradient(20, 10);
  auto original = Gradient(20, 10);
  _KVAddSoftShadow(image.get(), 2, 3, 3, true, kShadow, nullptr, nullptr);
  // The growth is 5 x radius + 2 x the larger offset = 10 + 6 = 16 in each direction, half of it
  // on each side. That puts the picture's corner at (8, 8).
  ASSERT_EQ(image->GetWidth(), 36);
  ASSERT_EQ(image->GetHeight(), 26);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      ASSERT_EQ(Str(Pixel(*image, x + 8, y + 8)), Str(Pixel(*original, x, y))) << x << "," << y;
      ASSERT_EQ(image->GetAlpha(x + 8, y + 8), 255);
    }
  // Both strips are 8 x 18 pixels, right and left of the picture. An offset of 3 to the right must
  // put more than twice the alpha on the right, and the next line checks the same for below
  // against above.
  EXPECT_GT(AlphaSum(*image, 28, 8, 35, 25), 2 * AlphaSum(*image, 0, 8, 7, 25));
  EXPECT_GT(AlphaSum(*image, 8, 18, 35, 25), 2 * AlphaSum(*image, 8, 0, 35, 7));
  // The picture covers 8..27 by 8..17, so its moved outline ends exactly at (30, 20), outside the
  // picture but inside the shadow.
  EXPECT_GT(image->GetAlpha(30, 20), 0);
  EXPECT_EQ(Str(Pixel(*image, 30, 20)), Str(kShadow));
  EXPECT_EQ(image->GetAlpha(0, 0), 0);

  // 1-bit pictures: the shadow is clear bits.
  TKVBitmap bits(20, 10, kv1g);
  bits.Fill(1);
  _KVAddSoftShadow(&bits, 2, 3, 3, true, kShadow, nullptr, nullptr);
  // A place inside the picture keeps its set bit, while the shadow at (30, 20) has cleared its
  // own.
  EXPECT_TRUE(BitAt(bits, 10, 10));
  EXPECT_GT(bits.GetAlpha(30, 20), 0);
  EXPECT_FALSE(BitAt(bits, 30, 20));
}

// Two routes must give the same picture and alpha: enlarging inside the call, or growing the
// canvas by the same margin and then casting the shadow without enlargement.
TEST(SoftShadow, EnlargingEqualsGrowingTheCanvasFirst) {
  // With and without an alpha channel of its own, in each coloured format, odd and even margins.
  struct TCase {
    TKVPixelFormat format;
    bool ownAlpha;
    double radius;
    int32_t dx, dy;
  };
  const TCase cases[] = {{kv24RGB, false, 2, 3, 3},   {kv24RGB, true, 2, 3, 3}, {kv24RGB, true, 1.5, -2, 1},
                         {kv1g, false, 1, 1, -4},     {kv1g, true, 2, 0, 2},    {kv8g, false, 1.2, -3, -1},
                         {kv24RGB, false, 0.5, 0, 0}, {kv8g, true, 2, 5, 0}};
  for (const TCase& c : cases) {
    // Both routes change their image in place, so each needs a new one built the same way.
    auto make = [&] {
      auto image = Gradient(13, 9);
      image->SetPixelFormat(c.format);
      // The first row and a diagonal pattern are transparent, for instance (1, 1) with 48 % 3 = 0.
      // The shadow then also has holes inside the picture to fill, next to partly opaque pixels.
      if (c.ownAlpha)
        for (int32_t y = 0; y < 9; ++y)
          for (int32_t x = 0; x < 13; ++x) image->SetAlpha(x, y, uint8_t((x * 37 + y * 11) % 3 == 0 ? 0 : 40 * y));
      return image;
    };
    auto enlarged = make(), grown = make();
    _KVAddSoftShadow(enlarged.get(), c.radius, c.dx, c.dy, true, kShadow, nullptr, nullptr);
    // With radius 1 and an offset of -4 the margin is 5 + 8 = 13. An odd margin cannot be split
    // evenly, so both routes must put the extra pixel on the same side.
    const int32_t g = KVShadowMargin(c.radius, c.dx, c.dy);
    // The channel has to exist before Resize. Created afterwards it would be opaque over the new
    // border too, and no transparent place would be left for the shadow.
    grown->GetAlphaChannel();
    grown->Resize(13 + g, 9 + g, 0, 0, kvhCenter, kvvCenter);
    _KVAddSoftShadow(grown.get(), c.radius, c.dx, c.dy, false, kShadow, nullptr, nullptr);
    ASSERT_TRUE(SameImage(*enlarged, *grown)) << int(c.format) << " " << c.ownAlpha << " " << c.dx << "," << c.dy;
    EXPECT_EQ(PixelsOf(*enlarged->GetAlphaChannel()), PixelsOf(*grown->GetAlphaChannel()))
        << int(c.format) << " " << c.ownAlpha << " " << c.dx << "," << c.dy;
  }
}

TEST(SoftShadow, UndoBringsBackTheSizeAndCaption) {
  TKVBitmap image;
  image.Assign(Gradient(20, 10).get());
  TLoggedProc logged;
  logged.proc.SetAttachedKVBitmap(&image);
  logged.proc.AddSoftShadow(2, 3, 3, true, clBlack);
  EXPECT_EQ(image.GetWidth(), 36);
  // Index 0 is the newest undo entry.
  EXPECT_EQ(logged.proc.GetUndoCaptions(0), "AddSoftShadow");
  EXPECT_EQ(logged.Finishes(), 1);
  logged.proc.Undo();
  // The reference is built afresh, because image itself was changed by the call.
  EXPECT_TRUE(SameImage(image, *Gradient(20, 10)));
}

// A canvas within the budget that memory cannot hold changes nothing, not even the oldest entry
// of a full undo list.
void GrowPastMemoryWithAFullUndoList() {
  TKVBitmap image;
  image.Assign(Gradient(1000, 1000).get());
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(&image);
  // Two saves fill the list, so a third entry would push out "first".
  proc.SetUndoLimit(2);
  proc.SaveUndoCaptioned("first", kvuImage);
  proc.SaveUndoCaptioned("second", kvuImage);
  const auto pixels = PixelsOf(image);
  // The limit comes after the setup, which needs memory of its own. Exit code 2 tells a limit that
  // could not be set from code 1, a changed picture or undo list.
  if (!LimitAddressSpaceAbove(uint64_t(64) << 20)) _exit(2);
  proc.AddSoftShadow(2, 6000, 6000, true, clBlack);  // a 7000 x 7000 canvas
  const bool unchanged = image.GetWidth() == 1000 && PixelsOf(image) == pixels;
  // Finding both captions in their old places shows that the call neither added an entry nor
  // dropped one.
  const bool undoKept =
      proc.UndoCount() == 2 && proc.GetUndoCaptions(0) == "second" && proc.GetUndoCaptions(1) == "first";
  _exit(unchanged && undoKept ? 0 : 1);
}

TEST(SoftShadow, ACanvasMemoryCannotHoldKeepsPictureAndUndoList) {
  // The function runs in a child process, so the address limit and _exit do not touch the other
  // tests.
  EXPECT_EXIT(GrowPastMemoryWithAFullUndoList(), ::testing::ExitedWithCode(0), "");
}

TEST(InnerShadow, AnOddMarginTintsASymmetricBandAndLeavesCentreAndAlpha) {
  auto image = Uniform(20, 16, Grey(200));
  // Without offsets the tint depends only on the distance to the edges. A margin of 5 cannot be
  // halved, and a mask placed one pixel off would break the mirror checks below.
  _KVAddInnerShadow(image.get(), 1, 0, 0, TRGB{0, 0, 0}, nullptr, nullptr);  // g = 5
  // The picture had no alpha channel, and the call must not leave one behind.
  EXPECT_FALSE(image->GetHasAlphaChannel());
  EXPECT_EQ(Str(Pixel(*image, 10, 8)), Str(Grey(200)));
  EXPECT_LT(Pixel(*image, 0, 8).r, 200);
  EXPECT_LT(Pixel(*image, 10, 0).r, 200);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      ASSERT_EQ(Str(Pixel(*image, x, y)), Str(Pixel(*image, 19 - x, y))) << x << "," << y;
      ASSERT_EQ(Str(Pixel(*image, x, y)), Str(Pixel(*image, x, 15 - y))) << x << "," << y;
    }
}

// An offset of the full 6 x 4 size leaves no part of the mask over the picture, so each pixel
// receives the full tint.
TEST(InnerShadow, AMaskMovedAwayTintsEveryPixelFully) {
  struct TCase {
    uint8_t from;
    TRGB colour;
    uint8_t to;
  };
  // Black is reached exactly, but the blend from 0 towards white ends at 254, one below the
  // target.
  for (const TCase& c : {TCase{200, TRGB{0, 0, 0}, 0}, TCase{0, TRGB{255, 255, 255}, 254}}) {
    auto image = Uniform(6, 4, Grey(c.from));
    image->GetAlphaChannel();
    _KVAddInnerShadow(image.get(), 0, 6, 4, c.colour, nullptr, nullptr);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        EXPECT_EQ(Str(Pixel(*image, x, y)), Str(Grey(c.to)));
        EXPECT_EQ(image->GetAlpha(x, y), 255);
      }
  }
}

TEST(ShadowRect, RadiusZeroBlursWithTheBlurPresetAndBlackensTheShadow) {
  // An opaque 4 x 4 object at (10..13, 10..13) in a transparent white 30 x 30 image.
  auto image = Uniform(30, 30, Grey(255));
  TKVBitmap* alpha = image->GetAlphaChannel();
  alpha->Fill(0);
  alpha->FillRect(10, 10, 13, 13, 255);
  TKVBitmap expected;
  // The copy is made before the call, which changes this alpha channel. Blurring the copy gives
  // the values to expect.
  expected.Assign(alpha);
  // The blurred area is the object widened by 5 on each side: 10 - 5 = 5 and 13 + 5 = 18.
  _ApplyFilter8(&expected, KVGetFilter(1), 5, 5, 18, 18);  // h = 10 div 2
  EXPECT_EQ(_KVAddSoftShadowRect(image.get(), 0, 0, 0, 10, 10, 13, 13), 10);
  int32_t shadows = 0;
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      const bool object = x >= 10 && x <= 13 && y >= 10 && y <= 13;
      // The object keeps its full alpha, and outside it the blurred value is stored as it is.
      const uint8_t want = object ? 255 : expected.GetScanLine(y)[x];
      ASSERT_EQ(image->GetAlpha(x, y), want) << x << "," << y;
      const bool shadow = !object && want != 0;
      shadows += shadow;
      ASSERT_EQ(Str(Pixel(*image, x, y)), Str(Grey(shadow ? 0 : 255))) << x << "," << y;
    }
  // Makes sure that the loop above met shadow pixels and did not pass on an empty shadow.
  EXPECT_GT(shadows, 0);
  // The returned size grows by twice the larger offset: 10 + 2 x 3 = 16. The sign of the offset
  // makes no difference, as the next call shows.
  EXPECT_EQ(_KVAddSoftShadowRect(image.get(), 0, 3, 1, 10, 10, 13, 13), 16);
  EXPECT_EQ(_KVAddSoftShadowRect(image.get(), 0, -3, 1, 10, 10, 13, 13), 16);
}

// At 50 the shadow beside the object must stay partly transparent. At 300 it must stop at 255 and
// not wrap round to a small value.
TEST(ShadowRect2, KeepsTheObjectBlackensTheRestAndSaturatesWithinAByte) {
  struct TCase {
    double intensity;
    bool saturated;
  };
  for (const TCase& c : {TCase{50, false}, TCase{300, true}}) {
    auto image = Uniform(30, 30, Grey(255));
    TKVBitmap* alpha = image->GetAlphaChannel();
    alpha->Fill(0);
    alpha->FillRect(10, 10, 17, 17, 255);
    _KVAddSoftShadowRect2(image.get(), 5, c.intensity, 2, 2, 10, 10, 17, 17);
    for (int32_t y = 10; y <= 17; ++y)
      for (int32_t x = 10; x <= 17; ++x) {
        ASSERT_EQ(image->GetAlpha(x, y), 255) << x << "," << y << " at " << c.intensity;
        ASSERT_EQ(Str(Pixel(*image, x, y)), Str(Grey(255))) << x << "," << y;
      }
    // The object ends at 17 and its moved copy at 19, so (18, 18) is outside the object but under
    // the shadow.
    EXPECT_EQ(Str(Pixel(*image, 18, 18)), Str(Grey(0)));
    EXPECT_EQ(image->GetAlpha(18, 18) == 255, c.saturated) << c.intensity;
    EXPECT_GT(image->GetAlpha(18, 18), 0);
    EXPECT_EQ(image->GetAlpha(5, 5), 0);  // up-left, away from the offset
  }
}

TEST(SoftShadow, TheUnblurredAlphaMovesByTheOffsetsInEveryDirection) {
  // Radius 0: the shadow alpha is the saved alpha moved, 0 where nothing lands.
  const int32_t w = 9, h = 7;
  // The values other than 0 lie between 21 and 106, fit a byte and differ from place to place, so
  // a value fetched from the wrong pixel is noticed.
  auto alphaAt = [](int32_t x, int32_t y) { return (x + 2 * y) % 3 == 0 ? 0 : 20 + 10 * x + y; };
  // The last two offsets exceed the picture's size, so nothing lands and the image must stay
  // unchanged.
  const std::pair<int32_t, int32_t> offsets[] = {{-2, 1}, {1, -2}, {0, 2}, {-3, 0}, {2, 0}, {100, 0}, {0, -100}};
  for (auto [dx, dy] : offsets) {
    auto image = Uniform(w, h, Grey(255));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) image->SetAlpha(x, y, uint8_t(alphaAt(x, y)));
    _KVAddSoftShadow(image.get(), 0, dx, dy, false, kShadow, nullptr, nullptr);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t sx = x - dx, sy = y - dy;
        const int32_t moved = sx >= 0 && sx < w && sy >= 0 && sy < h ? alphaAt(sx, sy) : 0;
        // Only a transparent place that receives some alpha becomes shadow. With offset (2, 0),
        // pixel (3, 0) is transparent and takes the 30 of pixel (1, 0).
        const bool shadow = alphaAt(x, y) == 0 && moved != 0;
        ASSERT_EQ(image->GetAlpha(x, y), shadow ? moved : alphaAt(x, y)) << dx << "," << dy << " at " << x << "," << y;
        ASSERT_EQ(Str(image->GetPixels(x, y)), Str(shadow ? kShadow : Grey(255))) << dx << "," << dy;
      }
  }
}

// The refusal has to come before any side effect: no exception, no alpha channel, no undo entry
// and no finish event.
TEST(SoftShadow, AGrowthThatCannotBeHadChangesNothingAndRecordsNothing) {
  TKVBitmap image;
  image.Assign(Gradient(100, 80).get());
  TLoggedProc logged;
  logged.proc.SetAttachedKVBitmap(&image);
  EXPECT_NO_THROW(logged.proc.AddSoftShadow(1e6, 0, 0, true, clBlack));
  EXPECT_TRUE(SameImage(image, *Gradient(100, 80)));
  EXPECT_FALSE(image.GetHasAlphaChannel());
  EXPECT_EQ(logged.proc.UndoCount(), 0);
  EXPECT_EQ(logged.Finishes(), 0);
}

TEST(SoftShadow, TheGrownCanvasIsBoundedByThePicture) {
  // Four times the picture, or 64 megapixels (8192 x 8192) for a small one.
  TKVBitmap square(1000, 1000, kv24RGB);
  // Here 5 x 2 + 2 x 3591 = 7192, which just reaches the limit. Radius 2.2 adds one pixel and is
  // refused.
  EXPECT_TRUE(KVCanEnlargeForShadow(square, 2, 3591, 0));  // margin 7192: 8192 x 8192
  EXPECT_FALSE(KVCanEnlargeForShadow(square, 2.2, 3591, 0));  // 7193
  EXPECT_TRUE(KVCanEnlargeForShadow(square, 0, 3596, 0));
  // A negative offset counts by its size: 2 x 3597 = 7194 is too much.
  EXPECT_FALSE(KVCanEnlargeForShadow(square, 0, 0, -3597));
  EXPECT_FALSE(KVCanEnlargeForShadow(square, 9000, 0, 0));
  TKVBitmap photo(5000, 4000, kv8g);  // 80 megapixels: a margin of 4458 fits, 4459 not
  // 9457 x 8457 is just under 80 million pixels, while a margin of 4459 gives 9459 x 8459, just
  // over.
  EXPECT_TRUE(KVCanEnlargeForShadow(photo, 1, 2226, 0));    // 4457
  EXPECT_FALSE(KVCanEnlargeForShadow(photo, 1, 2227, 0));   // 4459
  // Refused, the thumbnail-sized picture and its alpha channel stay as they were.
  auto image = Gradient(160, 120);
  // The clear pixel makes the alpha channel uneven, so a channel that was rebuilt as opaque would
  // be noticed.
  image->SetAlpha(3, 4, 0);
  const auto pixels = PixelsOf(*image), alpha = PixelsOf(*image->GetAlphaChannel());
  _KVAddSoftShadow(image.get(), 9000, 0, 0, true, TRGB{}, nullptr, nullptr);
  EXPECT_EQ(PixelsOf(*image), pixels);
  EXPECT_EQ(PixelsOf(*image->GetAlphaChannel()), alpha);
}

TEST(InnerShadow, OffsetsPastThePictureGiveThePicturesOwnResultAtOnce) {
  // Offsets beyond the side and the blur's reach leave the whole picture outside the moved mask.
  struct TCase {
    int32_t dx, dy;
  };
  // One offset past the side is enough, as the mixed cases show. INT32_MIN has no positive
  // counterpart in 32 bits, so taking its size needs care.
  const TCase cases[] = {{100000, 100000}, {-100000, 3}, {3, INT32_MAX}, {INT32_MIN, INT32_MIN}};
  for (double radius : {0.0, 2.0}) {
    auto far = Gradient(100, 100);
    // Offsets of 220 on a side of 100 already clear the mask and the blur at both radii, so this
    // result is the reference for the larger ones.
    _KVAddInnerShadow(far.get(), radius, 220, 220, kShadow, nullptr, nullptr);
    const TRGB centre = Pixel(*far, 50, 50);  // no mask left: the full colour, to its rounding
    EXPECT_NEAR(centre.b, 10, 1);
    EXPECT_NEAR(centre.g, 20, 1);
    EXPECT_NEAR(centre.r, 30, 1);
    for (const TCase& c : cases) {
      auto image = Gradient(100, 100);
      _KVAddInnerShadow(image.get(), radius, c.dx, c.dy, kShadow, nullptr, nullptr);
      EXPECT_EQ(PixelsOf(*image), PixelsOf(*far)) << radius << " " << c.dx << "," << c.dy;
    }
  }
}

TEST(InnerShadow, HugeRadiiBlurWithTheFlatKernelAndTint) {
  // Radii 1e6 and 1e9 both give 201 equal taps; neither needs a margin past the blur's reach.
  auto sides = [] {
    // The step from 255 to 40 gives the blur an edge inside the picture, besides those at its
    // border.
    auto image = Gradient(40, 30);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) image->SetAlpha(x, y, x < 20 ? 255 : 40);
    return image;
  };
  auto million = sides(), billion = sides();
  _KVAddInnerShadow(million.get(), 1e6, 7, -4, kShadow, nullptr, nullptr);
  _KVAddInnerShadow(billion.get(), 1e9, 7, -4, kShadow, nullptr, nullptr);
  EXPECT_EQ(PixelsOf(*billion), PixelsOf(*million));
  // Guards against both calls doing nothing, which would also make the two results equal.
  EXPECT_NE(PixelsOf(*billion), PixelsOf(*sides()));
}
