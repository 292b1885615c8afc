// Checks that need a real X server (tests/shell/x11_checks.sh runs them under Xvfb); elsewhere
// they are skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTreeView>
#include <filesystem>
#include <functional>

#include "shell/drag_drop.h"
#include "shell/shell_tree_model.h"
#include "shell/shell_tree_view.h"
#include "shell/tray_icon.h"
#include "tests/shell/file_operation_doubles.h"
#include "tests/shell/shell_test_env.h"

namespace {

// Any other platform plugin, such as offscreen, draws without an X server, so there would be no
// screen to read back.
bool OnX11() { return QGuiApplication::platformName() == "xcb"; }

// What the X server shows in a rectangle of the screen.
QImage Screen(const QRect& rect) {
  // Window 0 is the root window, so the grab holds whatever lies on top in the rectangle, other
  // windows included, not what one widget believes it has drawn.
  return QGuiApplication::primaryScreen()->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

// The share of pixels two images of one size have in common.
double Alike(const QImage& a, const QImage& b) {
  // Images of different sizes, or a null one, have nothing in common; past this line width and
  // height are above zero, so the division below is sound.
  if (a.size() != b.size() || a.isNull()) return 0;
  int same = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) same += a.pixel(x, y) == b.pixel(x, y);
  return double(same) / (a.width() * a.height());
}

// Whether the X server shows what the widget draws now: its paints have reached the screen.
bool ShowsOnScreen(QWidget* widget) {
  const QRect onScreen(widget->mapToGlobal(QPoint(0, 0)), widget->size());
  // pixel() returns the alpha as well, so the widget's image is turned into RGB32, which is opaque
  // like the screen's. Less than 1% of the pixels may differ: for a view of 320 by 500 that is
  // fewer than 1600 of 160000.
  return Alike(Screen(onScreen), widget->grab().toImage().convertToFormat(QImage::Format_RGB32)) > 0.99;
}

// Two trees over the same folders, side by side: the source with /src/item selected, the target
// with /dst selected. Each test starts once both are painted, since it reads rows and pixels off
// the screen.
class ShellTreeOnX11 : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test meets trees that were
    // never placed.
    if (!OnX11()) GTEST_SKIP() << "needs an X server (tests/shell/x11_checks.sh)";
    base_ = ns_.Root() + "/a";
    for (const char* dir : {"", "/src", "/src/item", "/dst"}) MakeDir(base_ + dir);
    MakeFile(base_ + "/src/item/file.txt", "x");
    Place(source_, sourceForm_, 0);
    Place(target_, targetForm_, 400);
    source_.SelectFolder(base_ + "/src/item");
    target_.SelectFolder(base_ + "/dst");
    ASSERT_TRUE(PumpUntil([&] { return ShowsOnScreen(source_.View()) && ShowsOnScreen(target_.View()); }));
  }
  void Place(TStShellTreeView& tree, QWidget& form, int x) {
    // The source covers x 0 to 319 and the target 400 to 719, so neither form hides the other in a
    // grab.
    form.setGeometry(x, 0, 320, 500);
    tree.BeginLoading();
    tree.Loaded();
    // Rooted here: folders that come and go elsewhere in /tmp do not move the rows.
    tree.SetRootFolder(base_);
    tree.SetParentWindow(&form);
    tree.SetBounds(0, 0, 320, 500);
    form.show();
  }
  // A node's row in screen coordinates.
  QRect RowOnScreen(TStShellTreeView& tree, const std::string& path) {
    TTreeNode* node = tree.FindNodeByPath(path);
    EXPECT_TRUE(node) << path;
    auto* model = static_cast<TShellTreeModel*>(tree.View()->model());
    // visualRect answers in viewport coordinates, so the mapping goes through the viewport; the
    // view itself would be off by its frame. A row under a collapsed parent has an empty
    // rectangle.
    QRect row = tree.View()->visualRect(model->IndexOf(node));
    return QRect(tree.View()->viewport()->mapToGlobal(row.topLeft()), row.size());
  }

  TTestNamespace ns_;
  TScriptedFileOpUI ui_;
  std::unique_ptr<IFileOpSystem> system_ = MakeNamespaceFileOpSystem();
  // Takes pointers to the two members above, which therefore have to be declared before it.
  TRecordingRunner runner_{&ui_, system_.get()};
  std::string base_;
  // Declared before the trees, so destroyed after them: a tree never outlives the form given to
  // SetParentWindow.
  QWidget sourceForm_, targetForm_;
  TStShellTreeView source_, target_;
};

TEST_F(ShellTreeOnX11, EditorShowsOverTheNodesText) {
  source_.SelectFolder(base_ + "/dst");
  ASSERT_TRUE(PumpUntil([&] { return ShowsOnScreen(source_.View()); }));
  const QRect row = RowOnScreen(source_, base_ + "/dst");
  // Taken only after the new selection is painted; otherwise the final comparison would see the
  // selection's repaint as well as the editor.
  const QImage before = Screen(row);
  source_.EditSelected();
  auto* editor = source_.View()->findChild<QLineEdit*>();
  ASSERT_TRUE(editor);
  editor->setText("a new name long enough to cover the row");
  ASSERT_TRUE(PumpUntil([&] { return ShowsOnScreen(editor) && ShowsOnScreen(source_.View()); }));
  const QRect onScreen(editor->mapToGlobal(QPoint(0, 0)), editor->size());
  // The x of this point lies inside by construction, so this checks only that the editor covers
  // the row's middle height.
  EXPECT_TRUE(onScreen.contains(QPoint(onScreen.left() + 2, row.center().y())));
  EXPECT_GE(onScreen.left(), row.left());
  EXPECT_LT(onScreen.left(), row.left() + 40);  // after the icon, where the text begins
  EXPECT_GT(Alike(Screen(onScreen), editor->grab().toImage().convertToFormat(QImage::Format_RGB32)), 0.9);
  // More than a tenth of the row's pixels have to change, which shows that the editor covers the
  // old text.
  EXPECT_LT(Alike(Screen(row), before), 0.9);
}

TEST_F(ShellTreeOnX11, DropNodeRowShowsInTheHighlightColour) {
  target_.SelectFolder(base_);  // the row is not the selection
  ASSERT_TRUE(PumpUntil([&] { return ShowsOnScreen(target_.View()); }));
  const QRect row = RowOnScreen(target_, base_ + "/dst");
  auto highlighted = [&] {
    const QImage shot = Screen(row);
    int count = 0;
    // A selected or marked row takes its colour from either group, depending on whether the window
    // is active, so both are looked for.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      const QRgb highlight = target_.View()->palette().color(group, QPalette::Highlight).rgb();
      // One scan line through the middle of the row is enough; the result is a number of pixels,
      // compared with the row's width below.
      for (int x = 0; x < shot.width(); ++x) count += shot.pixel(x, shot.height() / 2) == highlight;
    }
    return count;
  };
  EXPECT_TRUE(PumpUntil([&] { return highlighted() == 0; }));  // the old selection's row repainted
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(base_ + "/src/item"))});
  uint32_t effect = DROPEFFECT_COPY;
  // The drag calls get a point relative to the viewport, so the row's centre is mapped back from
  // the screen.
  const QPoint at = target_.View()->viewport()->mapFromGlobal(row.center());
  target_.DragEnter(&data, MK_LBUTTON, TPoint{at.x(), at.y()}, effect);
  target_.StDragOver(MK_LBUTTON, TPoint{at.x(), at.y()}, effect);
  EXPECT_TRUE(PumpUntil([&] { return highlighted() > row.width() / 2; }));
  // Ends the drag without a drop, so nothing is copied.
  target_.DragLeave();
}

TEST_F(ShellTreeOnX11, RealDragWithCtrlOntoAnotherTreeCopiesTheFolder) {
  // execute() returns a negative number when the program can't be started, so a missing xdotool
  // skips the test too.
  if (QProcess::execute("xdotool", {"version"}) != 0) GTEST_SKIP() << "xdotool is not installed";
  const QPoint from = RowOnScreen(source_, base_ + "/src/item").center();
  const QPoint to = RowOnScreen(target_, base_ + "/dst").center();
  auto xy = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
  // The first step, 12 right and 4 down, is longer than Qt's default drag distance of 10 pixels,
  // so the press becomes a drag. The pointer then stops 20 pixels short and moves once more within
  // the target row. Ctrl goes up after the button, because the drop has to see it held to copy.
  QStringList script = QStringList{"mousemove"} + xy(from) + QStringList{"sleep", "0.3", "keydown", "ctrl",
                                                                         "mousedown", "1", "sleep", "0.2", "mousemove"} +
                       xy(from + QPoint(12, 4)) + QStringList{"sleep", "0.3", "mousemove"} + xy(to - QPoint(20, 0)) +
                       QStringList{"sleep", "0.3", "mousemove"} + xy(to) + QStringList{"sleep", "0.5", "mouseup", "1",
                                                                                     "sleep", "0.2", "keyup", "ctrl"};
  QProcess xdotool;
  // Started without waiting for its end: this process has to keep handling events while xdotool
  // moves the pointer.
  xdotool.start("xdotool", script);
  ASSERT_TRUE(xdotool.waitForStarted());
  EXPECT_TRUE(PumpUntil([&] { return std::filesystem::exists(base_ + "/dst/item/file.txt"); }, 15000));
  // Lets the script reach its keyup. Destroying a running QProcess kills it, which could leave
  // ctrl held down on the X server.
  PumpUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 5000);
  EXPECT_TRUE(std::filesystem::exists(base_ + "/src/item/file.txt"));  // copied, not moved
}

TEST(TrayIconOnX11, IconShowsInAnXEmbedTray) {
  if (!OnX11()) GTEST_SKIP() << "needs an X server (tests/shell/x11_checks.sh)";
  if (!QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "no system tray on this display";
  QWidget form;
  form.show();
  QPixmap red(22, 22);
  red.fill(QColor(255, 0, 0));
  TStTrayIcon tray(&form);
  tray.SetIcon(QIcon(red));
  tray.SetHint("Brellwick");
  tray.Loaded();
  EXPECT_TRUE(tray.InTray());
  auto redPixels = [] {
    const QImage shot = Screen(QGuiApplication::primaryScreen()->geometry());
    int count = 0;
    // Every second pixel in both directions is read, so a 22 by 22 icon gives 11 * 11 = 121 hits.
    // The bound of 20 still holds for an icon scaled to 10 by 10, with 25.
    for (int y = 0; y < shot.height(); y += 2)
      for (int x = 0; x < shot.width(); x += 2) count += shot.pixel(x, y) == qRgb(255, 0, 0);
    return count;
  };
  EXPECT_TRUE(PumpUntil([&] { return redPixels() > 20; }, 3000));
  tray.SetActive(false);
  // Expects exactly zero, so nothing else on the display may show pure red.
  EXPECT_TRUE(PumpUntil([&] { return redPixels() == 0; }, 3000));
}

}  // namespace
