// Feeds arbitrary bytes to the portable-map content test and reader, the wireless-bitmap reader,
// the metafile content tests and the raw-pixel reader (whose layout the first bytes pick).
// Frames above the pixel limit are only read as a preview.
#include "fuzz_input.h"
#include "imaging/formats/metafile.h"
#include "imaging/formats/pxm.h"
#include "imaging/formats/raw_pixels.h"
#include "imaging/formats/wbmp.h"

namespace {

template <typename Read>
void Load(const uint8_t* data, size_t size, Read read) {
  TFuzzLoad load(data, size);
  read(load, true);
  if (!load.ReadInFull()) return;
  read(load, false);
  FuzzCheckBitmap(load.bitmap);
}

void ReadRaw(const uint8_t* data, size_t size) {
  if (size < 4) return;
  static const TKVPixelFormat formats[] = {kv1g, kv8p, kv8g, kv16g, kv32f, kvCMYK, kv48RGB, kvCIELab, kv24RGB};
  TFuzzLoad load(data, size);
  load.params.BMPRAW_Planes = TIOBMPRAWPlanes(data[0] & 3);
  load.params.BMPRAW_ChannelOrder = TIOBMPRAWChannelOrder(data[0] >> 2 & 1);
  load.params.BMPRAW_RowAlign = int8_t(data[1]);
  load.params.BMPRAW_HeaderSize = int8_t(data[2]);
  load.bitmap.Allocate(1 + data[3] % 13, 1 + data[3] / 13 % 7, formats[(data[0] >> 3) % 9]);
  KVRealRAWReadStream(load.stream, load.bitmap, load.params, load.progress.rec);
  FuzzCheckBitmap(load.bitmap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  TryPXM(stream);
  KVEMFTryStream(stream);
  KVWMFTryStream(stream);
  FuzzCheck(stream.GetPosition() == 0);
  Load(data, size, [](TFuzzLoad& l, bool preview) { PXMReadStream(l.stream, l.bitmap, l.params, l.progress.rec, preview); });
  Load(data, size, [](TFuzzLoad& l, bool preview) { WBMPReadStream(l.stream, l.bitmap, l.params, l.progress.rec, preview); });
  ReadRaw(data, size);
  return 0;
}
