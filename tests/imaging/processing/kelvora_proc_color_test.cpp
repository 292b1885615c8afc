// Tone, colour and channel operations through the processing component.
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/core/mask.h"
#include "imaging/processing/color_adjustments.h"
#include "imaging/processing/color_spaces.h"
#include "platform/exceptions.h"
#include "tests/imaging/processing/color_fixtures.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// A 12 x 8 image, selection (3, 2)-(8, 6) on a view.
struct TSelected {
  // Members are destroyed in reverse order, so proc goes before the view it is attached to, and
  // original outlives both. The tests read original as the state before the operation.
  std::unique_ptr<TKVBitmap> original = Gradient(12, 8);
  TKelvoraView view;
  TKelvoraProc proc;
  TSelected() {
    ShowIn(view, *original);
    proc.SetAttachedKelvora(&view);
    view.Select(3, 2, 8, 6);
  }
  // The view is asked for its bitmap on each call, so a check after an operation reads what the
  // view holds then.
  TKVBitmap& image() { return *view.GetKVBitmap(); }
  // Right and bottom limits are excluded, matching Select(3, 2, 8, 6): columns 3 to 7 and rows 2
  // to 5, 20 pixels in all.
  static bool Inside(int32_t x, int32_t y) { return x >= 3 && x < 8 && y >= 2 && y < 6; }
};

}  // namespace

// Each case runs on a newly attached image, so the entry count and the logged events belong to one
// operation alone.
TEST(ProcColor, CaptionsAndOneFinishPerOperation) {
  struct TCase {
    const char* caption;
    std::function<void(TKelvoraProc&)> run;
  };
  // Some captions carry the arguments ("HSVvar -5,3,2") and others only the name, so the expected
  // text is spelled out for each case instead of being built from the call.
  const TCase cases[] = {
      {"AdjustBrightnessContrastSaturation", [](TKelvoraProc& p) { p.AdjustBrightnessContrastSaturation(0, 0, 0); }},
      {"Contrast -100", [](TKelvoraProc& p) { p.Contrast(-100); }},
      {"Contrast2", [](TKelvoraProc& p) { p.Contrast2(0.5); }},
      {"Contrast3", [](TKelvoraProc& p) { p.Contrast3(0, 0, true, true, true); }},
      {"AdjustSaturation", [](TKelvoraProc& p) { p.AdjustSaturation(10); }},
      {"AdjustTint", [](TKelvoraProc& p) { p.AdjustTint(10); }},
      {"Intensity", [](TKelvoraProc& p) { p.Intensity(0, 1, 5, false, true, true, true); }},
      {"IntensityRGBall 10,0,-10", [](TKelvoraProc& p) { p.IntensityRGBall(10, 0, -10); }},
      {"GammaCorrect", [](TKelvoraProc& p) { p.GammaCorrect(0); }},
      {"HSLvar 180,0,0", [](TKelvoraProc& p) { p.HSLvar(180, 0, 0); }},
      {"HSVvar -5,3,2", [](TKelvoraProc& p) { p.HSVvar(-5, 3, 2); }},
      {"ConvertToGray", [](TKelvoraProc& p) { p.ConvertToGray(); }},
      {"CastColorRange", [](TKelvoraProc& p) { p.CastColorRange(Grey(0), Grey(9), Grey(1)); }},
      {"Threshold", [](TKelvoraProc& p) { p.Threshold(Grey(0), Grey(255), Grey(0), Grey(0)); }},
      {"Threshold2", [](TKelvoraProc& p) { p.Threshold2(10, 20, true, false, false); }},
      {"Negative", [](TKelvoraProc& p) { p.Negative(); }},
      {"SetTransparentColors", [](TKelvoraProc& p) { p.SetTransparentColors(Grey(0), Grey(5), 0); }},
      {"Colorize", [](TKelvoraProc& p) { p.Colorize(10, 50, 1); }},
      {"ShiftChannel", [](TKelvoraProc& p) { p.ShiftChannel(1, 1, 0, 0); }},
      {"DisposeChannels", [](TKelvoraProc& p) { p.DisposeChannels("BGX"); }},
  };
  for (const TCase& c : cases) {
    TAttached a(Gradient(6, 4));
    // Room for five entries lets an operation that records twice show up as a count of 2. Without
    // this call a count of 1 proves less: the next test sees 1 after nine calls.
    a.proc().SetUndoLimit(5);
    c.run(a.proc());
    // This stops the test on failure because the next check reads entry 0, which has to exist.
    ASSERT_EQ(a.proc().UndoCount(), 1) << c.caption;
    EXPECT_EQ(a.proc().GetUndoCaptions(0), c.caption);
    EXPECT_EQ(a.logged.Finishes(), 1) << c.caption;
    // Finish has to come last, with no progress event after it.
    EXPECT_EQ(a.logged.events.back(), "finish");
  }
}

// All nine calls run on the same image, so a pixel altered by one of them carries through to the
// single comparison at the end.
TEST(ProcColor, NoChangeOperationsStillRecordTheirEntry) {
  auto original = Gradient(16, 9);
  TAttached a(Gradient(16, 9));
  a.proc().AdjustBrightnessContrastSaturation(0, 0, 0);
  a.proc().Contrast(0);
  a.proc().Contrast3(0, 40, true, true, true);
  // Here the range is only one level wide (10 to 11), and in the next call it starts at 255, the
  // highest level. Both leave the pixels as they are.
  a.proc().Intensity(10, 11, 40, false, true, true, true);
  a.proc().Intensity(255, 300, 40, false, true, true, true);
  a.proc().GammaCorrect(1);
  a.proc().GammaCorrect(std::nan(""));
  // "BGR" is the order in which TRGB already holds its channels, and "BG" is one letter short.
  // Neither moves anything.
  a.proc().DisposeChannels("BGR");
  a.proc().DisposeChannels("BG");
  EXPECT_TRUE(SameImage(*a.image, *original));
  EXPECT_EQ(a.proc().UndoCount(), 1);
}

TEST(ProcColor, ContrastOnASelectionPivotsOnTheWholeImage) {
  TSelected s;
  int32_t r, g, b;
  // The reference values are measured over the whole untouched image, not over the selection,
  // which is what tells the two possible pivots apart.
  _GetMediaContrastRGB(s.original.get(), r, g, b);
  s.proc.Contrast(-100);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      // At -100 the selected pixels collapse to the three measured values, while the rest must
      // equal the original. TRGB is initialised in the order b, g, r, hence the reversed
      // arguments.
      const TRGB want = TSelected::Inside(x, y) ? TRGB{uint8_t(b), uint8_t(g), uint8_t(r)} : Pixel(*s.original, x, y);
      ASSERT_EQ(Pixel(s.image(), x, y), want) << x << "," << y;
    }
}

TEST(ProcColor, BrightnessDialogRoundsEqualOneAdjustmentOfTheOriginal) {
  auto original = Gradient(20, 10);
  TAttached a(Gradient(20, 10));
  // Clearing first leaves the Undo of the first round with nothing to take back. In later rounds
  // it removes the previous adjustment, so the three settings do not pile up.
  a.proc().ClearUndo();
  for (auto [b, c, s] : {std::tuple{10, 20, 30}, {-40, 5, 0}, {25, -30, -10}}) {
    a.proc().Undo();
    a.proc().AdjustBrightnessContrastSaturation(b, c, s);
  }
  TAttached once(Gradient(20, 10));
  // Only the last round's values are applied here, since the earlier two were undone.
  once.proc().AdjustBrightnessContrastSaturation(25, -30, -10);
  EXPECT_TRUE(SameImage(*a.image, *once.image));
  // Without this check the test would also pass if the adjustment did nothing to either image.
  EXPECT_FALSE(SameImage(*a.image, *original));
}

TEST(ProcColor, RefusedFormatChangesNothing) {
  auto grey = std::make_unique<TKVBitmap>(4, 4, kv8g);
  FillNoise(*grey);
  const auto before = PixelsOf(*grey);
  TAttached a(std::move(grey));
  // With automatic conversion off, a kv8g image stays in its format, and the two colour operations
  // below decline it.
  a.proc().AutoConvertFormat = false;
  a.proc().GammaCorrect(2);
  a.proc().HSLvar(10, 0, 0);
  EXPECT_EQ(PixelsOf(*a.image), before);
  // A refused operation does not even send a finish event, unlike the calls that run and happen to
  // change nothing.
  EXPECT_EQ(a.logged.Finishes(), 0);
}

// ---- colour adjustments ----

TEST(ProcColor, HslOffsetsTurnHueAndDropSaturation) {
  // The order is b, g, r, so this is pure red. Half a turn of hue makes it cyan, blue and green at
  // 255 and red at 0.
  TAttached red(Uniform(2, 2, TRGB{0, 0, 255}));
  red.proc().HSLvar(180, 0, 0);
  EXPECT_EQ(Pixel(*red.image, 1, 1), (TRGB{255, 255, 0}));
  TAttached grey(Gradient(20, 20));
  grey.proc().HSLvar(0, -100, 0);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      const TRGB was = Pixel(*Gradient(20, 20), x, y), got = Pixel(*grey.image, x, y);
      // Comparing with a grey built from the red value proves that all three channels are equal.
      ASSERT_EQ(got, Grey(got.r));
      const int lightness2 = std::max({was.r, was.g, was.b}) + std::min({was.r, was.g, was.b});  // 2 x L x 255
      // Doubling avoids halves: if max + min is 201, both 100 and 101 pass, since 200 and 202 are
      // each 1 away.
      ASSERT_LE(std::abs(got.r * 2 - lightness2), 1) << x << "," << y;
    }
}

TEST(ProcColor, ThresholdCases) {
  auto row = Uniform(3, 1, Grey(50));
  Pixel(*row, 1, 0) = Grey(150);
  Pixel(*row, 2, 0) = Grey(220);
  TAttached a(std::move(row));
  // No value lies outside 0 to 255, so the replacement 9 is never used and the row stays at 50,
  // 150, 220.
  a.proc().Threshold(Grey(0), Grey(255), Grey(9), Grey(9));
  EXPECT_EQ(Pixel(*a.image, 0, 0), Grey(50));
  // 50 is below 100 and becomes 0, 220 is above 200 and becomes 255, and 150 lies between the
  // limits and is kept.
  a.proc().Threshold(Grey(100), Grey(200), Grey(0), Grey(255));
  EXPECT_EQ(Pixel(*a.image, 0, 0), Grey(0));
  EXPECT_EQ(Pixel(*a.image, 1, 0), Grey(150));
  EXPECT_EQ(Pixel(*a.image, 2, 0), Grey(255));
  // The value given below the lower limit is then tested against the upper one.
  auto chained = Uniform(1, 1, Grey(10));
  // 10 is below 20 and becomes 150; 150 is above 100, so the final value is 7.
  _Threshold(chained.get(), Grey(20), Grey(100), Grey(150), Grey(7), 0, 0, 1, 1, nullptr, nullptr);
  EXPECT_EQ(Pixel(*chained, 0, 0), Grey(7));
}

TEST(ProcColor, NegativeEveryFormat) {
  for (TKVPixelFormat format : {kv1g, kv8g, kv16g, kv24RGB, kv48RGB}) {
    // A width of 13 is not a multiple of 8, so a kv1g row ends in a byte that is only partly used.
    auto original = MakeBitmap(13, 5, format);
    FillNoise(*original);
    auto image = MakeBitmap(13, 5, format);
    image->Assign(original.get());
    TAttached a(std::move(image));
    a.proc().Negative();
    // The change after the first pass is checked too, otherwise an operation that did nothing
    // would pass the round trip.
    EXPECT_NE(PixelsOf(*a.image), PixelsOf(*original)) << FormatName(format);
    a.proc().Negative();
    EXPECT_EQ(PixelsOf(*a.image), PixelsOf(*original)) << FormatName(format);
  }
  auto eight = LoadPnm("color/plasma.ppm");
  _Negative(eight.get(), 0, 0, 1000, 1000, nullptr, nullptr);
  EXPECT_TRUE(SameImage(*eight, *LoadPnm("color/plasma_negate.ppm")));
  auto sixteen = ReadPpm16("color/plasma16.ppm");
  _Negative(sixteen.get(), 0, 0, 1000, 1000, nullptr, nullptr);
  EXPECT_TRUE(SameImage(*sixteen, *ReadPpm16("color/plasma16_negate.ppm")));
}

TEST(ProcColor, NegativeOfPaletteCmykAndLab) {
  auto palette = MakeBitmap(6, 3, kv8p);
  FillNoise(*palette);
  palette->SetPalette(3, TRGB{10, 20, 30});
  const auto indices = PixelsOf(*palette);
  TAttached p(std::move(palette));
  p.proc().Negative();
  // In a palette image the colours are inverted in the table, so the pixel indices must stay put.
  // Entry 3 turns from 10, 20, 30 into 245, 235, 225.
  EXPECT_EQ(PixelsOf(*p.image), indices);
  EXPECT_EQ(p.image->GetPalette(3), (TRGB{245, 235, 225}));

  // The complement of the converted image is the converted complement, within a level.
  for (TKVPixelFormat format : {kvCMYK, kvCIELab}) {
    // One copy is converted and then negated, the other negated and then converted. The byte loop
    // below measures how far the two orders drift apart.
    auto converted = Gradient(16, 16);
    auto complement = Gradient(16, 16);
    _Negative(complement.get(), 0, 0, 16, 16, nullptr, nullptr);
    converted->SetPixelFormat(format);
    complement->SetPixelFormat(format);
    _Negative(converted.get(), 0, 0, 16, 16, nullptr, nullptr);
    int32_t worst = 0;
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t i = 0; i < 16 * converted->GetBitCount() / 8; ++i) {
        const int32_t a = converted->GetScanLine(y)[i], b = complement->GetScanLine(y)[i];
        // In Lab the second and third byte of each pixel are signed. Stored values 255 and 1 mean
        // -1 and 1, which are 2 apart and not 254, so they are cast before subtracting.
        worst = std::max(worst, format == kvCIELab && i % 3 ? std::abs(int8_t(a) - int8_t(b)) : std::abs(a - b));
      }
    EXPECT_LE(worst, format == kvCMYK ? 1 : 2) << FormatName(format);  // Lab bytes are coarser
  }
}

TEST(ProcColor, TransparentColors) {
  auto grey = std::make_unique<TKVBitmap>(4, 4, kv8g);
  TAttached g(std::move(grey));
  g.proc().SetTransparentColors(Grey(0), Grey(255), 0);
  ASSERT_TRUE(g.image->GetHasAlphaChannel());
  EXPECT_TRUE(g.image->GetAlphaChannel()->Full);

  TSelected s;
  // The range takes in every grey level from 0 to 255, so the selection alone decides which pixels
  // get alpha 7. Those outside receive 255.
  s.proc.SetTransparentColors(Grey(0), Grey(255), 7);
  ASSERT_TRUE(s.image().GetHasAlphaChannel());
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 12; ++x)
      ASSERT_EQ(s.image().GetAlpha(x, y), TSelected::Inside(x, y) ? 7 : 255) << x << "," << y;

  auto bw = std::make_unique<TKVBitmap>(8, 1, kv1g);
  // The high bit is the leftmost pixel: pixels 0 to 3 are set and 4 to 7 are clear. Only the clear
  // ones match the black range and get alpha 9.
  bw->GetScanLine(0)[0] = 0xF0;
  _SetTransparentColors(bw.get(), 0, 0, 8, 1, Grey(0), Grey(0), 9, nullptr, nullptr);
  EXPECT_EQ(bw->GetAlpha(0, 0), 255);
  EXPECT_EQ(bw->GetAlpha(7, 0), 9);
  EXPECT_FALSE(bw->GetAlphaChannel()->Full);
}

TEST(ProcColor, ShiftReorderAndExtractChannels) {
  auto image = LoadPnm("color/plasma.ppm");
  auto original = LoadPnm("color/plasma.ppm");
  // Red (channel 2) moves five columns to the right. With -1 as the fill, the uncovered columns
  // repeat the edge pixel: column 9 reads column 4, and column 2 reads column 0.
  KVShift(image.get(), 5, 0, 2, -1, nullptr, nullptr);
  for (int32_t y = 0; y < image->GetHeight(); ++y)
    for (int32_t x = 0; x < image->GetWidth(); ++x) {
      const TRGB was = Pixel(*original, x, y), got = Pixel(*image, x, y);
      ASSERT_EQ(got.r, Pixel(*original, std::max(x - 5, 0), y).r) << x;
      ASSERT_EQ(got.g, was.g);
      ASSERT_EQ(got.b, was.b);
    }
  // Blue was untouched by the first shift, so the original still serves as reference. It moves up
  // three rows, row 0 taking row 3, and the uncovered bottom rows get the fill value 17.
  KVShift(image.get(), 0, -3, 0, 17, nullptr, nullptr);
  EXPECT_EQ(Pixel(*image, 4, image->GetHeight() - 1).b, 17);
  EXPECT_EQ(Pixel(*image, 4, 0).b, Pixel(*original, 4, 3).b);
  auto unchanged = LoadPnm("color/plasma.ppm");
  // Channel numbers run from 0 to 2, so 3 selects nothing and the image stays as it was.
  KVShift(unchanged.get(), 3, 3, 3, 0, nullptr, nullptr);
  EXPECT_TRUE(SameImage(*unchanged, *original));

  TAttached swap(LoadPnm("color/plasma.ppm"));
  // Lower-case letters are accepted. Against the stored order b, g, r this exchanges red and blue.
  swap.proc().DisposeChannels("rgb");
  EXPECT_TRUE(SameImage(*swap.image, *LoadPnm("color/plasma_swap_rb.ppm")));

  TAttached a(Uniform(2, 2, TRGB{10, 20, 30}));
  // Numbers outside 0 to 2 go to the nearest channel: 5 yields red (30) and -1 yields blue (10).
  for (auto [channel, value] : {std::pair{0, 10}, {5, 30}, {-1, 10}, {1, 20}}) {
    auto grey = a.proc().GetRGBChannel(channel);
    ASSERT_TRUE(grey);
    EXPECT_EQ(Pixel(*grey, 1, 1), Grey(uint8_t(value))) << channel;
  }
  auto hue = a.proc().GetHSVChannel(0);
  int32_t h, s, v;
  RGB2HSV(TRGB{10, 20, 30}, h, s, v);
  // Hue 0 to 359 is stretched over the grey scale 0 to 255; a hue of 30 gives 7650 / 359, cut to
  // 21.
  EXPECT_EQ(Pixel(*hue, 0, 0), Grey(uint8_t(h * 255 / 359)));
  TKVBitmap r, g, b;
  a.proc().GetRGBChannelAll(&r, &g, &b);
  EXPECT_EQ(Pixel(r, 0, 0), Grey(30));
  EXPECT_EQ(Pixel(b, 0, 0), Grey(10));
  auto palette = std::make_unique<TKVBitmap>(2, 2, kv8g);
  // The bitmap is kv8g, whatever the variable is called, and for that format the function returns
  // null instead of a channel.
  EXPECT_EQ(_GetRGBChannel(palette.get(), 0, nullptr, nullptr), nullptr);
}

TEST(ProcColor, CastColorAndAlphaThroughTheMagicWand) {
  const TRGB paint{50, 60, 70};
  // A 3 x 3 block of one colour and a one-pixel-wide line of another on grey.
  const auto picture = [&] {
    auto image = Uniform(10, 10, Grey(200));
    for (int32_t y = 3; y <= 5; ++y)
      for (int32_t x = 2; x <= 4; ++x) Pixel(*image, x, y) = paint;
    for (int32_t y = 0; y < 10; ++y) Pixel(*image, 7, y) = Grey(10);
    return image;
  };
  {
    // A region narrower than two pixels is left alone.
    TAttached a(picture());
    a.proc().CastColor(7, 4, Grey(0), 5);
    EXPECT_TRUE(SameImage(*a.image, *picture()));
  }
  {
    TAttached a(picture());
    // The surrounding grey differs from the block by at least 130 in each channel, far beyond the
    // tolerance of 10, so the region is exactly the nine block pixels.
    a.proc().CastColor(3, 3, TRGB{1, 2, 3}, 10);
    auto expected = picture();
    for (int32_t y = 3; y <= 5; ++y)
      for (int32_t x = 2; x <= 4; ++x) Pixel(*expected, x, y) = TRGB{1, 2, 3};
    EXPECT_TRUE(SameImage(*a.image, *expected));
    // The block now has the colour 1, 2, 3, and the wand finds the same nine pixels again. (5, 3)
    // is the first pixel to the right of it and stays opaque.
    a.proc().CastAlpha(3, 3, 0, 10);
    EXPECT_EQ(a.image->GetAlpha(2, 3), 0);
    EXPECT_EQ(a.image->GetAlpha(5, 3), 255);
    EXPECT_FALSE(a.image->GetAlphaChannel()->Full);
    a.proc().CastAlpha(3, 3, 255, 10);
    // Once the block is back at 255 the whole channel is opaque, and the Full flag has to report
    // that again.
    EXPECT_TRUE(a.image->GetAlphaChannel()->Full);
  }
  {
    // Under a selection the wand starts from the work bitmap's pixel under the point: (5, 4)
    // is (5, 4, 1), and within 1 of it lie (4, 4), (6, 4), (4, 5) and (5, 5), all selected.
    TSelected s;
    s.proc.CastColor(5, 4, Grey(0), 1);
    auto expected = Gradient(12, 8);
    for (const TPoint p : {TPoint{4, 4}, TPoint{5, 4}, TPoint{6, 4}, TPoint{4, 5}, TPoint{5, 5}})
      Pixel(*expected, p.x, p.y) = Grey(0);
    EXPECT_TRUE(SameImage(s.image(), *expected));
  }
}

TEST(ProcColor, TwoStepTableAndColorize) {
  auto ramp = Uniform(3, 1, Grey(0));
  Pixel(*ramp, 1, 0) = Grey(100);
  Pixel(*ramp, 2, 0) = Grey(255);
  // The flags select red and blue but not green, so green keeps 0, 100 and 255 in the results
  // below.
  KVThreshold2(ramp.get(), 128, 0, true, false, true, nullptr, nullptr);
  EXPECT_EQ(Pixel(*ramp, 0, 0), (TRGB{128, 0, 128}));  // (255 - 0) / (255 / 128)
  EXPECT_EQ(Pixel(*ramp, 1, 0), (TRGB{0, 100, 0}));    // 177 > 128: Trunc(177 / 255)
  EXPECT_EQ(Pixel(*ramp, 2, 0), (TRGB{1, 255, 1}));

  // Grey 200: (200 x 100) >> 8 = 78 on the 0..99 scale.
  TAttached a(Uniform(2, 1, Grey(200)));
  a.proc().Colorize(0, 0, 1);
  TRGB want{};
  HSV2RGB(want, 0, 0, 78);
  EXPECT_EQ(Pixel(*a.image, 0, 0), want);
  // Such factors leave the integer range or are no number at all. The outcome must still be black
  // or full green at hue 120, where red and blue are equal.
  for (double luminosity : {1e30, -1e30, std::nan("")}) {
    auto image = Uniform(1, 1, Grey(200));
    KVColorize(image.get(), 120, 1000, luminosity, nullptr, nullptr);
    const TRGB got = Pixel(*image, 0, 0);
    EXPECT_TRUE(got.r == got.b && (got == Grey(0) || got.g == 255)) << luminosity;
  }
}

TEST(ProcColor, ProgressOfWholeBitmapsAndRectangles) {
  TAttached whole(Gradient(5, 4));
  whole.proc().GammaCorrect(2);
  // Each of the four rows reports row x 100 / 4, giving 0 to 75, and a closing 100 comes before
  // finish.
  EXPECT_EQ(whole.logged.events,
            (std::vector<std::string>{"progress 0", "progress 25", "progress 50", "progress 75", "progress 100", "finish"}));
  TAttached rect(Gradient(5, 4));
  rect.proc().IntensityRGBall(1, 2, 3);
  // Trunc((row + 1) x 100 / 3.5), the last row held at 100
  EXPECT_EQ(rect.logged.events, (std::vector<std::string>{"progress 28", "progress 57", "progress 85", "progress 100",
                                                          "progress 100", "finish"}));
}

TEST(ProcColor, NegativeOfAPaletteImageUnderASelection) {
  auto palette = MakeBitmap(12, 8, kv8p);
  FillNoise(*palette);
  palette->SetPalette(0, TRGB{0, 10, 20});
  TKelvoraView view;
  ShowIn(view, *palette);
  // The format is set on the shown bitmap and then asserted, because the test says nothing about
  // palettes if the view holds another format.
  view.GetKVBitmap()->SetPixelFormat(kv8p);
  ASSERT_EQ(view.GetKVBitmap()->GetPixelFormat(), kv8p);
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  view.Select(3, 2, 8, 6);
  // The indices are read after the format change, since a conversion may number the colours anew.
  const auto indices = PixelsOf(*view.GetKVBitmap());
  proc.Negative();
  EXPECT_EQ(PixelsOf(*view.GetKVBitmap()), indices);
  // The table belongs to the whole image, so its entry is inverted although only part of the image
  // is selected: 0, 10, 20 becomes 255, 245, 235.
  EXPECT_EQ(view.GetKVBitmap()->GetPalette(0), (TRGB{255, 245, 235}));
}
