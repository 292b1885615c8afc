// Saves: the general entry points, the common save sequence and the stream headers.
#include <cctype>
#include <cstring>
#include <exception>
#include <map>
#include <memory>

#include "imaging/formats/gif.h"
#include "imaging/formats/jpeg.h"
#include "imaging/core/mask.h"
#include "imaging/io/alpha_masks.h"
#include "imaging/io/finish_guard.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/io/kelvora_io_formats.h"
#include "platform/safe_save.h"
#include "platform/exceptions.h"

namespace {

// Writes the image to files and streams, with the format chosen by extension, by number or by the
// method called. Built-in formats pass through SaveFileAs or SaveStreamAs to RunSave, while other
// registered ones go to SaveWithEntry. Either way the bitmap is made consistent, converted where
// the writer needs it, and written with a copy of the parameters. Aborting carries the outcome:
// file saves set it before opening the target, so that an exception leaves it set, and commit the
// new file only when it is clear.
const char* HeaderIdentifier(int32_t fileType) {
  switch (fileType) {
    case 1: return "TIFF";
    case 3: return "JFIF";
    case 4: return "PCX2";
    default: return nullptr;
  }
}

// The header is 12 bytes: the identifier in 0 to 3, zeros in 4 to 7 and the length from 8 in the
// machine's own byte order.
void WriteHeader(TStream& stream, const char* identifier, int32_t length) {
  uint8_t bytes[12] = {};
  std::memcpy(bytes, identifier, 4);
  std::memcpy(bytes + 8, &length, 4);
  stream.WriteBuffer(bytes, 12);
}

// The file saver chosen by extension; 0 when the extension is not one of them.
int32_t SaverOfExtension(const std::string& ext) {
  // Keys are lower case and include the dot, so the caller has to fold the extension first, as
  // SaveToFile does.
  static const std::map<std::string, int32_t> savers = {
      {".jpg", 3},   {".jpeg", 3}, {".jpe", 3},   {".jif", 3},   {".jp2", 13}, {".j2k", 14},  {".jpc", 14},
      {".j2c", 14},  {".pcx", 4},  {".dcx", 19},  {".gif", 2},   {".tif", 1},  {".tiff", 1},  {".fax", 1},
      {".g3f", 1},   {".g3n", 1},  {".png", 8},   {".bmp", 5},   {".dib", 5},  {".rle", 5},   {".tga", 11},
      {".targa", 11}, {".vda", 11}, {".icb", 11}, {".vst", 11},  {".win", 11}, {".pxm", 12},  {".pbm", 12},
      {".pgm", 12},  {".ppm", 12}, {".ico", 6},   {".wbmp", 16}, {".ps", 17},  {".eps", 17},  {".pdf", 18}};
  auto it = savers.find(ext);
  return it == savers.end() ? 0 : it->second;
}

// Writers take kv24RGB and kv1g; the portable-map writer also keeps 16-bit samples.
bool SavedAsItIs(int32_t fileType, TKVPixelFormat format) {
  return format == kv24RGB || format == kv1g || (fileType == 12 && format == kv48RGB);
}

// The parameters a writer works on: a copy, so that the layout, palette or markers it settles for
// one file reach no later save.
std::unique_ptr<TIOParamsVals> WriterParams(const TIOParamsVals& params) {
  auto copy = std::make_unique<TIOParamsVals>(nullptr);
  copy->Assign(params);
  // Copied on its own so that the writer sees the flag whether or not Assign carries it.
  copy->IsNativePixelFormat = params.IsNativePixelFormat;
  return copy;
}

}  // namespace

// ---- the common sequence ----

void TKelvoraIO::RunSave(int32_t fileType, TStream& stream, bool streamHeaders) {
  const std::unique_ptr<TIOParamsVals> params = WriterParams(*params_);
  if (fileType == 3 && !KVJpegPutMetadataMarkers(*params, Image()->GetWidth(), Image()->GetHeight())) {
    Aborting = true;  // nothing written
    return;
  }
  TProgressRec progress = MakeProgress();
  const char* identifier = streamHeaders ? HeaderIdentifier(fileType) : nullptr;
  const int64_t start = stream.GetPosition();
  // A blank header holds the place, since the length is known only after the writer has run.
  if (identifier) WriteHeader(stream, "\0\0\0\0", 0);
  // Only formats 8 and 11 receive a mask built from the alpha channel; for the others the writer
  // gets null.
  const std::unique_ptr<TKVMask> mask =
      fileType == 8 || fileType == 11 ? KVMaskFromAlpha(*Image()) : std::unique_ptr<TKVMask>();
  WriteBuiltIn(fileType, stream, *Image(), *params, progress, mask.get());
  // Goes back to fill in the header, then returns to the end so that later writes follow the
  // image. The length leaves out the header itself: start 100 and end 1112 give 1000. An aborted
  // save in format 4 keeps the blank header, while formats 1 and 3 get theirs filled in even then.
  // The stream must therefore be able to seek.
  if (identifier && (fileType != 4 || !Aborting)) {
    const int64_t end = stream.GetPosition();
    stream.SetPosition(start);
    WriteHeader(stream, identifier, static_cast<int32_t>(std::min<int64_t>(end - start - 12, INT32_MAX)));
    stream.SetPosition(end);
  }
}

void TKelvoraIO::SaveFileAs(int32_t fileType, const std::string& fileName) {
  if (fileType == 21 && fileName.empty()) return;
  // The lambda holds its own copy of the name, so the queued call does not depend on the caller's
  // string.
  if (QueueIfAsync([=, this] { SaveFileAs(fileType, fileName); })) return;
  const TFormatTraits traits = FormatTraits(fileType);
  if (traits.saveViaStream) {
    Aborting = true;               // stays set when the target cannot be replaced
    TSafeSaveFile file(fileName);  // raises with no finish event
    // The finish event comes once the new file is in place.
    TFinishGuard finish(*this);
    Aborting = false;
    // When the bitmap cannot be made consistent, this return skips Commit and keeps the previous
    // FileName.
    if (!SaveStreamSteps(fileType, file.Stream(), false)) return;
    params_->FileName = fileName;
    if (!Aborting) file.Commit();
    return;
  }
  Aborting = fileType != 2;
  // Here the guard stands before the target is opened, so a failure to open it still ends with the
  // finish step, unlike in the branch above. Being declared first, it is also destroyed after the
  // file object.
  TFinishGuard finish(*this);
  if (!MakeConsistentBitmap({})) {
    Aborting = true;
    return;
  }
  if (traits.saveConverts && !SavedAsItIs(fileType, Image()->GetPixelFormat())) Image()->ConvertToPixelFormat(kv24RGB);
  // Set again so that an exception from TSafeSaveFile leaves the save marked as aborted.
  Aborting = true;
  TSafeSaveFile file(fileName);
  Aborting = false;
  if (fileType == 2) {
    TProgressRec progress = MakeProgress();
    const std::unique_ptr<TIOParamsVals> params = WriterParams(*params_);
    params->GIF_XPos = params->GIF_YPos = 0;  // one picture in a screen of its own size
    // WriteGIF takes a file name, not a stream, so it gets the temporary name and Commit still
    // decides whether the result replaces the target.
    WriteGIF(file.TempName(), *Image(), *params, progress);
  } else {
    RunSave(fileType, file.Stream(), false);
  }
  // The name is recorded even when the writer aborted; only Commit depends on Aborting.
  params_->FileName = fileName;
  if (!Aborting) file.Commit();
}

// True means that the writer was run, not that it succeeded; an abort during writing shows only in
// Aborting. Stopping workers, clearing Aborting and the finish event are left to the caller.
bool TKelvoraIO::SaveStreamSteps(int32_t fileType, TStream& stream, bool streamHeaders) {
  if (!MakeConsistentBitmap({})) {
    Aborting = true;  // nothing was written
    return false;
  }
  if (FormatTraits(fileType).saveConverts && !SavedAsItIs(fileType, Image()->GetPixelFormat()))
    Image()->ConvertToPixelFormat(kv24RGB);
  RunSave(fileType, stream, streamHeaders);
  return true;
}

void TKelvoraIO::SyncSaveStream(int32_t fileType, TStream& stream) {
  StopWorkers(false);  // a call on the calling thread comes after the queued ones
  Aborting = false;
  TFinishGuard finish(*this);
  SaveStreamSteps(fileType, stream, StreamHeaders);
}

void TKelvoraIO::SaveStreamAs(int32_t fileType, TStream& stream) {
  // The stream is captured by reference, so for a queued save the caller must keep it alive until
  // the save has run.
  if (QueueIfAsync([=, this, &stream] { SaveStreamAs(fileType, stream); })) return;
  SyncSaveStream(fileType, stream);
}

// ---- saves through a registry entry ----

void TKelvoraIO::SaveWithEntry(int32_t fileType, TStream& stream) {
  const TKVFileFormatInfo* info = KVFileFormatGetInfo(fileType);
  TProgressRec progress = MakeProgress();
  params_->FileType = fileType;
  const std::unique_ptr<TIOParamsVals> params = WriterParams(*params_);
  info->WriteFunction(stream, *Image(), *params, progress);
}

// ---- general entry points ----

void TKelvoraIO::SaveToFile(const std::string& fileName) {
  if (fileName.empty()) return;
  const std::string ext = KVLowerCase(ExtractFileExt(fileName));
  int32_t fileType = SaverOfExtension(ext);
  // The registry is asked only when the table has no saver, so a registered format cannot take
  // over an extension listed there.
  const TKVFileFormatInfo* info = fileType ? nullptr : KVFileFormatGetInfo2(ext);
  if (!fileType) {
    if (!info || !info->WriteFunction) {
      Aborting = true;
      return;
    }
    // An internal format continues under its own number through SaveFileAs; the code further down
    // serves external writers only.
    if (info->InternalFormat) fileType = info->FileType;
  }
  if (fileType) {
    SaveFileAs(fileType, fileName);
    return;
  }
  if (QueueIfAsync([=, this] { SaveToFile(fileName); })) return;
  // Stays set until the target is open, so the early return and any exception before that both
  // read as an aborted save.
  Aborting = true;
  TFinishGuard finish(*this);
  if (!MakeConsistentBitmap({})) return;
  if (Image()->GetPixelFormat() != kv24RGB && Image()->GetPixelFormat() != kv1g) Image()->ConvertToPixelFormat(kv24RGB);
  TSafeSaveFile file(fileName);
  Aborting = false;
  params_->FileName = fileName;
  SaveWithEntry(info->FileType, file.Stream());
  if (!Aborting) file.Commit();
}

void TKelvoraIO::SaveToStream(TStream& stream, int32_t fileType) {
  switch (fileType) {
    // Format 21 is not listed, so it is looked up in the registry here, whereas SaveToStreamBMPRAW
    // hands it straight to SaveStreamAs.
    case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 11: case 12: case 13: case 14: case 16: case 17:
    case 18: case 19:
      SaveStreamAs(fileType, stream);
      return;
    default: break;
  }
  if (QueueIfAsync([=, this, &stream] { SaveToStream(stream, fileType); })) return;
  const TKVFileFormatInfo* info = KVFileFormatGetInfo(fileType);
  if (!info || !info->WriteFunction) {
    Aborting = true;
    return;
  }
  Aborting = false;
  TFinishGuard finish(*this);
  if (!MakeConsistentBitmap({})) {
    Aborting = true;
    return;
  }
  if (Image()->GetPixelFormat() != kv24RGB && Image()->GetPixelFormat() != kv1g) Image()->ConvertToPixelFormat(kv24RGB);
  SaveWithEntry(fileType, stream);
}

// ---- per-format saves ----

void TKelvoraIO::SaveToFileTIFF(const std::string& f) { SaveFileAs(1, f); }
// With StreamHeaders set, the stream saves of formats 1, 3 and 4 put the 12-byte header before the
// image; the file saves never do.
void TKelvoraIO::SaveToStreamTIFF(TStream& s) { SaveStreamAs(1, s); }
void TKelvoraIO::SaveToFileGIF(const std::string& f) { SaveFileAs(2, f); }
void TKelvoraIO::SaveToStreamGIF(TStream& s) { SaveStreamAs(2, s); }
void TKelvoraIO::SaveToFileJpeg(const std::string& f) { SaveFileAs(3, f); }
void TKelvoraIO::SaveToStreamJpeg(TStream& s) { SaveStreamAs(3, s); }
void TKelvoraIO::SaveToFilePCX(const std::string& f) { SaveFileAs(4, f); }
void TKelvoraIO::SaveToStreamPCX(TStream& s) { SaveStreamAs(4, s); }
void TKelvoraIO::SaveToFileBMP(const std::string& f) { SaveFileAs(5, f); }
void TKelvoraIO::SaveToStreamBMP(TStream& s) { SaveStreamAs(5, s); }
void TKelvoraIO::SaveToFileICO(const std::string& f) { SaveFileAs(6, f); }
void TKelvoraIO::SaveToStreamICO(TStream& s) { SaveStreamAs(6, s); }
void TKelvoraIO::SaveToFilePNG(const std::string& f) { SaveFileAs(8, f); }
void TKelvoraIO::SaveToStreamPNG(TStream& s) { SaveStreamAs(8, s); }
void TKelvoraIO::SaveToFileTGA(const std::string& f) { SaveFileAs(11, f); }
void TKelvoraIO::SaveToStreamTGA(TStream& s) { SaveStreamAs(11, s); }
void TKelvoraIO::SaveToFilePXM(const std::string& f) { SaveFileAs(12, f); }
void TKelvoraIO::SaveToStreamPXM(TStream& s) { SaveStreamAs(12, s); }
void TKelvoraIO::SaveToFileJP2(const std::string& f) { SaveFileAs(13, f); }
void TKelvoraIO::SaveToStreamJP2(TStream& s) { SaveStreamAs(13, s); }
void TKelvoraIO::SaveToFileJ2K(const std::string& f) { SaveFileAs(14, f); }
void TKelvoraIO::SaveToStreamJ2K(TStream& s) { SaveStreamAs(14, s); }
void TKelvoraIO::SaveToFileWBMP(const std::string& f) { SaveFileAs(16, f); }
void TKelvoraIO::SaveToStreamWBMP(TStream& s) { SaveStreamAs(16, s); }
void TKelvoraIO::SaveToFilePS(const std::string& f) { SaveFileAs(17, f); }
void TKelvoraIO::SaveToStreamPS(TStream& s) { SaveStreamAs(17, s); }
void TKelvoraIO::SaveToFilePDF(const std::string& f) { SaveFileAs(18, f); }
void TKelvoraIO::SaveToStreamPDF(TStream& s) { SaveStreamAs(18, s); }
void TKelvoraIO::SaveToFileDCX(const std::string& f) { SaveFileAs(19, f); }
void TKelvoraIO::SaveToStreamDCX(TStream& s) { SaveStreamAs(19, s); }
void TKelvoraIO::SaveToFileBMPRAW(const std::string& f) { SaveFileAs(21, f); }
void TKelvoraIO::SaveToStreamBMPRAW(TStream& s) { SaveStreamAs(21, s); }

// These skip the queue, so the stream has been written, or the save has failed, by the time they
// return.
void TKelvoraIO::SyncSaveToStreamBMP(TStream& s) { SyncSaveStream(5, s); }
void TKelvoraIO::SyncSaveToStreamDCX(TStream& s) { SyncSaveStream(19, s); }
void TKelvoraIO::SyncSaveToStreamPS(TStream& s) { SyncSaveStream(17, s); }
void TKelvoraIO::SyncSaveToStreamPDF(TStream& s) { SyncSaveStream(18, s); }
void TKelvoraIO::SyncSaveToStreamBMPRAW(TStream& s) { SyncSaveStream(21, s); }

// The JPEG 2000 saver on the calling thread, with no finish event: format 0 a JP2 file, 1 a
// code stream.
void TKelvoraIO::SaveToStreamJ2000(TStream& stream, int32_t format) {
  StopWorkers(false);
  Aborting = false;
  // Tested after the workers have stopped, so that no queued save can change Aborting once it is
  // set here.
  if (format != 0 && format != 1) {
    Aborting = true;
    return;
  }
  SaveStreamSteps(format == 0 ? 13 : 14, stream, false);
}
