// Feeds arbitrary bytes to the grid's multi-image component, which reads every frame or page of
// a GIF, TIFF, ICO or DCX (by content, else by the input's size) into items. Every item must hold pixels,
// there must be one parameter object per item, and the paint lock must be released. GIF inputs
// whose screen or a frame passes 4,096 pixels are skipped: the grid stores every composed
// frame, and larger ones make the runs slow (the screen bound has its unit test).
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "imaging/io/format_detection.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"

namespace {

constexpr int64_t kMaxPixels = 4096;

int64_t Area(const uint8_t* p) { return int64_t(p[0] | p[1] << 8) * (p[2] | p[3] << 8); }

// True when a GIF's screen or one of its frames holds more than kMaxPixels.
bool LargeGIF(const uint8_t* data, size_t size) {
  if (size < 13) return false;
  if (Area(data + 6) > kMaxPixels) return true;
  size_t at = 13 + ((data[10] & 0x80) ? 3u << ((data[10] & 7) + 1) : 0u);
  while (at < size) {
    const uint8_t block = data[at];
    if (block == 0x2C) {
      if (at + 10 > size) return false;
      if (Area(data + at + 5) > kMaxPixels) return true;
      at += 10 + ((data[at + 9] & 0x80) ? 3u << ((data[at + 9] & 7) + 1) : 0u) + 1;
    } else if (block == 0x21) {
      at += 2;
    } else {
      return false;
    }
    while (at < size && data[at] != 0) at += data[at] + 1u;  // sub-blocks
    ++at;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F' && LargeGIF(data, size)) return 0;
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
