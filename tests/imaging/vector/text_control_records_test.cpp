/*
 * Checks the text model without a window: how characters share format records, and how text and
 * formats travel through a clipboard. Each character holds an index into the record list, and a
 * record's RefCount is the number of characters pointing at it, so edits are judged by comparing
 * those two lists with the text. Tests that fill a model through SetTextData call Init before
 * reading it or laying it out. Layout draws on a surface with fixed metrics, so positions can be
 * compared exactly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/vector/text_control.h"
#include "tests/imaging/vector/text_control_test_support.h"

namespace {
std::vector<int32_t> Counts(const TKVTextModel& m) {
  std::vector<int32_t> counts;
  for (const TKVCharInfo& info : m.CharInfoList()) counts.push_back(info.RefCount);
  return counts;
}

TKVCharInfo Record(int32_t height, uint8_t style = 0) {
  TKVCharInfo info;
  KVSetCharInfoFontName(info, "Arial");
  info.FontHeight = height;
  info.FontStyle = style;
  return info;
}
}  // namespace

TEST(TextRecords, TypingSharesOneRecordAndFormattingSplitsIt) {
  TTestModel model;
  model.Type("hello");
  EXPECT_EQ(Counts(model), std::vector<int32_t>({5}));
  model.SetSelection(0, 2);
  model.SwitchFontStyle(fsBold);
  // Characters 0 and 1 now point at a new record 1, and the old record keeps the other three: 5 -
  // 2 = 3. Both are in use, so nothing is dropped here.
  model.RemoveUnreferenced();
  EXPECT_EQ(Counts(model), std::vector<int32_t>({3, 2}));
  EXPECT_EQ(model.CharIndex(), std::vector<int32_t>({1, 1, 0, 0, 0}));
}

TEST(TextRecords, RemoveUnreferencedRenumbersAndRecounts) {
  TTestModel model;
  TKVCharInfo stale = Record(-9);
  stale.RefCount = 77;  // stored counts are not trusted
  model.SetTextData("abc", std::vector<int32_t>{2, 2, 0}, {Record(-8), stale, Record(-10)});
  model.Init();
  // No character points at record 1, so it goes and record 2 becomes 1. The indexes {2, 2, 0} turn
  // into {1, 1, 0}, and the counts are taken from them.
  model.RemoveUnreferenced();
  EXPECT_EQ(model.CharInfoList().size(), 2u);
  EXPECT_EQ(model.CharIndex(), std::vector<int32_t>({1, 1, 0}));
  EXPECT_EQ(Counts(model), std::vector<int32_t>({1, 2}));
  EXPECT_EQ(model.CharInfoList()[1].FontHeight, -10);
}

TEST(TextRecords, EqualityCoversThe276BytesAfterTheCount) {
  TKVCharInfo a = Record(-20), b = Record(-20);
  b.RefCount = 5;
  EXPECT_TRUE(a == b);
  // Padding counts in the comparison, and so do name bytes at the far end of the buffer: records
  // that look alike share only if every byte after the count matches.
  b.pad2[1] = 1;
  EXPECT_FALSE(a == b);
  b = a;
  b.FontName[255] = 'x';
  EXPECT_FALSE(a == b);
}

TEST(TextRecords, InitRepairsHostileIndexes) {
  TTestModel model;
  // Four indexes for five characters: -5, 1000 and INT32_MIN lie outside the two records and
  // become 0, as does the missing fifth. Only the third character keeps record 1, hence the counts
  // 4 and 1.
  model.SetTextData("abcde", std::vector<int32_t>{-5, 1000, 1, INT32_MIN}, {Record(-8), Record(-9)});
  model.Init();
  EXPECT_EQ(model.CharIndex(), std::vector<int32_t>({0, 0, 1, 0, 0}));
  EXPECT_EQ(Counts(model), std::vector<int32_t>({4, 1}));
  model.Layout();
  EXPECT_EQ(model.surface.Glyphs().size(), 5u);
  // An empty list with text: record 0 from the control's font.
  TTestModel bare;
  bare.SetTextData("xy", std::vector<int32_t>{3, 4}, {});
  bare.Init();
  ASSERT_EQ(bare.CharInfoList().size(), 1u);
  EXPECT_EQ(bare.CharInfoList()[0].FontHeight, -20);
  EXPECT_EQ(bare.CharIndex(), std::vector<int32_t>({0, 0}));
}

TEST(TextClipboard, CopyWritesPlainTextAndTheFormatBlock) {
  TTestModel model("ab\n");
  model.SetSelection(1, 2);
  model.SwitchFontStyle(fsBold);
  model.SetSelection(0, 3);
  model.EditKeyDown('C', TShiftState{ssCtrl});
  std::string plain, block;
  ASSERT_TRUE(model.clipboard.GetData(KVPlainTextFormat(), plain));
  EXPECT_EQ(plain, "ab\r\n");
  ASSERT_TRUE(model.clipboard.GetData(KVTEXTMEMOCLIPFORMAT, block));
  // Three characters and a terminating 0 make 4 bytes, then comes one 280-byte record per
  // character, shared or not: 4 + 3 * 280 = 844. The records start at 4, 284 and 564, and the bold
  // 'b' is the middle one.
  ASSERT_EQ(block.size(), 844u);
  // The text in the block keeps its bare line feed, unlike the plain text. The explicit length 4
  // keeps the 0 in the comparison.
  EXPECT_EQ(block.substr(0, 4), std::string("ab\n\0", 4));
  for (size_t at : {4u, 284u, 564u}) {
    TKVCharInfo info;
    std::memcpy(&info, block.data() + at, sizeof info);
    EXPECT_EQ(info.FontHeight, -20) << at;
    EXPECT_EQ(info.FontStyle, at == 284 ? 1 : 0) << at;
  }
}

TEST(TextClipboard, PasteRestoresFormatsAndFallsBackToText) {
  TTestModel source("ab\n");
  source.SetSelection(1, 3);
  source.SwitchFontStyle(fsBold);
  source.SetSelection(0, 3);
  source.CopyToClipboard(source.clipboard);

  TTestModel target("xy");
  target.Caret = 1;
  // Three characters go in between x and y, so the caret moves from 1 to 1 + 3 = 4.
  target.PasteFromClipboard(source.clipboard);
  EXPECT_EQ(target.Text(), "xab\ny");
  EXPECT_EQ(target.Caret, 4);
  const auto bold = [&](int i) { return target.CharInfoList()[size_t(target.CharIndex()[size_t(i)])].FontStyle; };
  EXPECT_EQ(std::vector<int>({bold(0), bold(1), bold(2), bold(3), bold(4)}), std::vector<int>({0, 0, 1, 1, 0}));
  EXPECT_EQ(target.CurrentFormat.FontStyle, 1);  // the last pasted character's

  std::string block;
  source.clipboard.GetData(KVTEXTMEMOCLIPFORMAT, block);
  // One byte short, the right size but filled with 'q', and empty: for each of these the paste
  // must turn to the plain text, which brings no formats and so leaves a single record.
  const std::string damaged[] = {block.substr(0, block.size() - 1), std::string(block.size(), 'q'), ""};
  for (const std::string& bad : damaged) {
    TMemoryClipboard clipboard;
    clipboard.SetData({{KVTEXTMEMOCLIPFORMAT, bad}, {KVPlainTextFormat(), "p\r\nq"}});
    TTestModel model;
    model.PasteFromClipboard(clipboard);
    EXPECT_EQ(model.Text(), "p\nq") << bad.size();
    EXPECT_EQ(model.CharInfoList().size(), 1u);
  }
}

TEST(TextClipboard, CutRemovesTheSelectionAndPasteReplacesIt) {
  TTestModel model("hello world");
  model.SetSelection(0, 6);
  model.EditKeyDown('X', TShiftState{ssCtrl});
  EXPECT_EQ(model.Text(), "world");
  // Selects all of "world", so the paste leaves only the "hello " that the cut put on the
  // clipboard.
  model.SetSelection(0, 5);
  model.EditKeyDown('V', TShiftState{ssCtrl});
  EXPECT_EQ(model.Text(), "hello ");
}

// A paste and a cut in the middle of a long text move the rest of it once: the result is what
// character-by-character editing gives, laid out the same as the text handed in whole.
TEST(TextClipboard, PasteAndCutInsideALongTextKeepFormatsCountsAndLayout) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += i % 7 == 6 ? ' ' : char('a' + i % 26);
  TTestModel source("0123456789");
  source.SetSelection(2, 5);
  source.SwitchFontStyle(fsBold);
  source.SetSelection(0, 10);
  source.CopyToClipboard(source.clipboard);

  TTestModel model(text);
  model.Layout();
  model.Caret = 1000;
  model.PasteFromClipboard(source.clipboard);
  EXPECT_EQ(model.Caret, 1010);
  EXPECT_EQ(model.CurrentFormat.FontStyle, 0);  // the last pasted character's
  // This position counts the ten characters already pasted at 1000, so it is 2990 in the original
  // text. That is why the expected string below inserts at 2990 first, then at 1000.
  model.Caret = 3000;
  model.PasteFromClipboard(source.clipboard);
  model.SetSelection(1995, 2005);
  model.RemoveSelected();
  EXPECT_EQ(model.Caret, 1995);
  std::string expected = text;
  expected.insert(2990, "0123456789");
  expected.insert(1000, "0123456789");
  expected.erase(1995, 10);
  ASSERT_EQ(model.Text(), expected);
  std::vector<int32_t> index(expected.size(), 0);
  // Digits 2, 3 and 4 are bold in each paste. The first paste stays at 1000; the second moves from
  // 3000 to 2990 because ten characters before it were removed.
  for (int32_t at : {1002, 1003, 1004, 2992, 2993, 2994}) index[size_t(at)] = 1;
  ASSERT_EQ(model.CharIndex(), index);
  EXPECT_EQ(Counts(model), std::vector<int32_t>({int32_t(expected.size()) - 6, 6}));
  model.Layout();

  TTestModel whole;
  // The same text, indexes and records handed over at once give the reference layout, so a
  // position left over from before the edits would show up as a difference.
  whole.SetTextData(expected, index, model.CharInfoList());
  whole.Init();
  whole.Layout();
  ASSERT_EQ(model.surface.drawn.size(), whole.surface.drawn.size());
  for (size_t i = 0; i < whole.surface.drawn.size(); ++i) {
    EXPECT_EQ(model.surface.drawn[i].x, whole.surface.drawn[i].x) << i;
    EXPECT_EQ(model.surface.drawn[i].y, whole.surface.drawn[i].y) << i;
    EXPECT_EQ(model.surface.drawn[i].c, whole.surface.drawn[i].c) << i;
  }
  // Plain text drops its carriage returns and stops at a 0.
  TMemoryClipboard plain;
  // The length 6 keeps the 0 and the 'r' after it in the string; only "p\nq" may arrive, three
  // characters.
  plain.SetData({{KVPlainTextFormat(), std::string("p\r\nq\0r", 6)}});
  model.Caret = 5;
  model.PasteFromClipboard(plain);
  EXPECT_EQ(model.Text().substr(5, 3), "p\nq");
  EXPECT_EQ(model.Text().size(), expected.size() + 3);
}
