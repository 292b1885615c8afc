// Feeds arbitrary bytes to the icon and cursor content tests and readers, for the image the
// input's size picks: a preview, then the full read, at the product's limits.
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "imaging/core/mask.h"
#include "imaging/formats/ico.h"
#include "platform/stream.h"

namespace {

void ReadAs(bool cursor, const uint8_t* data, size_t size) {
  TFuzzLoad load(data, size);
  const bool ignoreAlpha = size & 4;
  load.params.ICO_ImageIndex = load.params.CUR_ImageIndex = int32_t(size % 3);
  auto read = [&](bool preview) {
    TKVMask* mask = nullptr;
    if (cursor) CURReadStream(load.stream, load.bitmap, load.params, preview, load.progress.rec, mask, ignoreAlpha);
    else ICOReadStream(load.stream, load.bitmap, load.params, preview, load.progress.rec, mask, ignoreAlpha);
    std::unique_ptr<TKVMask> owned(mask);
    if (mask && !preview)
      FuzzCheck(mask->GetWidth() == load.bitmap.GetWidth() && mask->GetHeight() == load.bitmap.GetHeight());
  };
  read(true);
  if (!load.ReadAtAnySize()) return;
  read(false);
  FuzzCheckBitmap(load.bitmap);
}

// Replacing one image keeps the other entries' bytes: the result is never larger than the input
// and the new image, whatever the directory says.
void Replace(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> icon(data, data + size);
  TKVBitmap image;
  image.Allocate(2, 2, kv24RGB);
  TIOParamsVals params(nullptr);
  TFuzzProgress progress;
  TMemoryStream out;
  const bool written = ICOReplaceImageStream(icon, int32_t(size % 4), image, params, out, progress.rec);
  FuzzCheck(written != progress.aborting.load());
  FuzzCheck(!written || out.GetSize() <= int64_t(size) + 4096);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  ICOTryStream(stream);
  CURTryStream(stream);
  _EnumICOImStream(stream);
  FuzzCheck(stream.GetPosition() == 0);
  ReadAs(false, data, size);
  ReadAs(true, data, size);
  Replace(data, size);
  return 0;
}
