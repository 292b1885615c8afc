// Memo objects: drawing through a short-lived text control, the laid-out text, in-place editing
// by the view's memo editor, and drawing on worker threads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "imaging/core/bitmap.h"
#include "imaging/vector/text_control.h"
#include "imaging/core/view_globals.h"
#include "platform/canvas.h"
#include "platform/clipboard.h"
#include "platform/exceptions.h"
#include "tests/imaging/vector/vector_test_support.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/child_cost.h"
#include "imaging/vector/vector_codec.h"
#include "tests/imaging/view/view_test_support.h"

namespace {
TKVVObject Memo(const std::string& text, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TKVVObject o;
  o.Kind = kvkMEMO;
  o.x1 = x1, o.y1 = y1, o.x2 = x2, o.y2 = y2;
  o.Text = text;
  o.PenColor = clBlack;
  o.PenStyle = psClear;
  o.BrushColor = clWhite;
  o.BrushStyle = bsSolid;
  o.MemoBorderColor = clWhite;
  o.FontLocked = false;
  o.LogFont = TestFont("Arial", -12);
  o.LogFont->lfEscapement = 0;
  o.LogFont->lfWeight = 400;
  o.LogFont->lfItalic = 0;
  return o;
}

std::unique_ptr<TKVBitmap> WhiteBitmap(int32_t w, int32_t h) {
  auto b = std::make_unique<TKVBitmap>();
  b->Allocate(w, h, kv24RGB);
  b->Fill(0xFFFFFF);
  b->SetLocation(kvTBitmap);
  return b;
}

std::vector<TRGB> PixelsOf(TKVBitmap& b) {
  std::vector<TRGB> pixels;
  for (int32_t y = 0; y < b.GetHeight(); ++y)
    for (int32_t x = 0; x < b.GetWidth(); ++x) pixels.push_back(b.GetPixels_kv24RGB(x, y));
  return pixels;
}

int32_t DarkPixels(TKVBitmap& b, const TRect& r) {
  int32_t n = 0;
  for (int32_t y = r.Top; y < r.Bottom; ++y)
    for (int32_t x = r.Left; x < r.Right; ++x) n += b.GetPixels_kv24RGB(x, y).r < 128;
  return n;
}

// The memo's first character is bold and its second is not.
void ExpectOnlyTheFirstCharacterBold(const TKVVObject& memo) {
  ASSERT_TRUE(memo.MemoCharIndex);
  ASSERT_GE(memo.MemoCharIndex->size(), 2u);
  EXPECT_EQ(memo.MemoCharInfo[size_t((*memo.MemoCharIndex)[0])].FontStyle & 1, 1);
  EXPECT_EQ(memo.MemoCharInfo[size_t((*memo.MemoCharIndex)[1])].FontStyle & 1, 0);
}
}  // namespace

TEST(VectorMemo, DrawsItsTextInsideTheBoxAndKeepsItsData) {
  TKelvoraVect view;
  const int32_t h = view.AddVObject(Memo("Hello", 10, 10, 69, 39));
  auto picture = WhiteBitmap(100, 60);
  view.DrawObjectsToBitmap(picture.get(), false);
  EXPECT_GT(DarkPixels(*picture, TRect{10, 10, 70, 40}), 10);
  EXPECT_EQ(DarkPixels(*picture, TRect{0, 0, 100, 10}) + DarkPixels(*picture, TRect{0, 41, 100, 60}), 0);
  // A memo without formats draws in its font and gets none written back.
  const TKVVObject& o = *view.GetObj(h);
  EXPECT_EQ(o.Text, "Hello");
  EXPECT_FALSE(o.MemoCharIndex);
  EXPECT_TRUE(o.MemoCharInfo.empty());
  // One with formats keeps them as they were, and draws in them.
  TKVCharInfo big;
  KVSetCharInfoFontName(big, "Arial");
  big.FontHeight = -18;
  big.FontColor = clBlack;
  big.BackColor = clWhite;
  big.BrushStyle = bsClear;
  TKVVObject formatted = Memo("Hello", 10, 10, 69, 39);
  formatted.MemoCharIndex = std::vector<int32_t>{0, 0, 0, 0, 0, 0};
  formatted.MemoCharInfo = {big};
  TKelvoraVect other;
  const int32_t h2 = other.AddVObject(formatted);
  auto large = WhiteBitmap(100, 60);
  other.DrawObjectsToBitmap(large.get(), false);
  EXPECT_GT(DarkPixels(*large, TRect{10, 10, 70, 40}) * 2, DarkPixels(*picture, TRect{10, 10, 70, 40}) * 3);
  const TKVVObject& f = *other.GetObj(h2);
  ASSERT_TRUE(f.MemoCharIndex);
  EXPECT_EQ(*f.MemoCharIndex, std::vector<int32_t>(6, 0));
  ASSERT_EQ(f.MemoCharInfo.size(), 1u);
  EXPECT_EQ(f.MemoCharInfo[0].FontHeight, -18);
  EXPECT_EQ(f.MemoCharInfo[0].RefCount, 0);
}

class VectorMemoHuge : public ::testing::TestWithParam<bool> {};

// Also with auto size, which a drawing cannot apply (the box grows only while the memo is edited).
TEST_P(VectorMemoHuge, AHugeMemoDrawsWithTablesForWhatItShows) {
  std::string text(kKVVMaxTextLength, 'x');  // the longest a stream carries
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  TKelvoraVect source;
  TKVVObject memo = Memo(text, 20, 20, 79, 79);
  memo.TextAutoSize = GetParam();
  source.AddVObject(memo);
  text.clear();
  const std::string stream = SaveKVV(source);
  EXPECT_LT(stream.size(), size_t(64) << 10);
  TKelvoraVect view;
  ASSERT_TRUE(LoadKVV(view, stream));
  auto picture = WhiteBitmap(100, 100);
  int64_t largest, peak;
  {
    TAllocationWatch watch;
    view.DrawObjectsToBitmap(picture.get(), false);
    largest = watch.Largest(), peak = watch.PeakHeld();
  }
  // The draw keeps tables for what it lays out, and writes no formats back.
  if (largest >= 0) {
    EXPECT_LT(largest, int64_t(1) << 20);
    EXPECT_LT(peak, int64_t(64) << 20);
  }
  const TKVVObject& o = *view.GetObj(0);
  EXPECT_FALSE(o.MemoCharIndex);
  EXPECT_EQ(o.Text.size(), kKVVMaxTextLength);
  // It shows its opening lines, as the memo of its first 300 characters does.
  TKelvoraVect opening;
  TKVVObject first = o;
  first.Text.resize(300);
  opening.AddVObject(first);
  auto expected = WhiteBitmap(100, 100);
  opening.DrawObjectsToBitmap(expected.get(), false);
  EXPECT_GT(DarkPixels(*picture, TRect{20, 20, 80, 80}), 10);
  EXPECT_EQ(PixelsOf(*picture), PixelsOf(*expected));
}

INSTANTIATE_TEST_SUITE_P(AutoSize, VectorMemoHuge, ::testing::Bool());

TEST(VectorMemo, FormattedStringJoinsTheLaidOutLines) {
  TKelvoraVect view;
  const int32_t wrapped = view.AddVObject(Memo("line1 line2", 0, 0, 39, 99));
  const int32_t fed = view.AddVObject(Memo("one\ntwo", 0, 0, 199, 99));
  EXPECT_EQ(view.GetMemoFormattedString(wrapped), "line1\nline2");
  EXPECT_EQ(view.GetMemoFormattedString(fed), "one\ntwo");
  EXPECT_EQ(view.GetMemoFormattedString(view.AddNewObject()), "");
  // The request ends with the call: an ordinary drawing records nothing.
  auto picture = WhiteBitmap(200, 100);
  view.DrawObjectsToBitmap(picture.get(), false);
  EXPECT_EQ(view.GetMemoFormattedString(fed), "one\ntwo");
}

// A long text is laid out only as far as its box shows: it draws what its opening lines draw, and
// so do a text object and a line label whose text passes what a draw measures.
TEST(VectorMemo, LongTextsDrawWhatTheirBoxesShow) {
  std::string text;
  for (size_t i = 0; text.size() < (size_t(4) << 20); ++i) text += i % 7 == 6 ? ' ' : char('a' + i % 26);
  struct TCase {
    TKVVObject object;
    size_t shortLength;
  };
  TKVVObject label;
  label.Kind = kvkLINELABEL;
  label.x1 = 90, label.y1 = 50, label.x2 = 10, label.y2 = 50;
  label.LabelPos = kvlBegin;
  label.PenColor = clBlack;
  label.LogFont = TestFont("Arial", -12);
  label.LogFont->lfEscapement = 0;
  TKVVObject straight = label;
  straight.Kind = kvkTEXT;
  straight.x1 = 5, straight.y1 = 5, straight.x2 = 90, straight.y2 = 25;
  // Memos whose lines move up, stay in place, or reach far below the picture.
  TKVVObject up = Memo(text, 10, 30, 69, 69), stacked = up, tall = Memo(text, 10, 10, 69, 1 << 30);
  up.MemoLineSpace = -20;
  stacked.MemoFixedHeight = 10, stacked.MemoLineSpace = -10;
  TCase cases[] = {{Memo(text, 10, 10, 69, 69), 300}, {up, 300},  {stacked, 2000}, {tall, 300},
                   {straight, kKVMaxDrawnText},       {label, kKVMaxDrawnText}};
  for (TCase& c : cases) {
    SCOPED_TRACE(int(c.object.Kind));
    std::unique_ptr<TKVBitmap> pictures[2];
    for (int longText = 0; longText < 2; ++longText) {
      c.object.Text = longText ? text : text.substr(0, c.shortLength);
      TKelvoraVect view;
      view.AddVObject(c.object);
      pictures[longText] = WhiteBitmap(100, 80);
      view.DrawObjectsToBitmap(pictures[longText].get(), false);
    }
    EXPECT_GT(DarkPixels(*pictures[1], TRect{0, 0, 100, 80}), 10);
    EXPECT_EQ(PixelsOf(*pictures[0]), PixelsOf(*pictures[1]));
  }
}

TEST(VectorMemo, ThreadsDrawMemosThroughWindowlessViews) {
  const auto render = [](int seed) {
    TKelvoraVect view;
    view.AddVObject(Memo("Memo " + std::to_string(seed) + " wraps its words", 2, 2, 60, 50));
    auto picture = WhiteBitmap(64, 56);
    view.DrawObjectsToBitmap(picture.get(), false);
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < 56; ++y)
      for (int32_t x = 0; x < 64; ++x) pixels.push_back(picture->GetPixels_kv24RGB(x, y).g);
    return pixels;
  };
  std::vector<std::vector<uint8_t>> expected;
  for (int seed = 0; seed < 4; ++seed) expected.push_back(render(seed));
  std::vector<std::vector<uint8_t>> got(4);
  std::vector<std::thread> workers;
  for (int seed = 0; seed < 4; ++seed)
    workers.emplace_back([&, seed] {
      for (int round = 0; round < 5; ++round) got[size_t(seed)] = render(seed);
    });
  for (std::thread& t : workers) t.join();
  for (int seed = 0; seed < 4; ++seed) EXPECT_EQ(got[size_t(seed)], expected[size_t(seed)]) << seed;
}

namespace {
class VectorMemoEdit : public ::testing::Test {
protected:
  void SetUp() override {
    KVInitViewGlobals();
    view = std::make_unique<TKelvoraVect>();
    form = ShowWithClient(*view, 200, 150, clGray);
    view->GetKVBitmap()->Allocate(80, 60, kv24RGB);
    view->GetKVBitmap()->Fill(0xFFFFFF);
    view->Update();
  }
  void TearDown() override {
    view.reset();
    form.reset();
  }
  TKVVObject& Obj() { return *view->GetObj(memo); }
  void Place() {
    view->UpdateMemoEdit(Obj(), view->XBmp2Scr(Obj().x1), view->YBmp2Scr(Obj().y1), view->XBmp2Scr(Obj().x2),
                         view->YBmp2Scr(Obj().y2));
  }
  std::unique_ptr<QWidget> form;
  std::unique_ptr<TKelvoraVect> view;
  int32_t memo = -1;
};
}  // namespace

TEST_F(VectorMemoEdit, TheEditorSitsOverTheMemoAndFollowsTheZoom) {
  memo = view->AddVObject(Memo("Hello world", 5, 6, 45, 26));
  ASSERT_TRUE(view->ActivateMemoEdit(Obj()));
  TKVTextControl& edit = view->GetMemoEditor();
  const int32_t X1 = view->XBmp2Scr(5), Y1 = view->YBmp2Scr(6);
  EXPECT_EQ(std::vector<int32_t>({edit.GetLeft(), edit.GetTop(), edit.GetWidth(), edit.GetHeight()}),
            std::vector<int32_t>({X1, Y1, 41, 21}));
  EXPECT_TRUE(edit.GetVisible());
  EXPECT_TRUE(edit.HandleAllocated());
  EXPECT_EQ(edit.Text(), "Hello world");
  EXPECT_TRUE(Obj().Text.empty());  // lent to the editor
  view->SetZoom(200);
  Place();
  EXPECT_EQ(std::vector<int32_t>({edit.GetLeft(), edit.GetTop(), edit.GetWidth(), edit.GetHeight()}),
            std::vector<int32_t>({view->XBmp2Scr(5), view->YBmp2Scr(6), 81, 41}));
  EXPECT_EQ(edit.Zoom, 2.0);
}

TEST_F(VectorMemoEdit, EditedTextGoesBackToTheMemo) {
  memo = view->AddVObject(Memo("abc", 5, 6, 45, 26));
  Obj().TextAutoSize = true;
  ASSERT_TRUE(view->ActivateMemoEdit(Obj()));
  TKVTextControl& edit = view->GetMemoEditor();
  edit.Caret = 3;
  edit.SetSelection(0, 1);
  edit.SwitchFontStyle(fsBold);
  edit.SetSelection(0, 0);
  for (char c : std::string("de")) edit.EditKeyPress(uint8_t(c));
  const int32_t height = edit.ClientHeight();
  view->RemoveMemoEdit(Obj(), false);
  EXPECT_EQ(Obj().Text, "abcde");
  ASSERT_TRUE(Obj().MemoCharIndex);
  // Bolding also made the caret's format bold: the typed characters are too.
  EXPECT_EQ(*Obj().MemoCharIndex, std::vector<int32_t>({1, 0, 0, 1, 1, 0}));
  EXPECT_EQ(Obj().MemoCharInfo.size(), 2u);
  EXPECT_EQ(Obj().y2, 6 + height);
  EXPECT_FALSE(edit.GetVisible());
  EXPECT_TRUE(edit.Text().empty());
}

// While the editor holds a memo's text, a save, a copy and the laid-out text still carry it.
TEST_F(VectorMemoEdit, AMemoBeingEditedIsSavedAndCopiedWithItsText) {
  memo = view->AddVObject(Memo("abc", 5, 6, 45, 26));
  ASSERT_TRUE(view->ActivateMemoEdit(Obj()));
  TKVTextControl& edit = view->GetMemoEditor();
  edit.Caret = 3;
  edit.SetSelection(0, 1);
  edit.SwitchFontStyle(fsBold);
  edit.SetSelection(3, 3);
  for (char c : std::string("de")) edit.EditKeyPress(uint8_t(c));

  TKelvoraVect loaded;
  ASSERT_TRUE(LoadKVV(loaded, SaveKVV(*view)));
  ASSERT_EQ(loaded.GetObjectsCount(), 1);
  const TKVVObject& copy = *loaded.GetObj(loaded.GetObjFromIndex(0));
  EXPECT_EQ(copy.Text, "abcde");
  ASSERT_TRUE(copy.MemoCharIndex);
  EXPECT_EQ(copy.MemoCharInfo[size_t((*copy.MemoCharIndex)[0])].FontStyle & 1, 1);  // "a" bold
  EXPECT_EQ(view->GetMemoFormattedString(memo), "abcde");

  TMemoryClipboard clipboard;
  SetClipboard(&clipboard);
  view->AddSelObjectEx(memo);
  const bool copied = view->ObjCopyToClipboard();
  TKelvoraVect pasted;
  pasted.ObjPasteFromClipboard(0, 0);
  SetClipboard(nullptr);
  ASSERT_TRUE(copied);
  ASSERT_EQ(pasted.GetObjectsCount(), 1);
  EXPECT_EQ(pasted.GetObj(pasted.GetObjFromIndex(0))->Text, "abcde");

  // The editor goes on with its own text, which the memo takes back at the end.
  edit.EditKeyPress('f');
  view->RemoveMemoEdit(Obj(), false);
  EXPECT_EQ(Obj().Text, "abcdef");
}

TEST_F(VectorMemoEdit, CharInfoExchangeAndEscape) {
  memo = view->AddVObject(Memo("abc", 5, 6, 45, 26));
  EXPECT_EQ(view->MemoEditingGetCharInfo()->Font.GetHeight(), TFont().GetHeight());  // not editing
  ASSERT_TRUE(view->ActivateMemoEdit(Obj()));
  TKVTextControl& edit = view->GetMemoEditor();
  auto info = view->MemoEditingGetCharInfo();
  EXPECT_EQ(info->Font.GetHeight(), -12);
  EXPECT_EQ(info->Font.Name, "Arial");
  info->Font.SetHeight(-30);
  info->Alignment = kvjCenter;
  edit.SetSelection(1, 2);
  view->MemoEditingSetCharInfo(*info);
  const auto& list = edit.CharInfoList();
  const auto record = [&](int i) { return list[size_t(edit.CharIndex()[size_t(i)])]; };
  EXPECT_EQ(record(0).FontHeight, -12);
  EXPECT_EQ(record(1).FontHeight, -30);
  EXPECT_EQ(record(2).Align, kvjCenter);

  std::vector<uint16_t> seen;
  view->OnTextKeyDown = [&](void* sender, uint16_t& key, TShiftState) {
    EXPECT_EQ(sender, &edit);
    seen.push_back(key);
  };
  uint16_t key = VK_RETURN;
  edit.OnKeyDown(&edit, key, TShiftState{});
  EXPECT_EQ(key, VK_RETURN);  // Enter reaches the control
  key = VK_ESCAPE;
  edit.OnKeyDown(&edit, key, TShiftState{});
  EXPECT_EQ(key, 0);
  EXPECT_EQ(seen, std::vector<uint16_t>({VK_RETURN, VK_ESCAPE}));
}

// The view's own editing entry and exit reach the memo editor: text lent out, typed into, given back.
TEST_F(VectorMemoEdit, EditModeOpensTheMemoEditorAndEndingItGivesTheTextBack) {
  memo = view->AddVObject(Memo("abc", 5, 6, 45, 26));
  int activated = 0, deactivated = 0;
  view->OnActivateTextEdit = [&](void*) { ++activated; };
  view->OnDeactivateTextEdit = [&](void*) { ++deactivated; };
  view->SetObjTextEditMode(memo);
  ASSERT_TRUE(view->IsEditMode());
  EXPECT_EQ(view->GetObjTextEditMode(), memo);
  TKVTextControl& edit = view->GetMemoEditor();
  EXPECT_TRUE(edit.GetVisible());
  EXPECT_EQ(edit.Text(), "abc");
  edit.Caret = 3;
  edit.EditKeyPress(uint8_t('d'));
  view->CancelInteracts();
  EXPECT_FALSE(view->IsEditMode());
  EXPECT_FALSE(edit.GetVisible());
  EXPECT_EQ(Obj().Text, "abcd");
  EXPECT_EQ(activated, 1);
  EXPECT_EQ(deactivated, 1);
}

// A memo in the editor, reached through the view's own edit mode, with "de" typed after "abc".
TEST_F(VectorMemoEdit, AMemoBeingEditedIsReadWrittenAndBurntWithTheEditorsText) {
  memo = view->AddVObject(Memo("abc", 5, 6, 45, 26));
  view->SetObjTextEditMode(memo);
  ASSERT_EQ(view->GetObjTextEditMode(), memo);
  TKVTextControl& edit = view->GetMemoEditor();
  edit.Caret = 3;
  for (char c : std::string("de")) edit.EditKeyPress(uint8_t(c));
  TMemoryStream record;
  view->SaveObj(record, memo);
  record.SetPosition(0);
  TKelvoraVect other;
  const int32_t read = other.ReadObj(record, KVVVER, false);
  ASSERT_GE(read, 0);
  EXPECT_EQ(other.GetObjText(read), "abcde");
  EXPECT_EQ(view->GetObjText(memo), "abcde");

  const auto burn = [&] {
    TKVBitmap b;
    b.Allocate(80, 60, kv24RGB);
    b.Fill(0xFFFFFF);
    view->DrawObjectsToBitmap(&b, false);
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < b.GetHeight(); ++y)
      for (int32_t x = 0; x < b.GetWidth(); ++x) {
        const TRGB p = b.GetPixels_kv24RGB(x, y);
        bytes.insert(bytes.end(), {p.r, p.g, p.b});
      }
    return bytes;
  };
  const std::vector<uint8_t> whileEditing = burn();
  EXPECT_EQ(view->GetObjTextEditMode(), memo);
  view->CancelInteracts();
  EXPECT_EQ(Obj().Text, "abcde");
  EXPECT_EQ(whileEditing, burn());
}

// An undo snapshot taken while editing holds the editor's text; editing on and the undo keep theirs.
TEST_F(VectorMemoEdit, UndoAroundAMemoBeingEdited) {
  memo = view->AddVObject(Memo("abc", 5, 6, 45, 26));
  view->SetObjTextEditMode(memo);
  TKVTextControl& edit = view->GetMemoEditor();
  edit.Caret = 3;
  edit.SetSelection(0, 1);
  edit.SwitchFontStyle(fsBold);
  edit.SetSelection(3, 3);
  edit.EditKeyPress('d');
  view->ObjSaveUndo();
  edit.EditKeyPress('e');
  edit.SetSelection(0, 1);
  edit.RemoveSelected();
  uint16_t escape = VK_ESCAPE;
  edit.OnKeyDown(&edit, escape, TShiftState{});
  EXPECT_EQ(view->GetObjTextEditMode(), -1);
  EXPECT_EQ(Obj().Text, "bcde");
  view->ObjUndo();
  ASSERT_EQ(view->GetObjectsCount(), 1);
  const TKVVObject& back = *view->GetObj(view->GetObjFromIndex(0));
  EXPECT_EQ(back.Text, "abcd");
  ExpectOnlyTheFirstCharacterBold(back);
}

// A memo deleted, or all cleared, while it is edited: later saves and copies hold what is left.
TEST_F(VectorMemoEdit, AMemoRemovedWhileEdited) {
  memo = view->AddVObject(Memo("abc", 5, 6, 45, 26));
  const int32_t other = view->AddVObject(Memo("xyz", 5, 30, 45, 50));
  view->SetObjTextEditMode(memo);
  view->GetMemoEditor().EditKeyPress('q');
  view->RemoveObject(memo);
  EXPECT_EQ(view->GetObjTextEditMode(), -1);
  TMemoryStream saved;
  view->SaveToStreamKVV(saved);
  EXPECT_EQ(view->GetObjText(other), "xyz");
  view->SetObjTextEditMode(other);
  view->GetMemoEditor().EditKeyPress('w');
  view->RemoveAllObjects();
  const int32_t fresh = view->AddVObject(Memo("new", 5, 6, 45, 26));
  TMemoryStream again;
  view->SaveToStreamKVV(again);
  EXPECT_EQ(view->GetObjText(fresh), "new");
}

// Text set by a caller while the memo is in the editor is what the memo keeps, also through the
// handle of the last added object (-2), which the memo is.
TEST_F(VectorMemoEdit, TextSetWhileEditingIsKept) {
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last);
    view->RemoveAllObjects();
    view->AddVObject(Memo("other", 5, 30, 45, 50));
    memo = view->AddVObject(Memo("abc", 5, 6, 45, 26));
    const int32_t handle = last ? -2 : memo;
    view->SetObjTextEditMode(memo);
    view->GetMemoEditor().EditKeyPress('d');
    EXPECT_EQ(view->GetObjText(handle), "dabc");
    view->SetObjText(handle, "new");
    EXPECT_EQ(view->GetObjText(handle), "new");
    view->CancelInteracts();
    EXPECT_EQ(Obj().Text, "new");
    ASSERT_TRUE(!Obj().MemoCharIndex || Obj().MemoCharIndex->size() == 4);
  }
}

// A save while editing writes the memo as ending the edit leaves it: formats no character uses
// any more are not written.
TEST_F(VectorMemoEdit, ASaveWhileEditingMatchesTheSaveAfterIt) {
  const auto restyle = [](TKVTextControl& edit, int variant) {
    edit.SetSelection(0, 3);
    edit.SwitchFontStyle(fsBold);
    if (variant == 1) edit.RemoveSelected();
    if (variant == 2) edit.SetSelection(1, 2), edit.SwitchFontStyle(fsUnderline);
  };
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    memo = view->AddVObject(Memo("abc", 5, 6, 45, 26));
    view->SetObjTextEditMode(memo);
    restyle(view->GetMemoEditor(), variant);
    TMemoryStream during, after;
    view->SaveToStreamKVV(during);
    view->CancelInteracts();
    view->SaveToStreamKVV(after);
    ASSERT_EQ(during.GetSize(), after.GetSize());
    EXPECT_EQ(std::memcmp(during.Memory(), after.Memory(), size_t(after.GetSize())), 0);
    view->RemoveAllObjects();
  }
}

// A memo whose kind changes while it is edited gets its typed text back first; the editor then
// holds nothing that a later save could write over text set afterwards.
TEST_F(VectorMemoEdit, AKindChangedWhileEditingKeepsTheTypedText) {
  memo = view->AddVObject(Memo("abc", 5, 6, 45, 26));
  view->SetObjTextEditMode(memo);
  view->GetMemoEditor().EditKeyPress('d');
  view->SetObjKind(memo, kvkTEXT);
  EXPECT_FALSE(view->IsEditMode());
  EXPECT_FALSE(view->GetMemoEditor().GetVisible());
  EXPECT_EQ(view->GetObjText(memo), "dabc");
  view->SetObjKind(memo, kvkMEMO);
  view->SetObjText(memo, "new");
  TMemoryStream saved;
  view->SaveToStreamKVV(saved);
  EXPECT_EQ(view->GetObjText(memo), "new");
  // Also when a caller changes the record's kind itself.
  view->SetObjTextEditMode(memo);
  view->GetMemoEditor().EditKeyPress('e');
  Obj().Kind = kvkTEXT;
  view->CancelInteracts();
  EXPECT_EQ(Obj().Text, "enew");
  EXPECT_FALSE(view->GetMemoEditor().GetVisible());
}

// Copies into other views of a memo being edited carry what was typed, with its formats.
TEST_F(VectorMemoEdit, AMemoBeingEditedIsCopiedToOtherViewsWithItsText) {
  memo = view->AddVObject(Memo("abc", 5, 6, 45, 26));
  view->SetObjTextEditMode(memo);
  TKVTextControl& edit = view->GetMemoEditor();
  edit.SetSelection(0, 1);
  edit.SwitchFontStyle(fsBold);
  edit.SetSelection(3, 3);
  edit.Caret = 3;
  edit.EditKeyPress('d');
  TKelvoraVect assigned, selected;
  assigned.Assign(view.get());
  view->CopySelectedObjectsTo(&selected);
  for (TKelvoraVect* copy : {&assigned, &selected}) {
    ASSERT_EQ(copy->GetObjectsCount(), 1);
    const TKVVObject& o = *copy->GetObj(copy->GetObjFromIndex(0));
    EXPECT_EQ(o.Text, "abcd");
    ExpectOnlyTheFirstCharacterBold(o);
  }
  EXPECT_EQ(view->GetObjTextEditMode(), memo);
  view->CancelInteracts();
  EXPECT_EQ(Obj().Text, "abcd");
}

// Writing the record of another object, one by one as a caller may, laying out another memo or
// burning another object leaves a long memo being edited where it is: nothing of its size is
// copied for it.
TEST_F(VectorMemoEdit, RecordsOfOtherObjectsDoNotCopyTheEditedMemo) {
  TKVVObject box;
  box.Kind = kvkBOX;
  const int32_t boxHandle = view->AddVObject(box);
  const int32_t small = view->AddVObject(Memo("small", 0, 30, 79, 59));
  memo = view->AddVObject(Memo(std::string(kKVVMaxTextLength - 1, 'm'), 5, 6, 45, 26));
  view->SetObjTextEditMode(memo);
  view->GetMemoEditor().EditKeyPress('d');
  TMemoryStream records;
  TKVBitmap picture;
  picture.Allocate(80, 60, kv24RGB);
  const std::vector<std::pair<const char*, std::function<void()>>> others = {
      {"record", [&] { view->SaveObj(records, boxHandle); }},
      {"laid-out text", [&] { EXPECT_EQ(view->GetMemoFormattedString(small), "small"); }},
      {"burn", [&] { view->DrawOneObjectToBitmap(small, &picture, false); }},
  };
  for (const auto& [name, work] : others) {
    SCOPED_TRACE(name);
    int64_t largest;
    {
      TAllocationWatch watch;
      work();
      largest = watch.Largest();
    }
    if (largest >= 0) {
      EXPECT_LT(largest, int64_t(256) << 10);
    }
  }
  // The edited memo's own record, and all records, carry the typed text.
  for (const int32_t handle : {memo, -3}) {
    TMemoryStream record;
    view->SaveObj(record, handle);
    record.SetPosition(0);
    TKelvoraVect other;
    while (record.GetPosition() < record.GetSize()) ASSERT_GE(other.ReadObj(record, KVVVER, false), 0);
    EXPECT_EQ(other.GetObj(-2)->Text.substr(0, 2), "dm");  // the memo, written last
  }
}

// A zoom while an auto-sized memo is edited keeps its box: the editor is measured at the zoom its
// height is divided by (each handing back adds the one pixel of the editor's inclusive height).
TEST_F(VectorMemoEdit, AZoomWhileEditingKeepsAnAutoSizedBox) {
  memo = view->AddVObject(Memo("abc def", 5, 6, 45, 26));
  Obj().TextAutoSize = true;
  view->SetObjTextEditMode(memo);
  view->GetMemoEditor().EditKeyPress('x');
  view->SetZoom(200);
  EXPECT_EQ(Obj().y2, 26);
  EXPECT_EQ(view->GetObjTextEditMode(), memo);
  view->SetZoom(100);
  EXPECT_EQ(Obj().y2, 27);
  view->CancelInteracts();
  EXPECT_EQ(Obj().y2, 28);
  EXPECT_EQ(Obj().Text, "xabc def");
}

// Edit mode asked through the last object's handle (-2) edits that object: the handle stays
// its own when another object is added, and its typed text goes back to it, not to the newcomer.
TEST_F(VectorMemoEdit, EditModeThroughTheLastHandleStaysWithThatObject) {
  memo = view->AddVObject(Memo("abc", 5, 6, 45, 26));
  view->SetObjTextEditMode(-2);
  EXPECT_TRUE(view->IsEditMode());
  EXPECT_EQ(view->GetObjTextEditMode(), memo);
  view->GetMemoEditor().EditKeyPress('d');
  EXPECT_EQ(view->GetObjText(memo), "dabc");
  TKVVObject box;
  box.Kind = kvkBOX;
  const int32_t boxHandle = view->AddVObject(box);
  EXPECT_EQ(view->GetObjTextEditMode(), memo);
  view->CancelInteracts();
  EXPECT_EQ(Obj().Text, "dabc");
  EXPECT_EQ(Obj().Kind, kvkMEMO);
  EXPECT_TRUE(view->GetObj(boxHandle)->Text.empty());
}

// The template (-1) is never edited: asking for it ends the edit in progress and opens nothing,
// and the template keeps its text.
TEST_F(VectorMemoEdit, EditModeOfTheTemplateOpensNothing) {
  memo = view->AddVObject(Memo("abc", 5, 6, 45, 26));
  TKVVObject& templ = *view->GetObj(-1);
  templ = Memo("template", 1, 1, 40, 20);
  templ.TextEditable = true;
  view->SetObjTextEditMode(memo);
  view->GetMemoEditor().EditKeyPress('d');
  view->SetObjTextEditMode(-1);
  EXPECT_FALSE(view->IsEditMode());
  EXPECT_FALSE(view->GetMemoEditor().GetVisible());
  EXPECT_EQ(view->GetObj(-1)->Text, "template");
  EXPECT_EQ(Obj().Text, "dabc");
  view->SetObjTextEditMode(memo);
  view->CancelInteracts();
  EXPECT_EQ(view->GetObj(-1)->Text, "template");
}

// A memo of the longest text a stream carries loads, opens in the editor and copies all its text;
// one character more is not copied, the clipboard as it was, nor cut, and is not written.
TEST_F(VectorMemoEdit, AMemoAtTheTextLimitIsEditedAndCopiedPastItNothingIsCopied) {
  std::string text(kKVVMaxTextLength, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = i % 9 == 8 ? ' ' : char('a' + i % 26);
  TKelvoraVect source;
  source.AddVObject(Memo(text, 5, 6, 45, 26));
  ASSERT_TRUE(LoadKVV(*view, SaveKVV(source)));
  memo = view->GetObjFromIndex(0);
  ASSERT_TRUE(view->ActivateMemoEdit(Obj()));
  TKVTextControl& edit = view->GetMemoEditor();
  ASSERT_EQ(edit.Text().size(), kKVVMaxTextLength);
  TMemoryClipboard clipboard;
  edit.SetSelection(0, int32_t(kKVVMaxTextLength));
  EXPECT_TRUE(edit.CopyToClipboard(clipboard));
  std::string block;
  ASSERT_TRUE(clipboard.GetData(KVTEXTMEMOCLIPFORMAT, block));
  EXPECT_EQ(block.substr(0, kKVVMaxTextLength), text);
  block.clear();

  edit.SetSelection(int32_t(kKVVMaxTextLength), int32_t(kKVVMaxTextLength));
  edit.EditKeyPress('z');
  ASSERT_EQ(edit.Text().size(), kKVVMaxTextLength + 1);
  TMemoryClipboard other;
  other.SetData({{KVPlainTextFormat(), "before"}});
  edit.SetSelection(0, int32_t(kKVVMaxTextLength + 1));
  EXPECT_FALSE(edit.CopyToClipboard(other));
  SetClipboard(&other);
  EXPECT_TRUE(edit.EditKeyDown('X', TShiftState{ssCtrl}));
  SetClipboard(nullptr);
  std::string plain;
  ASSERT_TRUE(other.GetData(KVPlainTextFormat(), plain));
  EXPECT_EQ(plain, "before");
  EXPECT_FALSE(other.GetData(KVTEXTMEMOCLIPFORMAT, plain));
  EXPECT_EQ(edit.Text().size(), kKVVMaxTextLength + 1);  // not cut
  TMemoryStream refused;
  EXPECT_THROW(view->SaveToStreamKVV(refused), EWriteError);
}

namespace {
std::string Words(size_t length) {
  static const char* const kWords[] = {"lorem ", "ipsum ", "dolor ", "sit ", "amet ", "elit\n"};
  std::string text;
  for (size_t i = 0; text.size() < length; ++i) text += kWords[i % 6];
  text.resize(length);
  return text;
}
}  // namespace

// A memo whose box reaches far above the picture lays out a bounded part of its text at a draw:
// millions of characters cost no more than a few pages do; a memo of a few paragraphs above the
// picture draws the lines that reach into it as the same memo drawn whole does.
TEST(VectorMemo, AMemoReachingFarAboveThePictureLaysOutABoundedPart) {
  for (const size_t length : {size_t(8) << 20, size_t(32) << 20}) {
    SCOPED_TRACE(length);
    TKelvoraVect view;
    view.AddVObject(Memo(Words(length), 0, -(1 << 30), 60, 60));
    const TChildCost cost = CostInChild([&] {
      auto picture = WhiteBitmap(100, 80);
      view.DrawObjectsToBitmap(picture.get(), false);
      return true;
    });
    ASSERT_TRUE(cost.finished);
    EXPECT_LT(cost.cpuSeconds, 3.0);
    if (cost.largest >= 0) {
      EXPECT_LT(cost.largest, int64_t(64) << 20);
    }
  }
  const std::string paragraphs = Words(900);
  TKelvoraVect shifted, whole;
  shifted.AddVObject(Memo(paragraphs, 0, -300, 60, 60));
  whole.AddVObject(Memo(paragraphs, 0, 0, 60, 360));
  auto picture = WhiteBitmap(100, 80), tall = WhiteBitmap(100, 380);
  shifted.DrawObjectsToBitmap(picture.get(), false);
  whole.DrawObjectsToBitmap(tall.get(), false);
  EXPECT_GT(DarkPixels(*picture, TRect{0, 0, 60, 60}), 50);
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      const TRGB a = picture->GetPixels_kv24RGB(x, y), b = tall->GetPixels_kv24RGB(x, y + 300);
      ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << "," << y;
    }
}

// The memos of one paint share one budget of lines laid out above the picture: 50 memos of 1 Mi
// characters in boxes from y = -2^30 lay out together about what one memo may, where each used
// to take its own; a memo on the picture drawn after them draws as it does alone.
TEST(VectorMemo, MemosFarAboveThePictureShareOneLayoutBudget) {
  const std::string text = Words(size_t(1) << 20);
  const TKVVObject shown = Memo(Words(900), 0, 0, 60, 60);
  TKelvoraVect view, alone;
  for (int i = 0; i < 50; ++i) view.AddVObject(Memo(text, 0, -(1 << 30), 60, 60));
  view.AddVObject(shown);
  alone.AddVObject(shown);
  auto picture = WhiteBitmap(100, 80), single = WhiteBitmap(100, 80);
  const int64_t before = TKVTextModel::CharsLaidOut();
  view.DrawObjectsToBitmap(picture.get(), false);
  const int64_t laidOut = TKVTextModel::CharsLaidOut() - before;
  EXPECT_LT(laidOut, 2 * TKVTextModel::kUnseenLayoutChars);
  EXPECT_GT(laidOut, TKVTextModel::kUnseenLayoutChars / 2);
  alone.DrawObjectsToBitmap(single.get(), false);
  EXPECT_GT(DarkPixels(*single, TRect{0, 0, 60, 60}), 50);
  EXPECT_EQ(PixelsOf(*picture), PixelsOf(*single));
}
