// Feeds arbitrary bytes to the GIF reader (frame chosen by the input's size), to frame
// insertion, and to the walks over every frame (later frames standing alone, every frame turned
// by the flip or quarter turn the input's size picks), at the product's limits.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/core/quarter_turn.h"
#include "imaging/formats/gif.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace {

bool ReadFrame(TCustomMemoryStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, bool preview) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TKVMask* mask = nullptr;
  int32_t count = 0;
  stream.SetPosition(0);
  ReadGIFStream(stream, bitmap, count, params, progress, preview, mask, false);
  if (mask && (mask->GetWidth() != bitmap.GetWidth() || mask->GetHeight() != bitmap.GetHeight())) __builtin_trap();
  delete mask;
  return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCustomMemoryStream stream;
  stream.SetPointer(const_cast<uint8_t*>(data), int64_t(size));
  TKVBitmap bitmap;
  bitmap.MinFileSize = INT64_MAX;
  TIOParamsVals params(nullptr);
  params.GIF_ImageIndex = int32_t(size % 3);
  params.IsNativePixelFormat = size & 1;
  if (!ReadFrame(stream, bitmap, params, true)) return 0;
  ReadFrame(stream, bitmap, params, false);

  TMemoryStream copy;
  copy.Write(data, int64_t(size));
  copy.SetPosition(0);
  TKVBitmap frame(3, 2, kv24RGB);
  TIOParamsVals insertParams(nullptr);
  insertParams.GIF_ImageIndex = int32_t(size % 4);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  _InsertGIFImStream(copy, frame, insertParams, progress);

  const std::span<const uint8_t> bytes(data, size);
  _GIFLaterFramesStandAlone(bytes, DefGIF_LZWDECOMPFUNC);
  static const TKVQuarterTurn turns[] = {{{-1, 0, 0, 1}}, {{1, 0, 0, -1}}, {{0, -1, 1, 0}}, {{0, 1, -1, 0}}};
  std::vector<uint8_t> turned;
  std::string reason;
  if (_GIFTurnFrames(bytes, turns[size % 4], DefGIF_LZWDECOMPFUNC, DefGIF_LZWCOMPFUNC, turned, reason)) {
    // What it wrote can be turned again.
    std::vector<uint8_t> again;
    if (!_GIFTurnFrames(turned, turns[size % 4], DefGIF_LZWDECOMPFUNC, DefGIF_LZWCOMPFUNC, again, reason))
      __builtin_trap();
  }
  return 0;
}
