// Feeds arbitrary bytes to the image view's layers reader. A block it refuses, or that raises a
// stream or zlib error, leaves the view's one 4 x 3 layer as it was; one it takes leaves at
// least one layer and a current one among them, merges its two lowest layers at the product's
// own limit (the merge refuses, before allocating, what would pass the raster ceiling of
// fuzz_ceiling.cpp) and composes unless a layer's bitmap or display size is above 2^14 pixels:
// the composition resamples a whole layer to its drawn size, the same code for every size, and
// larger layers made it most of a run's time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "tests/fuzz/fuzz_input.h"

static bool TooLargeToCompose(int64_t width, int64_t height) {
  return std::llabs(width) * std::llabs(height) > (int64_t(1) << 14);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKelvoraView view;
  view.GetKVBitmap()->Allocate(4, 3, kv24RGB);
  view.GetKVBitmap()->Fill(0);
  view.Update();
  TFuzzStream input(data, size);
  bool loaded = false;
  try {
    loaded = view.LayersLoadFromStream(input);
  } catch (const Exception&) {
  }
  if (!loaded) {
    FuzzCheck(view.GetLayersCount() == 1 && view.GetKVBitmap()->GetWidth() == 4 &&
              view.GetKVBitmap()->GetHeight() == 3);
    return 0;
  }
  FuzzCheck(view.GetLayersCount() >= 1);
  FuzzCheck(view.GetLayersCurrent() >= 0 && view.GetLayersCurrent() < view.GetLayersCount());
  if (view.GetLayersCount() >= 2) {
    TKVBitmap merged;
    try {
      view.LayersMergeTo(0, 1, &merged);
      FuzzCheckBitmap(merged);
    } catch (const Exception&) {
      FuzzCheck(merged.IsEmpty());
    }
  }
  for (int32_t i = 0; i < view.GetLayersCount(); ++i) {
    const TKVLayer& layer = *view.GetLayer(i);
    if (TooLargeToCompose(layer.GetWidth(), layer.GetHeight()) ||
        TooLargeToCompose(layer.Bitmap->GetWidth(), layer.Bitmap->GetHeight()))
      return 0;
  }
  TBitmap frame;
  frame.SetPixelFormat(pf24bit);
  frame.SetSize(50, 50);
  view.PaintToEx(&frame, nullptr, nullptr);
  return 0;
}
