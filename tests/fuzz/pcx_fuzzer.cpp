// Feeds arbitrary bytes to the PCX reader (two-colour images as kv8p or kv24RGB), and to the DCX
// page reader, counter and page editors when they start with the DCX magic. Every image is read
// in full after its preview, at the product's limits.
#include "fuzz_input.h"
#include "imaging/formats/dcx.h"
#include "imaging/formats/pcx.h"

namespace {

void EditDcx(const uint8_t* data, size_t size) {
  TMemoryStream copy;
  copy.Write(data, int64_t(size));
  KVDCXDeleteStream(copy, int32_t(size % 5) - 1);
  FuzzCheck(KVDCXCountStream(copy) <= 1024);
  TKVBitmap page(3, 2, kv24RGB);
  TFuzzLoad load(data, size);
  load.params.DCX_ImageIndex = int32_t(size % 3);
  KVDCXInsertStream(copy, page, load.params, load.progress.rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzLoad load(data, size);
  if (KVDCXTryStream(load.stream)) {
    load.params.DCX_ImageIndex = size & 2 ? 1 : 0;
    KVDCXReadStream(load.stream, load.bitmap, load.params, load.progress.rec, true);
    if (load.ReadAtAnySize()) KVDCXReadStream(load.stream, load.bitmap, load.params, load.progress.rec, false);
    FuzzCheckBitmap(load.bitmap);
    if (size < 8192) EditDcx(data, size);
    return 0;
  }
  ReadPcxStream(load.stream, load.bitmap, load.params, int64_t(size), load.progress.rec, true);
  if (!load.ReadAtAnySize()) return 0;
  load.params.IsNativePixelFormat = size & 1;  // two-colour images as kv8p or kv24RGB
  ReadPcxStream(load.stream, load.bitmap, load.params, int64_t(size), load.progress.rec, false);
  FuzzCheckBitmap(load.bitmap);
  return 0;
}
