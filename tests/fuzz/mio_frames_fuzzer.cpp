// Feeds arbitrary bytes to the grid's multi-image component, which reads every frame or page of
// a GIF, TIFF, ICO or DCX (by content, else by the input's size) into items. Every item must
// hold pixels, there must be one parameter object per item, and the paint lock must be released.
// GIF inputs whose composed frames would hold more than 32,768 pixels in all are skipped: the
// grid stores every composed frame, and more make the runs slow (the screen bound has its unit
// test).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "imaging/io/format_detection.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"

namespace {

constexpr int64_t kMaxPixels = int64_t(1) << 15;

int32_t U16(const uint8_t* p) { return p[0] | p[1] << 8; }

// Roughly the pixels a GIF's composed frames hold: the frame count times the screen, which
// grows to the widest and the highest frame.
int64_t GIFPixels(const uint8_t* data, size_t size) {
  if (size < 13) return 0;
  int32_t width = U16(data + 6), height = U16(data + 8);
  int64_t frames = 0;
  size_t at = 13 + ((data[10] & 0x80) ? 3u << ((data[10] & 7) + 1) : 0u);
  while (at < size) {
    const uint8_t block = data[at];
    if (block == 0x2C) {
      if (at + 10 > size) break;
      width = std::max(width, U16(data + at + 5));
      height = std::max(height, U16(data + at + 7));
      ++frames;
      at += 10 + ((data[at + 9] & 0x80) ? 3u << ((data[at + 9] & 7) + 1) : 0u) + 1;
    } else if (block == 0x21) {
      at += 2;
    } else if (block == 0x3B) {
      break;
    } else {
      ++at;  // the reader passes over other bytes
      continue;
    }
    while (at < size && data[at] != 0) at += data[at] + 1u;  // sub-blocks
    ++at;
  }
  return std::max<int64_t>(frames, 1) * width * height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F' && GIFPixels(data, size) > kMaxPixels) return 0;
  static TKelvoraMView* grid = new TKelvoraMView();
  for (int32_t i = grid->GetImageCount() - 1; i >= 0; --i) grid->DeleteImageNU(i);
  TKelvoraMIO& mio = *grid->GetKelvoraMIO();
  TFuzzStream stream(data, size);
  static constexpr int32_t kByRemainder[] = {2, 1, 6, 19};
  int32_t fileType = FindStreamFormat(stream);
  if (fileType != 1 && fileType != 2 && fileType != 6 && fileType != 19) fileType = kByRemainder[size % 4];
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
