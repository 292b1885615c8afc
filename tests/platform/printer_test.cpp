/*
 * Prints to PDF files through the one shared printer and checks the results with PDF tools and by
 * looking at rendered pixels. PdfPrinter sets the output, resolution, paper and margins in each
 * test, because the device would otherwise keep those of the test before. A job runs from BeginDoc
 * through drawing and NewPage to EndDoc, and its file is read only after that.
 */
#include "platform/printer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QPageSize>
#include <filesystem>

#include "platform/bitmap.h"
#include "platform/system_metrics.h"
#include "platform/temp_path.h"
#include "tests/support/pdf_probe.h"

namespace {

// The shared printer set to a Letter PDF at dpi with half-inch printer margins.
TPrinter& PdfPrinter(const std::string& file, int dpi) {
  TPrinter& printer = Printer();
  QPrinter& device = printer.Device();
  device.setOutputFormat(QPrinter::PdfFormat);
  device.setOutputFileName(QString::fromStdString(file));
  device.setResolution(dpi);
  device.setPageSize(QPageSize(QPageSize::Letter));
  device.setPageOrientation(QPageLayout::Portrait);
  // Half an inch is 50 pixels at 100 dpi; the canvas's origin lies inside these margins.
  device.setPageMargins(QMarginsF(0.5, 0.5, 0.5, 0.5), QPageLayout::Inch);
  return printer;
}

}  // namespace

TEST(Printer, PrintableAreaAndDeviceCaps) {
  TPrinter& printer = PdfPrinter(DefTEMPPATH + "caps.pdf", 100);
  EXPECT_EQ(printer.GetPageWidth(), 750);  // 8.5 - 1 inch at 100 dpi
  EXPECT_EQ(printer.GetPageHeight(), 1000);
  EXPECT_EQ(GetDeviceCaps(printer.Canvas(), LOGPIXELSX), 100);
  EXPECT_EQ(GetDeviceCaps(printer.Canvas(), LOGPIXELSY), 100);
  EXPECT_EQ(GetDeviceCaps(printer.Canvas(), HORZRES), 750);
  EXPECT_EQ(GetDeviceCaps(printer.Canvas(), VERTRES), 1000);

  // For a bitmap the same calls answer its own size, but the resolution of the screen.
  TBitmap bitmap;
  bitmap.SetSize(31, 17);
  EXPECT_EQ(GetDeviceCaps(bitmap.Canvas(), HORZRES), 31);
  EXPECT_EQ(GetDeviceCaps(bitmap.Canvas(), VERTRES), 17);
  EXPECT_EQ(GetDeviceCaps(bitmap.Canvas(), LOGPIXELSX), ScreenLogPixelsX());
  EXPECT_EQ(GetDeviceCaps(bitmap.Canvas(), LOGPIXELSY), ScreenLogPixelsY());
}

// Drawing lands at the printable area's origin; raster-op pens, pixel writes and an inverting
// copy leave the page alone; pixel reads give -1.
TEST(Printer, DrawsFromPrintableAreaWithoutRasterOps) {
  const std::string file = DefTEMPPATH + "draw.pdf";
  TPrinter& printer = PdfPrinter(file, 100);
  printer.Title = "Canvas job";
  printer.BeginDoc();
  EXPECT_TRUE(printer.GetPrinting());
  TCanvas& canvas = printer.Canvas();
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = clRed;
  canvas.FillRect(TRect{100, 50, 200, 80});
  EXPECT_EQ(canvas.GetPixel(120, 60), -1);
  canvas.SetPixel(300, 300, clBlack);
  canvas.Pen.Mode = pmNot;
  canvas.Brush.Style = bsClear;
  canvas.Rectangle(300, 300, 400, 400);
  canvas.Pen.Mode = pmCopy;
  TBitmap black;
  black.SetPixelFormat(pf24bit);
  black.SetSize(10, 10);
  // Inverting the blank page would print a black square, which the search for dark pixels below
  // would find.
  canvas.CopyMode = cmDstInvert;
  canvas.StretchDraw(TRect{500, 500, 600, 600}, black);
  canvas.CopyMode = cmSrcCopy;
  printer.EndDoc();
  EXPECT_FALSE(printer.GetPrinting());

  EXPECT_EQ(pdf_probe::Info(file, "Title"), "Canvas job");
  EXPECT_EQ(pdf_probe::Info(file, "Page size"), "612 x 792 pts (letter)");
  pdf_probe::Page page = pdf_probe::Render(file, 100, DefTEMPPATH + "draw");
  // 8.5 inches at 100 dpi: the rendered page is the whole sheet, not just the 750 printable
  // pixels.
  ASSERT_EQ(page.width, 850);
  pdf_probe::Box red = pdf_probe::Find(page, pdf_probe::Reddish);
  // The rectangle's right and bottom are exclusive: 200 + 50 makes 249 the last red column, and 80
  // + 50 makes 129 the last red row.
  EXPECT_NEAR(red.left, 150, 1);  // 50 pixels of printer margin
  EXPECT_NEAR(red.top, 100, 1);
  EXPECT_NEAR(red.right, 249, 1);
  EXPECT_NEAR(red.bottom, 129, 1);
  // The red rectangle does not count as dark, since its red value is high. A left of -1 means that
  // nothing was found.
  pdf_probe::Box dark = pdf_probe::Find(page, [](uint8_t r, uint8_t g, uint8_t b) { return r < 128 && g < 128; });
  EXPECT_EQ(dark.left, -1) << "something dark at " << dark.left << "," << dark.top;
}

TEST(Printer, StretchDrawEmbedsBitmapAtItsOwnSize) {
  const std::string file = DefTEMPPATH + "image.pdf";
  TPrinter& printer = PdfPrinter(file, 100);
  TBitmap two;
  two.SetPixelFormat(pf24bit);
  two.SetSize(6, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      // The bytes of a pixel are blue, green and red in that order, so p[2] alone decides between
      // red and black.
      uint8_t* p = two.ScanLine(y) + 3 * x;
      p[0] = 0, p[1] = 0, p[2] = (x + y) % 2 ? 255 : 0;  // red and black
    }
  printer.BeginDoc();
  printer.Canvas().StretchDraw(TRect{0, 0, 600, 300}, two);
  printer.EndDoc();
  const std::string list = pdf_probe::Run("pdfimages -list " + pdf_probe::Quote(file));
  // The image must be stored as 6 x 3 pixels, not enlarged to 600 x 300 beforehand.
  EXPECT_NE(list.find("     6     3 "), std::string::npos) << list;
  // Unsmoothed: a rendered cell is one colour up to its edges.
  pdf_probe::Page page = pdf_probe::Render(file, 100, DefTEMPPATH + "image");
  ASSERT_GT(page.width, 0);
  // Each bitmap pixel covers 100 x 100 page pixels, so the red cell spans 100 to 199 from the
  // margin. At 198, smoothing would already mix in the black cell beside it.
  const uint8_t* inside = page.At(50 + 100 + 98, 50 + 2);  // the second cell, near its right edge
  EXPECT_GT(inside[0], 200);
  EXPECT_LT(inside[1], 40);
}

TEST(Printer, NewPageStartsAnotherPage) {
  const std::string file = DefTEMPPATH + "pages.pdf";
  TPrinter& printer = PdfPrinter(file, 100);
  // Outside a job there is no page to follow, so NewPage raises.
  EXPECT_THROW(printer.NewPage(), EPrinter);
  printer.BeginDoc();
  printer.Canvas().FillRect(TRect{0, 0, 10, 10});
  printer.NewPage();
  printer.Canvas().FillRect(TRect{0, 0, 10, 10});
  printer.EndDoc();
  EXPECT_EQ(pdf_probe::Info(file, "Pages"), "2");
}

TEST(Printer, BeginDocWithoutOutputRaises) {
  TPrinter& printer = PdfPrinter("", 100);
  EXPECT_FALSE(printer.HasOutput());
  EXPECT_THROW(printer.BeginDoc(), EPrinter);
  EXPECT_FALSE(printer.GetPrinting());
  // Here a file is named, but its folder does not exist, so BeginDoc has to fail on opening it.
  PdfPrinter("/nonexistent-folder/x.pdf", 100);
  EXPECT_THROW(printer.BeginDoc(), EPrinter);
  EXPECT_FALSE(printer.GetPrinting());
  // After a failed BeginDoc no job is open, so EndDoc must not be called to clean up: it raises
  // too.
  EXPECT_THROW(printer.EndDoc(), EPrinter);
}

TEST(Printer, ResetKeepsOutputAndRestoresPage) {
  const std::string file = DefTEMPPATH + "reset.pdf";
  TPrinter& printer = PdfPrinter(file, 100);
  QPrinter& device = printer.Device();
  // The expected paper and margins come from a new QPrinter, because the defaults can differ
  // between machines.
  const QPageLayout fresh = QPrinter(QPrinter::HighResolution).pageLayout();
  device.setPageOrientation(QPageLayout::Landscape);
  device.setPageSize(QPageSize(QPageSize::A3));
  device.setCopyCount(3);
  printer.Reset();
  EXPECT_EQ(device.outputFileName().toStdString(), file);
  EXPECT_EQ(device.outputFormat(), QPrinter::PdfFormat);
  EXPECT_EQ(device.pageLayout().orientation(), QPageLayout::Portrait);
  EXPECT_TRUE(device.pageLayout().pageSize().isEquivalentTo(fresh.pageSize()));
  EXPECT_EQ(device.pageLayout().margins(), fresh.margins());
  EXPECT_EQ(device.copyCount(), 1);
}

TEST(Printer, SetupDialogChoosesPrinterAndPageOnly) {
  PdfPrinter(DefTEMPPATH + "setup.pdf", 100);
  QString okText;
  // Starts as true, so that a dialog whose tabs are not found fails the test.
  bool seen = false, rangeAndCopiesShown = true;
  // The dialog blocks, so the check is queued first and runs inside its event loop; the reject is
  // what lets ExecuteSetupDialog return.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QPrintDialog*>(w);
      if (!dialog || !dialog->isVisible()) continue;
      seen = true;
      auto* tabs = dialog->findChild<QTabWidget*>("tabs");
      auto* copies = dialog->findChild<QWidget*>("copiesTab");
      if (tabs && copies) rangeAndCopiesShown = tabs->isTabVisible(tabs->indexOf(copies));
      if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) okText = buttons->button(QDialogButtonBox::Ok)->text();
      dialog->reject();
    }
  });
  EXPECT_FALSE(Printer().ExecuteSetupDialog(nullptr));
  EXPECT_TRUE(seen);
  EXPECT_FALSE(rangeAndCopiesShown);
  EXPECT_EQ(okText, "OK");
}
