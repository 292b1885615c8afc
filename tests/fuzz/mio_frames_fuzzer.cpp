// Feeds arbitrary bytes to the grid's multi-image component, which reads every frame or page of
// a GIF, TIFF, ICO or DCX (by content, else by the input's size) into items. Every item must hold pixels,
// there must be one parameter object per item, and the paint lock must be released. Inputs
// whose GIF screen passes a million pixels are skipped to keep the runs fast.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "imaging/io/format_detection.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 10 && int64_t(data[6] | data[7] << 8) * (data[8] | data[9] << 8) > (int64_t(1) << 20)) return 0;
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
