// In-place editing of text objects in a shown view: placement, typing, the keys that end it and
// the other ways it ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <functional>

#include "imaging/vector/vector_text_edit.h"
#include "imaging/core/view_globals.h"
#include "platform/canvas.h"
#include "tests/imaging/vector/vector_test_support.h"
#include "tests/imaging/view/view_test_support.h"

namespace {
// Each test gets a shown view of 200 x 150 holding a white 80 x 60 picture, and counters for the
// editor's opening and closing. AddText supplies the object, SetObjTextEditMode opens the editor,
// and Key and Type then send events to its line edit, so they need an editor that has been opened.
class TextObjectEditing : public ::testing::Test {
protected:
  void SetUp() override {
    KVInitViewGlobals();
    view = std::make_unique<TCountingVect>();
    form = ShowWithClient(*view, 200, 150, clGray);
    // Qt gives keyboard focus only within the active window, and the tests check that the editor
    // is focused.
    form->activateWindow();
    QApplication::setActiveWindow(form.get());
    TKVBitmap& image = *view->GetKVBitmap();
    image.Allocate(80, 60, kv24RGB);
    image.Fill(0xFFFFFF);
    view->Update();
    // The handlers are set after the setup calls, so both counters cover only what the test itself
    // does.
    view->OnActivateTextEdit = [this](void*) { ++activations; };
    view->OnDeactivateTextEdit = [this](void*) { ++deactivations; };
  }
  void TearDown() override {
    // The view goes first, while the form it is shown in still exists, since a QWidget deletes its
    // child widgets when it dies.
    view.reset();
    form.reset();
  }
  int32_t AddText(bool autoSize, bool editable = true) {
    TKVVObject o;
    o.Kind = kvkTEXT;
    o.x1 = 10, o.y1 = 12, o.x2 = 60, o.y2 = 30;
    // Object text is one byte per character in code page 1252, where B0 is the degree sign. The
    // editor returns the same character as the two UTF-8 bytes C2 B0.
    o.Text = "ab\xB0";
    o.PenColor = clBlack;
    o.LogFont = TestFont("Arial", -12);
    o.LogFont->lfEscapement = 0;
    o.TextAutoSize = autoSize;
    o.TextEditable = editable;
    return view->AddVObject(o);
  }
  // sendEvent returns only after the event has been handled, so the effect can be checked straight
  // after the call. The release goes to the same box even when the press has just ended the edit.
  // A failed assertion here leaves only this helper, not the calling test.
  void Key(Qt::Key key, const QString& text = {}) {
    QLineEdit* box = view->GetTextEdit().LineEdit();
    ASSERT_NE(box, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(box, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(box, &release);
  }
  void Type(const QString& text) {
    // Letter key codes in Qt equal the upper-case character, so "c" is sent as Key_C while its
    // text stays lower case.
    for (QChar c : text) Key(Qt::Key(c.toUpper().unicode()), QString(c));
  }
  // Measures on a canvas of its own, so expected widths come from the font and not from the editor
  // under test.
  static int32_t Width(const TFont& font, const std::string& text) {
    TCanvas canvas;
    canvas.Font = font;
    return canvas.TextWidth(text);
  }
  // Declared before the view, so the form is also destroyed after it if only the destructors run.
  std::unique_ptr<QWidget> form;
  std::unique_ptr<TCountingVect> view;
  int activations = 0;
  int deactivations = 0;
};
}  // namespace

TEST_F(TextObjectEditing, EditorLiesOverTheObjectWithItsTextFontAndFocusAndFollowsTheZoom) {
  const int32_t h = AddText(false);
  view->SetObjTextEditMode(h);
  ASSERT_TRUE(view->IsEditMode());
  EXPECT_EQ(view->GetObjTextEditMode(), h);
  EXPECT_EQ(view->GetSelObjectsCount(), 1);
  EXPECT_EQ(view->GetSelObjects(0), h);
  EXPECT_EQ(activations, 1);
  TKVEdit& edit = view->GetTextEdit();
  EXPECT_TRUE(edit.GetVisible());
  EXPECT_TRUE(edit.Focused());
  EXPECT_EQ(edit.GetText(), "ab\xC2\xB0");
  EXPECT_EQ(edit.GetBorderStyle(), bsNone);
  EXPECT_EQ(edit.GetColor(), clGray);  // clear brush: the view's background
  for (double zoom : {100.0, 200.0}) {
    SCOPED_TRACE(zoom);
    view->SetZoom(zoom);
    // Taken again after each zoom change. Converting both corners and subtracting gives the size
    // with the same rounding as the position.
    const int32_t X1 = view->XBmp2Scr(10), Y1 = view->YBmp2Scr(12), X2 = view->XBmp2Scr(60), Y2 = view->YBmp2Scr(30);
    EXPECT_EQ(edit.GetLeft(), X1);
    EXPECT_EQ(edit.GetTop(), Y1);
    EXPECT_EQ(edit.GetWidth(), X2 - X1);
    EXPECT_EQ(edit.GetHeight(), Y2 - Y1);
    // A height of -12 stays -12 at 100 percent and becomes -24 at 200.
    EXPECT_EQ(edit.GetFont().GetHeight(), int32_t(-12 * zoom / 100));
  }
  EXPECT_EQ(activations, 2);  // the zoom opened it again
  // SetZoom ran twice, yet there was one closing and one reopening, so setting the zoom of 100
  // again left the editor open.
  EXPECT_EQ(deactivations, 1);
  // The brush must be solid for its colour to count; while it was clear the editor showed the
  // view's background.
  view->SetObjBrushStyle(h, bsSolid);
  view->SetObjBrushColor(h, 0x123456);
  view->Update();
  EXPECT_EQ(edit.GetColor(), TColor(0x123456));
}

TEST_F(TextObjectEditing, AutoSizeGrowsByTextAndMWhileTypingAndEndsTextWideOnEnter) {
  view->SetZoom(200);
  const int32_t h = AddText(true);
  view->SetObjTextEditMode(h);
  ASSERT_TRUE(view->IsEditMode());
  // Kept as a copy, because the widths are still needed after Enter has closed the editor.
  const TFont font = view->GetTextEdit().GetFont();
  Type("cd");
  // The literal is split because c and d are hex digits and would otherwise become part of the B0
  // escape.
  const std::string typed = "ab\xC2\xB0" "cd";
  EXPECT_EQ(view->GetTextEdit().GetText(), typed);
  // The extra M is room beyond the typed text, and halving turns screen pixels at 200 percent into
  // picture pixels. With a text 70 wide and an M 18 wide, the object grows to 44 and its right
  // edge lies at 54.
  const double grown = (Width(font, typed) + Width(font, "M")) / 2.0;
  EXPECT_EQ(view->GetObjRect(h).Right, 10 + int32_t(grown));
  // Cleared after typing, so the check below sees only the changes that Enter makes.
  view->changedEvents = 0;
  Key(Qt::Key_Return, "\r");
  EXPECT_FALSE(view->IsEditMode());
  EXPECT_FALSE(view->GetTextEdit().GetVisible());
  EXPECT_EQ(deactivations, 1);
  EXPECT_GE(view->changedEvents, 1);
  EXPECT_EQ(view->GetObj(h)->Text, "ab\xB0" "cd");
  // After Enter the room for the M is gone and the box is as wide as the text alone.
  EXPECT_EQ(view->GetObjRect(h).Right, 10 + int32_t(Width(font, typed) / 2.0));
}

TEST_F(TextObjectEditing, EscUndoesTheLastChangeAndEnds) {
  const int32_t h = AddText(false);
  view->SetObjTextEditMode(h);
  Key(Qt::Key_End);
  Type("xy");
  // Moving the caret splits the typing into two changes, so Esc takes back only the z and leaves
  // xy.
  Key(Qt::Key_Home);
  Type("z");
  EXPECT_EQ(view->GetTextEdit().GetText(), "zab\xC2\xB0xy");
  Key(Qt::Key_Escape, "\x1b");
  EXPECT_FALSE(view->IsEditMode());
  EXPECT_EQ(view->GetObj(h)->Text, "ab\xB0xy");
  // Esc right after opening keeps the text.
  view->SetObjTextEditMode(h);
  // If the earlier typing could still be undone in the reopened editor, xy would disappear here.
  Key(Qt::Key_Escape, "\x1b");
  EXPECT_EQ(view->GetObj(h)->Text, "ab\xB0xy");
}

TEST_F(TextObjectEditing, KeysOfTheEditor) {
  const int32_t h = AddText(false);
  std::vector<uint16_t> seen;
  void* sender = nullptr;
  // The handler takes the key by reference and leaves it unchanged, so each key goes on to the
  // editor. It is set before opening, which makes End the first key seen.
  view->OnTextKeyDown = [&](void* s, uint16_t& key, TShiftState) {
    seen.push_back(key);
    sender = s;
  };
  view->SetObjTextEditMode(h);
  Key(Qt::Key_End);
  Key(Qt::Key_Tab, "\t");
  EXPECT_TRUE(view->IsEditMode());
  EXPECT_TRUE(view->GetTextEdit().Focused());  // Tab stays in the editor
  Type(QString::fromUtf8("\xE4\xB8\xAD\xE2\x82\xAC"));  // a character 1252 lacks, then the euro sign
  // The first character is dropped without a substitute, while the euro sign stays and is stored
  // as the single byte 80 below.
  EXPECT_EQ(view->GetTextEdit().GetText(), "ab\xC2\xB0\xE2\x82\xAC");
  EXPECT_EQ(sender, &view->GetTextEdit());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), VK_END);
  Key(Qt::Key_Return, "\r");
  // The handler sees Enter too, even though that key ends the edit.
  EXPECT_EQ(seen.back(), VK_RETURN);
  EXPECT_EQ(view->GetObj(h)->Text, "ab\xB0\x80");
}

TEST_F(TextObjectEditing, MousePressModeChangeResizeAndRemovalEndIt) {
  const std::vector<std::pair<const char*, std::function<void()>>> enders = {
      {"left press",
       [&] {
         // The point lies near the bottom right corner, away from the object, and the event goes
         // to the view's own widget, not to the line edit.
         QMouseEvent press(QEvent::MouseButtonPress, QPointF(190, 140), QPointF(190, 140), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(view->AllocatedHandle(), &press);
         QMouseEvent release(QEvent::MouseButtonRelease, QPointF(190, 140), QPointF(190, 140), Qt::LeftButton,
                             Qt::NoButton, Qt::NoModifier);
         QCoreApplication::sendEvent(view->AllocatedHandle(), &release);
       }},
      {"mode change", [&] { view->SetMouseInteractVt(TKVMouseInteractVt{miPutBox}); }},
      {"resize", [&] { view->SetBounds(0, 0, 190, 140); }},
  };
  const int32_t h = AddText(false);
  int expectedDeactivations = 0;
  for (const auto& [name, end] : enders) {
    SCOPED_TRACE(name);
    // The same object is reopened in each round. The mode set by the second round is still active
    // in the third, so the editor has to open under it as well.
    view->SetObjTextEditMode(h);
    ASSERT_TRUE(view->IsEditMode());
    Key(Qt::Key_End);
    Type("q");
    end();
    EXPECT_FALSE(view->IsEditMode());
    EXPECT_EQ(deactivations, ++expectedDeactivations);
    EXPECT_FALSE(view->GetTextEdit().GetVisible());
  }
  // One q from each round shows that all three ways of ending store the typed text instead of
  // dropping it.
  EXPECT_EQ(view->GetObj(h)->Text, "ab\xB0qqq");
  // Removing the edited object ends editing first.
  view->SetObjTextEditMode(h);
  view->RemoveObject(h);
  EXPECT_FALSE(view->IsEditMode());
  EXPECT_FALSE(view->GetTextEdit().GetVisible());
}

TEST_F(TextObjectEditing, ObjectsThatCannotBeEditedDoNotOpen) {
  const int32_t locked = AddText(false, false);
  TKVVObject box;
  box.Kind = kvkBOX;
  const int32_t boxHandle = view->AddVObject(box);
  // A text marked as not editable, an object of another kind and an unknown handle. The zero count
  // of activations shows that the editor does not open even briefly.
  for (int32_t h : {locked, boxHandle, 999}) {
    SCOPED_TRACE(h);
    view->SetObjTextEditMode(h);
    EXPECT_FALSE(view->IsEditMode());
    EXPECT_EQ(activations, 0);
    EXPECT_FALSE(view->GetTextEdit().GetVisible());
  }
}

TEST(TextObjectEditingWindowless, EditsWithoutWindowsAndDestroysWhileEditing) {
  auto view = std::make_unique<TKelvoraVect>();
  TKVVObject o;
  o.Kind = kvkTEXT;
  o.x2 = o.y2 = 20;
  o.Text = "t";
  const int32_t h = view->AddVObject(o);
  view->SetObjTextEditMode(h);
  ASSERT_TRUE(view->IsEditMode());
  view->GetTextEdit().SetText("new");
  // Cancelling the interaction keeps the text: it ends the edit like Enter, without undoing
  // anything.
  view->CancelInteracts();
  EXPECT_EQ(view->GetObj(h)->Text, "new");
  view->SetObjTextEditMode(h);
  view->GetTextEdit().SetText("gone");
  // Destroying the view with an editor still open has to work by itself; nothing ends the edit
  // beforehand.
  view.reset();
}

// What is typed into a text object still being edited is saved, read, copied and burnt.
TEST_F(TextObjectEditing, TypedTextIsSavedReadAndBurntBeforeTheEditEnds) {
  const int32_t h = AddText(false);
  view->SetObjTextEditMode(h);
  view->GetTextEdit().SetText("xyz");
  TKelvoraVect loaded;
  ASSERT_TRUE(LoadKVV(loaded, SaveKVV(*view)));
  // The object is fetched by index, because its handle in the loaded view need not equal h.
  ASSERT_EQ(loaded.GetObjectsCount(), 1);
  EXPECT_EQ(loaded.GetObjText(loaded.GetObjFromIndex(0)), "xyz");
  EXPECT_EQ(view->GetObjText(h), "xyz");

  TKVBitmap whileEditing;
  whileEditing.Allocate(80, 60, kv24RGB);
  whileEditing.Fill(0xFFFFFF);
  view->DrawObjectsToBitmap(&whileEditing, false);
  // Drawing took the typed text without closing the editor.
  EXPECT_EQ(view->GetObjTextEditMode(), h);
  TKVBitmap shown;
  shown.Allocate(80, 60, kv24RGB);
  shown.Fill(0xFFFFFF);
  loaded.DrawObjectsToBitmap(&shown, false);
  // The loaded view has no editor, so equal pixels mean the open edit draws exactly like a
  // finished object. ASSERT stops at the first difference instead of reporting up to 4800.
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 80; ++x) ASSERT_EQ(whileEditing.GetPixels_kv24RGB(x, y), shown.GetPixels_kv24RGB(x, y)) << x << "," << y;
}

// Also through the handle of the last added object (-2), which the edited one is.
TEST_F(TextObjectEditing, TextSetWhileEditingIsKept) {
  const int32_t h = AddText(false);
  for (const int32_t handle : {h, -2}) {
    SCOPED_TRACE(handle);
    view->SetObjTextEditMode(h);
    view->GetTextEdit().SetText("typed");
    EXPECT_EQ(view->GetObjText(handle), "typed");
    // The new text must reach the open editor as well; otherwise ending the edit would write
    // "typed" back over "set".
    view->SetObjText(handle, "set");
    EXPECT_EQ(view->GetObjText(handle), "set");
    view->CancelInteracts();
    EXPECT_EQ(view->GetObjText(h), "set");
  }
}


// Ending an edit when none is open touches nothing: the template (-1) keeps its text.
TEST_F(TextObjectEditing, RemovingTheEditorWithNoEditLeavesTheTemplate) {
  const int32_t h = AddText(false);
  TKVVObject& templ = *view->GetObj(-1);
  // As a text object the template could take an editor's text, so a stray write to it would show
  // up in the last check.
  templ.Kind = kvkTEXT;
  templ.Text = "template";
  view->SetObjTextEditMode(h);
  Type("x");
  view->CancelInteracts();
  // The edit has already been ended by the line above, so this call finds none. The single
  // deactivation below shows that it raises no second event.
  view->RemoveTextEdit();
  EXPECT_EQ(view->GetObj(-1)->Text, "template");
  EXPECT_EQ(deactivations, 1);
}
