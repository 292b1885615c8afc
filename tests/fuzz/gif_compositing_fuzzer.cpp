// Feeds arbitrary bytes to the I/O component's GIF load, which composites the frames up to the
// wanted one (every frame for -1, chosen by the input's size). The image must come back with an
// alpha channel of its own size, and within the screen bound. Inputs whose screen or frames hold
// more than 2^16 pixels are skipped to keep the runs fast (the bound itself has its unit test):
// a preview read of each frame the load will read gives the sizes without decoding. Half of the
// screens up to 2^12 pixels ask for the native pixel format (quantising a larger composite of
// many colours takes most of a run).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "imaging/core/mask.h"
#include "imaging/formats/gif.h"
#include "imaging/io/kelvora_io.h"

namespace {

constexpr int64_t kMaxScreenPixels = int64_t(1) << 16;
constexpr int64_t kMaxNativeScreenPixels = int64_t(1) << 12;

// The pixels of the largest screen the load will composite, or -1 above the limits.
int64_t ScreenPixels(const uint8_t* data, size_t size, int32_t wanted) {
  int32_t width = 0, height = 0;
  for (int32_t i = 0;; ++i) {
    TFuzzStream stream(data, size);
    TFuzzProgress progress;
    TIOParamsVals params(nullptr);
    params.SetImageIndex(i);
    TKVBitmap frame;
    TKVMask* mask = nullptr;
    int32_t count = 0;
    ReadGIFStream(stream, frame, count, params, progress.rec, true, mask, false);
    delete mask;
    if (progress.aborting) return int64_t(width) * height;
    if (int64_t(params.Width) * params.Height > kMaxScreenPixels) return -1;
    width = std::max({width, params.GIF_WinWidth, params.Width});
    height = std::max({height, params.GIF_WinHeight, params.Height});
    if (int64_t(width) * height > kMaxScreenPixels) return -1;
    if (i + 1 >= count || i == wanted) return int64_t(width) * height;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t wanted = int32_t(size % 7) - 1;
  const int64_t screen = FuzzAtProductLimits ? 0 : ScreenPixels(data, size, wanted);
  if (screen < 0) return 0;
  TFuzzStream stream(data, size);
  TKelvoraIO io;
  io.Params().SetImageIndex(wanted);
  io.SetNativePixelFormat((size & 8) && screen <= kMaxNativeScreenPixels);
  io.LoadFromStreamGIF(stream);
  TKVBitmap& image = *io.GetKVBitmap();
  FuzzCheck(int64_t(image.GetWidth()) * image.GetHeight() <= 4096 * int64_t(size) + 65535);
  if (image.GetHasAlphaChannel()) {
    TKVBitmap& alpha = *image.GetAlphaChannel();
    FuzzCheck(alpha.GetWidth() == image.GetWidth() && alpha.GetHeight() == image.GetHeight());
  }
  return 0;
}
