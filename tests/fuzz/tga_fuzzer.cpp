// Feeds arbitrary bytes to the Targa reader, with and without its alpha mask. A load that
// succeeds must give a bitmap of the header's size, and a mask of the same size.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/formats/tga.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCustomMemoryStream stream;
  stream.SetPointer(const_cast<uint8_t*>(data), int64_t(size));
  const bool detected = TryTGA(stream);
  if (stream.GetPosition() != 0) __builtin_trap();
  TKVBitmap bitmap;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TKVMask* raw = nullptr;
  ReadTGAStream(stream, bitmap, params, progress, false, raw, size > 0 && data[0] == 0x33);
  std::unique_ptr<TKVMask> mask(raw);
  if (!aborting && detected &&
      (bitmap.GetWidth() != params.Width || bitmap.GetHeight() != params.Height))
    __builtin_trap();
  if (mask && (mask->GetWidth() != bitmap.GetWidth() || mask->GetHeight() != bitmap.GetHeight())) __builtin_trap();
  return 0;
}
