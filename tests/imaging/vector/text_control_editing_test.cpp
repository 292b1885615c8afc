/*
 * Drives a text model with keys, clicks and drags, then checks its text, caret, selection and
 * character formats. Positions count from 0 and a selection's end is exclusive, so 1 to 3 covers
 * two characters. Formats are looked up in two steps: CharIndex gives a character's entry in
 * CharInfoList. Tests that depend on rows or mouse positions call Layout before sending input,
 * since the wrapped lines come from there.
 */
#include <gtest/gtest.h>

#include "tests/imaging/vector/text_control_test_support.h"

namespace {
constexpr TShiftState kNone{};
constexpr TShiftState kShift{ssShift};
constexpr TShiftState kCtrl{ssCtrl};

// FontStyle is a set of bits, with bold in the lowest.
bool Bold(const TKVTextModel& m, int i) { return m.CharInfoList()[size_t(m.CharIndex()[size_t(i)])].FontStyle & 1; }
}  // namespace

TEST(TextEditing, BackspaceDeleteAndOverwrite) {
  // Without a selection, Backspace at 2 in "abcd" takes the 'b' and Delete there takes the 'c';
  // Backspace at 0 and Delete at 4 change nothing. With a selection either key removes just that,
  // and the caret lands on its start, whether it stood at 3 or at 0.
  struct Case {
    uint16_t key;
    int caret, selStart, selEnd;
    std::string after;
    int caretAfter;
  } cases[] = {
      {VK_BACK, 2, 0, 0, "acd", 1},  {VK_BACK, 0, 0, 0, "abcd", 0}, {VK_BACK, 3, 1, 3, "ad", 1},
      {VK_DELETE, 2, 0, 0, "abd", 2}, {VK_DELETE, 4, 0, 0, "abcd", 4}, {VK_DELETE, 0, 1, 3, "ad", 1},
  };
  for (const Case& c : cases) {
    TTestModel model("abcd");
    model.Caret = c.caret;
    model.SetSelection(c.selStart, c.selEnd);
    model.EditKeyDown(c.key, kNone);
    EXPECT_EQ(model.Text(), c.after) << c.key << " " << c.caret;
    EXPECT_EQ(model.Caret, c.caretAfter);
    EXPECT_FALSE(model.HasSelection());
  }
  TTestModel model("abcd");
  // Insert switches to overwriting, so the X typed at 1 replaces the 'b' instead of pushing it
  // right.
  model.EditKeyDown(VK_INSERT, kNone);
  model.Caret = 1;
  model.Type("X");
  EXPECT_EQ(model.Text(), "aXcd");
  model.SetSelection(1, 3);  // overwriting a selection takes only the selection
  model.Type("Y");
  EXPECT_EQ(model.Text(), "aYd");
}

TEST(TextEditing, WordMovesStayInsideTheText) {
  // Moving right stops at the blank after the word: from 0 in "ab cd" the caret goes to 2, not to
  // 3 where "cd" starts. Moving left goes to the start of a word, and an empty text leaves the
  // caret at 0.
  struct Case {
    std::string text;
    int from;
    uint16_t key;
    int to;
  } cases[] = {
      {"ab cd", 3, VK_RIGHT, 4},  // stops on the last character, never at the end
      {"ab cd", 0, VK_RIGHT, 2},  {"ab cd", 5, VK_LEFT, 3}, {"ab cd", 3, VK_LEFT, 0},
      {"", 0, VK_RIGHT, 0},       {"", 0, VK_LEFT, 0},
  };
  for (const Case& c : cases) {
    TTestModel model(c.text);
    model.Caret = c.from;
    model.EditKeyDown(c.key, kCtrl);
    EXPECT_EQ(model.Caret, c.to) << c.text << " " << c.from << " " << c.key;
  }
}

TEST(TextEditing, HomeEndUpDownFollowTheLayout) {
  // The second line starts at 5. End on the first line therefore stops at 4, before its trailing
  // blank, while End on the last line reaches 14, past the last character. Up from 7 keeps the
  // column, 7 - 5 = 2; Up on the first line and Down on the last stay put.
  struct Case {
    int from;
    uint16_t key;
    int to;
  } cases[] = {
      {7, VK_HOME, 5}, {2, VK_END, 4}, {7, VK_END, 14}, {7, VK_UP, 2},
      {2, VK_DOWN, 7}, {2, VK_UP, 2},  {7, VK_DOWN, 7},
  };
  for (const Case& c : cases) {
    TTestModel model("aaaa bbbb cccc");  // lines "aaaa " and "bbbb cccc"
    model.Caret = c.from;
    model.Layout();
    model.EditKeyDown(c.key, kNone);
    EXPECT_EQ(model.Caret, c.to) << c.from << " " << c.key;
  }
}

TEST(TextEditing, ShiftMovesGrowAndShrinkTheSelection) {
  TTestModel model("abcdef");
  model.Caret = 1;
  model.EditKeyDown(VK_RIGHT, kShift);
  model.EditKeyDown(VK_RIGHT, kShift);
  EXPECT_EQ(std::pair(model.GetSelStart(), model.GetSelEnd()), std::pair(1, 3));
  model.EditKeyDown(VK_LEFT, kShift);
  EXPECT_EQ(std::pair(model.GetSelStart(), model.GetSelEnd()), std::pair(1, 2));
  // With the caret on the selection's start, the next shifted move shifts that end and leaves the
  // other at 3.
  model.Caret = 1;
  model.SetSelection(1, 3);
  model.EditKeyDown(VK_LEFT, kShift);  // from the start leftwards: the start follows
  EXPECT_EQ(std::pair(model.GetSelStart(), model.GetSelEnd()), std::pair(0, 3));
  model.EditKeyDown(VK_RIGHT, kNone);
  EXPECT_FALSE(model.HasSelection());
}

TEST(TextEditing, DoubleClickSelectsTheWord) {
  TTestModel model("Hello world");
  // Position 8 is inside "world", which spans 6 to 11; the blank at 5 belongs to neither
  // selection.
  model.Caret = 8;
  model.SelectWord(kNone);
  EXPECT_EQ(std::pair(model.GetSelStart(), model.GetSelEnd()), std::pair(6, 11));
  model.Caret = 2;
  model.SelectWord(kNone);
  EXPECT_EQ(std::pair(model.GetSelStart(), model.GetSelEnd()), std::pair(0, 5));
}

TEST(TextEditing, MouseClickAndDragSelect) {
  TTestModel model("aaaa bbbb cccc");
  model.Layout();
  model.ClickAt(23, 25, false, kNone);  // in the second line, at its third character
  EXPECT_EQ(model.Caret, 7);
  model.DragTo(45, 25, TShiftState{ssLeft});
  EXPECT_EQ(std::pair(model.GetSelStart(), model.GetSelEnd()), std::pair(7, 9));
  model.ClickAt(0, 5, false, kNone);
  EXPECT_EQ(model.Caret, 0);
  EXPECT_FALSE(model.HasSelection());
}

TEST(TextEditing, FontSizeSteps) {
  // A step changes the size of the height and keeps its sign, so -20 shrinks to -19. Shrinking
  // never gives 0: both 1 and -1 end at 1.
  struct Case {
    int32_t height;
    bool increase;
    int32_t after;
  } cases[] = {{1, false, 1}, {-1, false, 1}, {-20, false, -19}, {12, false, 11}, {-20, true, -21}, {12, true, 13}};
  for (const Case& c : cases) {
    TTestModel model;
    // The height has to be set before the text, which is given without formats and takes its
    // height from Font.
    model.Font.SetHeight(c.height);
    model.SetTextData("ab", std::nullopt, {});
    model.Init();
    model.SetSelection(0, 1);
    model.EditKeyDown(c.increase ? VK_F1 + 1 : VK_F1, kShift);
    const auto& list = model.CharInfoList();
    EXPECT_EQ(list[size_t(model.CharIndex()[0])].FontHeight, c.after) << c.height;
    // The second character lies outside the selection and keeps its height.
    EXPECT_EQ(list[size_t(model.CharIndex()[1])].FontHeight, c.height);
    EXPECT_EQ(model.CurrentFormat.FontHeight, c.after);
  }
}

TEST(TextEditing, StyleToggleFollowsTheFirstSelectedCharacter) {
  TTestModel model("abc");
  model.SetSelection(0, 1);
  model.EditKeyDown('B', kCtrl);
  ASSERT_TRUE(Bold(model, 0));
  model.SetSelection(0, 3);
  model.EditKeyDown('B', kCtrl);  // the first is bold: all lose it
  EXPECT_FALSE(Bold(model, 0) || Bold(model, 1) || Bold(model, 2));
  // The first selected character, at 1, is not bold now, so the toggle sets bold on the whole
  // selection.
  model.SetSelection(1, 3);
  model.EditKeyDown('B', kCtrl);
  EXPECT_TRUE(!Bold(model, 0) && Bold(model, 1) && Bold(model, 2));
}

TEST(TextEditing, AlignmentTakesTheCaretsParagraph) {
  TTestModel model("ab\ncd\nef");
  model.Caret = 4;
  model.EditKeyDown('R', kCtrl);
  std::string aligns;
  for (int i = 0; i < model.Length(); ++i)
    aligns += char('0' + model.CharInfoList()[size_t(model.CharIndex()[size_t(i)])].Align);
  // The caret at 4 is in "cd", positions 3 and 4. The line feed at 5 keeps its old alignment.
  EXPECT_EQ(aligns, "00011000");
  EXPECT_EQ(model.CurrentFormat.Align, kvjRight);
}

TEST(TextEditing, LockedFontRefusesTheChoosers) {
  TTestModel model("ab");
  model.SetSelection(0, 2);
  model.SetFontLocked(true);
  model.EditKeyDown('F', kCtrl);
  EXPECT_EQ(model.fontChoosers, 0);
  model.SetFontLocked(false);
  model.EditKeyDown('F', kCtrl);
  EXPECT_EQ(model.fontChoosers, 1);
  // The style equals the italic bit alone, so the choice reached the selected text.
  EXPECT_EQ(model.CharInfoList()[size_t(model.CharIndex()[0])].FontStyle, 1 << fsItalic);
}

TEST(TextEditing, LockedFontDrawsEveryCharacterInTheControlsFont) {
  TTestModel model("ab");
  model.SetSelection(0, 1);
  model.SwitchFontStyle(fsBold);
  // Gives the first character a style and height of its own, so the check below shows that the
  // lock overrides them.
  model.EditKeyDown(VK_F1 + 1, kShift);
  model.SetFontLocked(true);
  model.Font.SetHeight(-30);
  model.Layout();
  for (const TDrawnChar& d : model.surface.Glyphs()) EXPECT_EQ(d.fontHeight, -30);
}
