/*
 * Checks the search for the nearest palette colour and the inversion of bits. The plain search
 * _GetSimilColor is first tested on its own, then serves as the reference for
 * TKVNearestPaletteIndex. The inversions are checked on a raw buffer, on library bitmaps in memory
 * and in a file, and on a platform bitmap.
 */
#include "imaging/processing/color_adjustments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "platform/bitmap.h"

TEST(ColorAdjustments, NearestPaletteColour) {
  const TRGB palette[] = {{10, 10, 10}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {0, 200, 0}};
  EXPECT_EQ(_GetSimilColor(palette, 5, TRGB{190, 5, 5}), 1);
  EXPECT_EQ(_GetSimilColor(palette, 5, TRGB{0, 210, 0}), 2);  // the first of two equal entries
  EXPECT_EQ(_GetSimilColor(palette, 3, TRGB{0, 0, 255}), 0);  // only the first three are searched
  EXPECT_EQ(_GetSimilColor(palette, 0, TRGB{0, 0, 200}), 0);
}

// The indexed search answers as the plain search does, ties and duplicate entries included.
TEST(ColorAdjustments, NearestPaletteIndexMatchesThePlainSearch) {
  uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  std::vector<TRGB> palettes[3];
  // Braced initialisers are evaluated left to right, so the three calls fill the channels in the
  // same order on each run.
  for (int i = 0; i < 256; ++i) palettes[0].push_back(TRGB{next(), next(), next()});
  for (int i = 0; i < 16; ++i) palettes[1].push_back(TRGB{uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17)});
  palettes[1].push_back(palettes[1][3]);  // a duplicate: the first one wins
  palettes[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}, TRGB{8, 8, 8}, TRGB{7, 9, 8}};
  for (const auto& palette : palettes) {
    TKVNearestPaletteIndex index(palette.data(), int32_t(palette.size()));
    for (int i = 0; i < 20000; ++i) {
      const TRGB c{next(), next(), next()};
      ASSERT_EQ(index.Index(c), _GetSimilColor(palette.data(), int32_t(palette.size()), c)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
    for (int v = 0; v < 256; ++v) {
      const TRGB c{uint8_t(v), uint8_t(v), uint8_t(255 - v)};
      ASSERT_EQ(index.Index(c), _GetSimilColor(palette.data(), int32_t(palette.size()), c)) << v;
    }
  }
  TKVNearestPaletteIndex empty(nullptr, 0);
  EXPECT_EQ(empty.Index(TRGB{1, 2, 3}), 0);
}

TEST(ColorAdjustments, Negatives) {
  uint8_t buffer[4] = {0, 1, 0x80, 0xFF};
  // The length is 3, so the fourth byte must keep its 0xFF; inverting it would give 0.
  _NegativeBuffer(buffer, 3);
  EXPECT_EQ(buffer[0], 0xFF);
  EXPECT_EQ(buffer[1], 0xFE);
  EXPECT_EQ(buffer[2], 0x7F);
  EXPECT_EQ(buffer[3], 0xFF);

  // every byte of every row, the padding included
  for (TKVLocation location : {kvMemory, kvFile}) {
    TKVBitmap bw;
    // The threshold must be set before Allocate, which chooses the storage: 0 puts the bitmap in a
    // file, the largest value keeps it in memory.
    bw.MinFileSize = location == kvFile ? 0 : INT64_MAX;
    bw.Allocate(10, 3, kv1g);
    ASSERT_EQ(bw.GetLocation(), location);
    for (int32_t y = 0; y < 3; ++y) std::memset(bw.GetScanLine(y), y * 16, 4);
    _Negative1BitEx(&bw);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(bw.GetScanLine(y)[i], uint8_t(~(y * 16))) << y << " " << i;
  }

  TBitmap vcl;
  vcl.SetPixelFormat(pf1bit);
  vcl.SetSize(9, 2);
  // Nine pixels need two bytes, so byte 3 is padding, and it must be inverted as well. Row 0 is
  // not written here; its check expects a new bitmap to start at zero.
  std::memset(vcl.ScanLine(1), 0x0F, 4);
  _Negative1Bit(&vcl);
  EXPECT_EQ(vcl.ScanLine(1)[3], 0xF0);
  EXPECT_EQ(vcl.ScanLine(0)[0], 0xFF);
}
