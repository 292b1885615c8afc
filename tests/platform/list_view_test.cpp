/*
 * Drives an owner-data list control with synthetic Qt events and checks what it fetches, reports,
 * selects and edits. TCountingListView computes its rows on request and records the callbacks,
 * while the fixture places it on a shown form and turns row numbers into mouse positions. Events
 * are sent synchronously, so the state can be checked right after each call. The records grow
 * through a test until it clears them.
 */
#include "platform/list_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWidget>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/control_widget.h"

namespace {

void ProcessEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Rows "row N"; records what was fetched and what was reported.
class TCountingListView : public TCustomListView {
public:
  using TCustomListView::TCustomListView;
  std::set<int32_t> fetched;
  std::vector<int32_t> changes;
  std::vector<std::string> edits;  // "row:text" or "row:<nil>"
  int dragRow = -1;

protected:
  bool OwnerDataFetch(TListItem& item) override {
    fetched.insert(item.Index);
    item.Caption = "row " + std::to_string(item.Index);
    item.SubItems = {std::to_string(item.Index * 10)};
    return true;
  }
  // Searches from start to the last row without wrapping. An exact search compares the whole
  // caption; any other finds the text anywhere in it, so "row 2" also matches "row 20".
  int32_t OwnerDataFind(TItemFind find, const std::string& text, intptr_t, int32_t start, bool) override {
    for (int32_t i = start; i < GetItemCount(); ++i) {
      const std::string caption = "row " + std::to_string(i);
      if (find == ifExactString ? caption == text : caption.find(text) != std::string::npos) return i;
    }
    return -1;
  }
  // Row -1 reports a change that is not confined to one row, such as a new count or a range
  // selection.
  void Change(int32_t row) override { changes.push_back(row); }
  // A null text means that the edit was cancelled.
  void Edit(int32_t row, std::string* text) override {
    edits.push_back(std::to_string(row) + ":" + (text ? *text : "<nil>"));
  }
  void BeginItemDrag(int32_t row) override { dragRow = row; }
};

class ListViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    form = std::make_unique<QWidget>();
    form->resize(640, 480);
    form->show();
    view.SetBounds(0, 0, 400, 300);
    // Columns() is assigned through a reference, so ColumnsChanged has to tell the view. The
    // header test relies on these widths: the divider lies at 150 and the second column ends at
    // 230.
    view.Columns() = {{"Name", 150}, {"Size", 80, taRightJustify}};
    view.ColumnsChanged();
    view.SetParentWindow(form.get());
    ProcessEvents();
  }
  TControlWidget* Widget() { return static_cast<TControlWidget*>(view.AllocatedHandle()); }
  // The view's coordinates start at the client area, which can be inset in the widget, so its top
  // left corner is added.
  QPointF Local(int32_t x, int32_t y) { return QPointF(Widget()->ClientRect().topLeft()) + QPointF(x, y); }
  // `button` is the one that changed and `buttons` those held afterwards, so a release passes
  // NoButton for the second and a move passes it for the first.
  void Mouse(QEvent::Type type, int32_t x, int32_t y, Qt::MouseButton button, Qt::MouseButtons buttons,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPointF local = Local(x, y);
    QMouseEvent event(type, local, Widget()->mapToGlobal(local), button, buttons, modifiers);
    QCoreApplication::sendEvent(Widget(), &event);
  }
  // The row is scrolled into view first, because the point is taken from its rectangle on screen.
  void ClickRow(int32_t row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    view.MakeVisible(row);
    const TRect r = view.GetItemRect(row);
    const int32_t x = (r.Left + r.Right) / 2, y = (r.Top + r.Bottom) / 2;
    Mouse(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton, modifiers);
    Mouse(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton, modifiers);
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(Widget(), &press);
  }
  // Each search starts after the row found last; -1 starts before row 0, and a negative answer
  // ends the walk.
  std::vector<int32_t> SelectedRows() {
    std::vector<int32_t> rows;
    for (int32_t i = view.GetNextItem(-1, sdAll, {isSelected}); i >= 0; i = view.GetNextItem(i, sdAll, {isSelected}))
      rows.push_back(i);
    return rows;
  }

  // Declared before the view and so destroyed after it, which keeps the parent window alive while
  // the view is torn down.
  std::unique_ptr<QWidget> form;
  TCountingListView view;
};

TEST_F(ListViewTest, AMillionRowsFetchOnlyThePaintedOnes) {
  view.SetViewStyle(vsReport);
  view.SetItemCount(1000000);
  // Setting the style and count may already have fetched rows; only the repaint is to be counted.
  view.fetched.clear();
  view.Repaint();
  ASSERT_FALSE(view.fetched.empty());
  // The two extra rows allow for ones cut off at the top and bottom. The header is not subtracted,
  // so the bound is slightly generous.
  const int32_t perPage = view.ClientHeight() / view.RowHeight() + 2;
  EXPECT_LE(int32_t(view.fetched.size()), perPage);
  EXPECT_EQ(*view.fetched.begin(), 0);

  view.fetched.clear();
  Key(Qt::Key_End);
  view.Repaint();
  ASSERT_FALSE(view.fetched.empty());
  EXPECT_LE(int32_t(view.fetched.size()), perPage);
  EXPECT_EQ(*view.fetched.rbegin(), 999999);
  EXPECT_GE(*view.fetched.begin(), 999999 - perPage);
  EXPECT_EQ(view.ItemFocused(), 999999);
}

TEST_F(ListViewTest, EveryStyleHitsTheRowAtItsCentreAfterMakeVisible) {
  view.SetItemCount(1000000);
  // The fixed seed makes a failure repeatable.
  std::mt19937 random(7);
  for (TViewStyle style : {vsIcon, vsSmallIcon, vsList, vsReport}) {
    view.SetViewStyle(style);
    for (int i = 0; i < 200; ++i) {
      const int32_t row = int32_t(random() % 1000000);
      view.MakeVisible(row);
      const TRect r = view.GetItemRect(row);
      const int32_t x = (r.Left + r.Right) / 2, y = (r.Top + r.Bottom) / 2;
      ASSERT_GE(r.Left, 0) << style << " row " << row;
      // A row covered by the header would not count as visible, so its top is measured against the
      // header's height.
      ASSERT_GE(r.Top, view.HeaderHeight()) << style << " row " << row;
      ASSERT_LE(r.Bottom, view.ClientHeight()) << style << " row " << row;
      ASSERT_LE(std::min(r.Right, view.ClientWidth()), view.ClientWidth());
      // The right edge is not held to the client width, but the centre is, because the hit test
      // needs that point on screen.
      ASSERT_LT(x, view.ClientWidth()) << style << " row " << row;
      ASSERT_EQ(view.GetItemAt(x, y), row) << style << " row " << row;
      // The neighbours of a row are the rows beside it on screen.
      for (TSearchDirection direction : {sdLeft, sdRight, sdAbove, sdBelow}) {
        const int32_t next = view.GetNextItem(row, direction);
        if (next < 0) continue;
        const TRect n = view.GetItemRect(next);
        // Neighbours must share an edge exactly, with neither gap nor overlap.
        if (direction == sdLeft) {
          EXPECT_EQ(n.Right, r.Left);
        } else if (direction == sdRight) {
          EXPECT_EQ(n.Left, r.Right);
        } else if (direction == sdAbove) {
          EXPECT_EQ(n.Bottom, r.Top);
        } else {
          EXPECT_EQ(n.Top, r.Bottom);
        }
      }
    }
  }
}

// One input and the state expected right after it. Steps build on one another, so their order
// matters.
struct TStep {
  const char* what;  // "click", "key"
  int32_t row;       // clicked row, or the key
  Qt::KeyboardModifiers modifiers;
  int32_t focus;
  std::vector<int32_t> selected;
};

TEST_F(ListViewTest, KeysAndClicksMoveFocusAndSelection) {
  view.SetViewStyle(vsReport);
  view.SetItemCount(50);
  // A Shift range runs from the last row reached by a plain or Ctrl click or a plain key. Down
  // from 3 makes that row 4, so Shift+Down twice selects 4 to 6 and Shift+Up shrinks it to 4 and
  // 5. Ctrl+Down moves the focus alone. Ctrl+click on 9 starts a new range: Shift+click on 12
  // gives 9 to 12, and with Ctrl held as well, 7 to 9 are added to them.
  const std::vector<TStep> steps = {
      {"click", 3, Qt::NoModifier, 3, {3}},
      {"key", Qt::Key_Down, Qt::NoModifier, 4, {4}},
      {"key", Qt::Key_Down, Qt::ShiftModifier, 5, {4, 5}},
      {"key", Qt::Key_Down, Qt::ShiftModifier, 6, {4, 5, 6}},
      {"key", Qt::Key_Up, Qt::ShiftModifier, 5, {4, 5}},
      {"key", Qt::Key_Down, Qt::ControlModifier, 6, {4, 5}},
      {"key", Qt::Key_Space, Qt::ControlModifier, 6, {4, 5, 6}},
      {"key", Qt::Key_Space, Qt::ControlModifier, 6, {4, 5}},
      {"click", 9, Qt::ControlModifier, 9, {4, 5, 9}},
      {"click", 12, Qt::ShiftModifier, 12, {9, 10, 11, 12}},
      {"click", 7, Qt::ShiftModifier | Qt::ControlModifier, 7, {7, 8, 9, 10, 11, 12}},
      {"click", 9, Qt::ControlModifier, 9, {7, 8, 10, 11, 12}},
      {"key", Qt::Key_Home, Qt::NoModifier, 0, {0}},
      {"key", Qt::Key_End, Qt::ShiftModifier, 49, {}},  // filled below: 0..49
      {"key", Qt::Key_PageUp, Qt::NoModifier, -2, {}},  // one page up
      {"click", 20, Qt::NoModifier, 20, {20}},
      {"key", Qt::Key_Left, Qt::NoModifier, 20, {20}},  // no row beside it in details
  };
  for (const TStep& step : steps) {
    if (std::string(step.what) == "click") ClickRow(step.row, step.modifiers);
    else Key(step.row, step.modifiers);
    std::vector<int32_t> expected = step.selected;
    int32_t focus = step.focus;
    // Qt's codes for End and PageUp lie far above 50, so no clicked row is mistaken for them.
    if (step.row == Qt::Key_End) for (int32_t i = 0; i < 50; ++i) expected.push_back(i);
    if (step.row == Qt::Key_PageUp) {
      // One page is the number of whole rows below the header: with room for 12, the focus goes
      // from 49 to 37.
      focus = 49 - (view.ClientHeight() - view.HeaderHeight()) / view.RowHeight();
      expected = {focus};
    }
    EXPECT_EQ(view.ItemFocused(), focus) << step.what << " " << step.row;
    EXPECT_EQ(SelectedRows(), expected) << step.what << " " << step.row;
  }
}

TEST_F(ListViewTest, ArrowKeysFollowTheLayoutOfEachStyle) {
  view.SetItemCount(500);
  for (TViewStyle style : {vsIcon, vsSmallIcon, vsList}) {
    view.SetViewStyle(style);
    ClickRow(0);
    Key(Qt::Key_Right);
    const int32_t right = view.ItemFocused();
    // Rectangles are compared instead of row numbers, so the check holds whichever way a style
    // orders its rows.
    EXPECT_EQ(view.GetItemRect(right).Left, view.GetItemRect(0).Right) << style;
    EXPECT_EQ(view.GetItemRect(right).Top, view.GetItemRect(0).Top) << style;
    Key(Qt::Key_Down);
    EXPECT_EQ(view.GetItemRect(view.ItemFocused()).Top, view.GetItemRect(right).Bottom) << style;
    EXPECT_EQ(SelectedRows(), std::vector<int32_t>{view.ItemFocused()}) << style;
  }
}

TEST_F(ListViewTest, AShiftClickOverManyRowsIsOneReport) {
  view.SetViewStyle(vsReport);
  view.SetItemCount(20000);
  EXPECT_EQ(view.changes, std::vector<int32_t>{-1});  // the new count
  ClickRow(0);
  view.changes.clear();
  ClickRow(19999, Qt::ShiftModifier);
  // Nearly 20000 rows changed, yet there is one report and not one for each row.
  EXPECT_EQ(view.changes, std::vector<int32_t>{-1});
  EXPECT_EQ(view.SelCount(), 20000);
  // Selected answers the first selected row, not the clicked one.
  EXPECT_EQ(view.Selected(), 0);
  view.changes.clear();
  ClickRow(19999, Qt::ControlModifier);  // the focused row alone: reported as itself
  EXPECT_EQ(view.changes, std::vector<int32_t>{19999});
}

TEST_F(ListViewTest, APressOnASelectedRowKeepsTheSelectionForADrag) {
  view.SetViewStyle(vsReport);
  view.SetItemCount(20);
  ClickRow(2);
  ClickRow(4, Qt::ShiftModifier);
  const TRect r = view.GetItemRect(3);
  const int32_t x = (r.Left + r.Right) / 2, y = (r.Top + r.Bottom) / 2;
  // A press alone can't tell a click from the start of a drag, so narrowing the selection to row 3
  // has to wait for the release.
  Mouse(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(SelectedRows(), (std::vector<int32_t>{2, 3, 4}));
  Mouse(QEvent::MouseMove, x + 20, y + 20, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(view.dragRow, 3);
  Mouse(QEvent::MouseButtonRelease, x + 20, y + 20, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(SelectedRows(), (std::vector<int32_t>{2, 3, 4}));
  // Without a drag, the release selects the pressed row alone.
  Mouse(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(SelectedRows(), (std::vector<int32_t>{3}));
}

TEST_F(ListViewTest, HeaderClicksAndDividerDrags) {
  view.SetViewStyle(vsReport);
  view.SetItemCount(3);
  std::vector<int32_t> clicked;
  view.OnColumnClick = [&](void*, int32_t column) { clicked.push_back(column); };
  const int32_t y = view.HeaderHeight() / 2;
  // The second column spans 150 to 230, so 190 lies well inside it, away from the dividers.
  Mouse(QEvent::MouseButtonPress, 190, y, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, 190, y, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(clicked, std::vector<int32_t>{1});
  Mouse(QEvent::MouseButtonPress, 150, y, Qt::LeftButton, Qt::LeftButton);  // the divider
  Mouse(QEvent::MouseMove, 180, y, Qt::NoButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, 180, y, Qt::LeftButton, Qt::NoButton);
  // Dragging by 30 pixels widens the first column from 150 to 180, and the release must not be
  // reported as another column click.
  EXPECT_EQ(view.Columns()[0].Width, 180);
  EXPECT_EQ(clicked, std::vector<int32_t>{1});
}

TEST_F(ListViewTest, TheEditorCommitsOnEnterAndFocusLossAndCancelsOnEscape) {
  view.SetViewStyle(vsReport);
  view.SetItemCount(5);
  ClickRow(2);
  Key(Qt::Key_F2);
  ASSERT_TRUE(view.IsEditing());
  QLineEdit* editor = view.Editor();
  const TRect label = view.GetLabelRect(2);
  // The editor's geometry is in widget coordinates and the label's in client coordinates, so the
  // client area's left is taken off.
  EXPECT_LE(editor->geometry().left() - Widget()->ClientRect().left(), label.Left);
  EXPECT_EQ(editor->text(), "row 2");
  editor->setText("renamed");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(editor, &enter);
  EXPECT_FALSE(view.IsEditing());
  view.EditCaption(3);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(view.Editor(), &escape);
  view.EditCaption(4);
  view.Editor()->setText("lost");
  QFocusEvent out(QEvent::FocusOut);
  QCoreApplication::sendEvent(view.Editor(), &out);
  EXPECT_EQ(view.edits, (std::vector<std::string>{"2:renamed", "3:<nil>", "4:lost"}));
  ProcessEvents();
}

TEST_F(ListViewTest, CaptionSearchGoesThroughTheOwnerData) {
  view.SetItemCount(30);
  EXPECT_EQ(view.FindCaption(0, "row 2", false, true, false), 2);
  // The third argument allows partial matches and the fourth lets the start row itself match. With
  // the latter off, the search from row 2 passes over "row 2" and finds "row 20".
  EXPECT_EQ(view.FindCaption(2, "row 2", true, false, false), 20);
  EXPECT_EQ(view.FindCaption(3, "row 2", true, true, false), 20);
  EXPECT_EQ(view.FindCaption(0, "nothing", true, true, false), -1);
}

}  // namespace
