// Reads of a file's parameters (size, format fields, metadata) without its pixels.
#include <exception>
#include <memory>

#include "imaging/core/mask.h"
#include "imaging/io/format_detection.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/io/kelvora_io_formats.h"
#include "platform/stream.h"

namespace {

// Fills the parameters record from a file or stream, while whatever a reader decodes goes to a
// bitmap that is dropped. The entry points without a format detect one and pass it on to their
// Format counterpart, which stops the workers, resets the record, runs ParamsRead and ends with
// DoFinishWork. Failure shows in the record: FileType ends as 0 after an exception or when
// Aborting is set.
bool HasBuiltInReader(int32_t fileType) {
  switch (fileType) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 11: case 12: case 13: case 14: case 16:
    case 19: case 20:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The reader in parameters-only mode. It fills a scratch bitmap, so the component's image and
// view stay as they are whatever a reader does.
void TKelvoraIO::ParamsRead(TStream& stream, int32_t fileType) {
  TProgressRec progress;
  progress.Aborting = &Aborting;
  TKVBitmap scratch;
  if (HasBuiltInReader(fileType)) {
    TKVMask* mask = nullptr;
    // The reader gets the bytes left from the current position: a 1000-byte stream standing at 200
    // gives 800.
    const int64_t size = stream.GetSize() - stream.GetPosition();
    ReadBuiltIn(fileType, stream, scratch, *params_, progress, false, size, mask, true);
    delete mask;
    return;
  }
  const TKVFileFormatInfo* info = KVFileFormatGetInfo(fileType);
  if (info && info->ReadFunction) info->ReadFunction(stream, scratch, *params_, progress, true);
}

void TKelvoraIO::ParamsFromFile(const std::string& fileName) {
  try {
    ParamsFromFileFormat(fileName, FindFileFormat(fileName, true));
  } catch (...) {
    params_->FileType = 0;
  }
}

void TKelvoraIO::ParamsFromFileFormat(const std::string& fileName, int32_t fileType) {
  StopWorkers(false);
  std::unique_ptr<TFileStream> file;
  try {
    params_->ResetForLoad();
    params_->FileType = fileType;
    // Set while the file opens, so a failed open leaves Aborting true. It is cleared before the
    // read, which can set it again through the progress record.
    Aborting = true;
    file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
    Aborting = false;
    ParamsRead(*file, fileType);
  } catch (...) {
    params_->FileType = 0;
  }
  if (Aborting) params_->FileType = 0;
  params_->FileName = fileName;
  file.reset();
  DoFinishWork();
}

void TKelvoraIO::ParamsFromStream(TStream& stream) {
  try {
    const int64_t start = stream.GetPosition();
    const int32_t fileType = FindStreamFormat(stream);
    // Detection may have moved the position, and the reader starts from wherever the stream
    // stands.
    stream.SetPosition(start);
    ParamsFromStreamFormat(stream, fileType);
  } catch (...) {
    params_->FileType = 0;
  }
}

void TKelvoraIO::ParamsFromStreamFormat(TStream& stream, int32_t fileType) {
  StopWorkers(false);
  Aborting = false;
  try {
    params_->ResetForLoad();
    params_->FileType = fileType;
    ParamsRead(stream, fileType);
  } catch (...) {
    params_->FileType = 0;
  }
  if (Aborting) params_->FileType = 0;
  DoFinishWork();
}
