// Feeds arbitrary bytes to the IPTC record reader and, behind the "Exif" signature, to the EXIF
// payload reader and to the JPEG save that keeps that payload as its APP1 block; what the IPTC
// reader keeps must write back to a buffer it reads the same.
#include <vector>

#include "fuzz_input.h"
#include "imaging/formats/exif.h"
#include "imaging/formats/jpeg.h"
#include "imaging/params/iptc_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKVIPTCInfoList list;
  list.LoadFromStandardBuffer(data, int64_t(size));
  std::vector<uint8_t> buffer;
  list.SaveToStandardBuffer(buffer, size % 2 == 1);
  TKVIPTCInfoList back;
  back.LoadFromStandardBuffer(buffer.data(), int64_t(buffer.size()));
  int32_t written = 0;
  for (int32_t i = 0; i < list.GetCount(); ++i)
    if (!list.GetData(i).empty() && !(list.GetRecordNumber(i) == 2 && list.GetDataSet(i) == 0)) ++written;
  FuzzCheck(list.GetCount() == 0 || back.GetCount() == written + 1);

  std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), data, data + size);
  TIOParamsVals params(nullptr);
  FuzzCheck(LoadEXIFFromStandardBuffer(payload.data(), int64_t(payload.size()), params));

  // A JPEG save keeps the block read, patched in place, or writes it anew.
  if (payload.size() <= 65533) {
    params.JPEG_MarkerList.AddMarker(0xE1, payload.data(), int64_t(payload.size()));
    params.SetEXIF_Orientation(int32_t(size % 9));
    if (size & 1) params.EXIF_Bitmap.reset();
    FuzzCheck(KVJpegPutMetadataMarkers(params, 3, 2));
    FuzzCheck(params.JPEG_MarkerList.GetCount() == 1);
  }
  return 0;
}
