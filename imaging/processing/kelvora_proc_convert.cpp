// Colour reduction, black and white and 24-bit conversion of the whole image.
#include <algorithm>

#include "imaging/core/engines/color_reduction.h"
#include "imaging/processing/kelvora_proc.h"

namespace {

// colours < 3: black and white by the dither method; 3..1024: the nearest of a quantised palette.
void Reduce(TKVBitmap* image, int32_t colours, std::span<TRGB> palette, TKVDitherMethod dither,
            TProgressRec progress) {
  // The dither method matters only below 3 colours, where kvThreshold picks the threshold routine
  // and any other value the ordered one. Above 1024 neither branch runs and the pixels stay as
  // they are.
  if (colours < 3) {
    if (dither == kvThreshold)
      _ConvertToBWThreshold(image, -1, progress);
    else
      _ConvertToBWOrdered(image, progress);
  } else if (colours <= 1024) {
    _ConvertToEx(image, colours, palette, progress.OnProgress, progress.Sender);
  }
}

}  // namespace

// The undo entry is recorded before MakeConsistentBitmap, so it holds the image in its original
// format; the other order would save the already converted pixels. A caller that gets false must
// stop without calling EndConversion.
bool TKelvoraProc::BeginConversion(TKVFormatSet formats, const std::string& caption) {
  if (!attachment_.Refresh()) return false;
  RecordUndo(caption);
  return MakeConsistentBitmap(formats);
}

// Closes what BeginConversion opened: Update comes first, so that DoFinishWork runs once the
// component reflects the new pixels.
void TKelvoraProc::EndConversion() {
  Update();
  DoFinishWork();
}

void TKelvoraProc::ConvertTo(int32_t colours, TKVDitherMethod dither) {
  if (!BeginConversion({kv24RGB}, "ConvertTo " + std::to_string(colours))) return;
  Reduce(Image(), colours, {}, dither, MakeProgress());
  EndConversion();
}

void TKelvoraProc::ConvertToPalette(int32_t colours, std::span<TRGB> palette, TKVDitherMethod dither) {
  // A count of 0 is turned away before BeginConversion, so it leaves no undo entry and no change
  // of format.
  if (colours == 0 || !BeginConversion({kv24RGB}, "ConvertToPalette")) return;
  if (colours < 3) {
    Reduce(Image(), colours, {}, dither, MakeProgress());
    // Black and white images report their two colours to the caller as well: black at index 0,
    // white at index 1. A palette with fewer than two entries is left untouched.
    if (palette.size() >= 2) {
      palette[0] = TRGB{0, 0, 0};
      palette[1] = TRGB{255, 255, 255};
    }
  } else if (colours <= 1024) {
    // Never more colours than the caller's palette holds.
    if (!palette.empty()) colours = int32_t(std::min<size_t>(size_t(colours), palette.size()));
    // span::first needs a count no larger than the span, hence the second min. Asking for 256
    // colours with a 16 entry palette reduces to 16; asking for 16 with 256 entries passes only
    // the first 16. An empty palette keeps the requested count and passes an empty span.
    _ConvertToEx(Image(), colours, palette.first(std::min<size_t>(size_t(colours), palette.size())), OnProgress,
                 this);
  }
  EndConversion();
}

void TKelvoraProc::ConvertToBWOrdered() {
  if (!BeginConversion({kv24RGB}, "ConvertToBWOrdered")) return;
  TProgressRec progress = MakeProgress();
  _ConvertToBWOrdered(Image(), progress);
  EndConversion();
}

void TKelvoraProc::ConvertToBWThreshold(int32_t threshold) {
  if (!BeginConversion({kv24RGB}, "ConvertToBWThreshold " + std::to_string(threshold))) return;
  TProgressRec progress = MakeProgress();
  _ConvertToBWThreshold(Image(), threshold, progress);
  EndConversion();
}

void TKelvoraProc::ConvertToBW_FloydSteinberg() {
  if (!BeginConversion({kv24RGB}, "ConvertToBW_FloyedSteinberg")) return;
  _KVfsdither(Image(), OnProgress, this);
  EndConversion();
}

void TKelvoraProc::ConvertTo24Bit() {
  // Any format is accepted: kv1g expands to black and white, the others convert.
  if (!BeginConversion({}, "ConvertTo24Bit")) return;
  TKVBitmap* image = Image();
  if (image->GetPixelFormat() == kv1g) {
    // The expansion reads 1-bit rows while it writes 24-bit ones into image, so the source has to
    // be a separate copy.
    TKVBitmap source;
    source.Assign(image);
    TProgressRec progress = MakeProgress();
    _Conv1to24Ex(&source, image, progress);
  } else if (image->GetPixelFormat() != kv24RGB) {
    image->SetPixelFormat(kv24RGB);
  }
  EndConversion();
}
