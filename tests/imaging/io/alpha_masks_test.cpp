/*
 * Checks the copying between a mask and a bitmap's alpha channel in both directions. A mask of the
 * same size becomes the alpha channel, and an existing alpha channel becomes an 8-bit mask.
 */
#include "imaging/io/alpha_masks.h"

#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"

namespace {

TEST(AlphaMasks, MasksOfBothDepthsBecomeTheAlphaChannel) {
  for (int32_t bits : {1, 8}) {
    TKVBitmap image(10, 2, kv24RGB);
    TKVMask mask;
    mask.AllocateBits(10, 2, bits);
    // A set pixel of a 1-bit mask becomes 255, while an 8-bit value such as 128 is kept.
    mask.SetPixel(9, 0, bits == 8 ? 128 : 1);
    mask.SetPixel(0, 1, 255);
    KVAlphaFromMask(mask, image);
    ASSERT_TRUE(image.GetHasAlphaChannel());
    TKVBitmap* alpha = image.GetAlphaChannel();
    EXPECT_EQ(alpha->GetScanLine(0)[9], bits == 8 ? 128 : 255);
    EXPECT_EQ(alpha->GetScanLine(0)[8], 0);
    EXPECT_EQ(alpha->GetScanLine(1)[0], 255);
  }
  TKVBitmap image(3, 3, kv24RGB);
  TKVMask other;
  other.AllocateBits(4, 3, 8);
  // The widths differ, 4 against 3, so no alpha channel is made.
  KVAlphaFromMask(other, image);
  EXPECT_FALSE(image.GetHasAlphaChannel());
}

TEST(AlphaMasks, TheAlphaChannelBecomesAMask) {
  TKVBitmap image(4, 2, kv24RGB);
  EXPECT_EQ(KVMaskFromAlpha(image), nullptr);
  // The first access creates the channel, filled with 255.
  image.GetAlphaChannel()->GetScanLine(1)[3] = 7;
  std::unique_ptr<TKVMask> mask = KVMaskFromAlpha(image);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->GetBitsPerPixel(), 8);
  EXPECT_EQ(mask->GetPixel(3, 1), 7);
  EXPECT_EQ(mask->GetPixel(0, 0), 255);
  EXPECT_FALSE(mask->Full);
}

}  // namespace
