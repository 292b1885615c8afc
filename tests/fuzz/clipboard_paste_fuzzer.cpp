// Feeds arbitrary clipboard blocks to the processing component's pastes. The first byte picks
// the format (bit 0: raw, else DIB), the paste (bits 1-2) and the target (bit 4); the rest is
// the block, pasted at the product's limits. A paste leaves an image whose alpha channel, when
// there is one, has its size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/image_view.h"
#include "platform/clipboard.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// One view for every run (making a view is slow); its image and selection are set afresh.
TKelvoraView& View() {
  static TKelvoraView* view = [] {
    auto* v = new TKelvoraView();
    v->SelectionBase = kvsbBitmap;
    return v;
  }();
  return *view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static TMemoryClipboard clipboard;
  SetClipboard(&clipboard);
  const std::string block(reinterpret_cast<const char*>(data + 1), size - 1);
  clipboard.SetData({{(data[0] & 1) ? KVRAWCLIPFORMAT : CF_DIB, block}});

  // Bit 4: a palette image without a view (palette images in a view are slow to select on),
  // else a 24-bit image in a view with an elliptic selection.
  TKVBitmap own;
  TKelvoraProc proc;
  proc.AutoUndo = false;
  if (data[0] & 0x10) {
    own.Allocate(20, 12, kv8p);
    proc.SetAttachedKVBitmap(&own);
  } else {
    TKelvoraView& view = View();
    view.GetKVBitmap()->Allocate(20, 12, kv24RGB);
    view.SelectEllipse(9, 6, 10, 8);
    proc.SetAttachedKelvora(&view);
  }
  switch ((data[0] >> 1) & 3) {
    case 0: proc.PasteFromClipboard(); break;
    case 1: proc.PointPasteFromClip(int8_t(data[0] & 0xE0) / 8, 3, (data[0] & 0x08) != 0); break;
    case 2: proc.SelPasteFromClip((data[0] & 0x08) != 0); break;
    default: proc.SelPasteFromClipStretch((data[0] & 0x08) != 0); break;
  }
  TKVBitmap& image = *proc.GetKVBitmap();
  if (image.GetHasAlphaChannel())
    FuzzCheck(image.GetAlphaChannel()->GetWidth() == image.GetWidth() &&
              image.GetAlphaChannel()->GetHeight() == image.GetHeight());
  SetClipboard(nullptr);
  return 0;
}
