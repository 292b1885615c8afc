/*
 * Checks the per-channel means that _GetMediaContrastRGB returns for several pixel formats, and
 * its answer for an empty bitmap. Small images with hand-picked samples show where the integer
 * divisions drop a fraction.
 */
#include "imaging/processing/brightness_contrast.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/core/bitmap.h"
#include "tests/imaging/core/engines/engine_fixtures.h"

TEST(BrightnessContrast, ChannelMeans) {
  // each row's sum is divided by the width before the rows are summed
  TKVBitmap rgb(3, 2, kv24RGB);
  // TRGB lists blue, green, red. The reds of the first row sum to 31, and 31 / 3 gives 10; its
  // greens give 3 / 3 = 1.
  const TRGB row0[3] = {{0, 0, 10}, {0, 0, 10}, {0, 3, 11}}, row1[3] = {{9, 0, 100}, {9, 0, 100}, {9, 0, 100}};
  std::memcpy(rgb.GetScanLine(0), row0, 9);
  std::memcpy(rgb.GetScanLine(1), row1, 9);
  int32_t r, g, b;
  _GetMediaContrastRGB(&rgb, r, g, b);
  EXPECT_EQ(r, (10 + 100) / 2);
  EXPECT_EQ(g, (1 + 0) / 2);
  EXPECT_EQ(b, (0 + 9) / 2);

  // 16-bit samples count as v x 255 div 65535: 32768 gives 127 (its high byte would be 128)
  TKVBitmap g16(2, 1, kv16g), rgb48(1, 1, kv48RGB), bw(9, 1, kv1g), grey(1, 1, kv8g), f32(1, 1, kv32f);
  reinterpret_cast<uint16_t*>(g16.GetScanLine(0))[0] = 32768;
  reinterpret_cast<uint16_t*>(g16.GetScanLine(0))[1] = 32768;
  reinterpret_cast<TRGB48*>(rgb48.GetScanLine(0))[0] = TRGB48{65535, 257, 32768};
  std::memset(bw.GetScanLine(0), 0, 4);
  bw.GetScanLine(0)[0] = 0xFF;  // 8 of 9 white
  grey.GetScanLine(0)[0] = 77;
  // Half scale is 127.5, which has to be truncated to 127.
  reinterpret_cast<float*>(f32.GetScanLine(0))[0] = 0.5f;
  const struct {
    TKVBitmap* bitmap;
    int32_t r, g, b;
  } cases[] = {{&g16, 127, 127, 127}, {&rgb48, 255, 1, 127}, {&bw, 226, 226, 226}, {&grey, 77, 77, 77}, {&f32, 127, 127, 127}};
  for (const auto& c : cases) {
    _GetMediaContrastRGB(c.bitmap, r, g, b);
    EXPECT_EQ(r, c.r) << int(c.bitmap->GetPixelFormat());
    EXPECT_EQ(g, c.g) << int(c.bitmap->GetPixelFormat());
    EXPECT_EQ(b, c.b) << int(c.bitmap->GetPixelFormat());
  }
  TKVBitmap empty;
  // Starting from 5 shows that the call itself writes the zeros.
  r = g = b = 5;
  _GetMediaContrastRGB(&empty, r, g, b);
  EXPECT_EQ(r + g + b, 0);
}
