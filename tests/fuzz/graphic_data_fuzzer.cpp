// Feeds arbitrary bytes to a picture adapter's ReadData: the first byte picks the class, the rest
// is the stream holding a 32-bit size and the block. Blocks whose image would be above the pixel
// limit are skipped.
#include <memory>

#include "fuzz_input.h"
#include "imaging/io/graphic_adapters.h"
#include "imaging/io/kelvora_io.h"
#include "platform/exceptions.h"

namespace {

const TGraphicClass kClasses[] = {&TKVTIFFImage::Class, &TKVGIFImage::Class, &TKVJpegImage::Class,
                                  &TKVPCXImage::Class,  &TKVBMPImage::Class, &TKVICOImage::Class,
                                  &TKVPNGImage::Class,  &TKVTGAImage::Class, &TKVPXMImage::Class,
                                  &TKVJP2Image::Class,  &TKVJ2KImage::Class};
constexpr int32_t kTypes[] = {1, 2, 3, 4, 5, 6, 8, 11, 12, 13, 14};

uint32_t StatedSize(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const size_t pick = data[0] % std::size(kClasses);
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;
  const uint32_t stated = StatedSize(stream);
  if (stated > 0 && stated <= length - 4) {
    TFuzzStream block(stream + 4, stated);
    TKelvoraIO measure;
    measure.ParamsFromStreamFormat(block, kTypes[pick]);
    if (FuzzTooLarge(measure.Params().Width, measure.Params().Height)) return 0;
  }
  std::unique_ptr<TGraphic> graphic = kClasses[pick]->Create();
  auto& adapter = static_cast<TKVGraphicBase&>(*graphic);
  adapter.Image().MinFileSize = INT64_MAX;
  TFuzzStream input(stream, length);
  try {
    graphic->ReadData(input);
  } catch (const EReadError&) {
    FuzzCheck(stated > length - 4 && graphic->GetWidth() == 0);
    return 0;
  }
  // The stream ends up after the block, whatever the reader took.
  FuzzCheck(input.GetPosition() == 4 + (stated > 0 ? int64_t(stated) : 0));
  FuzzCheckBitmap(adapter.Image());
  return 0;
}
