/*
 * Checks that palettes keep their colours and positions when they pass between the class library's
 * TBitmap and TKVBitmap. Two tests call the helpers on a small 8-bit TBitmap; the last one stores
 * the image itself in a TBitmap and changes the table from either side, expecting the other side
 * to follow.
 */
#include "imaging/core/palette_helpers.h"

#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "platform/bitmap.h"
#include "tests/imaging/core/bitmap_fixtures.h"

namespace {
TBitmap EightBit() {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf8bit);
  bitmap.SetSize(2, 2);
  return bitmap;
}
}  // namespace

TEST(PaletteHelpers, GreyRampIsSetAndRecognised) {
  TBitmap bitmap = EightBit();
  KVSetGrayPalette(&bitmap);
  EXPECT_TRUE(KVIsGrayPalette(&bitmap));
  // One green value off by a single step is enough for the ramp to be rejected.
  TRGBQuad entry{200, 201, 200, 0};
  bitmap.SetDIBColorTable(200, 1, &entry);
  EXPECT_FALSE(KVIsGrayPalette(&bitmap));

  TBitmap rgb;
  rgb.SetPixelFormat(pf24bit);
  EXPECT_TRUE(KVIsGrayPalette(&rgb));  // no table at all
  TBitmap mono;
  mono.SetPixelFormat(pf1bit);
  EXPECT_FALSE(KVIsGrayPalette(&mono));  // black, white is no ramp
}

TEST(PaletteHelpers, ColourTableGoesIntoAKv8pPaletteOnly) {
  TBitmap bitmap = EightBit();
  TRGBQuad entries[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  bitmap.SetDIBColorTable(10, 2, entries);
  TKVBitmap indexed(2, 2, kv8p);
  // The entries land at the same indices, 10 and 11, in the target.
  KVCopyTBitmapPaletteToTKVBitmap(&bitmap, &indexed);
  EXPECT_EQ(indexed.GetPalette(10), (TRGB{1, 2, 3}));
  EXPECT_EQ(indexed.GetPalette(11), (TRGB{4, 5, 6}));

  TKVBitmap grey(2, 2, kv8g);
  KVCopyTBitmapPaletteToTKVBitmap(&bitmap, &grey);
  EXPECT_EQ(grey.GetPaletteLen(), 0);
}

TEST(PaletteHelpers, PaletteOfAnImageAtTBitmapReachesItsColourTable) {
  auto bitmap = BitmapAt(kvMemory, 3, 3, kv8p);
  for (int i = 0; i < 256; ++i) bitmap->SetPalette(i, TRGB{0, 0, static_cast<uint8_t>(i)});
  bitmap->SetLocation(kvTBitmap);
  TBitmap* vcl = bitmap->GetVclBitmap();
  TPaletteEntry entry;
  ASSERT_EQ(vcl->GetPaletteEntries(77, 1, &entry), 1);
  // TRGB lists blue first and TPaletteEntry red first, so the ramp's third member arrives as the
  // first one here.
  EXPECT_EQ(entry, (TPaletteEntry{77, 0, 0, 0}));

  bitmap->SetPalette(5, TRGB{9, 8, 7});
  ASSERT_EQ(vcl->GetPaletteEntries(5, 1, &entry), 1);
  EXPECT_EQ(entry, (TPaletteEntry{7, 8, 9, 0}));
  EXPECT_EQ(bitmap->GetPixelFormat(), kv8p);
  EXPECT_EQ(bitmap->GetPalette(5), (TRGB{9, 8, 7}));

  // A table changed on the class-library side is read back.
  TRGBQuad quad{30, 20, 10, 0};
  vcl->SetDIBColorTable(6, 1, &quad);
  EXPECT_EQ(bitmap->GetWidth(), 3);
  EXPECT_EQ(bitmap->GetPalette(6), (TRGB{30, 20, 10}));
}
