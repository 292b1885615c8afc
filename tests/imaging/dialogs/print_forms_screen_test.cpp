// Both print forms shown on a real X server at their resource size and grabbed from the screen
// (the PNGs stay in the test cache folder): controls do not overlap, captions fit, and the
// preview shows the white page with the image. Skipped on other platforms.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QPageSize>
#include <QWindow>
#include <filesystem>
#include <string>

#include "tests/support/screen_checks.h"
#include "imaging/core/bitmap.h"
#include "imaging/dialogs/print_form1.h"
#include "imaging/dialogs/print_form2.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
#include "platform/printer.h"
#include "tests/imaging/dialogs/print_test_support.h"

namespace {

// Reading pixels back from the screen needs a real X window, which other Qt platform plugins such
// as offscreen do not provide, so both tests ask this before any form is built.
bool OnX11() { return QGuiApplication::platformName() == "xcb"; }

QImage Grab(QWidget& form, const std::string& name) {
  SettleOnScreen(form, 20);
  // grabWindow copies what the screen holds at that moment, so the form is painted at once and the
  // pending events are run first; otherwise the shot could show an older state.
  form.repaint();
  QApplication::processEvents();
  QImage shot = form.screen()->grabWindow(form.winId()).toImage();
  const std::string folder = std::string(BRELLWICK_TEST_CACHE) + "/print_forms";
  std::filesystem::create_directories(folder);
  shot.save(QString::fromStdString(folder + "/" + name + ".png"));
  return shot;
}

void ExpectCaptionsFit(QWidget& form) {
  for (auto* label : form.findChildren<QLabel*>())
    if (label->isVisible()) {
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
          << label->objectName().toStdString();
    }
  for (auto* button : form.findChildren<QAbstractButton*>())
    if (button->isVisible() && !button->text().isEmpty()) {
      // The ampersand only marks the shortcut letter and is not drawn, so it is left out of the
      // measured width. text() returns a copy, so the button keeps its caption. The 8 pixels leave
      // room for the frame.
      EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text().remove('&')) + 8, button->width())
          << button->objectName().toStdString();
    }
  for (auto* box : form.findChildren<QGroupBox*>())
    if (box->isVisible()) {
      EXPECT_LE(box->fontMetrics().horizontalAdvance(box->title()) + 16, box->width()) << box->objectName().toStdString();
    }
  for (auto* combo : form.findChildren<QComboBox*>())
    if (combo->isVisible()) {
      // Each entry has to fit, not just the current one, with 24 pixels left over for the arrow
      // and the frame.
      for (int i = 0; i < combo->count(); ++i)
        EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)) + 24, combo->width())
            << combo->objectName().toStdString() << " " << combo->itemText(i).toStdString();
    }
}

// Inside the view's window on the shot: white page pixels and red image pixels.
void ExpectPageWithImage(QWidget& form, const QImage& shot, TKelvoraView& view) {
  QWidget* window = view.AllocatedHandle();
  ASSERT_NE(window, nullptr);
  // The shot starts at the form's top left corner, so coordinates mapped to the form serve as
  // pixel positions in the shot.
  const QRect area(window->mapTo(&form, QPoint(0, 0)), window->size());
  int white = 0, red = 0;
  // QRect::bottom() and right() are the last row and column inside the rectangle, hence the <=.
  // The limits from the shot keep pixel() within the image if the view reaches past it.
  for (int y = area.top(); y <= area.bottom() && y < shot.height(); ++y)
    for (int x = area.left(); x <= area.right() && x < shot.width(); ++x) {
      const QRgb p = shot.pixel(x, y);
      if (qRed(p) == 255 && qGreen(p) == 255 && qBlue(p) == 255) ++white;
      if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60) ++red;
    }
  EXPECT_GT(white, 2000);
  EXPECT_GT(red, 200);
}

// The form shown with the red image's layout in its specified size, grabbed and checked.
template <typename Form>
void CheckShownForm(const std::string& name, QSize resourceSize) {
  // The controller gets plain pointers into this component, so it is declared before the form and
  // destroyed after it.
  TRedImageComponent component;
  QPrinter& device = Printer().Device();
  device.setOutputFormat(QPrinter::PdfFormat);
  device.setResolution(100);
  device.setPageSize(QPageSize(QPageSize::Letter));
  component.io.PrintPreviewParams.Size = psSpecifiedSize;
  Form form;
  TKVPrintFormController& c = form.Controller();
  c.IO = &component.io;
  // With a selectable unit the compact form also shows its unit group, so that group takes part in
  // the overlap and caption checks.
  c.MeasureUnit = kvduSelectableDefInches;
  c.PrintParams = &component.io.PrintPreviewParams;
  form.SetLanguage(msEnglish);
  form.setFont(KVFormFont(component.io.PreviewFont));
  form.show();
  const QImage shot = Grab(form, name);
  // The later checks use form coordinates as shot pixels, which holds only while the grabbed size
  // equals the form's size.
  EXPECT_EQ(shot.size(), resourceSize);
  ExpectNamedSiblingsApart(form, true);
  ExpectCaptionsFit(form);
  ExpectPageWithImage(form, shot, *c.PreviewView);
}

}  // namespace

TEST(PrintFormsOnX11, CompactFormAtResourceSize) {
  if (!OnX11()) GTEST_SKIP() << "needs a real X server";
  CheckShownForm<TfkvPrnForm2>("form2", QSize(664, 356));
}

TEST(PrintFormsOnX11, FullWindowFormAtResourceSize) {
  if (!OnX11()) GTEST_SKIP() << "needs a real X server";
  CheckShownForm<TfkvPrnForm1>("form1", QSize(900, 534));
}
