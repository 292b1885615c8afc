// Flip, crops, canvas resize, tiles and the quarter turns of class-library bitmaps.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "imaging/core/mask.h"
#include "platform/bitmap.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// An alpha channel whose value at (x, y) is x * 7 + y.
void GiveAlpha(TKVBitmap& image) {
  // The sum is cut to one byte: at (39, 29) it is 302 and is stored as 46. Checks on larger images
  // therefore read the value back instead of computing it.
  for (int32_t y = 0; y < image.GetHeight(); ++y)
    for (int32_t x = 0; x < image.GetWidth(); ++x) image.SetAlpha(x, y, uint8_t(x * 7 + y));
  // Full marks a channel that is opaque throughout, so it is cleared by hand after writing other
  // values.
  image.GetAlphaChannel()->Full = false;
}

// The class-library bitmap of a kv1g, kv8g or kv24RGB fixture (kv8g as a grey-table pf8bit).
std::unique_ptr<TBitmap> ToTBitmap(TKVBitmap& image) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(image.GetPixelFormat() == kv1g ? pf1bit : image.GetPixelFormat() == kv8g ? pf8bit : pf24bit);
  bitmap->SetSize(image.GetWidth(), image.GetHeight());
  // An 8-bit bitmap stores indices, so entry i is set to grey i to give each byte the same meaning
  // as in the kv8g source.
  if (image.GetPixelFormat() == kv8g) {
    std::vector<TRGBQuad> grey(256);
    for (int i = 0; i < 256; ++i) grey[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    bitmap->SetDIBColorTable(0, 256, grey.data());
  }
  const size_t bytes = size_t(PixelBytes(image));
  // Rows are copied one at a time through ScanLine, so the two classes need not agree on row order
  // or padding.
  for (int32_t y = 0; y < image.GetHeight(); ++y) std::memcpy(bitmap->ScanLine(y), image.GetScanLine(y), bytes);
  return bitmap;
}

}  // namespace

TEST(ProcGeometry, CropEqualsPamcutWithItsAlpha) {
  auto image = LoadPnm("resample/plasma.ppm");
  GiveAlpha(*image);
  TLoggedProc logged;
  logged.proc.SetAttachedKVBitmap(image.get());
  // Both corners belong to the crop: columns 10 to 19 and rows 10 to 29 give 10 x 20 pixels. Hence
  // the last pixel (9, 19) carries the alpha of (19, 29).
  logged.proc.Crop(10, 10, 19, 29);
  auto reference = LoadPnm("proc/plasma_crop.ppm");
  EXPECT_TRUE(SameImage(*image, *reference));
  EXPECT_EQ(image->GetAlpha(0, 0), 10 * 7 + 10);
  EXPECT_EQ(image->GetAlpha(9, 19), 19 * 7 + 29);
  EXPECT_EQ(logged.proc.GetUndoCaptions(0), "Crop");
  EXPECT_EQ(logged.Finishes(), 1);
}

TEST(ProcGeometry, CropIsCutToTheImageAndAnEmptyRectangleChangesNothing) {
  auto image = Gradient(10, 8);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(image.get());
  // The rectangle is cut to columns 6 to 9 and rows 0 to 2, which leaves 4 x 3 pixels.
  proc.Crop(6, -3, 40, 2);
  ASSERT_EQ(image->GetWidth(), 4);
  ASSERT_EQ(image->GetHeight(), 3);
  EXPECT_EQ(Pixel(*image, 0, 0), Pixel(*Gradient(10, 8), 6, 0));
  // The image is only four columns wide by now, so this rectangle lies wholly outside it. The next
  // has its right and bottom edges before its left and top ones.
  proc.Crop(20, 0, 30, 2);
  proc.Crop(3, 2, 1, 1);
  EXPECT_EQ(image->GetWidth(), 4);
  EXPECT_EQ(image->GetHeight(), 3);
}

TEST(ProcGeometry, CropSelKeepsTheEllipseOverBackgroundWithItsAlpha) {
  auto image = Gradient(40, 30);
  GiveAlpha(*image);
  TKelvoraView view;
  ShowIn(view, *image);
  view.SetBackGround(TRGB2TColor(TRGB{1, 2, 3}));
  view.SelectEllipse(20, 15, 16, 10);
  TKVMask mask;
  // The mask is copied before the crop, so the checks do not depend on what CropSel does to the
  // view's selection.
  mask.Assign(view.GetSelectionMask());
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  proc.CropSel();
  TKVBitmap& shown = *view.GetKVBitmap();
  // X2 and Y2 are the last selected column and row, not one past them, hence the + 1.
  ASSERT_EQ(shown.GetWidth(), mask.X2 - mask.X1 + 1);
  ASSERT_EQ(shown.GetHeight(), mask.Y2 - mask.Y1 + 1);
  ASSERT_TRUE(shown.GetHasAlphaChannel());
  for (int32_t y = 0; y < shown.GetHeight(); ++y)
    for (int32_t x = 0; x < shown.GetWidth(); ++x) {
      const int32_t ix = x + mask.X1, iy = y + mask.Y1;
      const bool selected = mask.GetPixel(ix, iy) != 0;
      const TRGB background{1, 2, 3};
      ASSERT_EQ(Pixel(shown, x, y), selected ? Pixel(*image, ix, iy) : background) << x << "," << y;
      // The result is the bounding rectangle of the ellipse. Its corners lie outside the selection
      // and get the background colour with alpha 255, not the alpha of the source.
      ASSERT_EQ(shown.GetAlpha(x, y), selected ? image->GetAlpha(ix, iy) : 255) << x << "," << y;
    }
  EXPECT_EQ(proc.GetUndoCaptions(0), "CropSel");
}

TEST(ProcGeometry, CropSelOnAPaletteImageKeepsThePaletteAndDropsAnOpaqueAlpha) {
  TKVBitmap image(20, 20, kv8p);
  FillNoise(image);
  for (int32_t i = 0; i < 256; ++i) image.SetPalette(i, TRGB{uint8_t(i), 9, uint8_t(255 - i)});
  image.GetAlphaChannel()->Fill(255);
  TKelvoraView view;
  ShowIn(view, image);
  view.Select(3, 4, 9, 8);
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  proc.CropSel();
  TKVBitmap& shown = *view.GetKVBitmap();
  ASSERT_EQ(shown.GetPixelFormat(), kv8p);
  EXPECT_EQ(shown.GetPalette(77), (TRGB{77, 9, 178}));
  // The crop starts at (3, 4), so (2, 3) in the result is (5, 7) in the source. Comparing raw
  // bytes shows that indices are kept and not matched to colours again.
  EXPECT_EQ(ByteAt(shown, 2, 3), ByteAt(image, 5, 7));
  EXPECT_FALSE(shown.GetHasAlphaChannel());

  TKelvoraView empty;
  ShowIn(empty, image);
  TLoggedProc logged;
  logged.proc.SetAttachedKelvora(&empty);
  // With nothing selected the pixels stay as they are, yet the call still records its entry and
  // finishes once.
  logged.proc.CropSel();
  EXPECT_TRUE(SameImage(*empty.GetKVBitmap(), image));
  EXPECT_EQ(logged.proc.GetUndoCaptions(0), "CropSel");
  EXPECT_EQ(logged.Finishes(), 1);
}

TEST(ProcGeometry, AutoCropEqualsTrimOnUniformBorders) {
  struct TCase {
    const char* image;
    const char* trimmed;
    TRGB background;
  };
  const TCase cases[] = {{"proc/rose_border.ppm", "proc/rose_border_trim.ppm", TRGB{30, 200, 10}},
                         {"proc/rose_white.ppm", "proc/rose_white_trim.ppm", TRGB{255, 255, 255}}};
  for (const TCase& c : cases) {
    auto image = LoadPnm(c.image);
    TKelvoraProc proc;
    proc.SetAttachedKVBitmap(image.get());
    proc.AutoCrop(0, c.background);
    EXPECT_TRUE(SameImage(*image, *LoadPnm(c.trimmed))) << c.image;
    // The entry is named after Crop, not after the method called.
    EXPECT_EQ(proc.GetUndoCaptions(0), "Crop");
  }
}

TEST(ProcGeometry, AutoCropOfOnlyBackgroundAndOfOneDot) {
  auto image = Uniform(12, 9, Grey(255));
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(image.get());
  // 255 and 253 differ by 2, within the tolerance of 3, so everything counts as background. The
  // result is one column at full height and not an empty image.
  proc.AutoCrop(3, Grey(253));
  EXPECT_EQ(image->GetWidth(), 1);
  EXPECT_EQ(image->GetHeight(), 9);

  auto dotted = Uniform(12, 9, Grey(255));
  Pixel(*dotted, 5, 7) = Grey(0);
  // The same component is pointed at a second bitmap. Cropping then removes all but the single
  // dark pixel at (5, 7).
  proc.SetAttachedKVBitmap(dotted.get());
  proc.AutoCrop(0, Grey(255));
  ASSERT_EQ(dotted->GetWidth(), 1);
  ASSERT_EQ(dotted->GetHeight(), 1);
  EXPECT_EQ(Pixel(*dotted, 0, 0), Grey(0));
}

TEST(ProcGeometry, ImageResizePlacesTheContentByTheAlignments) {
  struct TCase {
    TKVHAlign h;
    TKVVAlign v;
    int32_t x, y;
  };
  // Five columns and three rows are spare when 4 x 5 goes into 9 x 8. Centring halves them and
  // drops the fraction, giving offsets 2 and 1, while right and bottom use them whole.
  const TCase cases[] = {{kvhLeft, kvvTop, 0, 0},      {kvhCenter, kvvTop, 2, 0},      {kvhRight, kvvTop, 5, 0},
                         {kvhLeft, kvvCenter, 0, 1},   {kvhCenter, kvvCenter, 2, 1},   {kvhRight, kvvCenter, 5, 1},
                         {kvhLeft, kvvBottom, 0, 3},   {kvhCenter, kvvBottom, 2, 3},   {kvhRight, kvvBottom, 5, 3}};
  for (const TCase& c : cases) {
    auto image = Gradient(4, 5);
    // One marked alpha value in the corner shows that the channel moves along with the pixels.
    image->SetAlpha(0, 0, 9);
    TKelvoraProc proc;
    proc.SetBackground(TRGB2TColor(TRGB{7, 8, 9}));
    proc.SetAttachedKVBitmap(image.get());
    proc.ImageResize(9, 8, c.h, c.v);
    ASSERT_EQ(image->GetWidth(), 9);
    ASSERT_EQ(image->GetHeight(), 8);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        const bool inside = x >= c.x && x < c.x + 4 && y >= c.y && y < c.y + 5;
        const TRGB background{7, 8, 9};
        ASSERT_EQ(Pixel(*image, x, y), inside ? Pixel(*Gradient(4, 5), x - c.x, y - c.y) : background)
            << int(c.h) << int(c.v) << " " << x << "," << y;
        if (!inside) {
          ASSERT_EQ(image->GetAlpha(x, y), 255);
        }
      }
    EXPECT_EQ(image->GetAlpha(c.x, c.y), 9);
    EXPECT_EQ(proc.GetUndoCaptions(0), "ImageResize 9,8");
  }
}

TEST(ProcGeometry, ImageResizeOfOnePixelClearsFirstAndRefusesBadSizes) {
  auto image = Uniform(1, 1, Grey(50));
  TLoggedProc logged;
  logged.proc.SetBackground(TRGB2TColor(Grey(200)));
  logged.proc.SetAttachedKVBitmap(image.get());
  // The single pixel is not carried over: (0, 0) ends up as background 200 instead of its former
  // 50.
  logged.proc.ImageResize(5, 5, kvhLeft, kvvTop);
  EXPECT_EQ(Pixel(*image, 0, 0), Grey(200));
  EXPECT_EQ(logged.Finishes(), 2);  // Clear finishes, then ImageResize
  EXPECT_EQ(logged.proc.UndoCount(), 0);  // a 1 x 1 image records no entry

  for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 4}, std::pair{4, -3}}) {
    logged.proc.ImageResize(w, h, kvhLeft, kvvTop);
    EXPECT_EQ(image->GetWidth(), 5);
    EXPECT_EQ(image->GetHeight(), 5);
  }
  // The count is still 2, so the refused sizes returned without a finish event.
  EXPECT_EQ(logged.Finishes(), 2);
}

TEST(ProcGeometry, MakeTileEqualsPnmtileWithAlphaAndNoEntry) {
  auto image = LoadPnm("proc/rose_4x5.ppm");
  GiveAlpha(*image);
  TLoggedProc logged;
  logged.proc.SetAttachedKVBitmap(image.get());
  logged.proc.MakeTile(3, 2);
  EXPECT_TRUE(SameImage(*image, *LoadPnm("proc/rose_4x5_tile.ppm")));
  // (11, 9) is the last pixel of the 12 x 10 result. It repeats source pixel (3, 4), whose alpha
  // is 25.
  EXPECT_EQ(image->GetAlpha(4 * 2 + 3, 5 + 4), 3 * 7 + 4);
  EXPECT_EQ(logged.proc.UndoCount(), 0);
  EXPECT_EQ(logged.Finishes(), 1);
}

TEST(ProcGeometry, MakeTileRefusesCountsBelowOneAndOversizedCanvases) {
  auto image = Gradient(4, 5);
  TLoggedProc logged;
  logged.proc.SetAttachedKVBitmap(image.get());
  // The last two pairs are positive but too large: INT_MAX / 2 times four columns, or INT_MAX / 4
  // times five rows, exceeds a 32-bit integer.
  for (const auto& [c, r] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-1, -1}, std::pair{INT_MAX / 2, 1},
                             std::pair{1, INT_MAX / 4}}) {
    logged.proc.MakeTile(c, r);
    EXPECT_TRUE(SameImage(*image, *Gradient(4, 5))) << c << "x" << r;
  }
  EXPECT_EQ(logged.Finishes(), 0);
}

TEST(ProcGeometry, FlipRecordsAndMirrorsWithAlpha) {
  auto image = Gradient(5, 3);
  GiveAlpha(*image);
  TKelvoraProc proc;
  proc.SetAttachedKVBitmap(image.get());
  proc.Flip(fdHorizontal);
  // Column x comes from column width - 1 - x, so 0 reads 4, and the alpha 29 of (4, 1) must come
  // with it.
  EXPECT_EQ(Pixel(*image, 0, 1), Pixel(*Gradient(5, 3), 4, 1));
  EXPECT_EQ(image->GetAlpha(0, 1), 4 * 7 + 1);
  EXPECT_EQ(proc.GetUndoCaptions(0), "Flip");
}

TEST(ProcGeometry, ClassLibraryQuarterTurnsEqualPnmflip) {
  const char* fixtures[] = {"flip/rose_10", "flip/rose_17", "flip/rose_8"};
  struct TCase {
    std::string name;
    const char* ext;
  };
  std::vector<TCase> cases;
  for (const char* f : fixtures) cases.push_back({f, ".pbm"});
  cases.push_back({"flip/rose", ".pgm"});
  cases.push_back({"flip/rose", ".ppm"});
  for (const TCase& c : cases) {
    auto image = LoadPnm(c.name + c.ext);
    auto source = ToTBitmap(*image);
    // Both directions start from the same source bitmap, so the first turn must leave it unaltered
    // for the second to match.
    for (bool clockwise : {true, false}) {
      TBitmap turned;
      if (clockwise)
        _Rot90o(source.get(), &turned);
      else
        _Rot90(source.get(), &turned);
      auto reference = LoadPnm(c.name + (clockwise ? "_cw" : "_ccw") + c.ext);
      ASSERT_EQ(turned.GetPixelFormat(), source->GetPixelFormat());
      ASSERT_EQ(turned.GetWidth(), reference->GetWidth()) << c.name << c.ext;
      ASSERT_EQ(turned.GetHeight(), reference->GetHeight());
      // The reference takes the same route into a class-library bitmap, so both sides are read
      // through ScanLine.
      auto back = ToTBitmap(*reference);
      const size_t bytes = size_t(PixelBytes(*reference));
      for (int32_t y = 0; y < reference->GetHeight(); ++y) {
        std::vector<uint8_t> got(turned.ScanLine(y), turned.ScanLine(y) + bytes);
        std::vector<uint8_t> want(back->ScanLine(y), back->ScanLine(y) + bytes);
        if (reference->GetPixelFormat() == kv1g && reference->GetWidth() % 8) {
          // Bits past the width in the last byte of a 1-bit row carry no pixels and may differ.
          // For width 10 two bits are used, so the mask is 0xC0.
          const auto keep = uint8_t(0xFF << (8 - reference->GetWidth() % 8));
          got.back() &= keep;
          want.back() &= keep;
        }
        ASSERT_EQ(got, want) << c.name << c.ext << (clockwise ? " cw " : " ccw ") << y;
      }
    }
  }
}
