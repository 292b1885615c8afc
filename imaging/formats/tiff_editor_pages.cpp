// Pages of the TIFF editor made from images of any format.
#include <filesystem>

#include "imaging/formats/tiff_editor.h"
#include "imaging/io/kelvora_io.h"

// Saves the image of io as a TIFF in memory and inserts its pages through InsertTIFFStream, so
// byte order conversion and refusals are handled there.
bool TKVTIFFHandler::InsertSaved(TKelvoraIO& io, int64_t reserve, int32_t index) {
  TMemoryStream tiff;
  // A size hint only: the size goes back to 0, so the stream ends up holding just what the save
  // writes.
  tiff.SetSize(reserve);
  tiff.SetSize(0);
  io.SaveToStreamTIFF(tiff);
  if (io.Aborting || tiff.GetSize() == 0) return false;
  tiff.SetPosition(0);
  return InsertTIFFStream(tiff, index);
}

bool TKVTIFFHandler::InsertPageAsStream(TStream& stream, int32_t index) {
  TKelvoraIO io;
  // Taken before the load moves the position; the bytes left in the source serve as the estimate
  // for the TIFF.
  const int64_t size = stream.GetSize() - stream.GetPosition();
  io.LoadFromStream(stream);
  if (io.Aborting) return false;
  return InsertSaved(io, size, index);
}

bool TKVTIFFHandler::InsertPageAsFile(const std::string& fileName, int32_t index) {
  if (!std::filesystem::exists(fileName)) return false;
  TFileStream s(fileName, fmOpenRead);
  return InsertPageAsStream(s, index);
}

bool TKVTIFFHandler::InsertPageAsImage(TComponent* source, int32_t index) {
  constexpr int64_t kReserve = 3145728;
  TKelvoraIO* io = KVKelvoraIOOf(source);
  return io && InsertSaved(*io, kReserve, index);
}
