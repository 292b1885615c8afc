// The open dialog on a real X server, grabbed from the screen with a half-red, half-blue PNG
// selected (the grab stays in the test cache folder). Skipped on other platforms.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include "tests/support/screen_checks.h"
#include "imaging/dialogs/open_dialog.h"
#include "imaging/view/image_view.h"
#include "tests/imaging/dialogs/file_dialog_test_support.h"

namespace {

// Maps a widget's corner into the window's coordinates, so that rectangles of widgets with
// different parents can be compared with each other and used to index the grabbed picture.
QRect RectIn(QWidget& top, QWidget* widget) { return QRect(widget->mapTo(&top, QPoint(0, 0)), widget->size()); }

}  // namespace

TEST(OpenDialogOnX11, PreviewPaneAndInfoPanelAroundTheList) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (xvfb-run)";
  TDialogFolder folder;
  folder.Copy("dialogs/half_red_blue.png");
  TOpenKelvoraDialog dialog;
  dialog.SetInitialDir(folder.path.string());
  // The checks are registered before Execute because Execute blocks in its modal loop. They run
  // inside that loop, and the Cancel click at their end is what lets Execute return.
  WhenDialogUp([&](TKVFileDialogWindow& window) {
    window.resize(760, 560);
    SelectFile(window, "half_red_blue.png");
    dialog.ZoomCombo->setCurrentIndex(4);  // 100%: the whole image inside the view
    SettleOnScreen(window);
    // The grab reads the screen and not the widgets, so layout and painting must have reached the
    // screen before this line.
    const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    const std::string cache = std::string(BRELLWICK_TEST_CACHE) + "/open_dialog";
    std::filesystem::create_directories(cache);
    shot.save(QString::fromStdString(cache + "/open_dialog.png"));

    const QRect list = RectIn(window, window.FileList());
    const QRect pane = RectIn(window, dialog.PicturePanel);
    const QRect info = RectIn(window, dialog.InfoPanel);
    // QRect's right() and bottom() are the last pixel inside, so these two comparisons still
    // accept one shared column or row.
    EXPECT_GE(pane.left(), list.right());
    EXPECT_GE(info.top(), list.bottom());
    EXPECT_FALSE(pane.intersects(info));
    for (QWidget* parent : {static_cast<QWidget*>(&window), static_cast<QWidget*>(dialog.PicturePanel),
                            static_cast<QWidget*>(dialog.InfoPanel)})
      ExpectNamedSiblingsApart(*parent, false);
    for (QLabel* label : {dialog.PicLabel1, dialog.PicLabel2, dialog.PicLabel3, dialog.InfoLabel1, dialog.InfoLabel2}) {
      EXPECT_FALSE(label->text().isEmpty()) << label->objectName().toStdString();
      // The text must fit the label's inner width, and the label itself must end within its
      // parent; a clipped text can come from either.
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
          << label->objectName().toStdString();
      EXPECT_LE(RectIn(window, label).right(), RectIn(window, label->parentWidget()).right())
          << label->objectName().toStdString();
    }
    const QRect view = RectIn(window, dialog.KelvoraView->AllocatedHandle());
    // The picture is 80 x 60, so at 100% each half covers 40 x 60 = 2400 pixels. The limit of 1500
    // leaves room for blended edges while still failing on a missing or shrunken half.
    int red = 0, blue = 0;
    for (int y = view.top(); y <= view.bottom() && y < shot.height(); ++y)
      for (int x = view.left(); x <= view.right() && x < shot.width(); ++x) {
        const QRgb p = shot.pixel(x, y);
        red += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
        blue += qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60;
      }
    EXPECT_GT(red, 1500);
    EXPECT_GT(blue, 1500);
    ClickButton(window, "cancelButton");
  });
  dialog.Execute();
}
