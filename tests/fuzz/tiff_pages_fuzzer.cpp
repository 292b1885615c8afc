// Feeds arbitrary bytes to the multi-page TIFF copier (count, extract, delete, insert into
// itself); every TIFF it writes must count as many pages as it says, a failed delete leaves the
// stream as it was, and no copy grows beyond a small multiple of its source.
#include <cstring>

#include "fuzz_input.h"
#include "imaging/formats/tiff_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream source(data, size);
  const int32_t pages = _EnumTIFFImStream(source);
  TMemoryStream extracted;
  _ExtractTIFFImStream(source, int32_t(size % 3), extracted);
  FuzzCheck(extracted.GetSize() <= 3 * int64_t(size) + 64);
  if (extracted.GetSize() > 0) {
    extracted.SetPosition(0);
    FuzzCheck(_EnumTIFFImStream(extracted) <= 1);
  }
  TFuzzStream again(data, size);
  TMemoryStream inserted;
  _InsertTIFFImStream(source, again, int32_t(size % 2), inserted);
  FuzzCheck(inserted.GetSize() <= 6 * int64_t(size) + 64);
  TMemoryStream copy;
  if (size > 0) copy.WriteBuffer(data, int64_t(size));
  copy.SetPosition(0);
  const int32_t drop = 0;
  const int32_t kept = _DeleteTIFFImStreamGroup(copy, &drop, 1);
  FuzzCheck(kept <= pages);
  FuzzCheck(copy.GetSize() <= 3 * int64_t(size) + 64);
  if (kept < 0) FuzzCheck(copy.GetSize() == int64_t(size) && std::memcmp(copy.Memory(), data, size) == 0);
  copy.SetPosition(0);
  FuzzCheck(size < 4 || kept <= 0 || _EnumTIFFImStream(copy) == kept);
  return 0;
}
