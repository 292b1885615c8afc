// Printing of the I/O component: layout on a bitmap standing for a device, the page preview, PDF
// output through the shared printer and the print layout record.
#include <gtest/gtest.h>

#include <QPageLayout>
#include <QPageSize>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/image.h"
#include "platform/printer.h"
#include "platform/system_metrics.h"
#include "platform/temp_path.h"
#include "tests/imaging/io/io_test_support.h"
#include "tests/support/pdf_probe.h"

namespace {

// Colours are written 0xRRGGBB here, although the bitmaps hold the blue byte first.
constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// The component's image: width x height, 24-bit, colour(x, y) as 0xRRGGBB.
template <typename Colour>
void Paint(TKVBitmap& image, int32_t width, int32_t height, Colour colour) {
  image.Allocate(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.GetScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t c = colour(x, y);
      // The lowest byte of c is blue and goes first, so kRed is stored as 00 00 FF.
      row[3 * x] = uint8_t(c), row[3 * x + 1] = uint8_t(c >> 8), row[3 * x + 2] = uint8_t(c >> 16);
    }
  }
}

// dpi is the image's own resolution and so decides its printed size: 600 pixels at 300 dpi are 2
// inches.
void PaintRed(TKelvoraIO& io, int32_t width, int32_t height, int32_t dpi) {
  Paint(*io.GetKVBitmap(), width, height, [](int32_t, int32_t) { return kRed; });
  io.Params().DpiX = dpi;
  io.Params().DpiY = dpi;
}

// A white 24-bit bitmap for the device.
void WhitePage(TBitmap& page, int32_t width, int32_t height) {
  page.SetPixelFormat(pf24bit);
  page.SetSize(width, height);
  // Filled row by row through ScanLine, so the layout of the rows in memory does not matter.
  for (int32_t y = 0; y < height; ++y) std::memset(page.ScanLine(y), 0xFF, size_t(width) * 3);
}

// Reads the bytes back in the order Paint writes them, so the result compares directly with kRed
// and kBlue. The page must be 24-bit.
uint32_t PixelAt(const TBitmap& page, int32_t x, int32_t y) {
  const uint8_t* p = page.ScanLine(y) + 3 * x;
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The default of -1 in all four fields stands for a page with nothing painted, which the tests
// compare as Box{}.
struct Box {
  int32_t left = -1, top = -1, right = -1, bottom = -1;  // right and bottom exclusive
  bool operator==(const Box&) const = default;
};
// Lets GoogleTest print the corners when a comparison fails, where it would otherwise show raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "(" << b.left << "," << b.top << ")-(" << b.right << "," << b.bottom << ")";
}

// The bounding box of the pixels that are not white.
Box Painted(const TBitmap& page) {
  Box box;
  for (int32_t y = 0; y < page.GetHeight(); ++y)
    for (int32_t x = 0; x < page.GetWidth(); ++x) {
      if (PixelAt(page, x, y) == kWhite) continue;
      if (box.left < 0 || x < box.left) box.left = x;
      // Rows are visited from the top, so the first painted one sets top and the last one leaves
      // its value in bottom.
      if (box.top < 0) box.top = y;
      box.right = std::max(box.right, x + 1);
      box.bottom = y + 1;
    }
  return box;
}

std::set<uint32_t> Colours(const TBitmap& page) {
  std::set<uint32_t> colours;
  for (int32_t y = 0; y < page.GetHeight(); ++y)
    for (int32_t x = 0; x < page.GetWidth(); ++x) colours.insert(PixelAt(page, x, y));
  // With the paper removed, the set holds only what was drawn; it is empty for a blank page.
  colours.erase(kWhite);
  return colours;
}

bool SamePixels(const TBitmap& a, const TBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
  for (int32_t y = 0; y < a.GetHeight(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.GetWidth()) * 3) != 0) return false;
  return true;
}

// A printer of its own: a PDF page of width x height inches at dpi, with the given margins.
void SetPdfPage(TPrinter& printer, const std::string& file, double width, double height, double margin, int dpi) {
  QPrinter& device = printer.Device();
  device.setOutputFormat(QPrinter::PdfFormat);
  device.setOutputFileName(QString::fromStdString(file));
  // The resolution fixes the page's size in pixels: 10 inches at 400 dpi are 4000.
  device.setResolution(dpi);
  device.setPageSize(QPageSize(QSizeF(width, height), QPageSize::Inch));
  device.setPageOrientation(QPageLayout::Portrait);
  device.setPageMargins(QMarginsF(margin, margin, margin, margin), QPageLayout::Inch);
}

}  // namespace

// ---- layout on a device ----

TEST(PrintLayout, NormalSizeAtDeviceResolutionIsNotResampled) {
  TKelvoraIO io;
  PaintRed(io, 600, 300, 300);
  io.PrintResampleFilter = rfLanczos3;
  TBitmap page;
  WhitePage(page, 1300, 700);
  // After the canvas come the device resolution, the paper size in inches, the left, top, right
  // and bottom margins, the position, the size mode and the specified width and height.
  io.PrintImageEx(&page.Canvas(), 600, 600, 8.5, 11, 0, 0, 0, 0, kvvpTOP, kvhpLEFT, kvsNORMAL, 0, 0, 1);
  EXPECT_EQ(Painted(page), (Box{0, 0, 1200, 600}));  // 2 x 1 inches
  // Red alone also means that no edge pixel was blended with the white paper.
  EXPECT_EQ(Colours(page), std::set<uint32_t>{kRed});
}

TEST(PrintLayout, FitToPageCentredInFreeArea) {
  TKelvoraIO io;
  PaintRed(io, 600, 300, 300);
  TBitmap page;
  WhitePage(page, 340, 440);  // 8.5 x 11 inches at 40 dpi
  io.PrintImageEx(&page.Canvas(), 40, 40, 8.5, 11, 1, 1, 1, 1, kvvpCENTER, kvhpCENTER, kvsFITTOPAGE, 0, 0, 1);
  // 6.5 x 3.25 inches at (1, 1 + (9 - 3.25) / 2): centred in the free area, not on the paper.
  EXPECT_EQ(Painted(page), (Box{40, 155, 300, 285}));
}

TEST(PrintLayout, ResolutionOfOneOrLessIsTheDevices) {
  for (int32_t dpi : {0, 1}) {
    TKelvoraIO io;
    PaintRed(io, 60, 30, dpi);
    TBitmap page;
    WhitePage(page, 200, 200);
    // One image pixel then takes one device pixel on both axes, so 60 x 30 stays 60 x 30 although
    // the device has 50 x 25 dpi.
    io.PrintImageEx(&page.Canvas(), 50, 25, 4, 8, 0, 0, 0, 0, kvvpTOP, kvhpLEFT, kvsNORMAL, 0, 0, 1);
    EXPECT_EQ(Painted(page), (Box{0, 0, 60, 30})) << dpi;
  }
}

// Every position with every size mode, unequal margins and unequal device resolutions.
TEST(PrintLayout, PositionsBySizeModes) {
  // Unequal resolutions and four different margins make a swapped axis or side show as a wrong
  // box.
  const int32_t dpix = 20, dpiy = 10;
  const double left = 1, top = 2, right = 3, bottom = 4;  // free area 6 x 14 inches on 10 x 20
  const struct {
    TKVSize size;
    double w, h;  // printed size in inches
  } sizes[] = {
      {kvsNORMAL, 2, 2},            // 60 x 30 pixels at 30 x 15 dpi
      {kvsFITTOPAGE, 6, 6},         // 3 x 3 inches at the device's resolution, doubled to the width
      {kvsFITTOPAGESTRETCH, 6, 14},
      {kvsSPECIFIEDSIZE, 2.5, 3},
  };
  for (const auto& s : sizes)
    for (int position = 0; position < 9; ++position) {
      // Nine positions from one counter: the quotient by 3 gives the vertical place and the
      // remainder the horizontal one, so both enums must run from 0 to 2.
      const TKVVerticalPos vertical = TKVVerticalPos(position / 3);
      const TKVHorizontalPos horizontal = TKVHorizontalPos(position % 3);
      TKelvoraIO io;
      PaintRed(io, 60, 30, 0);
      // Replaces the 0 set by PaintRed. 60 / 30 and 30 / 15 both give 2 inches, the normal size in
      // the table.
      io.Params().DpiX = 30;
      io.Params().DpiY = 15;
      TBitmap page;
      WhitePage(page, 200, 200);
      io.PrintImageEx(&page.Canvas(), dpix, dpiy, 10, 20, left, top, right, bottom, vertical, horizontal, s.size, 2.5,
                      3, 1);
      // 7 is the paper width of 10 less the right margin of 3; below, 16 is the height of 20 less
      // the bottom margin of 4.
      const double x = horizontal == kvhpLEFT ? left : horizontal == kvhpCENTER ? left + (6 - s.w) / 2 : 7 - s.w;
      const double y = vertical == kvvpTOP ? top : vertical == kvvpCENTER ? top + (14 - s.h) / 2 : 16 - s.h;
      // Origin and size are turned into pixels separately. The specified size, centred, starts at
      // 1 + (6 - 2.5) / 2 = 2.75 inches, pixel 55, and is 50 wide, so it ends at 105.
      const Box expected{int32_t(x * dpix), int32_t(y * dpiy), int32_t(x * dpix) + int32_t(s.w * dpix),
                         int32_t(y * dpiy) + int32_t(s.h * dpiy)};
      EXPECT_EQ(Painted(page), expected) << "size " << int(s.size) << " position " << position;
    }
}

TEST(PrintLayout, TwoColoursStayTwoWhenEnlargedAndBlendWhenShrunk) {
  // Neighbouring pixels always differ, so any averaging of them gives a colour that is neither red
  // nor blue.
  const auto checker = [](int32_t x, int32_t y) { return (x + y) % 2 ? kRed : kBlue; };
  const struct {
    TResampleFilter filter;
    // 3.2 inches are 32 pixels, four times the image; 0.5 inches are 5 pixels, fewer than its 8.
    double inches;  // printed width and height at 10 dpi of an 8 x 8 image
    bool blends;
  } cases[] = {
      {rfFastLinear, 3.2, false}, {rfLanczos3, 3.2, false}, {rfFastLinear, 0.5, true},
      {rfLanczos3, 0.5, true},    {rfNone, 0.5, false},
  };
  for (const auto& c : cases) {
    TKelvoraIO io;
    Paint(*io.GetKVBitmap(), 8, 8, checker);
    io.PrintResampleFilter = c.filter;
    TBitmap page;
    WhitePage(page, 50, 50);
    io.PrintImageEx(&page.Canvas(), 10, 10, 5, 5, 0, 0, 0, 0, kvvpTOP, kvhpLEFT, kvsSPECIFIEDSIZE, c.inches,
                    c.inches, 1);
    const std::set<uint32_t> colours = Colours(page);
    // Mixed colours are expected only when a real filter shrinks the image. Enlarging, or
    // shrinking with rfNone, may only repeat or drop existing pixels.
    if (c.blends)
      EXPECT_GT(colours.size(), 2u) << int(c.filter) << " " << c.inches;
    else
      EXPECT_EQ(colours, (std::set<uint32_t>{kRed, kBlue})) << int(c.filter) << " " << c.inches;
  }
}

TEST(PrintLayout, ViewResolutionWinsOverParameters) {
  TKelvoraView view;
  TKelvoraIO& io = *view.GetKelvoraIO();
  PaintRed(io, 60, 30, 0);
  // The view's 15 x 30 dpi makes the image 60 / 15 = 4 by 30 / 30 = 1 inches, or 80 x 20 pixels at
  // 20 dpi.
  view.SetDPI(15, 30);
  // Set after the view's resolution and still without effect. If it counted, the print would be
  // only 20 x 10 pixels.
  io.Params().DpiX = 60;
  io.Params().DpiY = 60;
  TBitmap page;
  WhitePage(page, 200, 200);
  io.PrintImageEx(&page.Canvas(), 20, 20, 10, 10, 0, 0, 0, 0, kvvpTOP, kvhpLEFT, kvsNORMAL, 0, 0, 1);
  EXPECT_EQ(Painted(page), (Box{0, 0, 80, 20}));  // 4 x 1 inches
}

TEST(PrintLayout, AttachedImageBecomes24Bit) {
  TImage image;
  TBitmap* picture = image.GetPictureBitmap();
  picture->SetPixelFormat(pf8bit);
  picture->SetSize(10, 10);
  TKelvoraIO io;
  io.SetTImage(&image);
  TBitmap page;
  WhitePage(page, 40, 40);
  io.PrintImageEx(&page.Canvas(), 10, 10, 4, 4, 0, 0, 0, 0, kvvpTOP, kvhpLEFT, kvsFITTOPAGE, 0, 0, 1);
  // Printing changes the attached picture itself and not just a copy, so the owner of the image
  // sees the new format too.
  EXPECT_EQ(picture->GetPixelFormat(), pf24bit);
  EXPECT_EQ(io.GetKVBitmap()->GetPixelFormat(), kv24RGB);
  EXPECT_NE(Painted(page), Box{});
}

// Without a resolution of its own a bitmap canvas has the screen's, and its whole size as page.
TEST(PrintLayout, BitmapCanvasMeasuredAtScreenResolution) {
  // The expected boxes are worked out from the screen's values, since these differ between
  // machines. At 96 dpi the first is (48,24)-(144,72).
  const int32_t dpix = ScreenLogPixelsX(), dpiy = ScreenLogPixelsY();
  TKelvoraIO io;
  PaintRed(io, 60, 30, 300);
  TBitmap page;
  WhitePage(page, 2 * dpix, 3 * dpiy);
  io.PrintImagePos(&page.Canvas(), 0.5, 0.25, 1, 0.5, 1);
  EXPECT_EQ(Painted(page), (Box{dpix / 2, dpiy / 4, dpix / 2 + dpix, dpiy / 4 + dpiy / 2}));
  // Whitened again, because the first print would otherwise widen the second box.
  WhitePage(page, 2 * dpix, 3 * dpiy);
  // The left margin is 0.5 and the bottom margin 1 inch. Stretching over the rest of the 2 x 3
  // inch page gives 1.5 x 2 inches.
  io.PrintImage(&page.Canvas(), 0.5, 0, 0, 1, kvvpTOP, kvhpLEFT, kvsFITTOPAGESTRETCH, 0, 0, 1);
  EXPECT_EQ(Painted(page), (Box{dpix / 2, 0, 2 * dpix, 2 * dpiy}));
}

// Nothing is drawn for a resolution <= 0, an empty image, or a rectangle that is not finite, not
// positive or beyond 32 bits.
TEST(PrintLayout, MeaninglessSizesDrawNothing) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    int32_t dpix, dpiy;
    // With 3 inches on both sides of a 5 inch page the free width is 5 - 6 = -1, so there is no
    // room to fit or stretch into.
    double marginLeft, marginRight;
    TKVSize size;
    // At 10 dpi a width of 1e9 inches is 1e10 pixels and a margin of 3e8 inches is 3e9, both above
    // the 32-bit limit of 2147483647.
    double specWidth, specHeight;
  } cases[] = {
      {"dpix 0", 0, 10, 0, 0, kvsFITTOPAGE, 1, 1},
      {"dpiy negative", 10, -10, 0, 0, kvsFITTOPAGE, 1, 1},
      {"infinite margin", 10, 10, inf, 0, kvsFITTOPAGE, 1, 1},
      {"NaN margin", 10, 10, nan, 0, kvsFITTOPAGESTRETCH, 1, 1},
      {"margins wider than the page", 10, 10, 3, 3, kvsFITTOPAGESTRETCH, 1, 1},
      {"margins wider, fitted", 10, 10, 3, 3, kvsFITTOPAGE, 1, 1},
      {"zero width", 10, 10, 0, 0, kvsSPECIFIEDSIZE, 0, 1},
      {"negative height", 10, 10, 0, 0, kvsSPECIFIEDSIZE, 1, -1},
      {"beyond 32 bits", 10, 10, 0, 0, kvsSPECIFIEDSIZE, 1e9, 1},
      {"position beyond 32 bits", 10, 10, 3e8, 0, kvsSPECIFIEDSIZE, 1, 1},
      {"infinite size", 10, 10, 0, 0, kvsSPECIFIEDSIZE, inf, 1},
  };
  // The whole table runs once with a resampling filter and once without, as both settings must
  // refuse the same sizes.
  for (TResampleFilter filter : {rfFastLinear, rfNone})
    for (const auto& c : cases) {
      TKelvoraIO io;
      PaintRed(io, 20, 10, 10);
      io.PrintResampleFilter = filter;
      TBitmap page;
      WhitePage(page, 50, 50);
      io.PrintImageEx(&page.Canvas(), c.dpix, c.dpiy, 5, 5, c.marginLeft, 0, c.marginRight, 0, kvvpTOP, kvhpLEFT,
                      c.size, c.specWidth, c.specHeight, 1);
      EXPECT_EQ(Painted(page), Box{}) << c.what << " filter " << int(filter);
    }
  // No image was ever allocated here, though the sizes are valid, so only the missing image can
  // stop the drawing.
  TKelvoraIO empty;
  TBitmap page;
  WhitePage(page, 50, 50);
  empty.PrintImageEx(&page.Canvas(), 10, 10, 5, 5, 0, 0, 0, 0, kvvpTOP, kvhpLEFT, kvsFITTOPAGE, 1, 1, 1);
  empty.PrintImagePosEx(&page.Canvas(), 10, 10, 0, 0, 1, 1, 1);
  EXPECT_EQ(Painted(page), Box{});
}

// ---- page preview ----

TEST(PrintPreview, PageScaledToTheLargestSizeWithInvertingFrame) {
  TPrinter printer;
  SetPdfPage(printer, TempFile("preview.pdf"), 10, 14, 0, 400);
  ASSERT_EQ(printer.GetPageWidth(), 4000);
  TKelvoraIO io;
  PaintRed(io, 600, 300, 300);
  TBitmap preview;
  // Stretched to the free area, the image lies under the left and right sides of the frame.
  io.PreviewPrintImage(&preview, 405, 2000, &printer, 1, 1.5, 1, 2, kvvpCENTER, kvhpCENTER, kvsFITTOPAGESTRETCH, 0,
                       0, 1);
  // The page of 4000 x 5600 must fit into 405 x 2000. 4000 / 405 is about 9.9, taken up to a whole
  // 10, which gives 400 x 560; the height alone would need only 2.8.
  ASSERT_EQ(preview.GetWidth(), 400);  // zoom 10
  ASSERT_EQ(preview.GetHeight(), 560);
  EXPECT_EQ(preview.GetPixelFormat(), pf24bit);

  TBitmap expected;
  WhitePage(expected, 400, 560);
  // The same layout drawn directly at 400 / 10 = 40 dpi serves as the reference, so what differs
  // in the preview can only be the frame.
  io.PrintImageEx(&expected.Canvas(), 40, 40, 10, 14, 1, 1.5, 1, 2, kvvpCENTER, kvhpCENTER, kvsFITTOPAGESTRETCH, 0,
                  0, 1);
  // Frame: (40, 60) to (360, 480), right and bottom excluded.
  const auto onFrame = [](int32_t x, int32_t y) {
    // The frame follows the margins at 40 dpi: 1 inch is 40, 1.5 inches are 60, and right and
    // bottom end at 400 - 40 = 360 and 560 - 80 = 480.
    const bool inX = x >= 40 && x <= 359, inY = y >= 60 && y <= 479;
    return ((x == 40 || x == 359) && inY) || ((y == 60 || y == 479) && inX);
  };
  int inverted = 0, cyan = 0;
  for (int32_t y = 0; y < 560; ++y)
    for (int32_t x = 0; x < 400; ++x) {
      const uint32_t got = PixelAt(preview, x, y), want = PixelAt(expected, x, y);
      if (got == want) continue;
      ASSERT_TRUE(onFrame(x, y)) << x << "," << y;
      // A frame pixel is the exact inverse of what lies under it, so it stays visible on the image
      // as well as on paper.
      ASSERT_EQ(got, ~want & 0xFFFFFF) << x << "," << y;
      ++inverted;
      // Cyan is inverted red, so this counts the frame pixels that lie over the image.
      if (got == 0x00FFFF) ++cyan;
    }
  EXPECT_GT(inverted, 600);  // dashes: three quarters of the 1276-pixel outline
  // The outline is 2 * 320 + 2 * 420 - 4 = 1276 pixels, the corners counted once. Fewer inverted
  // ones mean that the line is broken into dashes.
  EXPECT_LT(inverted, 1276);
  EXPECT_GT(cyan, 100);
  EXPECT_EQ(Painted(expected), (Box{40, 60, 360, 480}));
}

TEST(PrintPreview, TooSmallOrEmptyLeavesBitmapAlone) {
  TPrinter printer;
  SetPdfPage(printer, TempFile("small.pdf"), 10, 14, 0, 100);
  TKelvoraIO io;
  PaintRed(io, 60, 30, 300);
  // One side of 5 pixels or less is enough to refuse the preview, whatever the other side is.
  for (auto [w, h] : {std::pair{5, 100}, std::pair{100, 5}, std::pair{0, 0}, std::pair{-7, 100}}) {
    TBitmap preview;
    // An 8-bit bitmap of 3 x 2 is nothing a preview would produce, so any change to it would show.
    preview.SetPixelFormat(pf8bit);
    preview.SetSize(3, 2);
    io.PreviewPrintImage(&preview, w, h, &printer, 1, 1, 1, 1, kvvpCENTER, kvhpCENTER, kvsFITTOPAGE, 0, 0, 1);
    EXPECT_EQ(preview.GetWidth(), 3) << w << "x" << h;
    EXPECT_EQ(preview.GetPixelFormat(), pf8bit);
  }
  // Six pixels leave a page under one pixel wide and no resolution to draw at: no failure.
  TBitmap tiny;
  io.PreviewPrintImage(&tiny, 6, 6, &printer, 1, 1, 1, 1, kvvpCENTER, kvhpCENTER, kvsFITTOPAGE, 0, 0, 1);
  EXPECT_TRUE(tiny.Empty());
}

// ---- printing through the printer ----

TEST(PrintToPdf, PageLayoutCountedFromPrintableArea) {
  const std::string file = TempFile("letter.pdf");
  TPrinter& printer = Printer();
  QPrinter& device = printer.Device();
  device.setOutputFormat(QPrinter::PdfFormat);
  device.setOutputFileName(QString::fromStdString(file));
  // At 300 dpi the image is 2 inches wide, which takes 1200 device pixels at 600 dpi, twice its
  // own 600.
  device.setResolution(600);  // the image is enlarged
  device.setPageSize(QPageSize(QPageSize::Letter));
  device.setPageOrientation(QPageLayout::Portrait);
  device.setPageMargins(QMarginsF(0.5, 0.5, 0.5, 0.5), QPageLayout::Inch);
  TKelvoraIO io;
  PaintRed(io, 600, 300, 300);
  // Set before BeginDoc, so that the document starts with it; it is read back below as the PDF's
  // title.
  printer.Title = "Layout job";
  printer.BeginDoc();
  // 2 x 1 inches, right-aligned in the free area of the 7.5 x 10 inch printable area.
  io.PrintImage(nullptr, 0.25, 1, 0.75, 1, kvvpTOP, kvhpRIGHT, kvsNORMAL, 0, 0, 1);
  // The PDF is complete only after this, so the probes below must not run earlier.
  printer.EndDoc();

  // Letter paper is 8.5 x 11 inches, at 72 points to the inch 612 x 792.
  EXPECT_EQ(pdf_probe::Info(file, "Page size"), "612 x 792 pts (letter)");
  EXPECT_EQ(pdf_probe::Info(file, "Pages"), "1");
  EXPECT_EQ(pdf_probe::Info(file, "Title"), "Layout job");
  // Rendered at 100 dpi, a position in inches times 100 is the pixel to expect, and the page is
  // 850 wide.
  pdf_probe::Page page = pdf_probe::Render(file, 100, TempFile("letter"));
  ASSERT_EQ(page.width, 850);
  const pdf_probe::Box red = pdf_probe::Find(page, pdf_probe::Reddish);
  // x = 0.5 + 0.25 + (7.5 - 1) - 2 = 5.25 inches; y = 0.5 + 1 inches.
  EXPECT_NEAR(red.left, 525, 1);
  // The probe's right and bottom are the last red pixels: 525 + 200 - 1 = 724, and 150 + 100 - 1 =
  // 249.
  EXPECT_NEAR(red.right, 724, 1);
  EXPECT_NEAR(red.top, 150, 1);
  EXPECT_NEAR(red.bottom, 249, 1);
  // Enlarged: the image goes in at its own size.
  const std::string list = pdf_probe::Run("pdfimages -list " + pdf_probe::Quote(file));
  EXPECT_NE(list.find("   600   300 "), std::string::npos) << list;
}


// ---- the print layout record ----

namespace {
// Comparing the written bytes covers the whole record at once and also sees differences that ==
// misses, such as the sign of zero.
std::vector<uint8_t> Streamed(const TIOPrintPreviewParams& p) {
  TBytesStream stream;
  p.SaveToStream(stream);
  return stream.Bytes();
}
}  // namespace

TEST(PrintPreviewParams, DefaultsStreamTo58Bytes) {
  // 1.0 and -1.0 as 8-byte IEEE doubles, lowest byte first; only the sign bit in the last byte
  // differs.
  const std::vector<uint8_t> one = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, minusOne = {0, 0, 0, 0, 0, 0, 0xF0, 0xBF};
  std::vector<uint8_t> expected;
  // The four margins fill bytes 0 to 31. Position and size follow at 32 and 33, then width, height
  // and gamma: 32 + 2 + 24 = 58.
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), one.begin(), one.end());
  expected.push_back(4);  // ppCenter
  expected.push_back(1);  // psFitToPage
  expected.insert(expected.end(), minusOne.begin(), minusOne.end());
  expected.insert(expected.end(), minusOne.begin(), minusOne.end());
  expected.insert(expected.end(), one.begin(), one.end());
  EXPECT_EQ(Streamed(TIOPrintPreviewParams()), expected);
}

TEST(PrintPreviewParams, OddValuesRoundTripExactly) {
  TIOPrintPreviewParams odd;
  odd.MarginTop = 0.1;
  odd.MarginLeft = -0.0;
  odd.MarginRight = 1e-310;  // subnormal
  odd.MarginBottom = 123456.789;
  odd.Position = ppBottomRight;
  odd.Size = psNormal;
  // The closest double above 6. Passing through a float or a short decimal text would turn it back
  // into 6.
  odd.Width = std::nextafter(6.0, 7.0);
  odd.Height = -3.25;
  odd.Gamma = 2.2;
  TBytesStream stream;
  odd.SaveToStream(stream);
  ASSERT_EQ(stream.GetSize(), 58);
  // Saving leaves the stream at its end, so it must be rewound before the record can be read.
  stream.Seek(0, 0);
  TIOPrintPreviewParams back;
  back.LoadFromStream(stream);
  EXPECT_EQ(Streamed(back), Streamed(odd));
  // -0.0 == 0.0 holds, so an ordinary comparison would not notice a lost sign.
  EXPECT_TRUE(std::signbit(back.MarginLeft));
  EXPECT_EQ(back.Position, ppBottomRight);
  EXPECT_EQ(back.Size, psNormal);

  const std::string file = TempFile("layout.bin");
  odd.SaveToFile(file);
  // The file is the bare record, with nothing before or after the 58 bytes.
  EXPECT_EQ(ReadFile(file), Streamed(odd));
  TIOPrintPreviewParams fromFile;
  fromFile.LoadFromFile(file);
  EXPECT_EQ(Streamed(fromFile), Streamed(odd));
}

TEST(PrintPreviewParams, ShortOrOutOfRangeStreamChangesNothing) {
  TIOPrintPreviewParams odd;
  // Differs from the default, so a load that stored the margin before finding the error would be
  // caught below.
  odd.MarginTop = 7;
  odd.Position = ppTop;
  std::vector<uint8_t> good = Streamed(odd);
  std::vector<uint8_t> badPosition = good, badSize = good;
  // Byte 32 is the position, valid from 0 to 8; byte 33 is the size mode, valid from 0 to 3. Both
  // get the first value that is too large.
  badPosition[32] = 9;
  badSize[33] = 4;
  // One byte short, so only the last field, the gamma, is cut.
  const std::vector<uint8_t> shortStream(good.begin(), good.begin() + 57);
  for (const auto& bytes : {shortStream, badPosition, badSize, std::vector<uint8_t>{}}) {
    TIOPrintPreviewParams p;
    TBytesStream stream(bytes);
    EXPECT_THROW(p.LoadFromStream(stream), EReadError) << bytes.size();
    // A refused record must leave all fields at their defaults, so the loader may not store values
    // before the whole record has been read and checked.
    EXPECT_EQ(Streamed(p), Streamed(TIOPrintPreviewParams()));
  }
  EXPECT_THROW(TIOPrintPreviewParams().LoadFromFile(TempFile("missing.bin")), EFOpenError);
}

TEST(PrintPreviewParams, PropertiesByKey) {
  TIOPrintPreviewParams p;
  p.MarginLeft = 0.75;
  p.Position = ppRight;
  EXPECT_EQ(p.GetProperty("\tmarginleft"), "0.75");
  // Control characters in a key are skipped and case is ignored. The g ends the hex escape, so the
  // string holds the single character 0x7F there.
  EXPECT_EQ(p.GetProperty("Mar\x7FginLeft"), "0.75");
  // Enumerations are given as their numbers: ppRight is 5.
  EXPECT_EQ(p.GetProperty("position"), "5");
  EXPECT_EQ(p.GetProperty("SIZE"), "1");
  EXPECT_EQ(p.GetProperty("WIDTH"), "-1");
  // The beginning of a key is not enough; an unknown name gives an empty text.
  EXPECT_EQ(p.GetProperty("MARGIN"), "");
  // A comma is accepted as the decimal sign as well as a point.
  p.SetProperty("GAMMA", "1,5");
  EXPECT_EQ(p.Gamma, 1.5);
  p.SetProperty("height", "2.25");
  EXPECT_EQ(p.Height, 2.25);
  // Text that is no number sets the margin to 0 and does not keep the old value of 1.
  p.SetProperty("MARGINTOP", "x");
  EXPECT_EQ(p.MarginTop, 0);
  // Unreadable text is not ignored here either: the size moves from psFitToPage to psNormal.
  p.SetProperty("SIZE", "x");
  EXPECT_EQ(p.Size, psNormal);
  p.SetProperty("SIZE", "3");
  EXPECT_EQ(p.Size, psSpecifiedSize);
  // A readable number outside 0 to 3 is ignored, unlike unreadable text, so the mode set before
  // stays.
  p.SetProperty("SIZE", "4");
  EXPECT_EQ(p.Size, psSpecifiedSize);
  // The line break after the number does no harm, and 8 is the highest valid position.
  p.SetProperty("POSITION", "8\n");
  EXPECT_EQ(p.Position, ppBottomRight);
  p.SetProperty("POSITION", "-1");
  EXPECT_EQ(p.Position, ppBottomRight);
  // All the bytes are compared, so an unknown key that changed any field would be found.
  const std::vector<uint8_t> before = Streamed(p);
  p.SetProperty("NOSUCHKEY", "1");
  EXPECT_EQ(Streamed(p), before);
}
