// The text control as a window: messages, typed characters, the choosers and the painted caret.
#include <gtest/gtest.h>

#include <QWidget>

#include "imaging/vector/text_control.h"
#include "platform/canvas.h"
#include "tests/imaging/view/view_test_support.h"

namespace {
// Makes the two key handlers public, so that tests can call them directly without sending window
// messages.
class TOpenTextControl : public TKVTextControl {
public:
  using TKVTextControl::KeyDown;
  using TKVTextControl::KeyPress;
};

// Shows a real control in a form, with a clipboard in memory in place of the system's. The 120 x
// 40 bounds and the font height of -14 set here are relied on by the tests below.
class TextControl : public ::testing::Test {
protected:
  void SetUp() override {
    SetClipboard(&clipboard);
    form = std::make_unique<QWidget>();
    form->resize(200, 100);
    form->show();
    control = std::make_unique<TOpenTextControl>();
    control->CaretBlinkTime = 0;
    control->Font.Name = "Arial";
    control->Font.SetHeight(-14);
    control->Font.Color = clBlack;
    control->SetParentWindow(form.get());
    control->SetBounds(0, 0, 120, 40);
    control->Init();
    ProcessEvents();
  }
  void TearDown() override {
    // The choosers hold references to a test's local variables, so they must not outlive it. The
    // control then goes before its parent form, and the clipboard is uninstalled before the member
    // itself is destroyed.
    KVSetTextChoosers({});
    control.reset();
    form.reset();
    SetClipboard(nullptr);
  }
  void Type(const std::u32string& text) {
    for (char32_t c : text) {
      char32_t key = c;
      control->KeyPress(key);
    }
  }
  TMemoryClipboard clipboard;
  std::unique_ptr<QWidget> form;
  std::unique_ptr<TOpenTextControl> control;
};
}  // namespace

TEST_F(TextControl, TypedCharactersOutsideTheCodePageAreIgnored) {
  Type(U"a\u20ACb\u4E2D?c");
  // The euro sign is stored as the single byte 0x80, and U+4E2D is dropped rather than replaced:
  // the one '?' is the typed one. The literal is split because "\x80b" would read the b as another
  // hex digit.
  EXPECT_EQ(control->Text(), std::string("a\x80" "b?c"));
}

TEST_F(TextControl, ClipboardMessagesActAsTheirKeys) {
  Type(U"hello world");
  control->SetSelection(0, 6);
  control->Perform(WM_COPY, 0, 0);
  std::string plain;
  ASSERT_TRUE(clipboard.GetData(KVPlainTextFormat(), plain));
  EXPECT_EQ(plain, "hello ");
  control->Perform(WM_CUT, 0, 0);
  EXPECT_EQ(control->Text(), "world");
  // Puts the caret after "world", so the cut text returns at the end.
  control->Caret = 5;
  control->Perform(WM_PASTE, 0, 0);
  EXPECT_EQ(control->Text(), "worldhello ");
}

TEST_F(TextControl, ChoosersFormatTheSelection) {
  int fonts = 0, colours = 0;
  // The font chooser is offered the current height and changes it. Returning true accepts the
  // choice, which must reach only the selected first character.
  KVSetTextChoosers({[&](TFont& font) {
                       ++fonts;
                       EXPECT_EQ(font.GetHeight(), -14);
                       font.SetHeight(-22);
                       return true;
                     },
                     [&](TColor& colour) {
                       ++colours;
                       colour = 0x00FF00;
                       return true;
                     }});
  Type(U"ab");
  control->SetSelection(0, 1);
  uint16_t f = 'F', g = 'G';
  control->OnKeyDown = nullptr;
  control->KeyDown(f, TShiftState{ssCtrl});
  control->KeyDown(g, TShiftState{ssCtrl});
  EXPECT_EQ(fonts, 1);
  EXPECT_EQ(colours, 1);
  const auto record = [&](int i) { return control->CharInfoList()[size_t(control->CharIndex()[size_t(i)])]; };
  EXPECT_EQ(record(0).FontHeight, -22);
  EXPECT_EQ(record(0).BackColor, 0x00FF00);
  EXPECT_EQ(record(1).FontHeight, -14);
}

TEST_F(TextControl, PaintShowsTheTextAndAOnePixelInvertedCaret) {
  Type(U"Hi");
  control->SetFocus();
  ProcessEvents();
  ASSERT_TRUE(control->Focused());
  control->Repaint();
  ProcessEvents();
  const TBitmap& shown = control->WindowSurface();
  const TBitmap& drawn = control->Offscreen();
  ASSERT_EQ(drawn.GetWidth(), 120);
  const int32_t cx = control->CaretX, cy = control->CaretY, ch = control->CaretHeight;
  ASSERT_GT(ch, 0);
  // The window's surface carries the caret and the offscreen drawing does not, so the two may
  // differ only in the caret's column.
  TBitmap shownCopy = shown, drawnCopy = drawn;
  int32_t inverted = 0, different = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      const TColor a = shownCopy.Canvas().GetPixel(x, y), b = drawnCopy.Canvas().GetPixel(x, y);
      // The caret covers rows cy to cy + ch - 1 of one column. XOR with 0xFFFFFF flips each colour
      // bit, so white there shows as black.
      if (x == cx && y >= cy && y < cy + ch)
        inverted += a == TColor(uint32_t(b) ^ 0xFFFFFF);
      else
        different += a != b;
    }
  // Reaching ch also shows that the whole caret lies inside the 40 rows scanned.
  EXPECT_EQ(inverted, ch);
  EXPECT_EQ(different, 0);
  int32_t ink = 0;
  // Counts dark pixels left of the caret, where the typed text is. The limit is low because the
  // number depends on how the font is rendered.
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < cx; ++x) ink += (drawnCopy.Canvas().GetPixel(x, y) & 0xFF) < 128;
  EXPECT_GT(ink, 5);
}
