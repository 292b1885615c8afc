// Feeds arbitrary bytes to the DIB reader as a packed DIB; the last byte may split off the
// pixel data as a separate block, at the product's limits. A result that breaks the reader's
// promise traps.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/dib_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  TKVBitmap bitmap;
  bitmap.MinFileSize = INT64_MAX;
  std::span<const uint8_t> dib = input;
  TDibBits bits;
  if (size > 1 && data[size - 1] == 0xB5) {
    dib = input.first(size / 2);
    bits = input.subspan(size / 2, size - 1 - size / 2);
  }
  TDibFrame frame;
  KVReadDibFrame(dib, bits, frame);
  // 0 means an empty bitmap; anything else a frame of the header's size
  const int32_t result = _CopyDIB2BitmapEx(dib, &bitmap, bits);
  if ((result == 0) != bitmap.IsEmpty()) __builtin_trap();
  if (result != 0 && (bitmap.GetWidth() != frame.width || bitmap.GetHeight() != frame.height)) __builtin_trap();
  return 0;
}
