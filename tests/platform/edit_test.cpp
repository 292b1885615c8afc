// TEdit: text, changes and their undo, keys through the control's key methods, the box's look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/canvas_font.h"
#include "platform/edit.h"

namespace {
// A TEdit in a shown form, with its changes counted. The form is declared first and so outlives
// the edit. OnChange captures this, so the object must stay where it was built.
struct EditOnForm {
  QWidget form;
  TEdit edit;
  int changes = 0;
  EditOnForm() {
    form.resize(200, 60);
    form.show();
    edit.SetParentWindow(&form);
    edit.OnChange = [this](void*) { ++changes; };
    QCoreApplication::processEvents();
  }
  void Key(Qt::Key key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    // Sent straight to the inner line edit, so the test does not depend on which window has the
    // focus.
    QCoreApplication::sendEvent(edit.LineEdit(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(edit.LineEdit(), &release);
  }
  void Type(const std::string& text) {
    // The key code comes from the upper-case letter and the text keeps its case. This suits ASCII,
    // as each char is taken as one character.
    for (char c : text) Key(Qt::Key(QChar(c).toUpper().unicode()), QString(QChar(c)));
  }
};

// Keeps Tab and reports the keys that reach it.
class TTabEdit : public TEdit {
public:
  std::vector<uint16_t> downs;

protected:
  // Without this claim Tab would be used to move the focus and would not reach KeyDown.
  bool WantSpecialKey(uint16_t key, TShiftState) override { return key == VK_TAB; }
  void KeyDown(uint16_t& key, TShiftState shift) override {
    downs.push_back(key);
    TEdit::KeyDown(key, shift);
  }
};
}  // namespace

TEST(Edit, WindowlessTextChangesAndSetTextIsNotUndone) {
  TEdit edit;
  int changes = 0;
  edit.OnChange = [&](void*) { ++changes; };
  edit.SetText("abc");
  edit.SetText("abc");
  EXPECT_EQ(edit.GetText(), "abc");
  // Setting the same text again is not a change and raises no second OnChange.
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(edit.CanUndo());
  EXPECT_EQ(edit.Perform(WM_UNDO, 0, 0), 0);
  EXPECT_EQ(edit.GetText(), "abc");
}

TEST(Edit, WindowTakesTheTextAndReportsTyping) {
  EditOnForm t;
  t.edit.SetText("x\xC2\xB0");
  ASSERT_NE(t.edit.LineEdit(), nullptr);
  EXPECT_EQ(t.edit.LineEdit()->text(), QString::fromUtf8("x\xC2\xB0"));
  // The degree sign is two bytes in UTF-8 but one character in Qt, so position 2 is the end of the
  // text.
  t.edit.LineEdit()->setCursorPosition(2);
  t.Type("ab");
  // The literal is split because "\xB0ab" would be read as one long hex escape.
  EXPECT_EQ(t.edit.GetText(), "x\xC2\xB0" "ab");
  // One change for SetText and one for each typed letter.
  EXPECT_EQ(t.changes, 3);
}

TEST(Edit, UndoRestoresTheTextBeforeTheLastChange) {
  EditOnForm t;
  t.edit.SetText("base");
  t.edit.LineEdit()->setCursorPosition(4);
  t.Type("12");
  t.Key(Qt::Key_Backspace);
  t.Type("3");
  // "base12" loses its 2 to Backspace, then gains the 3.
  EXPECT_EQ(t.edit.GetText(), "base13");
  // The run of typing, Backspace included, is one change.
  EXPECT_EQ(t.edit.Perform(WM_UNDO, 0, 0), 1);
  EXPECT_EQ(t.edit.GetText(), "base");
  // Undoing again brings the typing back.
  t.edit.Perform(WM_UNDO, 0, 0);
  EXPECT_EQ(t.edit.GetText(), "base13");
  // A caret move ends the run: only the typing after it is undone.
  t.Key(Qt::Key_Home);
  t.Type("z");
  // Takes back "zbase13" to "base13"; the earlier typing belongs to an older run and stays.
  t.edit.Perform(WM_UNDO, 0, 0);
  EXPECT_EQ(t.edit.GetText(), "base13");
  t.Key(Qt::Key_End);
  t.Type("q");
  // Ctrl+Z must undo the q through the key path, and its control character must not be inserted as
  // text.
  t.Key(Qt::Key_Z, "\x1a", Qt::ControlModifier);
  EXPECT_EQ(t.edit.GetText(), "base13");
}

TEST(Edit, KeyHandlersCanDropOrReplaceKeys) {
  EditOnForm t;
  t.edit.OnKeyDown = [](void*, uint16_t& key, TShiftState) {
    // Virtual keys for letters are upper case, whatever was typed. Clearing the key here also
    // stops its character, so b never reaches OnKeyPress.
    if (key == 'B') key = 0;
  };
  t.edit.OnKeyPress = [](void*, char32_t& key) {
    if (key == U'c') key = U'C';
    if (key == U'd') key = 0;
  };
  t.Type("abcde");
  // b is dropped on key down, c is replaced and d is dropped on key press.
  EXPECT_EQ(t.edit.GetText(), "aCe");
}

TEST(Edit, TabReachesAControlThatWantsIt) {
  QWidget form;
  form.resize(200, 60);
  form.show();
  TTabEdit edit;
  edit.SetParentWindow(&form);
  edit.SetText("ab");
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
  QCoreApplication::sendEvent(edit.LineEdit(), &tab);
  ASSERT_EQ(edit.downs.size(), 1u);
  EXPECT_EQ(edit.downs[0], VK_TAB);
  // The control sees Tab as a key, but no tab character enters the text.
  EXPECT_EQ(edit.GetText(), "ab");
}

TEST(Edit, LookFollowsFontColourBorderAndAutoSize) {
  EditOnForm t;
  TFont font;
  font.Name = "Liberation Sans";
  font.SetHeight(-20);
  // TColor holds red in the low byte, so 0x0000FF is red; 0x00FF00 below is green.
  font.Color = TColor(0x0000FF);
  t.edit.SetFont(font);
  t.edit.SetColor(TColor(0x00FF00));
  QLineEdit* box = t.edit.LineEdit();
  EXPECT_EQ(box->font().pixelSize(), 20);
  EXPECT_EQ(box->palette().color(QPalette::Text), QColor(255, 0, 0));
  EXPECT_EQ(box->palette().color(QPalette::Base), QColor(0, 255, 0));
  EXPECT_TRUE(box->hasFrame());
  const int cell = QFontMetrics(QFontOf(font)).height();
  // With auto size the height follows the font: the cell height, plus 8 while there is a border.
  EXPECT_EQ(t.edit.GetHeight(), cell + 8);
  t.edit.SetBorderStyle(bsNone);
  EXPECT_FALSE(box->hasFrame());
  EXPECT_EQ(t.edit.GetHeight(), cell);
  t.edit.SetAutoSize(false);
  t.edit.SetHeight(50);
  // With auto size off, a new font must not touch the height that was set.
  t.edit.SetFont(font);
  EXPECT_EQ(t.edit.GetHeight(), 50);
  EXPECT_EQ(box->height(), t.edit.ClientHeight());
}
