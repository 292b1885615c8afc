// The linked folder tree, combo box and list view on a real X server: each style, and the details
// with the editor open and a drop-highlighted row. The pictures are kept in the test cache folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <string>

#include "platform/control_widget.h"
#include "shell/shell_combo_box.h"
#include "shell/shell_list_view.h"
#include "shell/shell_tree_view.h"
#include "tests/shell/shell_test_env.h"

namespace {

// Qt reports "xcb" only when its X11 platform plugin is in use, so a run under another plugin,
// such as offscreen, skips these tests.
bool OnX11() { return QGuiApplication::platformName() == "xcb"; }

// TColor keeps red in its lowest byte, the reverse of QRgb, so the bytes are picked out one by
// one: 0x00FF8000 becomes red 0, green 128, blue 255.
QColor ToQColor(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// qGray runs from 0 for black to 255 for white. The cut at 110 also accepts strokes softened by
// antialiasing, while pale backgrounds stay out.
bool Dark(QRgb pixel) { return qGray(pixel) < 110; }

class ShellListViewOnX11 : public ::testing::Test {
protected:
  // A skip or a failed assertion in here keeps the test body from running, so the tests may rely
  // on a filled list. The folder holds five entries: one subfolder and four files, one of them
  // empty.
  void SetUp() override {
    if (!OnX11()) GTEST_SKIP() << "needs an X server";
    base_ = ns_.Root() + "/pictures";
    MakeDir(base_);
    MakeDir(base_ + "/holiday");
    MakeFile(base_ + "/beach.jpg", std::string(250000, 'b'));
    MakeFile(base_ + "/notes.txt", std::string(1536, 'n'));
    MakeFile(base_ + "/sunset at the lake.png", std::string(1234567, 's'));
    MakeFile(base_ + "/empty");
    form_.setGeometry(0, 0, 1100, 640);
    tree_.SetBounds(0, 0, 260, 640);
    combo_.SetBounds(266, 0, 420, 26);
    view_.SetBounds(266, 32, 834, 608);
    tree_.BeginLoading();
    tree_.Loaded();
    tree_.SetParentWindow(&form_);
    combo_.SetParentWindow(&form_);
    view_.SetParentWindow(&form_);
    view_.SetTreeView(&tree_);
    view_.SetComboBox(&combo_);
    form_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
    // Only the tree is told which folder to show. The list and the combo box have to follow
    // through the links set above, and the wait below checks this.
    tree_.SelectFolder(base_);
    ASSERT_TRUE(PumpUntil([&] {
      // The null test must stay first, since the condition is polled and may run before the list
      // has a folder.
      return view_.CurrentFolder() && view_.CurrentFolder()->Path == base_ && view_.GetItemCount() == 5 &&
             combo_.GetItemIndex() >= 0;
    }));
  }
  QImage Shot(const std::string& name) {
    QCoreApplication::sendPostedEvents();  // layouts asked for meanwhile run before the picture
    const QImage image = form_.grab().toImage();
    const QString dir = QString(BRELLWICK_TEST_CACHE) + "/shell_list_view";
    QDir().mkpath(dir);
    image.save(dir + "/" + QString::fromStdString(name) + ".png");
    return image;
  }
  // The list view's client point in the form's picture.
  QPoint InForm(int32_t x, int32_t y) {
    // Label and item rectangles count from the client area's corner, so its offset inside the
    // widget is added before mapping to the form.
    auto* window = static_cast<TControlWidget*>(view_.AllocatedHandle());
    return window->mapTo(&form_, window->ClientRect().topLeft() + QPoint(x, y));
  }

  // Members are destroyed in reverse order: the controls go before the form that is their parent
  // window, and the namespace holding the files goes last.
  TTestNamespace ns_;
  std::string base_;
  QWidget form_;
  TStShellTreeView tree_;
  TStShellComboBox combo_;
  TStShellListView view_;
};

TEST_F(ShellListViewOnX11, EveryStyleShowsTheFolderWhole) {
  ASSERT_EQ(view_.CurrentFolder()->Path, base_);
  ASSERT_EQ(view_.GetItemCount(), 5);
  ASSERT_GE(combo_.GetItemIndex(), 0);
  EXPECT_EQ(combo_.Entry(combo_.GetItemIndex())->Path, base_);
  // The three controls lie side by side.
  const QRect tree = tree_.AllocatedHandle()->geometry(), combo = combo_.AllocatedHandle()->geometry(),
              list = view_.AllocatedHandle()->geometry();
  EXPECT_FALSE(tree.intersects(combo));
  EXPECT_FALSE(tree.intersects(list));
  EXPECT_FALSE(combo.intersects(list));

  const QFontMetrics metrics(view_.GetFont());
  // Indexed by the style's own value, so the order must match the TViewStyle constants.
  const char* names[] = {"icons", "small_icons", "list", "details"};
  for (TViewStyle style : {vsIcon, vsSmallIcon, vsList, vsReport}) {
    view_.SetViewStyle(style);
    const QImage shot = Shot(std::string("list_view_") + names[style]);
    for (int32_t row = 0; row < view_.GetItemCount(); ++row) {
      const TRect label = view_.GetLabelRect(row);
      const std::string caption = view_.RowItem(row)->DisplayName;
      // Whole captions: one line, or two below a large icon.
      const int lines = style == vsIcon ? 2 : 1;
      // Four pixels of each line are set aside as margin: a label 100 wide allows a caption of 96
      // on one line, or 192 over two.
      EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(caption)), lines * (label.Width() - 4))
          << names[style] << " " << caption;
      // Rows do not overlap.
      for (int32_t other = row + 1; other < view_.GetItemCount(); ++other) {
        const TRect a = view_.GetItemRect(row), b = view_.GetItemRect(other);
        // Right and Bottom are exclusive, so rows that merely touch pass.
        EXPECT_TRUE(a.Right <= b.Left || b.Right <= a.Left || a.Bottom <= b.Top || b.Bottom <= a.Top)
            << names[style] << " " << row << " " << other;
      }
      // Something is drawn in each label.
      bool ink = false;
      for (int x = label.Left; x < label.Right && !ink; ++x)
        for (int y = label.Top; y < label.Bottom && !ink; ++y) ink = Dark(shot.pixel(InForm(x, y)));
      EXPECT_TRUE(ink) << names[style] << " " << caption;
    }
  }
}

TEST_F(ShellListViewOnX11, DetailsWithTheEditorAndADropHighlight) {
  view_.SetViewStyle(vsReport);
  QCoreApplication::sendPostedEvents();
  // Size texts end at their column's right edge (less the cell's margin).
  const std::vector<TListColumn>& columns = view_.Columns();
  ASSERT_EQ(columns[1].Caption, "Size");
  // Measured from the client area's left edge, with the name column first and the size column next
  // to it.
  const int32_t sizeRight = columns[0].Width + columns[1].Width;
  const int32_t drop = view_.FindCaption(0, "holiday", false, true, false);
  const int32_t edited = view_.FindCaption(0, "notes.txt", false, true, false);
  view_.SetDropHighlighted(drop, true);
  view_.EditCaption(edited);
  ASSERT_TRUE(view_.IsEditing());
  const QImage shot = Shot("list_view_details_editing");
  // These size texts differ in length, so both can end at the same place only if they are
  // right-aligned. Neither row is the edited or the highlighted one.
  for (const char* name : {"beach.jpg", "sunset at the lake.png"}) {
    const TRect r = view_.GetItemRect(view_.FindCaption(0, name, false, true, false));
    int rightmost = -1;
    // Starting past the name column keeps captions out of the search. If nothing dark is found,
    // rightmost stays -1 and the first check fails.
    for (int x = columns[0].Width; x < sizeRight; ++x)
      for (int y = r.Top; y < r.Bottom; ++y)
        if (Dark(shot.pixel(InForm(x, y)))) rightmost = std::max(rightmost, x);
    // With sizeRight at 300 the last dark pixel must lie from 293 to 296: up to the margin, with a
    // few pixels' slack for the glyph's own side space.
    EXPECT_GE(rightmost, sizeRight - 4 - 3) << name;
    EXPECT_LT(rightmost, sizeRight - 4 + 1) << name;
  }
  // The editor lies over the label.
  const TRect label = view_.GetLabelRect(edited);
  const QRect editor = view_.Editor()->geometry();
  auto* window = static_cast<TControlWidget*>(view_.AllocatedHandle());
  // The label is moved from client to widget coordinates so that it can be compared with the
  // editor's geometry.
  const QRect labelRect(window->ClientRect().topLeft() + QPoint(label.Left, label.Top), QSize(label.Width(), label.Height()));
  // The editor may fall short of the label by one pixel at the left and right and by two at the
  // top and bottom.
  EXPECT_TRUE(editor.adjusted(-1, -1, 1, 1).contains(labelRect.adjusted(0, 1, 0, -1))) << editor.x() << "," << editor.y();
  // The drop-highlighted row shows the highlight behind its name.
  const TRect lit = view_.GetLabelRect(drop);
  int highlighted = 0;
  // Samples 30 pixels along the label's middle line and counts exact matches. Four are enough,
  // because the caption's glyphs cover part of the line.
  for (int x = lit.Left; x < lit.Left + 30; ++x) highlighted += shot.pixel(InForm(x, (lit.Top + lit.Bottom) / 2)) == ToQColor(clHighlight).rgb();
  EXPECT_GT(highlighted, 3);
  view_.EndEditing(false);
}

}  // namespace
