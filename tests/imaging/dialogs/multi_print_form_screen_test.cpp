// The multi-image print form shown on a real X server and grabbed from the screen (the PNG stays
// in the test cache folder): resource size, controls apart, the page grid shows every image and
// the page view the white page with the first one. Skipped on other platforms.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPageSize>
#include <QScreen>
#include <filesystem>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/dialogs/multi_print_form.h"
#include "imaging/params/io_params.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/printer.h"
#include "tests/support/screen_checks.h"

namespace {

bool OnX11() { return QGuiApplication::platformName() == "xcb"; }

// Pixels of the shot inside the widget that pass the test.
template <typename Test>
int Count(const QImage& shot, QWidget& form, QWidget& widget, Test test) {
  const QRect area(widget.mapTo(&form, QPoint(0, 0)), widget.size());
  int n = 0;
  for (int y = area.top(); y <= area.bottom() && y < shot.height(); ++y)
    for (int x = area.left(); x <= area.right() && x < shot.width(); ++x) n += test(shot.pixel(x, y));
  return n;
}

}  // namespace

TEST(MultiPrintFormOnX11, PagesAndPreviewOnScreen) {
  if (!OnX11()) GTEST_SKIP() << "needs a real X server";
  QPrinter& device = Printer().Device();
  device.setOutputFormat(QPrinter::PdfFormat);
  device.setResolution(100);
  device.setPageSize(QPageSize(QPageSize::Letter));
  TKelvoraMView source;
  const uint8_t bgr[3][3] = {{0, 0, 255}, {0, 200, 0}, {255, 0, 0}};
  for (const auto& c : bgr) {
    TKVBitmap image(400, 300, kv24RGB);
    for (int32_t y = 0; y < 300; ++y)
      for (int32_t x = 0; x < 400; ++x) std::copy(c, c + 3, image.GetScanLine(y) + 3 * x);
    source.SetKVBitmap(source.AppendImage(), &image);
  }
  TfkvPrnForm3 form;
  form.SourceGrid = &source;
  form.SetLanguage(msEnglish);
  form.show();
  SettleOnScreen(form, 20);
  form.repaint();
  QApplication::processEvents();
  const QImage shot = form.screen()->grabWindow(form.winId()).toImage();
  const std::string folder = std::string(BRELLWICK_TEST_CACHE) + "/print_forms";
  std::filesystem::create_directories(folder);
  shot.save(QString::fromStdString(folder + "/form3.png"));

  EXPECT_EQ(shot.size(), QSize(898, 626));
  ExpectNamedSiblingsApart(form, true);
  QWidget& grid = *form.PageGrid().AllocatedHandle();
  const auto red = [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; };
  const auto green = [](QRgb p) { return qGreen(p) > 150 && qRed(p) < 60 && qBlue(p) < 60; };
  const auto blue = [](QRgb p) { return qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60; };
  EXPECT_GT(Count(shot, form, grid, red), 1000);
  EXPECT_GT(Count(shot, form, grid, green), 1000);
  EXPECT_GT(Count(shot, form, grid, blue), 500);  // the third thumbnail may be partly below
  QWidget& page = *form.PageView().AllocatedHandle();
  EXPECT_GT(Count(shot, form, page, [](QRgb p) { return p == qRgb(255, 255, 255); }), 2000);
  EXPECT_GT(Count(shot, form, page, red), 2000);
  EXPECT_EQ(Count(shot, form, page, green), 0);
}
