// Frame optimisation of animated GIFs: every frame is composed over the ones before it (the input
// read once), then cut down to the rectangle that differs from the composite before it; the
// frames are written in one pass.
#include "imaging/io/gif_optimize.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "imaging/core/mask.h"
#include "imaging/formats/gif.h"
#include "imaging/io/alpha_masks.h"
#include "imaging/io/gif_compositing.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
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

// The input's composites in order: each frame read from the bytes in memory and drawn over the
// frames before it, as the I/O component's GIF load draws them.
class TComposites {
public:
  explicit TComposites(TMemoryStream& input) : input_(input) {}

  // Frame index (the next one) in 24 bits, in a view of its own with the frame's parameters.
  std::unique_ptr<TKelvoraView> Next(int32_t index, int32_t& count) {
    auto view = std::make_unique<TKelvoraView>(nullptr);
    TIOParamsVals& params = view->GetKelvoraIO()->Params();
    params.SetImageIndex(index);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TKVBitmap frame;
    TKVMask* mask = nullptr;
    input_.SetPosition(0);
    ReadGIFStream(input_, frame, count, params, progress, false, mask, false, &index_);
    std::unique_ptr<TKVMask> ownedMask(mask);
    if (aborting || index >= count) throw Exception("Cannot read frame " + std::to_string(index));
    if (ownedMask) KVAlphaFromMask(*ownedMask, frame);
    TKVBitmap& image = *view->GetKVBitmap();
    if (count > 1 && !compositor_.AddFrame(frame, params, index_.frameData))
      throw Exception("Frame " + std::to_string(index) + " is too large");
    image.Assign(count > 1 ? &compositor_.Screen() : &frame);
    if (image.GetPixelFormat() != kv24RGB) image.ConvertToPixelFormat(kv24RGB);
    return view;
  }

private:
  TMemoryStream& input_;
  TGIFCompositor compositor_;
  TGIFFrameIndex index_;  // one walk finds every frame
};

// An alpha channel that shows every pixel opaque would cost the frame a colour of its palette.
void DropOpaqueAlpha(TKVBitmap& image) {
  if (!image.GetHasAlphaChannel()) return;
  image.GetAlphaChannel()->SyncFull();
  if (image.GetAlphaChannel()->Full) image.RemoveAlphaChannel();
}

// All frames in one pass, on the first frame's screen.
void WriteFrames(std::vector<std::unique_ptr<TKelvoraView>>& views, TStream& output) {
  std::vector<TGIFAnimationFrame> frames;
  for (size_t i = 0; i < views.size(); ++i) {
    TKelvoraIO& io = *views[i]->GetKelvoraIO();
    io.Params().SetImageIndex(int32_t(i));
    frames.push_back({io.GetKVBitmap(), &io.Params()});
  }
  TKVBitmap& first = *frames.front().Bitmap;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  if (!WriteGIFAnimationStream(output, frames, first.GetWidth(), first.GetHeight(), progress))
    throw Exception("Cannot write the optimised animation");
}

}  // namespace

void KVOptimizeGIFStream(TStream& input, TStream& output) {
  TMemoryStream frames;
  KVOptimizeGIFStream(input, output, frames);
}

void KVOptimizeGIFStream(TStream& input, TStream& output, TMemoryStream& optimised) {
  TMemoryStream bytes;
  bytes.CopyFrom(input, 0);
  TComposites composites(bytes);
  std::vector<std::unique_ptr<TKelvoraView>> views;
  std::vector<TKVGIFAction> actions;
  TKVBitmap reference;
  int32_t frameCount = 0;
  do {
    const int32_t i = int32_t(views.size());
    views.push_back(composites.Next(i, frameCount));
    TKelvoraView& view = *views.back();
    TKVBitmap& composite = *view.GetKVBitmap();
    TIOParamsVals& params = view.GetKelvoraIO()->Params();
    if (i == 0) {
      actions.push_back(ioGIF_DontRemove);
      reference.Assign(&composite);
      DropOpaqueAlpha(composite);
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
    DropOpaqueAlpha(*view.GetKVBitmap());
  } while (int32_t(views.size()) < frameCount);
  // A frame stays on screen when the next one is a partial update.
  for (size_t i = 0; i < views.size(); ++i)
    views[i]->GetKelvoraIO()->Params().GIF_Action = i + 1 < views.size() ? actions[i + 1] : actions[i];
  WriteFrames(views, optimised);
  // A result that is not smaller is no optimisation: the input's bytes stay.
  TMemoryStream& result = optimised.GetSize() < bytes.GetSize() ? optimised : bytes;
  output.WriteBuffer(result.Memory(), result.GetSize());
}

void KVOptimizeGIF(const std::string& inputFile, const std::string& outputFile) {
  TMemoryStream input;
  input.LoadFromFile(inputFile);
  TSafeSaveFile output(outputFile);
  KVOptimizeGIFStream(input, output.Stream());
  output.Commit();
}
