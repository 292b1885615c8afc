// Feeds arbitrary bytes to the grid's multi-image component, which reads every frame or page of
// a GIF, TIFF, ICO or DCX (by content, else by the input's size) into items. Every item must
// hold pixels, there must be one parameter object per item, and the paint lock must be released.
// GIF inputs whose load would build more than 32,768 pixels are skipped: the grid stores every
// composed frame, and more make the runs slow (the screen bound has its unit test). Icon inputs
// are skipped above 2^20 pixels: a bitmap header of a few bytes can ask for a column of 85
// million pixels, which the grid would write to its image file. A preview
// read of each frame the load will read gives the sizes the reader really finds, without
// decoding: a frame's graphic control extension is read differently when it is the wanted one,
// so the frames of one file differ by the frame asked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "imaging/core/mask.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/ico.h"
#include "imaging/io/format_detection.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 15;
constexpr int64_t kMaxIconPixels = int64_t(1) << 20;

// The pixels a GIF load builds: every frame as read and, in an animation, the screen composed
// for it, whose size grows to the widest and the highest frame. Counting stops past limit.
int64_t GIFPixels(const uint8_t* data, size_t size, int64_t limit) {
  int64_t pixels = 0;
  int32_t width = 0, height = 0;
  for (int32_t i = 0; pixels <= limit; ++i) {
    TFuzzStream stream(data, size);
    TFuzzProgress progress;
    TIOParamsVals params(nullptr);
    params.SetImageIndex(i);
    TKVBitmap frame;
    TKVMask* mask = nullptr;
    int32_t count = 0;
    ReadGIFStream(stream, frame, count, params, progress.rec, true, mask, false);
    delete mask;
    if (progress.aborting || i >= count) break;
    pixels += int64_t(params.Width) * params.Height;
    if (count > 1) {
      width = std::max({width, params.GIF_WinWidth, params.Width});
      height = std::max({height, params.GIF_WinHeight, params.Height});
      pixels += int64_t(width) * height;
    }
    if (params.Width == 0 || params.Height == 0 || i + 1 >= count) break;
  }
  return pixels;
}

// The pixels of every image of an icon file, from preview reads. Counting stops past limit.
int64_t ICOPixels(const uint8_t* data, size_t size, int64_t limit) {
  TFuzzStream counted(data, size);
  const int32_t count = _EnumICOImStream(counted);
  int64_t pixels = 0;
  for (int32_t i = 0; i < count && pixels <= limit; ++i) {
    TFuzzStream stream(data, size);
    TFuzzProgress progress;
    TIOParamsVals params(nullptr);
    params.ICO_ImageIndex = i;
    TKVBitmap image;
    TKVMask* mask = nullptr;
    ICOReadStream(stream, image, params, true, progress.rec, mask, false);
    delete mask;
    pixels += int64_t(params.Width) * params.Height;
  }
  return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  static constexpr int32_t kByRemainder[] = {2, 1, 6, 19};
  int32_t fileType = FindStreamFormat(stream);
  if (fileType != 1 && fileType != 2 && fileType != 6 && fileType != 19) fileType = kByRemainder[size % 4];
  if (!FuzzAtProductLimits && fileType == 2 && GIFPixels(data, size, kMaxPixels) > kMaxPixels) return 0;
  if (!FuzzAtProductLimits && fileType == 6 && ICOPixels(data, size, kMaxIconPixels) > kMaxIconPixels) return 0;
  static TKelvoraMView* grid = new TKelvoraMView();
  for (int32_t i = grid->GetImageCount() - 1; i >= 0; --i) grid->DeleteImageNU(i);
  TKelvoraMIO& mio = *grid->GetKelvoraMIO();
  switch (fileType) {
    case 2: mio.LoadFromStreamGIF(stream); break;
    case 1: mio.LoadFromStreamTIFF(stream); break;
    case 6: mio.LoadFromStreamICO(stream); break;
    default: mio.LoadFromStreamDCX(stream); break;
  }
  FuzzCheck(grid->GetPaintLock() == 0);
  FuzzCheck(mio.GetParamsCount() == grid->GetImageCount());
  for (int32_t i = 0; i < grid->GetImageCount(); ++i) FuzzCheck(grid->HasImageEntry(i));
  return 0;
}
