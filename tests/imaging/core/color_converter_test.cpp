// The inverse colour functions, YCbCr, and the codecs' colour converter.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <vector>

#include "imaging/core/color_conversion.h"
#include "imaging/core/icc_profile.h"
#include "tests/imaging/core/icc_test_profiles.h"

namespace {

// Takes red first, because the TRGB aggregate is laid out blue, green, red.
TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

// Restores the colour-management switch after a test.
struct CMSSwitch {
  // The flag is global, so it is cleared in the destructor, which also runs when a failed ASSERT
  // leaves the scope early.
  explicit CMSSwitch(bool on) { kvgEnableCMS = on; }
  ~CMSSwitch() { kvgEnableCMS = false; }
};

void LoadWideRGB(TKVICC& icc) {
  const std::vector<uint8_t> bytes = WideRGBProfileBytes();
  icc.LoadFromBuffer(bytes.data(), int64_t(bytes.size()));
}

}  // namespace

TEST(ColourFunctions, CMYKAndLabBackToRGB) {
  EXPECT_EQ(KVRGB2CMYK(Rgb(0, 0, 0)), (TCMYK{0, 0, 0, 1}));
  EXPECT_EQ(KVCMYK2RGB(TCMYK{0, 0, 0, 1}), Rgb(0, 0, 0));
  EXPECT_EQ(KVCMYK2RGB(TCMYK{255, 255, 255, 255}), Rgb(255, 255, 255));
  // This colour survives exactly: k = 30, m = 20 * 255 / 30 = 170 and y = 85, and 170 * 30 / 255
  // is 20 again. A division with a remainder can lose a level.
  EXPECT_EQ(KVCMYK2RGB(KVRGB2CMYK(Rgb(30, 20, 10))), Rgb(30, 20, 10));
  EXPECT_EQ(KVRGB2CIELAB(Rgb(255, 255, 255)), (TCIELab{250, 0, 0}));
  EXPECT_EQ(KVCIELAB2RGB(TCIELab{250, 0, 0}), Rgb(249, 249, 249));
  EXPECT_EQ(KVCIELAB2RGB(TCIELab{0, 0, 0}), Rgb(0, 0, 0));
  const TRGB red = KVCIELAB2RGB(KVRGB2CIELAB(Rgb(200, 30, 40)));
  // Lab is held in whole numbers, so the way back is only close; four levels either way are
  // accepted.
  EXPECT_NEAR(red.r, 200, 4);
  EXPECT_NEAR(red.g, 30, 4);
  EXPECT_NEAR(red.b, 40, 4);
  EXPECT_EQ(KVCIELAB2RGB(TCIELab{250, 127, -128}).r, 255);  // out of gamut clamps
}

TEST(ColourFunctions, YCbCr) {
  struct Case {
    TRGB rgb;
    int32_t y, cb, cr;
  } cases[] = {{Rgb(0, 0, 0), 0, 128, 128}, {Rgb(255, 255, 255), 255, 128, 128}, {Rgb(255, 0, 0), 76, 84, 255},
               {Rgb(0, 0, 255), 29, 255, 107}};
  for (const auto& c : cases) {
    int32_t y, cb, cr;
    // Red gives cb = 128 - 0.1687 * 255, just under 85. The expected 84 shows that fractions are
    // dropped, not rounded.
    KVRGB2YCbCr(c.rgb, y, cb, cr);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(cb, c.cb);
    EXPECT_EQ(cr, c.cr);
  }
  TRGB rgb;
  KVYCbCr2RGB(rgb, 76, 84, 255);
  EXPECT_EQ(rgb, Rgb(254, 0, 0));  // blue comes out at -1 and is clamped
  KVYCbCr2RGB(rgb, 128, 128, 128);
  EXPECT_EQ(rgb, Rgb(128, 128, 128));
}

TEST(ColourConverter, BuiltInPairs) {
  // The rest of the file calls the built-in converter directly, so this line alone covers where
  // the pointer starts out.
  EXPECT_EQ(KVConvertColorFunction, &KVDefaultConvertColorFunction);
  // CMYK6 takes six bytes a pixel, the first four being complements of the CMYK bytes: 0, 85, 170,
  // 225 stands for 255, 170, 85, 30. RGB48 keeps the high byte of each sample, which comes second
  // in memory, or first for RGB48_SE. Grey has its own weights: red gives 53 here, but 76 as the y
  // of YCbCr.
  struct Case {
    TKVColorSpace in, out;
    std::vector<uint8_t> input, expected;
  } cases[] = {
      {kvcmsRGB, kvcmsBGR, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {kvcmsBGR, kvcmsBGR, {1, 2, 3}, {1, 2, 3}},
      {kvcmsBGR, kvcmsCMYK, {10, 20, 30}, {255, 170, 85, 30}},
      {kvcmsBGR, kvcmsCIELab, {255, 255, 255}, {250, 0, 0}},
      {kvcmsBGR, kvcmsGray8, {0, 0, 255, 0, 255, 0}, {53, 181}},
      {kvcmsCMYK, kvcmsBGR, {255, 170, 85, 30}, {10, 20, 30}},
      {kvcmsCMYK6, kvcmsBGR, {0, 0, 0, 0, 9, 9, 0, 85, 170, 225, 9, 9}, {255, 255, 255, 10, 20, 30}},
      {kvcmsCIELab, kvcmsBGR, {250, 0, 0}, {249, 249, 249}},
      {kvcmsRGB48, kvcmsBGR, {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC}, {0xCC, 0xBB, 0xAA}},
      {kvcmsRGB48_SE, kvcmsBGR, {0xAA, 0x11, 0xBB, 0x22, 0xCC, 0x33}, {0xCC, 0xBB, 0xAA}},
  };
  for (const auto& c : cases) {
    const int32_t count = c.in == kvcmsBGR && c.out == kvcmsGray8 ? 2 : c.in == kvcmsRGB || c.in == kvcmsCMYK6 ? 2 : 1;
    // Spare bytes of 0xAB follow the expected output, and the last of them shows a write that runs
    // on.
    std::vector<uint8_t> input = c.input, output(c.expected.size() + 4, 0xAB);
    KVDefaultConvertColorFunction(input.data(), c.in, output.data(), c.out, count, nullptr, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + c.expected.size()), c.expected)
        << int(c.in) << " -> " << int(c.out);
    EXPECT_EQ(output.back(), 0xAB);
    EXPECT_EQ(input, c.input);  // the input is only read, CMYK6 included
  }
}

TEST(ColourConverter, OtherPairsWriteNothing) {
  // A second list of the pairs the converter supports. A pair added there must be added here too,
  // or the loop below fails on it.
  auto converts = [](TKVColorSpace in, TKVColorSpace out) {
    if (out == kvcmsBGR) return in != kvcmsGray8 && in != kvcmsYCBCR;
    return in == kvcmsBGR && (out == kvcmsCMYK || out == kvcmsCIELab || out == kvcmsGray8);
  };
  for (int in = kvcmsRGB; in <= kvcmsYCBCR; ++in)
    for (int out = kvcmsRGB; out <= kvcmsYCBCR; ++out) {
      if (converts(TKVColorSpace(in), TKVColorSpace(out))) continue;
      // Two pixels of RGB48 or CMYK6, at six bytes each, just fill these buffers.
      uint8_t input[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, output[12];
      std::memset(output, 0xAB, sizeof output);
      KVDefaultConvertColorFunction(input, TKVColorSpace(in), output, TKVColorSpace(out), 2, nullptr, nullptr);
      for (uint8_t b : output) ASSERT_EQ(b, 0xAB) << in << " -> " << out;
    }
}

TEST(ColourConverter, ProfilesAreUsedOnlyWhenSwitchedOnAndValid) {
  TKVICC wide, srgb, empty;
  LoadWideRGB(wide);
  srgb.Assign_sRGBProfile();
  const uint8_t input[3] = {40, 160, 220};
  uint8_t viaProfiles[3];
  ASSERT_TRUE(wide.Transform(srgb, kvcmsBGR, kvcmsBGR, 0, 0, input, viaProfiles, 1));
  // The managed colour must differ from the input, or the checks below could not tell a conversion
  // from a plain copy.
  ASSERT_NE(std::vector<uint8_t>(viaProfiles, viaProfiles + 3), std::vector<uint8_t>(input, input + 3));

  auto convert = [&](TKVICC* in, TKVICC* out, TKVColorSpace outSpace = kvcmsBGR) {
    std::vector<uint8_t> output(4, 0);
    KVDefaultConvertColorFunction(input, kvcmsBGR, output.data(), outSpace, 1, in, out);
    return output;
  };
  const std::vector<uint8_t> copied = {40, 160, 220, 0}, managed = {viaProfiles[0], viaProfiles[1], viaProfiles[2], 0};
  EXPECT_EQ(convert(&wide, &srgb), copied);  // switched off
  {
    CMSSwitch on(true);
    EXPECT_EQ(convert(&wide, &srgb), managed);
    // One empty or null profile, at either end, is enough to fall back to the built-in rule.
    EXPECT_EQ(convert(&empty, &srgb), copied);
    EXPECT_EQ(convert(&wide, &empty), copied);
    EXPECT_EQ(convert(nullptr, &srgb), copied);
    EXPECT_EQ(convert(&wide, nullptr), copied);
    // The profiles give no CMYK output, so the built-in rule runs.
    const TCMYK cmyk = KVRGB2CMYK(Rgb(220, 160, 40));
    EXPECT_EQ(convert(&wide, &srgb, kvcmsCMYK), (std::vector<uint8_t>{cmyk.c, cmyk.m, cmyk.y, cmyk.k}));
  }
}
