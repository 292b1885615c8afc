// Feeds arbitrary bytes to the DIB reader as a packed DIB; the last byte may split off the
// pixel data as a separate block.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/core/bitmap.h"
#include "imaging/processing/dib_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  TKVBitmap bitmap;
  bitmap.MinFileSize = INT64_MAX;
  if (size > 1 && data[size - 1] == 0xB5) {
    const size_t split = size / 2;
    _CopyDIB2BitmapEx(input.first(split), &bitmap, input.subspan(split, size - 1 - split));
  } else {
    _CopyDIB2BitmapEx(input, &bitmap);
  }
  return 0;
}
