// Feeds arbitrary bytes to the CRW heap readers: the EXIF fields, maker note and thumbnail, then
// the largest embedded JPEG.
#include <exception>

#include "fuzz_input.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/params/tags_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  TIOParamsVals params(nullptr);
  try {
    KVCRWGetCIFFAsExif(stream, params);
    FuzzCheck(stream.GetPosition() == 0);
    FuzzCheck(params.EXIF_MakerNote.Data.GetSize() <= 2 + 12 * 65536 + int64_t(size));
    if (params.EXIF_Bitmap) FuzzCheckBitmap(*params.EXIF_Bitmap);
    TKVBitmap picture;
    picture.MinFileSize = INT64_MAX;
    KVCRWGetJpeg(picture, stream);
    FuzzCheckBitmap(picture);
  } catch (const std::exception&) {
  }
  return 0;
}
