// Feeds arbitrary bytes to the DXF import of a windowless vector view over a 64 x 64 image. Every
// object added is a line, an ellipse or an arc, the ellipses and arcs with ordered corners, and no
// more objects come than the input names entities of those kinds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imaging/core/bitmap.h"
#include "imaging/vector/vector_view.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

int64_t Count(std::string_view text, std::string_view word) {
  int64_t n = 0;
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The repaints of a windowless view only cost time here.
class TQuietVect : public TKelvoraVect {
public:
  void Update() override {}
};

// Making a view costs far more than an import: one serves every input, emptied first.
TKelvoraVect& View() {
  static TKelvoraVect* view = [] {
    auto* v = new TQuietVect;
    v->GetKVBitmap()->Allocate(64, 64, kv24RGB);
    return v;
  }();
  view->RemoveAllObjects();
  return *view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKelvoraVect& view = View();
  TFuzzStream input(data, size);
  view.ImportDXF(input);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FuzzCheck(view.GetObjectsCount() <= Count(text, "LINE") + Count(text, "CIRCLE") + Count(text, "ARC"));
  for (int32_t i = 0; i < view.GetObjectsCount(); ++i) {
    const TKVVObject& o = *view.GetObj(view.GetObjFromIndex(i));
    FuzzCheck(o.Kind == kvkLINE || o.Kind == kvkELLIPSE || o.Kind == kvkARC);
    if (o.Kind != kvkLINE) FuzzCheck(o.x1 <= o.x2 && o.y1 <= o.y2);
  }
  return 0;
}
