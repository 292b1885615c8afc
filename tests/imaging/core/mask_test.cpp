/*
 * Exercises a selection mask stored at 1 or 8 bits per pixel: drawing into it, moving and resizing
 * it, and copying or painting images through it. Beside its pixels a mask carries a bounding box,
 * X1 .. Y2, and a flag called Full. They are updated separately: some operations keep the box
 * current, others leave it until SyncRect rebuilds it from the pixels, and IsEmpty looks at the
 * box alone. Most tests repeat for both depths, where a selected pixel reads 1 or its stored
 * value. Expected pixels are written as rows of '#' and '.', and painted results are compared
 * pixel by pixel.
 */
#include "imaging/core/mask.h"

#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "tests/imaging/core/bitmap_fixtures.h"

namespace {
// The selected pixels of a mask, one string per row, '#' for selected.
std::vector<std::string> Picture(TKVMask& mask) {
  std::vector<std::string> rows;
  // Reads through GetPixel, so both depths give the same picture. Any nonzero value counts as
  // selected, and tests that care about the strength check single pixels as well.
  for (int32_t y = 0; y < mask.GetHeight(); ++y) {
    std::string row;
    for (int32_t x = 0; x < mask.GetWidth(); ++x) row += mask.GetPixel(x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// Both corners belong to the box: a single selected pixel (3, 4) gives 3, 4, 3, 4.
void ExpectBox(const TKVMask& mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  EXPECT_EQ(mask.X1, x1);
  EXPECT_EQ(mask.Y1, y1);
  EXPECT_EQ(mask.X2, x2);
  EXPECT_EQ(mask.Y2, y2);
}

// Selects rows y1 .. y2 and columns x1 .. x2 through SetPixel.
void SelectRect(TKVMask& mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value = 255) {
  // Both ends are included. Going through SetPixel also extends the box, so the mask is ready for
  // operations that rely on it.
  for (int32_t y = y1; y <= y2; ++y)
    for (int32_t x = x1; x <= x2; ++x) mask.SetPixel(x, y, value);
}

const int32_t kDepths[] = {1, 8};
}  // namespace

TEST(MaskTest, EmptyAndFullFollowAllocationFillSyncAndEmpty) {
  for (int32_t depth : kDepths) {
    SCOPED_TRACE(depth);
    TKVMask mask;
    EXPECT_TRUE(mask.IsEmpty());
    EXPECT_EQ(mask.GetBitsPerPixel(), 0);
    mask.AllocateBits(10, 10, depth);
    // Rows are padded to a multiple of 4 bytes: 10 pixels take 2 bytes at 1 bit and 10 bytes at 8
    // bits, which become 4 and 12.
    EXPECT_EQ(mask.GetRowLen(), depth == 1 ? 4 : 12);
    EXPECT_TRUE(mask.IsEmpty());
    EXPECT_FALSE(mask.Full);
    mask.Fill(255);
    EXPECT_TRUE(mask.Full);
    EXPECT_TRUE(mask.IsEmpty());  // only the box counts
    // Fill changed the pixels but not the box, so the box has to be rebuilt before it covers the
    // raster.
    mask.SyncRect();
    ExpectBox(mask, 0, 0, 9, 9);
    mask.Empty();
    EXPECT_FALSE(mask.Full);
    EXPECT_TRUE(mask.IsEmpty());
    EXPECT_EQ(mask.GetPixel(5, 5), 0);
    mask.FreeBits();
    EXPECT_EQ(mask.GetWidth(), 0);
    EXPECT_EQ(mask.GetBitsPerPixel(), 0);
  }
}

TEST(MaskTest, SetPixelKeepsFullOnlyForFullySelectedPixels) {
  struct Case {
    int32_t depth, value;
    bool full;
  };
  // Full survives only a write that leaves the pixel completely selected. At 1 bit any nonzero
  // value does that, while at 8 bits 128 is a partial selection and clears the flag.
  for (const Case& c : {Case{1, 0, false}, Case{1, 1, true}, Case{1, 128, true}, Case{8, 0, false},
                        Case{8, 128, false}, Case{8, 255, true}}) {
    SCOPED_TRACE(std::to_string(c.depth) + " bits, value " + std::to_string(c.value));
    TKVMask mask;
    mask.AllocateBits(10, 10, c.depth);
    mask.Fill(255);
    mask.SetPixel(3, 4, c.value);
    EXPECT_EQ(mask.Full, c.full);
    EXPECT_EQ(mask.GetPixel(3, 4), c.value == 0 ? 0 : c.depth == 1 ? 1 : c.value);
    // Fill left the box empty, so after this one write the box is just the pixel itself, although
    // the whole raster is selected.
    if (c.value) ExpectBox(mask, 3, 4, 3, 4);
    mask.Fill(0);
    mask.SetPixel(3, 4, 255);
    EXPECT_FALSE(mask.Full);  // SetPixel never sets it
  }
}

TEST(MaskTest, SetPixelOutsideChangesNothing) {
  for (int32_t depth : kDepths) {
    TKVMask mask;
    mask.AllocateBits(10, 10, depth);
    // Each pair lies one step beyond a different edge: left, top, right and bottom.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {10, 0}, {0, 10}}) mask.SetPixel(x, y, 1);
    EXPECT_TRUE(mask.IsEmpty());
    EXPECT_EQ(Picture(mask), std::vector<std::string>(10, ".........."));
    EXPECT_EQ(mask.GetPixel(-1, 0), 0);
  }
}

// Row r selects 10 - r pixels, from 10 in row 0 down to 1 in row 9. The vertices at 10 are not
// reached, so the box ends at 9 both ways.
TEST(MaskTest, TriangleSelectsLeftOfItsDiagonal) {
  const TPoint triangle[] = {{0, 0}, {10, 0}, {0, 10}};
  for (int32_t depth : kDepths) {
    SCOPED_TRACE(depth);
    TKVMask mask;
    mask.AllocateBits(12, 12, depth);
    mask.DrawPolygon(255, triangle, 3);
    ExpectBox(mask, 0, 0, 9, 9);
    for (int32_t r = 0; r < 12; ++r) {
      std::string expected(12, '.');
      if (r < 10) expected.replace(0, 10 - r, 10 - r, '#');
      EXPECT_EQ(Picture(mask)[r], expected) << "row " << r;
    }
    EXPECT_EQ(mask.GetPixel(0, 0), depth == 1 ? 1 : 255);
  }
}

// All points share row 4, so the polygon has no height and covers no pixel row. The box must not
// grow for it either.
TEST(MaskTest, PolygonOnOneRowDrawsNothingAndKeepsTheBox) {
  const TPoint flat[] = {{1, 4}, {8, 4}, {5, 4}};
  TKVMask mask;
  mask.AllocateBits(10, 10, 8);
  mask.DrawPolygon(255, flat, 3);
  EXPECT_TRUE(mask.IsEmpty());
  EXPECT_EQ(Picture(mask), std::vector<std::string>(10, ".........."));
  // An existing selection keeps its box when nothing is drawn.
  mask.SetPixel(2, 2, 255);
  mask.DrawPolygon(255, flat, 3);
  ExpectBox(mask, 2, 2, 2, 2);
}

TEST(MaskTest, SeparatorSplitsPolygons) {
  // The point whose x is kvPolygonSeparator ends the first square and is no vertex. It still
  // counts in the 9 points passed to DrawPolygon. Right and lower edges are excluded, so the
  // corners 1 and 4 select 1 .. 3.
  const TPoint squares[] = {{1, 1}, {4, 1}, {4, 4}, {1, 4}, {kvPolygonSeparator, 0},
                            {6, 5}, {9, 5}, {9, 8}, {6, 8}};
  for (int32_t depth : kDepths) {
    TKVMask mask;
    mask.AllocateBits(10, 10, depth);
    mask.DrawPolygon(255, squares, 9);
    const std::vector<std::string> expected = {"..........", ".###......", ".###......", ".###......", "..........",
                                               "......###.", "......###.", "......###.", "..........", ".........."};
    EXPECT_EQ(Picture(mask), expected);
    ExpectBox(mask, 1, 1, 8, 7);
    EXPECT_FALSE(mask.Full);
  }
}

TEST(MaskTest, PolygonBeyondTopAndBottomDrawsOnlyWhatItCovers) {
  // A slanted band from 50 rows above a 20 x 20 mask to 50 rows below it, against the same band
  // on a mask tall enough to hold it.
  const TPoint band[] = {{0, -50}, {4, -50}, {24, 69}, {20, 69}};
  // Moves the band down by 50 rows so that it starts at row 0 of the tall mask. Rows 50 .. 69
  // there must then equal the 20 rows of the small mask.
  TPoint shifted[4];
  for (int i = 0; i < 4; ++i) shifted[i] = TPoint{band[i].x, band[i].y + 50};
  for (int32_t depth : kDepths) {
    SCOPED_TRACE(depth);
    TKVMask mask, tall;
    mask.AllocateBits(20, 20, depth);
    tall.AllocateBits(20, 120, depth);
    mask.DrawPolygon(255, band, 4);
    tall.DrawPolygon(255, shifted, 4);
    const std::vector<std::string> full = Picture(tall);
    EXPECT_EQ(Picture(mask), std::vector<std::string>(full.begin() + 50, full.begin() + 70));
    // The band shifts 20 columns over 119 rows. Mask row 0 is 50 rows down, at 50 x 20 / 119 =
    // 8.4, and starts in column 8; row 19 is at 11.6 and starts in column 12.
    EXPECT_EQ(Picture(mask)[0], "........####........");
    EXPECT_EQ(Picture(mask)[19], "............####....");
    // The box comes from the vertices, clamped to the mask, and not from the pixels drawn. It
    // spans all 20 columns although the outer ones are never selected.
    ExpectBox(mask, 0, 0, 19, 19);
  }
}

TEST(MaskTest, FarVerticesDoNotGrowTheWork) {
  // The edges run over 4000000000 rows, more than a 32-bit integer can hold, so neither stepping
  // through each row nor a 32-bit height would do.
  const TPoint huge[] = {{-1000000, -2000000000}, {1000000, -2000000000}, {5, 2000000000}};
  TKVMask mask;
  mask.AllocateBits(10, 10, 1);
  mask.DrawPolygon(1, huge, 3);
  mask.SyncRect();
  EXPECT_FALSE(mask.IsEmpty());
  EXPECT_TRUE(mask.Full);  // the triangle is far wider than the mask on all of its rows
}

// The arguments are value, first column, last column and row, and the result is the number of
// pixels drawn after clipping: 3 .. 12 on 10 columns gives 7. A row outside the mask or ends in
// reverse order give 0.
TEST(MaskTest, DrawHorizontalLineClipsAndIgnoresRowsOutside) {
  for (int32_t depth : kDepths) {
    TKVMask mask;
    mask.AllocateBits(10, 4, depth);
    EXPECT_EQ(mask.DrawHorizontalLine(7, -5, 20, 1), 10);
    EXPECT_EQ(mask.DrawHorizontalLine(7, 0, 9, -1), 0);
    EXPECT_EQ(mask.DrawHorizontalLine(7, 0, 9, 4), 0);
    EXPECT_EQ(mask.DrawHorizontalLine(7, 6, 5, 2), 0);
    EXPECT_EQ(mask.DrawHorizontalLine(7, 3, 12, 2), 7);
    EXPECT_EQ(Picture(mask), (std::vector<std::string>{"..........", "##########", "...#######", ".........."}));
    EXPECT_EQ(mask.GetPixel(4, 2), depth == 1 ? 1 : 7);
    // Lines do not update the box. Whoever draws with them directly must call SyncRect before
    // using anything that depends on it.
    EXPECT_TRUE(mask.IsEmpty());
  }
  TKVMask none;
  EXPECT_EQ(none.DrawHorizontalLine(1, 0, 5, 0), 0);
}

TEST(MaskTest, TranslateWithAndWithoutCutBorders) {
  for (int32_t depth : kDepths) {
    SCOPED_TRACE(depth);
    TKVMask mask;
    mask.AllocateBits(13, 14, depth);
    SelectRect(mask, 3, 2, 11, 10);
    // The offsets are passed by reference, because the call writes back the distance it really
    // moved.
    int32_t dx = 0, dy = -5;
    mask.TranslateBitmap(dx, dy, true);
    EXPECT_EQ(dy, -5);
    mask.SyncRect();
    // With cut borders the selection may leave the mask: rows 2 .. 10 moved by -5 become -3 .. 5,
    // of which 0 .. 5 remain.
    ExpectBox(mask, 3, 0, 11, 5);
    for (int32_t y = 6; y < 14; ++y) EXPECT_EQ(Picture(mask)[y], ".............");

    mask.Empty();
    SelectRect(mask, 3, 2, 11, 10);
    dx = 4;
    dy = -5;
    mask.TranslateBitmap(dx, dy, false);
    // Without cutting, the move stops at the edge. The box ends at column 11 of 0 .. 12, which
    // leaves 1 step to the right, and starts at row 2, which leaves 2 steps up.
    EXPECT_EQ(dx, 1);
    EXPECT_EQ(dy, -2);
    // Checked before and after SyncRect, so the box set by the move must already agree with the
    // pixels.
    ExpectBox(mask, 4, 0, 12, 8);
    mask.SyncRect();
    ExpectBox(mask, 4, 0, 12, 8);
  }
}

TEST(MaskTest, TranslateMovesBitRunsAcrossBytes) {
  TKVMask mask;
  mask.AllocateBits(30, 3, 1);
  // Moved by 5, the columns become 7, 8, 14 and 22. The neighbours 2 and 3 end up on either side
  // of a byte boundary, which a shift without carry between bytes would get wrong.
  for (int32_t x : {2, 3, 9, 17}) mask.SetPixel(x, 1, 1);
  int32_t dx = 5, dy = 1;
  mask.TranslateBitmap(dx, dy, false);
  EXPECT_EQ(Picture(mask), (std::vector<std::string>{"..............................", "..............................",
                                                     ".......##.....#.......#......."}));
}

// With nothing selected the distance moved is reported as 0 in both modes. INT32_MAX must not be
// added to a coordinate on the way, as that would overflow.
TEST(MaskTest, TranslateOfAnEmptyMaskDoesNothing) {
  TKVMask mask;
  mask.AllocateBits(10, 10, 8);
  int32_t dx = 5, dy = 7;
  mask.TranslateBitmap(dx, dy, false);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  dx = INT32_MAX;
  mask.TranslateBitmap(dx, dy, true);
  EXPECT_EQ(dx, 0);
  EXPECT_TRUE(mask.IsEmpty());
}

TEST(MaskTest, TranslateFarOutWithCutBordersClearsTheSelection) {
  TKVMask mask;
  mask.AllocateBits(10, 10, 1);
  SelectRect(mask, 2, 2, 5, 5);
  int32_t dx = 100, dy = 0;
  mask.TranslateBitmap(dx, dy, true);
  EXPECT_TRUE(mask.IsEmpty());
  EXPECT_EQ(Picture(mask), std::vector<std::string>(10, ".........."));
}

// Selected pixels become 0 and the others take the value given, which a 1-bit mask reads back as
// 1. The box moves to the newly selected columns 5 .. 10.
TEST(MaskTest, NegativeOfTheLeftHalfSelectsTheRightHalf) {
  for (int32_t depth : kDepths) {
    TKVMask mask;
    mask.AllocateBits(11, 4, depth);
    SelectRect(mask, 0, 0, 4, 3);
    mask.Negative(200);
    EXPECT_EQ(Picture(mask), std::vector<std::string>(4, ".....######"));
    ExpectBox(mask, 5, 0, 10, 3);
    EXPECT_EQ(mask.GetPixel(7, 2), depth == 1 ? 1 : 200);
    EXPECT_FALSE(mask.Full);
  }
}

TEST(MaskTest, ResizeKeepsTheTopLeftAndClampsTheBox) {
  for (int32_t depth : kDepths) {
    TKVMask mask;
    mask.AllocateBits(40, 6, depth);
    SelectRect(mask, 0, 0, 1, 1);
    SelectRect(mask, 35, 3, 35, 3);
    // Cuts off the pixel at (35, 3). The box, so far 0 .. 35 by 0 .. 3, is only clamped to the new
    // size and not tightened to the 2 x 2 pixels that are left.
    mask.Resize(20, 3);
    ExpectBox(mask, 0, 0, 19, 2);
    EXPECT_EQ(mask.GetWidth(), 20);
    EXPECT_EQ(Picture(mask)[1], "##..................");
    EXPECT_EQ(mask.GetPixel(0, 0), depth == 1 ? 1 : 255);
  }
}

TEST(MaskTest, ColumnsCutByResizeStayUnselectedWhenItGrowsBack) {
  for (int32_t depth : kDepths)
    for (int32_t narrow : {9, 5}) {
      // Narrowing to 9 keeps the padded row length (12 bytes at 8 bits), while 5 shortens it to 8
      // at that depth. Cut columns must be cleared even when the row keeps its length, or they
      // would come back as selected.
      SCOPED_TRACE(std::to_string(depth) + " bits, narrowed to " + std::to_string(narrow));
      TKVMask mask;
      mask.AllocateBits(10, 2, depth);
      mask.Fill(255);  // padding included
      mask.Resize(narrow, 2);
      mask.Resize(10, 2);
      mask.Resize(40, 2);  // past the old padding too
      EXPECT_EQ(Picture(mask)[0], std::string(narrow, '#') + std::string(40 - narrow, '.'));
    }
}

TEST(MaskTest, TranslateKeepsABoxSetPastTheRasterInside) {
  for (int32_t depth : kDepths)
    for (bool cut : {false, true}) {
      SCOPED_TRACE(std::to_string(depth) + (cut ? " cut" : " kept"));
      TKVMask mask;
      mask.AllocateBits(10, 6, depth);
      SelectRect(mask, 1, 1, 2, 2);
      // Sets the box directly to values far outside the 10 x 6 raster, so the move has to clamp it
      // before using it to reach pixels.
      mask.X2 = 50000;
      mask.Y2 = 40000;
      int32_t dx = 2, dy = 1;
      mask.TranslateBitmap(dx, dy, cut);
      // Kept inside, the clamped box reaches the edges and cannot move.
      const std::vector<std::string> moved{"..........", "..........", "...##.....", "...##.....", "..........",
                                           ".........."};
      const std::vector<std::string> still{"..........", ".##.......", ".##.......", "..........", "..........",
                                           ".........."};
      EXPECT_EQ(Picture(mask), cut ? moved : still);
      EXPECT_EQ(dx, cut ? 2 : 0);
    }
}

TEST(MaskTest, OneBitPolygonOfValueZeroSelectsInsideItsBox) {
  TKVMask mask;
  mask.AllocateBits(8, 8, 1);
  const TPoint square[] = {{1, 1}, {5, 1}, {5, 5}, {1, 5}};
  mask.DrawPolygon(0, square, 4);
  // At 1 bit the polygon sets its pixels even for value 0. The box must then cover them, since a
  // selection outside its box would be taken for empty.
  EXPECT_EQ(mask.GetPixel(2, 2), 1);
  ASSERT_FALSE(mask.IsEmpty());
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      if (mask.GetPixel(x, y)) {
        EXPECT_TRUE(x >= mask.X1 && x <= mask.X2 && y >= mask.Y1 && y <= mask.Y2) << x << "," << y;
      }
}

TEST(MaskTest, AssignCopiesPixelsBoxAndFull) {
  TKVMask source, copy;
  source.AllocateBits(9, 5, 8);
  SelectRect(source, 2, 1, 4, 3, 77);
  copy.Assign(&source);
  // Assigning null is ignored, so the copy made just before has to be intact in the checks below.
  copy.Assign(nullptr);
  EXPECT_EQ(Picture(copy), Picture(source));
  ExpectBox(copy, 2, 1, 4, 3);
  EXPECT_EQ(copy.GetPixel(3, 2), 77);
}

// An 11 pixel row takes 2 bytes and is padded to 4. The unused bits are zero here and must not
// count as unselected pixels.
TEST(MaskTest, SyncFullIgnoresPaddingBits) {
  TKVMask mask;
  mask.AllocateBits(11, 2, 1);
  SelectRect(mask, 0, 0, 10, 1);
  mask.SyncFull();
  EXPECT_TRUE(mask.Full);
  mask.SetPixel(10, 1, 0);
  mask.SyncFull();
  EXPECT_FALSE(mask.Full);
}

TEST(MaskTest, CombineWithAlphaIntersectsWith8BitImages) {
  for (TKVPixelFormat format : {kv8g, kv8p}) {
    for (int32_t depth : kDepths) {
      SCOPED_TRACE(std::string(FormatName(format)) + " " + std::to_string(depth));
      TKVMask mask;
      mask.AllocateBits(8, 4, depth);
      mask.Fill(255);
      mask.SyncRect();
      TKVBitmap alpha(4, 3, format);
      alpha.Fill(0);
      for (int32_t y = 0; y < 3; ++y) alpha.GetScanLine(y)[1] = 100;  // column 1 stays (partly) selected
      // At (5, 2) image columns 0 .. 2 fall on mask columns 5 .. 7 and image rows 0 .. 1 on mask
      // rows 2 .. 3. Only image column 1 is nonzero, so mask column 6 stays selected, with 100 at
      // 8 bits.
      mask.CombineWithAlpha(&alpha, 5, 2, true);  // the image hangs over the right and bottom edges
      EXPECT_EQ(Picture(mask), (std::vector<std::string>{"########", "########", "#####.#.", "#####.#."}));
      EXPECT_EQ(mask.GetPixel(6, 3), depth == 1 ? 1 : 100);
      EXPECT_FALSE(mask.Full);
      ExpectBox(mask, 0, 0, 7, 3);
      // At (-3, -2) just the image's last pixel (3, 2) lands on the mask, at (0, 0). It is zero
      // and clears that one pixel.
      mask.CombineWithAlpha(&alpha, -3, -2, false);  // partly outside on the other side
      EXPECT_EQ(Picture(mask)[0], ".#######");
    }
  }
  TKVMask mask;
  mask.AllocateBits(4, 4, 8);
  mask.Fill(255);
  TKVBitmap rgb(4, 4, kv24RGB);
  rgb.Fill(0);
  mask.CombineWithAlpha(&rgb, 0, 0, true);
  EXPECT_TRUE(mask.Full);  // other formats do nothing at all
}

TEST(MaskTest, CopyKVBitmapThroughAHalfSelectedMaskBlends) {
  TKVMask mask;
  mask.AllocateBits(6, 4, 8);
  SelectRect(mask, 1, 1, 3, 2, 128);
  auto source = BitmapAt(kvMemory, 6, 4, kv24RGB);
  auto dest = BitmapAt(kvFile, 6, 4, kv24RGB);
  source->Fill(RGB2TColor(200, 100, 51));
  dest->Fill(RGB2TColor(0, 201, 50));
  mask.CopyKVBitmap(dest.get(), source.get(), false, false, false);
  EXPECT_EQ(Rgb24(*dest, 2, 2), (TRGB{50, 150, 100}));  // d + floor((s - d) x 128 / 256): 50.5 -> 50, 150.5 -> 150
  EXPECT_EQ(Rgb24(*dest, 0, 0), (TRGB{50, 201, 0}));
  EXPECT_FALSE(dest->GetHasAlphaChannel());

  auto gray = BitmapAt(kvMemory, 6, 4, kv8g), grayDest = BitmapAt(kvMemory, 6, 4, kv8p);
  gray->Fill(9);
  grayDest->Fill(0);
  mask.CopyKVBitmap(grayDest.get(), gray.get(), false, false, false);
  // The grey bitmap blends into a palette bitmap by the same rule as the colours above, applied to
  // the stored bytes: 4.5 is rounded down to 4.
  EXPECT_EQ(Gray8(*grayDest, 3, 1), 4);  // floor(9 x 128 / 256)
}

TEST(MaskTest, CopyKVBitmapWithOneBitMaskCopiesEveryEqualFormat) {
  for (TKVPixelFormat format : {kv1g, kv8g, kv16g, kv24RGB, kv32f, kvCMYK, kv48RGB, kvCIELab}) {
    SCOPED_TRACE(FormatName(format));
    TKVMask mask;
    mask.AllocateBits(12, 3, 1);
    SelectRect(mask, 2, 1, 9, 1);
    auto source = BitmapAt(kvMemory, 12, 3, format);
    // The 8 columns 2 .. 9 cross a byte boundary in the 1-bit format, so partly copied bytes are
    // covered too.
    auto dest = BitmapAt(kvMemory, 12, 3, format);
    WritePattern(*source);
    dest->Fill(0);
    // A snapshot of the filled target, used for the columns that must not change. This way the
    // test need not assume which bytes a fill with 0 leaves in each format.
    TKVBitmap before;
    before.Assign(dest.get());
    mask.CopyKVBitmap(dest.get(), source.get(), false, false, false);
    const int32_t bits = source->GetBitCount();
    for (int32_t x = 0; x < 12; ++x) {
      const bool copied = x >= 2 && x <= 9;
      for (int32_t b = 0; b < bits; ++b) {
        const int64_t bit = int64_t(x) * bits + b;
        // Numbers the bits of a row from the highest bit of each byte: bit 10 is byte 1, shift 7 -
        // 2 = 5. Comparing bits instead of pixels lets one loop serve formats from 1 to 48 bits.
        const auto value = [&](TKVBitmap& bm) { return (bm.GetScanLine(1)[bit / 8] >> (7 - bit % 8)) & 1; };
        ASSERT_EQ(value(*dest), value(copied ? *source : before)) << "x " << x << " bit " << b;
      }
    }
  }
  TKVMask mask;
  mask.AllocateBits(4, 4, 1);
  mask.Fill(255);
  mask.SyncRect();
  // Formats that do not match are left alone, so the grey source must not reach the colour target.
  TKVBitmap gray(4, 4, kv8g), rgb(4, 4, kv24RGB);
  gray.Fill(7);
  rgb.Fill(0);
  mask.CopyKVBitmap(&rgb, &gray, false, false, false);
  EXPECT_EQ(Rgb24(rgb, 1, 1), (TRGB{0, 0, 0}));
}

TEST(MaskTest, CopyKVBitmapAlphaWritesTheMaskedSourceAlpha) {
  for (int32_t depth : kDepths) {
    SCOPED_TRACE(depth);
    TKVMask mask;
    mask.AllocateBits(6, 2, depth);
    mask.SetPixel(1, 0, 255);
    mask.SetPixel(2, 0, 100);
    mask.SetPixel(4, 1, 255);  // box (1, 0) - (4, 1); (3, 0) inside it is not selected
    TKVBitmap source(6, 2, kv8g), dest(6, 2, kv8g);
    source.Fill(1);
    dest.Fill(2);
    // The value 33 marks the target's alpha, so it is clear which pixels were written. Outside the
    // box it stays 33, while inside the box an unselected pixel is set to 0.
    dest.GetAlphaChannel()->Fill(33);
    // Without a source alpha channel a selected pixel is opaque.
    mask.CopyKVBitmap(&dest, &source, false, false, true);
    TKVBitmap* alpha = dest.GetAlphaChannel();
    EXPECT_EQ(Gray8(*alpha, 0, 0), 33);
    EXPECT_EQ(Gray8(*alpha, 1, 0), 255);
    EXPECT_EQ(Gray8(*alpha, 2, 0), depth == 1 ? 255 : 100);
    EXPECT_EQ(Gray8(*alpha, 3, 0), 0);
    EXPECT_EQ(Gray8(*alpha, 5, 1), 33);
    EXPECT_FALSE(alpha->Full);
    // With one, the source alpha (limited by an 8-bit mask).
    source.GetAlphaChannel()->Fill(150);
    mask.CopyKVBitmapAlpha(&dest, &source, false, false);
    EXPECT_EQ(Gray8(*alpha, 1, 0), 150);
    // An 8-bit mask caps the source alpha: the smaller of 150 and 100 is 100. A 1-bit mask has no
    // strength to apply and passes 150 on.
    EXPECT_EQ(Gray8(*alpha, 2, 0), depth == 1 ? 150 : 100);
    EXPECT_EQ(Gray8(*alpha, 4, 1), 150);
  }
}

TEST(MaskTest, BoxRelativeCopiesAndBoxesOutsideTheImages) {
  TKVMask mask;
  mask.AllocateBits(20, 20, 8);
  // The box starts at (5, 6), and that corner is where the two relative flags take effect. The
  // first flag counts destination positions from it, the second counts source positions from it.
  SelectRect(mask, 5, 6, 14, 15);
  auto image = BitmapAt(kvMemory, 20, 20, kv24RGB);
  image->Fill(clWhite);
  auto small = BitmapAt(kvMemory, 4, 3, kv24RGB);  // far smaller than the box
  small->Fill(clRed);
  mask.CopyKVBitmap(image.get(), small.get(), false, true, true);  // pasted at the box corner
  EXPECT_EQ(Rgb24(*image, 5, 6), (TRGB{0, 0, 255}));
  // The 4 x 3 source ends at column 5 + 3 = 8 and row 6 + 2 = 8. The copy stops there although the
  // box goes on to (14, 15).
  EXPECT_EQ(Rgb24(*image, 8, 8), (TRGB{0, 0, 255}));
  EXPECT_EQ(Rgb24(*image, 9, 6), (TRGB{255, 255, 255}));
  auto cut = BitmapAt(kvMemory, 3, 3, kv24RGB);
  cut->Fill(0);
  mask.CopyKVBitmap(cut.get(), image.get(), true, false, true);
  EXPECT_EQ(Rgb24(*cut, 0, 0), (TRGB{0, 0, 255}));  // fully selected: copied, not blended
  TBitmap bigDest, tinySource;
  bigDest.SetPixelFormat(pf24bit);
  bigDest.SetSize(20, 20);
  tinySource.SetPixelFormat(pf24bit);
  tinySource.SetSize(2, 2);
  std::memset(tinySource.ScanLine(0), 0xAB, 6);
  mask.CopyBitmap(&bigDest, &tinySource, false, true);
  // Byte 15 is column 5 at 3 bytes per pixel, the first one pasted. The source is 2 columns wide,
  // so column 7, byte 21, stays 0.
  EXPECT_EQ(bigDest.ScanLine(6)[15], 0xAB);
  EXPECT_EQ(bigDest.ScanLine(6)[21], 0);
  // Nothing is checked afterwards; the call only has to return. The box begins at (5, 6), which
  // does not exist in the 2 x 2 destination, so there is nothing to copy.
  mask.CopyBitmap(&tinySource, &bigDest, false, false);  // box far outside the source's 2 x 2
}

TEST(MaskTest, CopyBitmapBetweenClassLibraryBitmaps) {
  TKVMask mask;
  mask.AllocateBits(10, 2, 1);
  SelectRect(mask, 3, 0, 5, 0);
  for (TPixelFormat format : {pf1bit, pf24bit}) {
    TBitmap source, dest;
    source.SetPixelFormat(format);
    source.SetSize(10, 2);
    dest.SetPixelFormat(format);
    dest.SetSize(10, 2);
    std::memset(source.ScanLine(0), 0xFF, static_cast<size_t>(source.RowLen()));
    mask.CopyBitmap(&dest, &source, false, false);
    if (format == pf1bit) {
      // Columns 3 .. 5 counted from the highest bit are 00011100, which is 0x1C. At 24 bits the
      // same columns are the bytes 9 .. 17, and the bytes on either side must stay 0.
      EXPECT_EQ(dest.ScanLine(0)[0], 0x1C);
    } else {
      EXPECT_EQ(dest.ScanLine(0)[8], 0);
      EXPECT_EQ(dest.ScanLine(0)[9], 0xFF);
      EXPECT_EQ(dest.ScanLine(0)[17], 0xFF);
      EXPECT_EQ(dest.ScanLine(0)[18], 0);
    }
  }
  TKVMask half;
  half.AllocateBits(2, 1, 8);
  half.SetPixel(0, 0, 64);
  TBitmap source, dest;
  for (TBitmap* b : {&source, &dest}) {
    b->SetPixelFormat(pf24bit);
    b->SetSize(2, 1);
  }
  std::memset(source.ScanLine(0), 200, 6);
  std::memset(dest.ScanLine(0), 100, 6);
  half.CopyBitmap(&dest, &source, false, false);
  // A mask value of 64 takes a quarter of the difference: 100 + (200 - 100) x 64 / 256 = 125.
  EXPECT_EQ(dest.ScanLine(0)[0], 125);
}

namespace {
// A canvas over a 32-bit image filled with one colour.
struct TestCanvas {
  // The order of the members matters: the target points at the image and the canvas at the target,
  // so each must be constructed after the one it refers to and destroyed before it.
  QImage image;
  TImageCanvasTarget target;
  TCanvas canvas;
  TestCanvas(int w, int h, QRgb fill) : image(w, h, QImage::Format_RGB32), target(&image), canvas(&target) {
    image.fill(fill);
  }
};

// A mask with a filled rectangle.
void RectMask(TKVMask& mask, int32_t w, int32_t h, int32_t depth, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  mask.AllocateBits(w, h, depth);
  SelectRect(mask, x1, y1, x2, y2);
}
}  // namespace

TEST(MaskTest, OutlinePhasesFourApartSwapTheColours) {
  for (int32_t depth : kDepths) {
    SCOPED_TRACE(depth);
    TKVMask mask;
    RectMask(mask, 40, 30, depth, 5, 4, 24, 19);
    TestCanvas a(80, 60, qRgb(0, 0, 0)), b(80, 60, qRgb(0, 0, 0));
    // The numbers after the canvas are the area drawn to, then the part of the mask shown, then
    // the phase. Here 40 x 30 mask pixels fill 80 x 60, so columns 5 .. 24 become 10 .. 49 and
    // rows 4 .. 19 become 8 .. 39.
    mask.DrawOutline(&a.canvas, 0, 0, 80, 60, 0, 0, 40, 30, 0, clRed, clBlue);
    mask.DrawOutline(&b.canvas, 0, 0, 80, 60, 0, 0, 40, 30, 4, clRed, clBlue);
    int32_t drawn = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) {
        const QRgb pa = a.image.pixel(x, y), pb = b.image.pixel(x, y);
        const bool inBorder = (x == 10 || x == 49) && y >= 8 && y <= 39;
        const bool onBorder = inBorder || ((y == 8 || y == 39) && x >= 10 && x <= 49);
        if (!onBorder) {
          ASSERT_EQ(pa, qRgb(0, 0, 0)) << x << "," << y;
          continue;
        }
        ++drawn;
        ASSERT_NE(pa, pb) << x << "," << y;
        ASSERT_TRUE(pa == qRgb(255, 0, 0) || pa == qRgb(0, 0, 255));
        ASSERT_TRUE(pb == qRgb(255, 0, 0) || pb == qRgb(0, 0, 255));
        // The dashes repeat every 8 pixels along x + y, 4 of each colour. At (10, 8) the sum 18
        // leaves 2, so phase 0 is blue there; a phase of 4 is half a period and gives the other
        // colour.
        ASSERT_EQ(pa == qRgb(0, 0, 255), ((x + y) & 7) < 4);
      }
    // The outline is 40 pixels wide and 32 high. The corners are counted with the rows, which
    // leaves 30 for each side column.
    EXPECT_EQ(drawn, 2 * 40 + 2 * 30);
  }
}

TEST(MaskTest, OutlineOfAViewPartShowsOnlyItsBorders) {
  TKVMask mask;
  RectMask(mask, 100, 100, 1, 10, 10, 89, 89);
  // Both colours are white in this test, so the dash pattern plays no part and a pixel is either
  // drawn or still black.
  TestCanvas view(30, 30, qRgb(0, 0, 0));
  // The view shows mask columns and rows 40 .. 69 at 1:1: the selection crosses it entirely.
  mask.DrawOutline(&view.canvas, 0, 0, 30, 30, 40, 40, 30, 30, 0, clWhite, clWhite);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(view.image.pixel(x, y), qRgb(0, 0, 0)) << x << "," << y;
  // Shown from column 0: its left border is drawn, at every row.
  mask.DrawOutline(&view.canvas, 0, 0, 30, 30, 0, 40, 30, 30, 0, clWhite, clWhite);
  // The first and last rows follow their own rule: the mask rows shown there are not the box's.
  for (int y = 1; y < 29; ++y) ASSERT_EQ(view.image.pixel(10, y), qRgb(255, 255, 255)) << y;
  EXPECT_EQ(view.image.pixel(10, 0), qRgb(0, 0, 0));
  EXPECT_EQ(view.image.pixel(11, 5), qRgb(0, 0, 0));
  // The last column of the view is no border of the selection, which runs on to mask column 89.
  // Nothing may be drawn where the view merely cuts it off.
  EXPECT_EQ(view.image.pixel(29, 5), qRgb(0, 0, 0));
}

TEST(MaskTest, OuterDrawsAGreyCheckerboardOutsideTheSelection) {
  for (int32_t depth : kDepths) {
    TKVMask mask;
    RectMask(mask, 10, 8, depth, 2, 2, 5, 5);
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(24, 20);
    // Clears all 20 rows in one go, which relies on the rows lying one after another in memory
    // starting at row 0.
    std::memset(bitmap.ScanLine(0), 0, static_cast<size_t>(bitmap.RowLen()) * 20);
    mask.DrawOuter(&bitmap, 1, 2, 20, 16, 0, 0, 10, 8);  // 2x, hanging over nothing
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 24; ++x) {
        // Positions are taken relative to the corner of the area drawn to, since the checkerboard
        // starts there. At 2x, c / 2 and r / 2 give the mask pixel: bitmap pixel (5, 6) is c = 4,
        // r = 4 and so mask pixel (2, 2), which is selected and stays 0.
        const int32_t c = x - 1, r = y - 2;
        const bool shown = c >= 0 && c < 20 && r >= 0 && r < 16;
        const bool selected = c / 2 >= 2 && c / 2 <= 5 && r / 2 >= 2 && r / 2 <= 5;
        const uint8_t expected = shown && !selected && (r + c) % 2 == 0 ? 97 : 0;
        const uint8_t* px = bitmap.ScanLine(y) + 3 * x;
        ASSERT_EQ(px[0], expected) << x << "," << y;
        ASSERT_EQ(px[1], expected);
        ASSERT_EQ(px[2], expected);
      }
    // A destination partly off the bitmap on every side.
    mask.DrawOuter(&bitmap, -7, -5, 40, 40, 0, 0, 10, 8);
  }
}

TEST(MaskTest, InvertCanvasTwiceRestoresTheCanvas) {
  TKVMask mask;
  RectMask(mask, 16, 16, 1, 2, 3, 9, 12);
  TestCanvas view(40, 30, qRgb(10, 200, 30));
  // A diagonal of differing colours makes the picture depend on position, so restoring it takes
  // more than filling in one background colour.
  for (int y = 0; y < 30; ++y) view.image.setPixel(y, y, qRgb(y, 2 * y, 3 * y));
  const QImage before = view.image.copy();
  mask.InvertCanvas(&view.canvas, 4, -2, 32, 32, 0, 0, 16, 16);
  // At 2x and offset (4, -2) mask pixel (2, 3) starts at (8, 4), where each channel becomes 255
  // minus itself. The pixel to its left and the one just past the lower right corner must keep
  // their colour.
  EXPECT_EQ(view.image.pixel(4 + 2 * 2, 3 * 2 - 2), qRgb(245, 55, 225));
  EXPECT_EQ(view.image.pixel(4 + 2 * 2 - 1, 3 * 2 - 2), qRgb(10, 200, 30));
  EXPECT_EQ(view.image.pixel(4 + 2 * 10, 12 * 2 - 2), qRgb(10, 200, 30));
  EXPECT_NE(view.image, before);
  // The canvas has to come back with its normal copy mode, or later drawing on it would be
  // combined with the background in some other way.
  EXPECT_EQ(view.canvas.CopyMode, cmSrcCopy);
  mask.InvertCanvas(&view.canvas, 4, -2, 32, 32, 0, 0, 16, 16);
  EXPECT_EQ(view.image, before);
  // Source and destination areas well past the mask and the canvas.
  mask.InvertCanvas(&view.canvas, -50, -50, 200, 200, -8, -8, 40, 40);
  mask.InvertCanvas(&view.canvas, -50, -50, 200, 200, -8, -8, 40, 40);
  EXPECT_EQ(view.image, before);
}
