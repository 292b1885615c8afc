// What a memo being edited costs the operations that carry the editor's text: a memo of some
// megabytes with a format per word, among many boxes, saved, copied, read, laid out, burnt and
// written record by record, with and without the editor open. Each case runs in a child process
// of its own, with its time and the child's peak resident memory above what it held before.
// Usage: bench_memo_edit [part of a case's name]
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/vector/text_control.h"
#include "imaging/vector/vector_view.h"
#include "platform/clipboard.h"
#include "platform/stream.h"

namespace {

std::string gOnly;
void Measure(const std::string& name, size_t bytes, const std::function<std::string()>& work) {
  if (name.find(gOnly) == std::string::npos) return;
  bench::MeasureInChild(name, bytes, work);
}

TKVCharInfo Format(int32_t height, uint8_t style) {
  TKVCharInfo info{};
  KVSetCharInfoFontName(info, "Arial");
  info.FontHeight = height;
  info.FontStyle = style;
  info.BackColor = 0xFFFFFF;
  info.BrushStyle = 1;
  return info;
}

// A view of boxes and one memo of length characters (a blank every seventh), each word in one of
// 16 formats; the memo is selected, and open in the editor when asked.
int32_t Fill(TKelvoraVect& view, size_t length, int32_t boxes, bool editing) {
  TKVVObject box;
  box.Kind = kvkBOX;
  box.x2 = 30, box.y2 = 20;
  for (int32_t i = 0; i < boxes; ++i) view.AddVObject(box);
  TKVVObject memo;
  memo.Kind = kvkMEMO;
  memo.x1 = 10, memo.y1 = 10, memo.x2 = 300, memo.y2 = 200;
  memo.Text.reserve(length);
  std::vector<int32_t> index(length + 1, 0);
  for (size_t i = 0; i < length; ++i) {
    memo.Text += i % 7 == 6 ? ' ' : char('a' + i % 26);
    index[i] = int32_t((i / 7) % 16);
  }
  memo.MemoCharIndex = std::move(index);
  for (int32_t f = 0; f < 16; ++f) memo.MemoCharInfo.push_back(Format(-10 - f, uint8_t(f & 3)));
  memo.LogFont = view.GetObj(-1)->LogFont;
  memo.PenColor = 0, memo.BrushColor = 0xFFFFFF, memo.BrushStyle = bsClear;
  const int32_t h = view.AddVObject(std::move(memo));
  view.AddSelObjectNS(h);
  if (editing) {
    view.SetObjTextEditMode(h);
    TKVTextControl& edit = view.GetMemoEditor();
    edit.Caret = 3;
    for (char c : std::string("typed")) edit.EditKeyPress(uint8_t(c));
  }
  return h;
}

std::string Timed(const std::function<void()>& work, int times) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) work();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return std::to_string(times) + " x in " + std::to_string(s) + " s";
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  if (argc > 1) gOnly = argv[1];
  const size_t length = size_t(4) << 20;
  const int32_t boxes = 20000;
  for (const bool editing : {false, true}) {
    const std::string how = editing ? " (edited)" : " (not edited)";
    Measure("4 Mi memo, 20,000 boxes: save" + how, length, [&] {
      TKelvoraVect view;
      Fill(view, length, boxes, editing);
      TMemoryStream stream;
      const std::string t = Timed([&] { stream.SetPosition(0), view.SaveToStreamKVV(stream); }, 3);
      return t + ", " + std::to_string(stream.GetSize()) + " bytes";
    });
    Measure("4 Mi memo, 20,000 boxes: copy to the clipboard" + how, length, [&] {
      TKelvoraVect view;
      Fill(view, length, boxes, editing);
      TMemoryClipboard clipboard;
      SetClipboard(&clipboard);
      const std::string t = Timed([&] { view.ObjCopyToClipboard(); }, 3);
      SetClipboard(nullptr);
      return t;
    });
    Measure("4 Mi memo, 20,000 boxes: read its text" + how, length, [&] {
      TKelvoraVect view;
      const int32_t h = Fill(view, length, boxes, editing);
      size_t n = 0;
      const std::string t = Timed([&] { n += view.GetObjText(h).size(); }, 3);
      return t + ", " + std::to_string(n / 3) + " bytes";
    });
    Measure("4 Mi memo, 20,000 boxes: laid-out text" + how, length, [&] {
      TKelvoraVect view;
      const int32_t h = Fill(view, length, boxes, editing);
      size_t n = 0;
      const std::string t = Timed([&] { n += view.GetMemoFormattedString(h).size(); }, 3);
      return t + ", " + std::to_string(n / 3) + " bytes";
    });
    Measure("4 Mi memo, 20,000 boxes: burn into 1920 x 1080" + how, length, [&] {
      TKelvoraVect view;
      Fill(view, length, boxes, editing);
      TKVBitmap picture;
      picture.Allocate(1920, 1080, kv24RGB);
      picture.Fill(0xFFFFFF);
      return Timed([&] { view.DrawObjectsToBitmap(&picture, false); }, 3);
    });
    Measure("4 Mi memo, 2,000 boxes: every record by SaveObj" + how, length, [&] {
      TKelvoraVect view;
      Fill(view, length, 2000, editing);
      TMemoryStream stream;
      const std::string t = Timed(
          [&] {
            for (int32_t i = 0; i < view.GetObjectsCount(); ++i) view.SaveObj(stream, view.GetObjFromIndex(i));
          },
          1);
      return t + ", " + std::to_string(stream.GetSize()) + " bytes";
    });
  }
  // Pasting into the editor: plain text of 64 Ki characters into an empty memo, and 5,000
  // characters with their formats into the memo of 4 Mi characters.
  Measure("paste 64 Ki characters of plain text into an empty memo", size_t(64) << 10, [&] {
    TKelvoraVect view;
    const int32_t h = Fill(view, 0, 0, true);
    TMemoryClipboard clipboard;
    std::string text;
    for (size_t i = 0; i < (size_t(64) << 10); ++i) text += i % 7 == 6 ? ' ' : char('a' + i % 26);
    clipboard.SetData({{KVPlainTextFormat(), text}});
    const std::string t = Timed([&] { view.GetMemoEditor().PasteFromClipboard(clipboard); }, 1);
    return t + ", " + std::to_string(view.GetObjText(h).size()) + " characters";
  });
  Measure("paste 5,000 formatted characters into the 4 Mi memo", length, [&] {
    TKelvoraVect view;
    const int32_t h = Fill(view, length, 0, true);
    TKVTextControl& edit = view.GetMemoEditor();
    TMemoryClipboard clipboard;
    edit.SetSelection(0, 5000);
    edit.CopyToClipboard(clipboard);
    edit.SetSelection(0, 0);
    const std::string t = Timed([&] { edit.PasteFromClipboard(clipboard); }, 1);
    return t + ", " + std::to_string(view.GetObjText(h).size()) + " characters";
  });
  Measure("cut 5,000 characters from the 4 Mi memo", length, [&] {
    TKelvoraVect view;
    const int32_t h = Fill(view, length, 0, true);
    TKVTextControl& edit = view.GetMemoEditor();
    edit.SetSelection(10, 5010);
    const std::string t = Timed([&] { edit.RemoveSelected(); }, 1);
    return t + ", " + std::to_string(view.GetObjText(h).size()) + " characters";
  });
  return 0;
}
