// Feeds arbitrary bytes to the TIFF or PNG reader, then writes the picture back as a save does:
// the fields kept as the file stored them (XMP, profiles, resources, texts, chunks) rewritten for
// the picture written, turned a quarter on odd sizes. What is written must read back at its size.
#include "fuzz_input.h"
#include "imaging/core/mask.h"
#include "imaging/formats/png.h"
#include "imaging/formats/tiff.h"
#include "imaging/formats/tiff_kept_tags.h"
#include "imaging/processing/flip_rotate90.h"

namespace {

bool ReadsBackAtItsSize(TMemoryStream& written, bool tiff, int32_t width, int32_t height) {
  written.SetPosition(0);
  TKVBitmap back;
  TIOParamsVals params(nullptr);
  TFuzzProgress progress;
  if (tiff) {
    TKVMask* mask = nullptr;
    int32_t count = 0;
    TIFFReadStream(back, written, count, params, progress.rec, false, mask, true, false, false);
    delete mask;
  } else {
    ReadPNGStream(written, back, params, progress.rec, false);
  }
  return !progress.aborting && back.GetWidth() == width && back.GetHeight() == height;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzLoad load(data, size);
  const bool tiff = IsTIFFStream(load.stream);
  load.stream.SetPosition(0);
  if (!tiff && !IsPNGStream(load.stream)) return 0;
  load.stream.SetPosition(0);
  TKVMask* mask = nullptr;
  int32_t count = 0;
  if (tiff)
    TIFFReadStream(load.bitmap, load.stream, count, load.params, load.progress.rec, true, mask, true, false, false);
  else
    ReadPNGStream(load.stream, load.bitmap, load.params, load.progress.rec, true);
  delete mask;
  mask = nullptr;
  if (!load.ReadInFull()) return 0;
  if (tiff)
    TIFFReadStream(load.bitmap, load.stream, count, load.params, load.progress.rec, false, mask, true, false, false);
  else
    ReadPNGStream(load.stream, load.bitmap, load.params, load.progress.rec, false);
  delete mask;
  if (load.progress.aborting || load.bitmap.IsEmpty()) return 0;
  if (size & 2) {
    KVTurnPixels(&load.bitmap, 1);
    KVTiffDropPixelBoundEntries(load.params);
  }
  TMemoryStream written;
  TFuzzProgress progress;
  if (tiff)
    TIFFWriteStream(written, false, load.bitmap, load.params, progress.rec);
  else
    WritePNGStream(written, load.bitmap, load.params, progress.rec, nullptr);
  if (progress.aborting) return 0;
  FuzzCheck(ReadsBackAtItsSize(written, tiff, load.bitmap.GetWidth(), load.bitmap.GetHeight()));
  return 0;
}
