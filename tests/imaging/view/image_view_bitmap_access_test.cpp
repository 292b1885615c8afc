/*
 * Exercises what a view does to its bitmap, alpha channel and selection mask when they are changed
 * through the view. Each test starts from the fixture's 40 x 40 pattern, makes a selection in
 * bitmap pixels or none at all, calls one operation and then reads single pixels on both sides of
 * the expected edge. The remaining tests swap the storage under the view, either for a bitmap
 * owned by the caller or between the legacy and the plain kind, and check that pixels and
 * ownership survive.
 */
#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "tests/imaging/view/view_test_support.h"

namespace {
// Gives every test a patterned 40 x 40 view that has been laid out. With SelectionBase at
// kvsbBitmap the coordinates passed to Select are bitmap pixels, so they can be compared with scan
// line indexes directly.
class BitmapAccess : public ::testing::Test {
protected:
  void SetUp() override {
    FillPattern(view, 40, 40, 2);
    view.Update();
    view.SelectionBase = kvsbBitmap;
  }
  TKelvoraView view;
};
}  // namespace

TEST_F(BitmapAccess, SelectedAreaAlphaWithAndWithoutASelection) {
  // Without a selection the value goes to the whole channel, which is why both opposite corners
  // are read.
  view.SetSelectedAreaAlpha(0);
  TKVBitmap* alpha = view.GetAlphaChannel();
  EXPECT_EQ(alpha->GetScanLine(0)[0], 0);
  EXPECT_EQ(alpha->GetScanLine(39)[39], 0);
  EXPECT_FALSE(alpha->Full);

  // Puts the channel back to 255 so that the zeros found below can come only from the selected
  // area.
  view.SetSelectedAreaAlpha(255);
  // The right and bottom edges are exclusive: this selects 10..19, so pixel 19,19 changes and
  // 20,20 does not.
  view.Select(10, 10, 20, 20);
  view.SetSelectedAreaAlpha(0);
  EXPECT_EQ(alpha->GetScanLine(10)[10], 0);
  EXPECT_EQ(alpha->GetScanLine(19)[19], 0);
  EXPECT_EQ(alpha->GetScanLine(20)[20], 255);
  EXPECT_EQ(alpha->GetScanLine(9)[15], 255);
  EXPECT_FALSE(alpha->Full);
}

TEST_F(BitmapAccess, MaskDepthDropsTheSelectionAndSetsTheIntensity) {
  view.Select(5, 5, 15, 15);
  // A depth of 4 is ignored: the selection and the 1-bit mask both stay. Only the change to 8
  // below drops the selection.
  view.SetSelectionMaskDepth(4);
  EXPECT_TRUE(view.GetSelected());
  EXPECT_EQ(view.GetSelectionMask()->GetBitsPerPixel(), 1);
  view.SetSelectionMaskDepth(8);
  EXPECT_FALSE(view.GetSelected());
  EXPECT_EQ(view.GetSelectionMask()->GetBitsPerPixel(), 8);
  EXPECT_EQ(view.GetSelectionValue(), 255);
  view.Select(5, 5, 15, 15);
  EXPECT_EQ(view.GetSelectionMask()->GetPixel(6, 6), 255);
  // Rewrites the pixels already selected from 255 to 100 and leaves the unselected ones at 0.
  view.SetSelectionIntensity(100);
  EXPECT_EQ(view.GetSelectionMask()->GetPixel(6, 6), 100);
  EXPECT_EQ(view.GetSelectionMask()->GetPixel(4, 4), 0);
}

TEST_F(BitmapAccess, CopyingTheSelectionGivesItsBoxOverTheBackground) {
  view.SetBackGround(clLime);
  view.Select(10, 10, 20, 30);
  // Leave a hole in the selection.
  view.GetSelectionMask()->SetPixel(12, 12, 0);
  TKVBitmap copy;
  view.CopySelectionToKVBitmap(&copy);
  ASSERT_EQ(copy.GetWidth(), 10);
  ASSERT_EQ(copy.GetHeight(), 20);
  // The copy starts at the selection's corner, so its pixel 0,0 is 10,10 of the view, 9,19 is
  // 19,29, and the hole at 12,12 lands on 2,2.
  EXPECT_TRUE(PixelOf(copy, 0, 0) == PixelOf(*view.GetKVBitmap(), 10, 10));
  EXPECT_TRUE(PixelOf(copy, 9, 19) == PixelOf(*view.GetKVBitmap(), 19, 29));
  EXPECT_TRUE(PixelOf(copy, 2, 2) == TColor2TRGB(clLime));

  TKelvoraView target;
  view.AssignSelTo(&target);
  EXPECT_EQ(target.GetKVBitmap()->GetWidth(), 10);
  EXPECT_EQ(target.GetBackground(), clLime);
}

TEST_F(BitmapAccess, ChangeResolutionResamplesToTheNewDpi) {
  FillPattern(view, 300, 600, 1);
  view.Update();
  view.SetDPI(300, 300);
  // Going from 300 to 150 dpi halves both sides: 300 x 600 becomes 150 x 300.
  view.ChangeResolution(150, rfNone);
  EXPECT_EQ(view.GetKVBitmap()->GetHeight(), 300);
  EXPECT_EQ(view.GetKVBitmap()->GetWidth(), 150);
  EXPECT_EQ(view.GetDPIX(), 150);
  EXPECT_EQ(view.GetDPIY(), 150);
}

TEST_F(BitmapAccess, AnExternalBitmapIsShownAndNeverFreed) {
  int calls = 0;
  // Registered after the fixture has filled the view, so the count covers only the change of
  // bitmap.
  const int32_t handle = view.RegisterBitmapChangeEvent([&](void*, bool) { ++calls; });
  auto outside = std::make_unique<TKVBitmap>();
  outside->Allocate(7, 5, kv24RGB);
  view.SetExternalBitmap(outside.get());
  EXPECT_EQ(view.GetKVBitmap(), outside.get());
  EXPECT_EQ(view.GetLayersWidth(), 7);
  EXPECT_EQ(calls, 1);
  view.SetExternalBitmap(nullptr);
  EXPECT_NE(view.GetKVBitmap(), outside.get());
  // Layer 0 holds the view's own bitmap again, emptied.
  EXPECT_FALSE(view.GetCurrentLayer()->OwnsBitmap);
  EXPECT_TRUE(view.GetKVBitmap()->IsEmpty());
  view.Update();
  EXPECT_EQ(outside->GetWidth(), 7);  // still alive and untouched
  view.RemoveBitmapChangeEvent(handle);
}

TEST_F(BitmapAccess, SelectedAndAlphaRangePixelsTakeAColour) {
  const TRGB red = TColor2TRGB(clRed);
  view.Select(0, 0, 5, 5);
  view.SetSelectedPixelsColor(red);
  EXPECT_TRUE(PixelOf(*view.GetKVBitmap(), 4, 4) == red);
  EXPECT_FALSE(PixelOf(*view.GetKVBitmap(), 5, 5) == red);
  view.DeSelect();
  TKVBitmap* alpha = view.GetAlphaChannel();
  // Only this pixel is put inside the range 40..60; its neighbour at 31,30 must keep its colour.
  alpha->GetScanLine(30)[30] = 50;
  const TRGB blue = TColor2TRGB(clBlue);
  view.SetAlphaRangePixelsColor(40, 60, blue);
  EXPECT_TRUE(PixelOf(*view.GetKVBitmap(), 30, 30) == blue);
  EXPECT_FALSE(PixelOf(*view.GetKVBitmap(), 31, 30) == blue);
}

TEST_F(BitmapAccess, FeatheringRampsThe8BitMaskSymmetrically) {
  view.SetSelectionMaskDepth(8);
  view.Select(10, 10, 30, 30);  // columns and rows 10..29
  view.MakeSelectionFeather(2.0);
  TKVMask* mask = view.GetSelectionMask();
  EXPECT_EQ(view.GetPolySelCount(), 0);
  EXPECT_LT(mask->X1, 10);  // the box grows
  // The selection 10..29 is centred in 0..39, so growing it evenly keeps X1 + X2 at 39: a left
  // edge of 5 would need a right edge of 34.
  EXPECT_EQ(mask->X1, 39 - mask->X2);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      ASSERT_EQ(mask->GetPixel(x, y), mask->GetPixel(39 - x, y)) << x << "," << y;
      ASSERT_EQ(mask->GetPixel(x, y), mask->GetPixel(x, 39 - y)) << x << "," << y;
    }
  // Along the middle row: 0 far outside, rising through the edge, full inside.
  EXPECT_EQ(mask->GetPixel(0, 20), 0);
  for (int32_t x = 1; x < 20; ++x) EXPECT_GE(mask->GetPixel(x, 20), mask->GetPixel(x - 1, 20)) << x;
  EXPECT_GT(mask->GetPixel(8, 20), 0);
  // The first selected column has about as much unselected as selected area around it, so its
  // value lies near the middle of the range instead of at either end.
  EXPECT_GT(mask->GetPixel(10, 20), 100);
  EXPECT_LT(mask->GetPixel(10, 20), 200);
  EXPECT_LT(mask->GetPixel(11, 20), 255);
  EXPECT_EQ(mask->GetPixel(19, 20), 255);
}

TEST_F(BitmapAccess, FeatheringWithAHugeRadiusBlursTheWholeMaskWithoutOverflow) {
  view.SetSelectionMaskDepth(8);
  view.Select(10, 10, 30, 30);
  view.MakeSelectionFeather(1e9);  // five radii past INT32_MAX
  TKVMask* mask = view.GetSelectionMask();
  // 201 equal taps spread the 20 x 20 square over the whole 40 x 40 mask, symmetrically.
  EXPECT_GT(mask->GetPixel(0, 0), 0);
  // Even the centre falls below 255, because the window around it also takes in unselected pixels.
  EXPECT_LT(mask->GetPixel(20, 20), 255);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(mask->GetPixel(x, y), mask->GetPixel(39 - x, 39 - y)) << x << "," << y;
}

TEST_F(BitmapAccess, LegacyBitmapOffAndOnKeepsThePixels) {
  const TRGB before = PixelOf(*view.GetKVBitmap(), 7, 3);
  view.SetLegacyBitmap(false);
  // With the legacy bitmap off there is no class-library bitmap to return, yet the pixels have to
  // be carried over into the new storage.
  EXPECT_EQ(view.GetFBitmap(), nullptr);
  EXPECT_FALSE(view.GetKVBitmap()->GetBitmapWrapped());
  EXPECT_TRUE(PixelOf(*view.GetKVBitmap(), 7, 3) == before);
  view.Update();
  EXPECT_TRUE(PixelOf(*view.GetKVBitmap(), 7, 3) == before);
  view.SetLegacyBitmap(true);
  ASSERT_NE(view.GetFBitmap(), nullptr);
  EXPECT_EQ(view.GetFBitmap()->GetWidth(), 40);
  view.Update();
  EXPECT_TRUE(PixelOf(*view.GetKVBitmap(), 7, 3) == before);
}
