// The histogram box, read back from its offscreen bitmap.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "imaging/dialogs/histogram_box.h"
#include "platform/canvas.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

// Reads the histogram box's drawing back pixel by pixel and compares it with counts known in
// advance. Greys builds a one-row image with chosen numbers of pixels, TBoxOn attaches it to the
// box with labels and colour bar off, and Column measures what is drawn in one bitmap column. The
// tests then change a setting and read the same bitmap again. At the starting width of 256, one
// column stands for one grey level.
TRGB At(const TBitmap& bitmap, int x, int y) {
  const uint8_t* p = bitmap.ScanLine(y) + 3 * x;
  return TRGB{p[0], p[1], p[2]};
}

constexpr TRGB kWhite{255, 255, 255};
constexpr TRGB kBlack{0, 0, 0};

// Rows of column x that are not white, top to bottom, as a count and the first row.
struct TColumn {
  int count = 0;
  // Stays -1 when the whole column is white.
  int first = -1;
};
TColumn Column(const TBitmap& bitmap, int x) {
  TColumn column;
  for (int y = 0; y < bitmap.GetHeight(); ++y)
    if (!(At(bitmap, x, y) == kWhite)) {
      if (column.first < 0) column.first = y;
      ++column.count;
    }
  return column;
}

// count0 pixels of grey 0, then count255 of grey 255, then the rest of the given grey.
std::unique_ptr<TKVBitmap> Greys(int count0, int count255, int extraGrey = -1) {
  const int total = count0 + count255 + (extraGrey >= 0 ? 1 : 0);
  auto image = std::make_unique<TKVBitmap>(total, 1, kv24RGB);
  for (int x = 0; x < total; ++x) {
    const uint8_t v = x < count0 ? 0 : x < count0 + count255 ? 255 : uint8_t(extraGrey);
    Pixel(*image, x, 0) = TRGB{v, v, v};
  }
  return image;
}

struct TBoxOn {
  // Declared before the box, so the box is destroyed first, while the component it points to still
  // exists.
  TAttached attached;
  THistogramBox box;
  explicit TBoxOn(std::unique_ptr<TKVBitmap> image) : attached(std::move(image)) {
    box.SetAttachedKelvoraProc(&attached.proc());
    box.SetLabels({});
    box.SetCompBar(false);
    box.Update();
  }
};

}  // namespace

TEST(HistogramBox, BarsScaleToTheLargestCountWithTiesToEven) {
  TBoxOn on(Greys(100, 50));
  const TBitmap& bitmap = on.box.Bitmap();
  ASSERT_EQ(bitmap.GetWidth(), 256);
  ASSERT_EQ(bitmap.GetHeight(), 105);
  const TColumn zero = Column(bitmap, 0);
  EXPECT_EQ(zero.count, 105);
  EXPECT_EQ(At(bitmap, 0, 50), kBlack);
  // Grey 255 has half the largest count: 50 / 100 x 105 = 52.5, and the tie goes to the even 52.
  // The bar stands on the bottom row, so it begins at row 53.
  const TColumn top = Column(bitmap, 255);
  EXPECT_EQ(top.count, 52);  // Round(52.5)
  EXPECT_EQ(top.first, 105 - 52);
  EXPECT_EQ(Column(bitmap, 1).count, 0);
  EXPECT_EQ(on.box.GetPlotLeft(), 0);

  on.box.SetHistogramKind({hkRed});
  // TRGB lists blue first, as the bitmap's bytes do, so {0, 0, 255} is pure red.
  EXPECT_EQ(At(bitmap, 0, 104), (TRGB{0, 0, 255}));
  on.box.GrayColor = 0x123456;
  on.box.SetHistogramKind({hkGray});
  EXPECT_EQ(At(bitmap, 255, 104), (TRGB{0x12, 0x34, 0x56}));
}

TEST(HistogramBox, SmallCountsShowOnePixelAndAnEmptyChoiceOnlyTheBackground) {
  TBoxOn on(Greys(1000, 0, 128));
  // 1 / 1000 x 105 is about 0.1 and would round to nothing, but a count above zero keeps one pixel
  // on the bottom row.
  EXPECT_EQ(Column(on.box.Bitmap(), 128).count, 1);
  EXPECT_EQ(Column(on.box.Bitmap(), 128).first, 104);

  on.box.SetCompBar(true);
  on.box.SetLabels({hlVertical, hlHorizontal});
  on.box.SetHistogramKind({});
  for (int x = 0; x < 256; ++x) ASSERT_EQ(Column(on.box.Bitmap(), x).count, 0) << x;
}

TEST(HistogramBox, PlotLeftFollowsTheCountLabels) {
  TBoxOn on(Greys(300, 33));
  on.box.SetBounds(7, 3, 256, 105);
  on.box.Update();
  EXPECT_EQ(on.box.GetPlotLeft(), 7);

  on.box.SetLabels({hlVertical});
  TBitmap measure;
  measure.SetSize(10, 10);
  measure.Canvas().Font = on.box.Font;
  EXPECT_EQ(on.box.GetPlotLeft(), 7 + measure.Canvas().TextWidth("333") + 2);
}

TEST(HistogramBox, ColourBarBytesAndItsLastColumnOnAWideBox) {
  TBoxOn on(Greys(10, 10));
  on.box.SetBounds(0, 0, 600, 80);
  on.box.SetHistogramKind({hkRed});
  on.box.SetCompBar(true);
  const TBitmap& bitmap = on.box.Bitmap();
  // 11 x 1.2 truncates to 13, so the bar covers rows 67 to 79 and row 66 above it is still
  // background.
  const int bar = int(11 * 1.2);
  for (int y : {80 - bar, 79}) {
    EXPECT_EQ(At(bitmap, 0, y), (TRGB{0, 0, 0}));
    EXPECT_EQ(At(bitmap, 300, y), (TRGB{0, 0, 128}));
    EXPECT_EQ(At(bitmap, 599, y), (TRGB{0, 0, 255}));
  }
  EXPECT_EQ(At(bitmap, 300, 80 - bar - 1), kWhite);

  on.box.SetHistogramKind({hkGray});
  EXPECT_EQ(At(bitmap, 599, 79), (TRGB{255, 255, 255}));
  EXPECT_EQ(At(bitmap, 1, 79), (TRGB{0, 0, 0}));  // Round(0.43)
  EXPECT_EQ(At(bitmap, 3, 79), (TRGB{1, 1, 1}));  // Round(1.28)
}

TEST(HistogramBox, ResizeRedrawsAndAFreedComponentIsForgotten) {
  auto image = Greys(5, 5);
  auto proc = std::make_unique<TKelvoraProc>();
  proc->SetAttachedKVBitmap(image.get());
  THistogramBox box;
  box.SetLabels({});
  box.SetCompBar(false);
  box.SetAttachedKelvoraProc(proc.get());
  // On 512 columns entry n starts at column 2n: entry 255 at 510, while 509 belongs to the empty
  // entry 254. No Update call follows, so the resize itself must redraw.
  box.SetBounds(0, 0, 512, 40);
  EXPECT_EQ(box.Bitmap().GetWidth(), 512);
  EXPECT_EQ(box.Bitmap().GetHeight(), 40);
  EXPECT_EQ(Column(box.Bitmap(), 0).count, 40);
  EXPECT_EQ(Column(box.Bitmap(), 510).count, 40);  // entry 255
  EXPECT_EQ(Column(box.Bitmap(), 509).count, 0);

  // The component dies while the box is attached to it. The box must drop its pointer, and the
  // next Update then draws only the background.
  proc.reset();
  EXPECT_EQ(box.GetAttachedKelvoraProc(), nullptr);
  box.Update();
  EXPECT_EQ(Column(box.Bitmap(), 0).count, 0);
}
