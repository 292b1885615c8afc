// Saving the image as text: an encoded image as source text or Base64, or ASCII art.
#include <vector>

#include "imaging/core/base64.h"
#include "imaging/io/image_text.h"
#include "imaging/io/kelvora_io.h"
#include "platform/safe_save.h"

// The file is written beside its target and put in place only when complete: a failed encode
// leaves the old file as it was.
void TKelvoraIO::SaveToText(const std::string& fileName, int32_t imageFormat, TKVTextFormat textFormat) {
  TRunHere here;  // the encoding stream lives on this call's stack
  TSafeSaveFile file(fileName);
  TStream& text = file.Stream();
  if (textFormat == kvtfASCIIArt) {
    const bool written = MakeConsistentBitmap({kv24RGB});
    if (written) KVWriteASCIIArt(*Image(), text);
    file.Commit();
    if (written) params_->FileName = fileName;
    return;
  }
  TMemoryStream encoded;
  SaveToStream(encoded, imageFormat);
  if (Aborting) return;
  const auto* bytes = static_cast<const uint8_t*>(encoded.Memory());
  const int64_t size = encoded.GetSize();
  if (textFormat == kvtfPascal) {
    KVWritePascalBytes(bytes, size, KVTextIdentifier(fileName), text);
  } else if (textFormat == kvtfHEX) {
    KVWriteHexBytes(bytes, size, text);
  } else {
    encoded.SetPosition(0);
    KVencode64(encoded, text, 76);
  }
  file.Commit();
  params_->FileName = fileName;
}
