// The processing frame around one colour operation: begin with the formats and caption, the
// work on the work bitmap, end, DoFinishWork. Nothing happens when the frame refuses; a work
// that raises leaves the image as the work left it and passes the exception on.
#pragma once
#include <string>

#include "imaging/core/mask.h"
#include "imaging/processing/kelvora_proc.h"

struct TKVColorWork {
  TKVBitmap* bitmap;
  int32_t x1, y1, x2, y2;
  // Image coordinates of the work bitmap's (0, 0).
  int32_t originX, originY;
};

template <typename WorkFn>
void KVRunColorFrame(TKelvoraProc& proc, TKVFormatSet formats, const std::string& caption, WorkFn work) {
  TKVColorWork w{};
  TKVMask* mask = nullptr;
  if (!proc.BeginImageProcessing(formats, w.x1, w.y1, w.x2, w.y2, caption, w.bitmap, mask)) return;
  if (w.bitmap != proc.GetKVBitmap() && mask) {
    w.originX = mask->X1;
    w.originY = mask->Y1;
  }
  try {
    work(w);
  } catch (...) {
    proc.EndImageAnalysis(w.bitmap);  // drops a selection's work copy unseen
    throw;
  }
  proc.EndImageProcessing(w.bitmap, mask);
  proc.DoFinishWork();
}
