// Feeds arbitrary bytes to the I/O component's GIF load, which composites the frames up to the
// wanted one (every frame for -1, chosen by the input's size). The image must come back with an
// alpha channel of its own size, and within the screen bound. Screens of more than a million
// pixels are skipped to keep the runs fast (the bound itself has its unit test).
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "imaging/io/kelvora_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 10 && int64_t(data[6] | data[7] << 8) * (data[8] | data[9] << 8) > (int64_t(1) << 20)) return 0;
  TFuzzStream stream(data, size);
  TKelvoraIO io;
  io.Params().SetImageIndex(int32_t(size % 7) - 1);
  io.SetNativePixelFormat(size & 8);
  io.LoadFromStreamGIF(stream);
  TKVBitmap& image = *io.GetKVBitmap();
  FuzzCheck(int64_t(image.GetWidth()) * image.GetHeight() <= 4096 * int64_t(size) + 65535);
  if (image.GetHasAlphaChannel()) {
    TKVBitmap& alpha = *image.GetAlphaChannel();
    FuzzCheck(alpha.GetWidth() == image.GetWidth() && alpha.GetHeight() == image.GetHeight());
  }
  return 0;
}
