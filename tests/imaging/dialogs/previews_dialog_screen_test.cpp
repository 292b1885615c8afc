// The processing-preview dialog's fourteen pages on a real X server, grabbed from the screen (the
// PNGs stay in the test cache folder): controls inside their page and apart, texts that fit, the
// source view showing the photo and the equalisation scale ending at the histogram's plot.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>

#include "imaging/dialogs/histogram_box.h"
#include "imaging/dialogs/previews_dialog.h"
#include "imaging/dialogs/ruler_box.h"
#include "imaging/view/image_view.h"
#include "tests/imaging/processing/kelvora_proc_support.h"
#include "tests/support/screen_checks.h"

namespace {

bool OnX11() { return QGuiApplication::platformName() == "xcb"; }

void ExpectInside(QWidget& page) {
  const QRect area(QPoint(0, 0), page.size());
  // Direct children only, because their geometry is given in the page's own coordinates; deeper
  // widgets are placed relative to their own parent. Hidden ones are passed over.
  for (QWidget* child : page.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!child->isVisible()) continue;
    EXPECT_TRUE(area.contains(child->geometry())) << page.objectName().toStdString() << ": "
                                                  << child->objectName().toStdString() << " leaves the page";
  }
}

// The added margins stand for what a control draws beside its text: 20 pixels for the square of a
// check box, 8 for the edges of other buttons and 16 for the frame around a group title. The form
// itself is measured with direct children only, since its pages are measured one at a time.
void ExpectTextsFit(QWidget& page, Qt::FindChildOptions options = Qt::FindChildrenRecursively) {
  for (QLabel* label : page.findChildren<QLabel*>(QString(), options))
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
        << label->objectName().toStdString();
  for (QAbstractButton* button : page.findChildren<QAbstractButton*>(QString(), options))
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + (button->inherits("QCheckBox") ? 20 : 8),
              button->width())
        << button->objectName().toStdString();
  for (QGroupBox* group : page.findChildren<QGroupBox*>(QString(), options))
    EXPECT_LE(group->fontMetrics().horizontalAdvance(group->title()) + 16, group->width())
        << group->objectName().toStdString();
}

}  // namespace

TEST(PreviewsDialogOnX11, FourteenPagesLaidOutCleanly) {
  if (!OnX11()) GTEST_SKIP() << "needs a real X server";
  TAttached on(Gradient(320, 240));
  const std::string folder = std::string(BRELLWICK_TEST_CACHE) + "/previews_dialog";
  std::filesystem::create_directories(folder);
  // DoPreviews hands over the form before its modal loop runs, so the work is queued here and
  // starts inside that loop. The form is the timer's context, which drops the call if the form
  // goes first.
  on.proc().OnPreview = [&](void*, void* form) {
    auto* f = static_cast<TfPreviews*>(form);
    QTimer::singleShot(0, f, [f, &folder] {
      while (!f->Ready()) QApplication::processEvents();
      EXPECT_GE(f->width(), 528);
      EXPECT_GE(f->height(), 394);
      ExpectNamedSiblingsApart(*f, false);
      ExpectTextsFit(*f, Qt::FindDirectChildrenOnly);
      for (int i = 0; i < f->PageControl1->count(); ++i) {
        // A tab page is laid out and painted only while it is current, so each one is brought up
        // and settled before it is grabbed and measured.
        f->PageControl1->setCurrentIndex(i);
        QWidget& page = *f->PageControl1->widget(i);
        SettleOnScreen(*f, 10);
        const QImage shot = f->screen()->grabWindow(f->winId()).toImage();
        shot.save(QString::fromStdString(folder + "/" + page.objectName().toStdString() + ".png"));
        ExpectInside(page);
        ExpectNamedSiblingsApart(page, true);
        ExpectTextsFit(page);
        // The source view shows the photo: many colours, not the background.
        QWidget& source = *f->Kelvora1->AllocatedHandle();
        const QRect area(source.mapTo(f, QPoint(0, 0)), source.size());
        // Every fourth pixel is sampled in both directions, so more than 200 hits stand for
        // roughly 3200 pixels with visible red.
        int coloured = 0;
        for (int y = area.top(); y <= area.bottom(); y += 4)
          for (int x = area.left(); x <= area.right(); x += 4) coloured += qRed(shot.pixel(x, y)) > 20;
        EXPECT_GT(coloured, 200) << page.objectName().toStdString();
        if (page.objectName() == "TabSheet6") {
          // The ruler must start and end with the histogram's plot, or its grips would point at
          // the wrong levels. One pixel of rounding is allowed at either end.
          const int plotEnd = f->HistogramBox1->GetLeft() + f->HistogramBox1->GetWidth();
          EXPECT_LE(std::abs(f->RulerBox1->GetLeft() + f->RulerBox1->GetWidth() - plotEnd), 1);
          EXPECT_LE(std::abs(f->RulerBox1->GetLeft() - f->HistogramBox1->GetPlotLeft()), 1);
        }
      }
      // The second button cancels. It ends the modal loop and makes DoPreviews return false.
      f->Button2->click();
    });
  };
  EXPECT_FALSE(on.proc().DoPreviews({peAll}));
}
