// Pastes the input as a "KELVORA TEXTMEMO" block (with the same bytes as plain text beside it)
// into a windowless text control, lays it out at 200 x 100, then selects everything and lays it
// out again at 200 %, drops the unused formats and cuts the selection.
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imaging/vector/text_control.h"
#include "platform/bitmap.h"
#include "platform/clipboard.h"
#include "tests/fuzz/fuzz_input.h"

namespace {
// Text drawing needs the application object.
void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "textmemo_fuzzer";
  static char* argv[] = {name, nullptr};
  static QGuiApplication application(argc, argv);
}

// Every character has a record; the caret and the selection lie inside the text.
void CheckModel(const TKVTextControl& control) {
  FuzzCheck(control.CharIndex().size() == control.Text().size());
  for (int32_t i : control.CharIndex()) FuzzCheck(i >= 0 && size_t(i) < control.CharInfoList().size());
  FuzzCheck(control.Caret >= 0 && control.Caret <= control.Length());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureApplication();
  const std::string block(reinterpret_cast<const char*>(data), size);
  TMemoryClipboard clipboard;
  clipboard.SetData({{KVTEXTMEMOCLIPFORMAT, block}, {KVPlainTextFormat(), block}});
  TBitmap picture;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(200, 100);

  TKVTextControl control;
  control.Font.Name = "Arial";
  control.Font.SetHeight(-12);
  control.Init();
  control.PasteFromClipboard(clipboard);
  CheckModel(control);
  const size_t pasted = control.Text().size();
  FuzzCheck(pasted <= size);
  control.RecordLayoutText = true;
  control.PaintTo(picture.Canvas(), 0, 0, 200, 100);
  CheckModel(control);

  control.SetSelection(0, control.Length());
  control.Zoom = 2;
  control.PaintTo(picture.Canvas(), 0, 0, 100, 50);
  control.RemoveUnreferenced();
  CheckModel(control);
  control.CopyToClipboard(clipboard);
  control.RemoveSelected();
  FuzzCheck(control.Length() == 0);
  control.PasteFromClipboard(clipboard);
  FuzzCheck(control.Text().size() == pasted);
  return 0;
}
