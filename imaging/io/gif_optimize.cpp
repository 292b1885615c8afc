// Frame optimisation of animated GIFs: every frame is loaded as its composite, then cut down to
// the rectangle that differs from the composite before it.
#include "imaging/io/gif_optimize.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "imaging/io/kelvora_io.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/image_view.h"
#include "platform/exceptions.h"
#include "platform/safe_save.h"

namespace {

constexpr int32_t kNone = 1000000;

struct TChange {
  int32_t left = kNone, top = kNone, right = 0, bottom = 0;
  // A change of column 0 or row 0 alone leaves right or bottom at 0: such a frame stays whole.
  bool Found() const { return left < kNone && top < kNone && right > 0 && bottom > 0; }
};

// The rectangle where the composite differs from the reference; nothing when a pixel the
// reference shows opaque has become transparent, which a partial frame cannot express.
TChange FindChange(TKVBitmap& reference, TKVBitmap& composite) {
  TChange change;
  const int32_t width = std::min(reference.GetWidth(), composite.GetWidth());
  const int32_t height = std::min(reference.GetHeight(), composite.GetHeight());
  TKVBitmap* referenceAlpha = reference.GetHasAlphaChannel() ? reference.GetAlphaChannel() : nullptr;
  TKVBitmap* compositeAlpha = composite.GetHasAlphaChannel() ? composite.GetAlphaChannel() : nullptr;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* before = reference.GetScanLine(y);
    const uint8_t* after = composite.GetScanLine(y);
    const uint8_t* alphaBefore = referenceAlpha ? referenceAlpha->GetScanLine(y) : nullptr;
    const uint8_t* alphaAfter = compositeAlpha ? compositeAlpha->GetScanLine(y) : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      if (alphaAfter && alphaAfter[x] == 0 && (!alphaBefore || alphaBefore[x] == 255)) return TChange{};
      if (before[x * 3] == after[x * 3] && before[x * 3 + 1] == after[x * 3 + 1] && before[x * 3 + 2] == after[x * 3 + 2])
        continue;
      change.left = std::min(change.left, x);
      change.top = std::min(change.top, y);
      change.right = std::max(change.right, x);
      change.bottom = std::max(change.bottom, y);
    }
  }
  return change;
}

// Frame index of the input as its composite, in 24 bits.
std::unique_ptr<TKelvoraView> LoadComposite(const std::string& inputFile, int32_t index) {
  auto view = std::make_unique<TKelvoraView>(nullptr);
  TKelvoraIO& io = *view->GetKelvoraIO();
  io.Params().SetImageIndex(index);
  io.LoadFromFileGIF(inputFile);
  if (io.Aborting) throw Exception("Cannot read frame " + std::to_string(index) + " of " + inputFile);
  if (view->GetKVBitmap()->GetPixelFormat() != kv24RGB) view->GetKVBitmap()->ConvertToPixelFormat(kv24RGB);
  return view;
}

void WriteFrames(std::vector<std::unique_ptr<TKelvoraView>>& views, const std::string& outputFile) {
  TSafeSaveFile output(outputFile);
  for (size_t i = 0; i < views.size(); ++i) {
    TKelvoraIO& io = *views[i]->GetKelvoraIO();
    io.Params().SetImageIndex(int32_t(i));
    if (i == 0)
      io.SaveToFileGIF(output.TempName());
    else
      io.InsertToFileGIF(output.TempName());
    if (io.Aborting) throw Exception("Cannot write frame " + std::to_string(i) + " of " + outputFile);
    views[i].reset();
  }
  output.Commit();
}

}  // namespace

void KVOptimizeGIF(const std::string& inputFile, const std::string& outputFile) {
  std::vector<std::unique_ptr<TKelvoraView>> views;
  std::vector<TKVGIFAction> actions;
  TKVBitmap reference;
  int32_t frameCount = 0;
  do {
    const int32_t i = int32_t(views.size());
    views.push_back(LoadComposite(inputFile, i));
    TKelvoraView& view = *views.back();
    TKVBitmap& composite = *view.GetKVBitmap();
    TIOParamsVals& params = view.GetKelvoraIO()->Params();
    frameCount = params.GIF_ImageCount;
    if (i == 0) {
      actions.push_back(ioGIF_DontRemove);
      reference.Assign(&composite);
      continue;
    }
    const TChange change = FindChange(reference, composite);
    reference.Assign(&composite);
    if (change.Found()) {
      view.GetKelvoraProc()->Crop(change.left, change.top, change.right, change.bottom);
      params.GIF_XPos = change.left;
      params.GIF_YPos = change.top;
      params.GIF_WinWidth = reference.GetWidth();
      params.GIF_WinHeight = reference.GetHeight();
      actions.push_back(ioGIF_DontRemove);
    } else {
      actions.push_back(ioGIF_DrawBackground);
    }
  } while (int32_t(views.size()) < frameCount);
  // A frame stays on screen when the next one is a partial update.
  for (size_t i = 0; i < views.size(); ++i)
    views[i]->GetKelvoraIO()->Params().GIF_Action = i + 1 < views.size() ? actions[i + 1] : actions[i];
  WriteFrames(views, outputFile);
}
