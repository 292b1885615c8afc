// Feeds arbitrary bytes to the I/O component's GIF load, which composites the frames up to the
// wanted one (every frame for -1, chosen by the input's size), half of the inputs in the native
// pixel format, at the product's limits. The image must come back with an alpha channel of its
// own size, and within the frame and screen bounds.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "imaging/io/kelvora_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t wanted = int32_t(size % 7) - 1;
  TFuzzStream stream(data, size);
  TKelvoraIO io;
  io.Params().SetImageIndex(wanted);
  io.SetNativePixelFormat(size & 8);
  io.LoadFromStreamGIF(stream);
  TKVBitmap& image = *io.GetKVBitmap();
  // a frame of 4,096 pixels a byte, or a screen of a 3840 x 2160 allowance and four such frames
  const int64_t frame = 4096 * int64_t(size) + 65535 + (int64_t(2) << 20);
  FuzzCheck(int64_t(image.GetWidth()) * image.GetHeight() <= 3840 * 2160 + 4 * frame);
  if (image.GetHasAlphaChannel()) {
    TKVBitmap& alpha = *image.GetAlphaChannel();
    FuzzCheck(alpha.GetWidth() == image.GetWidth() && alpha.GetHeight() == image.GetHeight());
  }
  return 0;
}
