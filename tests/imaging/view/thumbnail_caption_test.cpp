// Captions of the thumbnail grid and the gaps they reserve.
#include <gtest/gtest.h>

#include "imaging/view/thumbnail_grid.h"
#include "platform/canvas.h"

namespace {

// Measures with the caption's own font, so the expected gaps follow the font metrics of the
// machine instead of fixed pixel counts.
int32_t MeasuredHeight(const TFont& font, const std::string& text) {
  TCanvas canvas;
  canvas.Font = font;
  return canvas.TextHeight(text);
}

}  // namespace

TEST(ThumbnailCaption, BottomCaptionGrowsTheGapByStyle) {
  for (TKVMStyle style : {kvmsACD, kvmsFlat}) {
    TKelvoraMView grid;
    grid.SetStyle(style);
    grid.Font.SetHeight(-20);
    grid.AppendImage();
    TKVMText* caption = grid.GetImageBottomText(0);
    caption->SetCaption("Tall caption");
    const int32_t h = MeasuredHeight(caption->Font, "Tall caption");
    ASSERT_GT(h, 10);
    // The margin depends on the style: a text 20 pixels high needs a gap of 24 with kvmsACD and 22
    // with kvmsFlat.
    EXPECT_EQ(grid.GetBottomGap(), style == kvmsACD ? h + 4 : h + 2);
    // The gap a caption reserves is kept apart from the user's own setting, which stays 0.
    EXPECT_EQ(grid.GetUserBottomGap(), 0);
    EXPECT_EQ(caption->GetCaption(), "Tall caption");
    const int32_t grown = grid.GetBottomGap();
    // A smaller caption afterwards must not shrink the gap again.
    caption->Font.SetHeight(-8);
    caption->SetCaption("small");
    EXPECT_EQ(grid.GetBottomGap(), grown);
  }
}

TEST(ThumbnailCaption, TopCaptionLeavesLargerGap) {
  TKelvoraMView grid;
  grid.SetUpperGap(20);
  grid.AppendImage();
  TKVMText* caption = grid.GetImageTopText(0);
  // Precondition: the text and its margin of 2 must fit in the gap of 20, or the caption would
  // rightly enlarge it.
  ASSERT_LT(MeasuredHeight(caption->Font, "top") + 2, 20);
  caption->SetCaption("top");
  EXPECT_EQ(grid.GetUpperGap(), 20);
  grid.SetUpperGap(0);
  // The same text is set again on purpose: the gap has to be worked out anew even though the
  // caption does not change.
  caption->SetCaption("top");
  EXPECT_EQ(grid.GetUpperGap(), MeasuredHeight(caption->Font, "top") + 2);
  EXPECT_EQ(grid.GetUserUpperGap(), 0);
}

TEST(ThumbnailCaption, InfoCaptionNeverChangesGaps) {
  TKelvoraMView grid;
  grid.AppendImage();
  grid.GetImageInfoText(0)->SetCaption("640 x 480 x 24");
  EXPECT_EQ(grid.GetUpperGap(), 0);
  EXPECT_EQ(grid.GetBottomGap(), 0);
}

TEST(ThumbnailCaption, OwnerGivesBackgroundAndFont) {
  TKelvoraMView grid;
  grid.SetBackGround(0x123456);
  grid.Font.Name = "Special";
  TKVMText onGrid(&grid, kvmtpBottom);
  EXPECT_EQ(onGrid.Background, 0x123456);
  EXPECT_EQ(onGrid.Font.Name, "Special");
  EXPECT_EQ(onGrid.TruncSide, kvmtsRight);
  // An owner that is not a grid has no colours or font to hand down, so the defaults apply.
  TComponent other;
  TKVMText plain(&other, kvmtpTop);
  EXPECT_EQ(plain.Background, clBtnFace);
  EXPECT_EQ(plain.Font.Name, TFont().Name);
  EXPECT_EQ(plain.BackgroundStyle, bsSolid);
  plain.SetCaption("x");
  EXPECT_EQ(plain.GetCaption(), "x");
}
