// The drop-down list under the shell combo box: when a choice counts, keys and owner drawing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/combo_box.h"
#include "platform/key_codes.h"
#include "tests/shell/shell_test_env.h"

namespace {

// Checks when TCustomComboBox reports a click, which keys reach KeyUp and what goes through
// DrawItem. A recording subclass logs the calls of those three hooks and passes them on to the
// base, so the control works as usual while tests read its logs. The fixture puts a box with three
// lines into a shown form, and tests drive it with emitted signals, sent key events and repaints
// of the Qt box behind it. The logs grow from construction on, so a test clears one that its own
// setup may have filled.
class TRecordingComboBox : public TCustomComboBox {
public:
  struct TClick {
    int32_t index;
    bool droppedDown;
    bool operator==(const TClick&) const = default;
  };
  std::vector<TClick> Clicks;
  std::vector<uint16_t> KeysUp;
  std::vector<std::pair<int32_t, bool>> Drawn;  // line, edit part

protected:
  void Click() override {
    // The pair is taken before the base Click runs, so nothing the base sets off can alter the
    // record.
    Clicks.push_back({GetItemIndex(), GetDroppedDown()});
    TCustomComboBox::Click();
  }
  void KeyUp(uint16_t& key, TShiftState shift) override {
    KeysUp.push_back(key);
    TCustomComboBox::KeyUp(key, shift);
  }
  void DrawItem(QPainter& painter, int32_t index, const QRect& rect, TOwnerDrawState state) override {
    Drawn.emplace_back(index, state.Contains(odComboBoxEdit));
    TCustomComboBox::DrawItem(painter, index, rect, state);
  }
};

class ComboBox : public ::testing::Test {
protected:
  ComboBox() {
    form_.resize(300, 200);
    for (const char* line : {"one", "two", "three"}) combo_.AddItem(line);
    combo_.SetBounds(10, 10, 200, 24);
    combo_.SetParentWindow(&form_);
    form_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form_));
  }
  void SendKey(QEvent::Type type, int key) {
    QKeyEvent event(type, key, Qt::NoModifier);
    QCoreApplication::sendEvent(combo_.Box(), &event);
  }

  // Declared before combo_ and so destroyed after it: the combo box goes while its parent window
  // still exists.
  QWidget form_;
  TRecordingComboBox combo_;
};

TEST_F(ComboBox, AChoiceFromTheOpenListCountsOnlyOnceItCloses) {
  ASSERT_NE(combo_.Box(), nullptr);
  combo_.SetDroppedDown(true);
  ASSERT_TRUE(combo_.GetDroppedDown());
  combo_.Clicks.clear();  // the list opens on a highlighted line
  emit combo_.Box()->highlighted(1);  // a highlighted line: a click while the list is open
  EXPECT_EQ(combo_.Clicks, (std::vector<TRecordingComboBox::TClick>{{1, true}}));
  emit combo_.Box()->activated(2);
  EXPECT_EQ(combo_.Clicks.size(), 1u);  // chosen, but the list is still open
  // Closing releases the held choice: the log grows from {1, true} alone to include {2, false},
  // with the list already reported as closed.
  combo_.SetDroppedDown(false);
  EXPECT_EQ(combo_.Clicks, (std::vector<TRecordingComboBox::TClick>{{1, true}, {2, false}}));
  EXPECT_EQ(combo_.GetItemIndex(), 2);
  emit combo_.Box()->highlighted(0);  // the list is closed: no click
  EXPECT_EQ(combo_.Clicks.size(), 2u);
}

TEST_F(ComboBox, AnArrowKeyOnTheClosedBoxChoosesAndEnterReachesKeyUp) {
  // The log is not cleared after this, so the single entry expected below also shows that setting
  // the index from code is no click.
  combo_.SetItemIndex(0);
  combo_.Box()->setFocus();
  SendKey(QEvent::KeyPress, Qt::Key_Down);
  EXPECT_EQ(combo_.Clicks, (std::vector<TRecordingComboBox::TClick>{{1, false}}));
  EXPECT_EQ(combo_.GetItemIndex(), 1);
  SendKey(QEvent::KeyRelease, Qt::Key_Down);
  SendKey(QEvent::KeyPress, Qt::Key_Return);
  SendKey(QEvent::KeyRelease, Qt::Key_Return);
  ASSERT_FALSE(combo_.KeysUp.empty());
  EXPECT_EQ(combo_.KeysUp.back(), VK_RETURN);
}

TEST_F(ComboBox, OwnerDrawnLinesAndTheEditPartGoThroughDrawItem) {
  combo_.SetStyle(csOwnerDrawFixed);
  combo_.SetItemIndex(2);
  combo_.Drawn.clear();
  combo_.Box()->repaint();
  EXPECT_NE(std::find(combo_.Drawn.begin(), combo_.Drawn.end(), std::make_pair(2, true)), combo_.Drawn.end());
  combo_.Drawn.clear();
  combo_.SetDroppedDown(true);
  // The list is painted while events are pumped. Three list draws may include one line twice, so
  // the loop below looks for each line.
  EXPECT_TRUE(PumpUntil([&] {
    return std::count_if(combo_.Drawn.begin(), combo_.Drawn.end(), [](const auto& d) { return !d.second; }) >= 3;
  }));
  for (int32_t line : {0, 1, 2})
    EXPECT_NE(std::find(combo_.Drawn.begin(), combo_.Drawn.end(), std::make_pair(line, false)), combo_.Drawn.end())
        << line;
  combo_.SetDroppedDown(false);
  combo_.SetStyle(csDropDownList);
  combo_.Drawn.clear();
  combo_.Box()->repaint();
  EXPECT_TRUE(combo_.Drawn.empty() || std::none_of(combo_.Drawn.begin(), combo_.Drawn.end(),
                                                   [](const auto& d) { return d.second; }));
}

}  // namespace
