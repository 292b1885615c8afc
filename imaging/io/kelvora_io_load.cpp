// Loads: the general entry points, the common load sequence and the stream headers.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "imaging/core/helper_streams.h"
#include "imaging/core/mask.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/io/adjust_dpi.h"
#include "imaging/io/alpha_masks.h"
#include "imaging/io/file_open.h"
#include "imaging/io/format_detection.h"
#include "imaging/io/finish_guard.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/frame_source.h"
#include "imaging/io/gif_compositing.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/metafile.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/io/kelvora_io_formats.h"
#include "imaging/view/view_base.h"
#include "platform/exceptions.h"

namespace {

struct TStreamHeader {
  std::string identifier;  // the first 5 bytes as text up to the first zero
  int32_t length = 0;
};

// False when fewer than 4 bytes are there; a header of fewer than 12 bytes has length -1.
bool ReadHeader(TStream& stream, TStreamHeader& header) {
  uint8_t bytes[12] = {};
  const int64_t got = stream.Read(bytes, 12);
  if (got < 4) return false;
  header.identifier.assign(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), 5));
  if (got == 12)
    std::memcpy(&header.length, bytes + 8, 4);
  else
    header.length = -1;
  return true;
}

// A length that fits between the data start and the end of the stream.
bool LengthFits(TStream& stream, int64_t dataStart, int32_t length) {
  return length >= 0 && dataStart + length <= stream.GetSize();
}

}  // namespace

void TKelvoraIO::FailWithFinish() {
  Aborting = true;
  DoFinishWork();
}

// ---- the common sequence ----

int32_t TKelvoraIO::RunLoad(int32_t fileType, TStream& stream, bool fromFile, bool streamHeaders,
                            const std::string& fileName) {
  StopWorkers(false);  // a call on the calling thread comes after the queued ones
  const TFormatTraits traits = FormatTraits(fileType);
  Aborting = false;
  TFinishGuard finish(*this);
  if (!MakeConsistentBitmap({})) return 0;
  params_->ResetForLoad();
  TProgressRec progress = MakeProgress();

  // A stream header is checked before the image is touched: a bad one leaves it as it was.
  const int64_t start = stream.GetPosition();
  int64_t size = stream.GetSize() - start;
  int64_t end = -1;  // where the position goes afterwards, from a stream header
  if (fileType == 3 || (streamHeaders && (fileType == 1 || fileType == 4))) {
    TStreamHeader header;
    const bool read = ReadHeader(stream, header);
    if (fileType == 3) {
      if (read && header.identifier == "JFIF") {
        if (!LengthFits(stream, start + 12, header.length)) {
          stream.SetPosition(start);
          Aborting = true;
          return 0;
        }
        end = start + 12 + header.length;
      } else {
        stream.SetPosition(start);
      }
    } else if (fileType == 1 && (!read || header.identifier != "TIFF")) {
      stream.SetPosition(start);
      Aborting = true;
      return 0;
    } else if (fileType == 4 && (!read || header.identifier.compare(0, 3, "PCX") != 0)) {
      stream.SetPosition(start);
      Aborting = true;
      return 0;
    } else if (fileType == 4 && header.identifier != "PCX2") {  // the old 4-byte form
      stream.SetPosition(start + 4);
      size = stream.GetSize() - (start + 4);
    } else {
      if (!LengthFits(stream, start + 12, header.length)) {
        stream.SetPosition(start);
        Aborting = true;
        return 0;
      }
      size = header.length;
      end = start + 12 + header.length;
    }
  }

  if (fileType == 2) {
    const int32_t frames = LoadGIFFrames(stream, progress);
    params_->FileName.clear();
    params_->FileType = 2;
    Update();
    return frames;
  }
  Image()->RemoveAlphaChannel();
  TKVMask* mask = nullptr;
  const int32_t count = ReadBuiltIn(fileType, stream, *Image(), *params_, progress, streamHeaders, size, mask);
  std::unique_ptr<TKVMask> ownedMask(mask);
  if (end >= 0) stream.SetPosition(end);
  // The PNG reader takes no background from the file: the view keeps its own, which is no
  // part of the file, and a save writes the default.
  if (traits.checksDPI) CheckDPI();
  if (ownedMask) KVAlphaFromMask(*ownedMask, *Image());
  if (AutoAdjustDPI && traits.autoAdjust) AdjustDPI();
  params_->FileName = fromFile ? fileName : std::string();
  params_->FileType = fileType;
  if (View() && (fromFile ? traits.setsViewDPI : traits.streamSetsViewDPI)) View()->SetDPI(params_->DpiX, params_->DpiY);
  Update();
  return count;
}

namespace {

// The stream's bytes from start to its end, when it holds them in memory.
bool BytesInMemory(TStream& stream, int64_t start, const uint8_t*& bytes, int64_t& size) {
  auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream);
  if (!memory || start < 0 || start > stream.GetSize()) return false;
  size = stream.GetSize() - start;
  bytes = static_cast<const uint8_t*>(memory->Memory()) + start;
  return true;
}

// The composition kept from an earlier load when it was made from the same bytes and stops
// before frame wanted, which then goes on from it; else a new one.
std::unique_ptr<TGIFComposition> CompositionFor(std::unique_ptr<TGIFComposition>& kept, TStream& stream,
                                                int32_t wanted) {
  std::unique_ptr<TGIFComposition> composition = std::move(kept);
  const uint8_t* bytes = nullptr;
  int64_t size = 0;
  const bool goesOn = composition && composition->composed > 0 && composition->composed <= wanted &&
                      composition->composed < composition->index.count &&
                      BytesInMemory(stream, stream.GetPosition(), bytes, size) &&
                      size == int64_t(composition->bytes.size()) &&
                      std::equal(bytes, bytes + size, composition->bytes.begin());
  return goesOn ? std::move(composition) : std::make_unique<TGIFComposition>();
}

}  // namespace

// Each pass reads frame i from the start of the stream (held in memory) and draws it over the
// screen; the image takes the last complete pass, also when a later frame fails. With
// KeepGIFComposition a later frame of the same bytes goes on from the screen of the last load.
int32_t TKelvoraIO::LoadGIFFrames(TStream& original, TProgressRec& progress) {
  TKVFrameSource source(original);
  TStream& stream = source.Stream();
  const int32_t wanted = params_->GIF_ImageIndex;
  TProgressRec quiet;  // later frames report per pass only
  quiet.Aborting = &Aborting;
  quiet.AbortReason = progress.AbortReason;
  TProgressRec& readerProgress = wanted <= 0 ? progress : quiet;
  Image()->RemoveAlphaChannel();
  const int64_t start = stream.GetPosition();
  std::unique_ptr<TGIFComposition> composition = CompositionFor(gifComposition_, stream, wanted);
  TGIFCompositor& compositor = composition->compositor;
  TKVBitmap frame;
  // the last complete pass: the screen an earlier load left
  TKVBitmap* done = composition->composed > 0 ? &compositor.Screen() : nullptr;
  TKVPixelFormat doneFormat = composition->lastFormat;
  int32_t count = 0;
  const auto keepDone = [&] {
    if (!done) return;
    Image()->Assign(done);
    if (!Image()->IsEmpty()) Image()->ConvertToPixelFormat(doneFormat);
  };
  try {
    for (int32_t i = composition->composed;; ++i) {
      frame.FreeImage(true);
      stream.SetPosition(start);
      params_->SetImageIndex(i);
      params_->GIF_Comments.Clear();  // each pass reads every comment of the file
      TKVMask* mask = nullptr;
      ReadGIFStream(stream, frame, count, *params_, readerProgress, false, mask, false, &composition->index);
      std::unique_ptr<TKVMask> ownedMask(mask);
      const TKVPixelFormat format = frame.GetPixelFormat();
      CheckDPI();
      if (ownedMask) KVAlphaFromMask(*ownedMask, frame);
      TKVBitmap* pass = &frame;
      if (count > 1 && !Aborting) {
        if (compositor.AddFrame(frame, *params_, composition->index.frameData)) {
          pass = &compositor.Screen();
          composition->composed = i + 1;
          composition->lastFormat = format;
        } else {
          KVAbort(progress, compositor.Refusal());
        }
      }
      if (Aborting) break;
      if (count > 0) {
        done = pass;
        doneFormat = format;
      }
      DoIntProgress(this, count > 0 ? int32_t(int64_t(i) * 100 / count) : 0);
      if (Aborting || i + 1 >= count || i == wanted) break;
    }
    if (count == 0) Aborting = true;  // no frame: nothing was loaded
  } catch (...) {
    Aborting = true;
    keepDone();
    params_->SetImageIndex(wanted);
    throw;
  }
  keepDone();
  params_->SetImageIndex(wanted);
  const uint8_t* bytes = nullptr;
  int64_t size = 0;
  if (KeepGIFComposition && !Aborting && composition->composed > 0 && BytesInMemory(stream, start, bytes, size)) {
    if (composition->bytes.empty()) composition->bytes.assign(bytes, bytes + size);
    gifComposition_ = std::move(composition);
  }
  if (AutoAdjustDPI) AdjustDPI();
  SetReBackground(TRGB2TColor(params_->GIF_Transparent ? params_->GIF_TranspColor : params_->GIF_Background));
  return count;
}

int32_t TKelvoraIO::LoadFileAs(int32_t fileType, const std::string& fileName) {
  if (fileType == 21 && fileName.empty()) {
    FailWithFinish();
    return 0;
  }
  int32_t count = 0;
  if (QueueIfAsync([=, this] { LoadFileAs(fileType, fileName); })) return -1;
  if (FormatTraits(fileType).fileViaStream) {
    // Opened first: a file that cannot be opened fails with its finish event, then raises.
    std::unique_ptr<TStream> opened;
    try {
      opened = KVOpenFileForReading(fileName);
    } catch (...) {
      FailWithFinish();
      throw;
    }
    TStream& file = *opened;
    const TKVFileFormatInfo* rawEntry = fileType == 20 ? KVFileFormatGetInfo2("RAW") : nullptr;
    if (rawEntry && rawEntry->FileType != 20) {
      // Another entry has claimed the extension of camera files.
      LoadFromStreamFormat(file, rawEntry->FileType);
      params_->FileName = fileName;
      return 0;
    }
    count = RunLoad(fileType, file, false, false, std::string());
    params_->FileName = fileName;
    return count;
  }
  Aborting = true;
  std::unique_ptr<TStream> file;
  try {
    file = KVOpenFileForReading(fileName);
  } catch (...) {
    DoFinishWork();
    throw;
  }
  return RunLoad(fileType, *file, true, false, fileName);
}

int32_t TKelvoraIO::LoadStreamAs(int32_t fileType, TStream& stream, bool streamHeaders) {
  if (QueueIfAsync([=, this, &stream] { LoadStreamAs(fileType, stream, streamHeaders); })) return -1;
  return RunLoad(fileType, stream, false, streamHeaders, std::string());
}

// ---- loads through a registry entry (plug-in formats) ----

void TKelvoraIO::LoadWithEntry(int32_t fileType, TStream& stream, bool fromFile, const std::string& fileName) {
  const TKVFileFormatInfo* info = KVFileFormatGetInfo(fileType);
  params_->ResetForLoad();
  params_->FileName.clear();
  params_->FileType = 0;
  if (!info->ReadFunction) {
    FailWithFinish();
    return;
  }
  Aborting = false;
  TFinishGuard finish(*this);
  if (!MakeConsistentBitmap({})) return;
  TProgressRec progress = MakeProgress();
  params_->FileName = fromFile ? fileName : std::string();
  params_->FileType = fileType;
  info->ReadFunction(stream, *Image(), *params_, progress, false);
  if (!Aborting && AutoAdjustDPI) AdjustDPI();
  if (!Aborting && View()) View()->SetDPI(params_->DpiX, params_->DpiY);
  Update();
}

// ---- general entry points ----

// The per-format loader itself, never an override of the general entry points.
void TKelvoraIO::LoadBuiltInFile(int32_t fileType, const std::string& fileName) {
  if (fileType == 9 || fileType == 10)
    ImportMetafileAsShown(fileName);
  else
    LoadFileAs(fileType, fileName);
}

// A thumbnail's load hints (the automatic scale and the size it is shown at) ask for no more
// than that size, the metafile's aspect kept; any other load takes the metafile's own size.
void TKelvoraIO::ImportMetafileAsShown(const std::string& fileName) {
  const int32_t boxWidth = params_->Width, boxHeight = params_->Height;
  int32_t width = -1, height = -1;
  if (params_->JPEG_Scale == ioJPEG_AUTOCALC && boxWidth > 0 && boxHeight > 0) {
    TMetafile own;
    try {
      own.LoadFromFile(fileName);
    } catch (...) {
    }
    const int64_t mw = own.GetWidth(), mh = own.GetHeight();
    if (mw > boxWidth || mh > boxHeight) {
      if (mw * boxHeight >= mh * boxWidth)
        width = boxWidth;
      else
        height = boxHeight;
    }
  }
  ImportMetafile(fileName, width, height, true);
}

void TKelvoraIO::LoadFromFile(const std::string& fileName) {
  if (!Image()) {
    FailWithFinish();
    return;
  }
  if (fileName.empty()) {
    FailWithFinish();
    return;
  }
  if (KVLowerCase(fileName.substr(0, 7)) == "http://") {
    LoadFromURL(fileName);
    return;
  }
  const std::string ext = KVLowerCase(ExtractFileExt(fileName));
  if (ext == ".avi") {
    LoadAVIFrameOfIndex(fileName);
    return;
  }
  const TKVFileFormatInfo* info = KVFileFormatGetInfo2(ext);
  if (!info) {
    FailWithFinish();
    return;
  }
  if (info->InternalFormat && info->FileType != 17 && info->FileType != 18) {
    LoadBuiltInFile(info->FileType, fileName);
    return;
  }
  params_->FileName.clear();
  params_->FileType = 0;
  params_->ResetForLoad();
  if (!info->ReadFunction) {
    FailWithFinish();
    return;
  }
  if (QueueIfAsync([=, this] { LoadFromFile(fileName); })) return;
  Aborting = true;
  TFinishGuard finish(*this);
  if (!MakeConsistentBitmap({})) return;
  const std::unique_ptr<TStream> opened = KVOpenFileForReading(fileName);
  TStream& file = *opened;
  Aborting = false;
  TProgressRec progress = MakeProgress();
  params_->FileName = fileName;
  params_->FileType = info->FileType;
  try {
    info->ReadFunction(file, *Image(), *params_, progress, false);
  } catch (...) {
    Aborting = true;
  }
  if (!Aborting) {
    if (AutoAdjustDPI) AdjustDPI();
    if (View()) View()->SetDPI(params_->DpiX, params_->DpiY);
  }
  Update();
}

void TKelvoraIO::LoadAVIFrameOfIndex(const std::string& fileName) {
  const int32_t index = params_->ImageIndex;
  if (QueueIfAsync([=, this] { LoadAVIFromFile(fileName, index); })) return;
  LoadAVIFromFile(fileName, index);
}

void TKelvoraIO::LoadFromFileAuto(const std::string& fileName) {
  const int32_t fileType = FindFileFormat(fileName, false);
  if (fileType)
    LoadFromFileFormat(fileName, fileType);
  else
    LoadFromFile(fileName);
}

void TKelvoraIO::LoadFromFileFormat(const std::string& fileName, int32_t fileType) {
  // AVI files are found by their content but have no reader in the format list.
  if (fileType == 15) {
    LoadAVIFrameOfIndex(fileName);
    return;
  }
  const TKVFileFormatInfo* info = KVFileFormatGetInfo(fileType);
  if (!info && fileType != 21) {
    FailWithFinish();
    return;
  }
  if (fileType == 21 || (info->InternalFormat && fileType != 17 && fileType != 18)) {
    LoadBuiltInFile(fileType, fileName);
    return;
  }
  if (info->InternalFormat) {
    LoadFromFile(fileName);
    return;
  }
  if (!info->ReadFunction) {
    params_->ResetForLoad();
    params_->FileName.clear();
    params_->FileType = 0;
    FailWithFinish();
    return;
  }
  if (QueueIfAsync([=, this] { LoadFromFileFormat(fileName, fileType); })) return;
  Aborting = true;
  std::unique_ptr<TStream> file;
  try {
    file = KVOpenFileForReading(fileName);
  } catch (...) {
    DoFinishWork();
    throw;
  }
  LoadWithEntry(fileType, *file, true, fileName);
}

void TKelvoraIO::LoadFromStream(TStream& stream) {
  const int64_t start = stream.GetPosition();
  const int32_t fileType = FindStreamFormat(stream);
  if (!KVFileFormatGetInfo(fileType)) {
    FailWithFinish();
    return;
  }
  stream.SetPosition(start);
  LoadFromStreamFormat(stream, fileType);
}

void TKelvoraIO::LoadFromStreamFormat(TStream& stream, int32_t fileType) {
  const TKVFileFormatInfo* info = KVFileFormatGetInfo(fileType);
  if (!info && fileType != 21) {
    FailWithFinish();
    return;
  }
  if (fileType == 21 || info->InternalFormat) {
    if (fileType == 9 || fileType == 10 || fileType == 17 || fileType == 18) {
      FailWithFinish();
      return;
    }
    LoadStreamAs(fileType, stream, StreamHeaders);
    return;
  }
  if (QueueIfAsync([=, this, &stream] { LoadFromStreamFormat(stream, fileType); })) return;
  LoadWithEntry(fileType, stream, false, std::string());
}

void TKelvoraIO::LoadFromBuffer(const void* buffer, int64_t bufferSize, int32_t fileType) {
  TKVMemStream stream(const_cast<void*>(buffer), bufferSize);
  TRunHere here;
  if (fileType)
    LoadFromStreamFormat(stream, fileType);
  else
    LoadFromStream(stream);
}

// ---- resolution ----

// The resolution fields are written directly: the EXIF resolution and the view are not told.
void TKelvoraIO::AdjustDPI() {
  TKVBitmap* image = Image();
  if (!image) return;
  int32_t width = 0, height = 0, dpi = 0;
  if (!KVEqualDPISize(image->GetWidth(), image->GetHeight(), params_->DpiX, params_->DpiY, width, height, dpi))
    return;
  std::unique_ptr<TKVBitmap> resized = KVResizeForDPI(*image, width, height, FilteredAdjustDPI);
  image->Assign(resized.get());
  params_->Width = width;
  params_->Height = height;
  params_->DpiX = dpi;
  params_->DpiY = dpi;
}

// The largest JPEG embedded in a camera file, on the calling thread; a file without one leaves
// the image and its alpha channel as they were.
void TKelvoraIO::LoadJpegFromFileCRW(const std::string& fileName) {
  StopWorkers(false);
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
  } catch (...) {
    FailWithFinish();
    throw;
  }
  Aborting = false;
  TFinishGuard finish(*this);
  if (!MakeConsistentBitmap({})) return;
  TKVBitmap picture;
  if (!KVCRWGetJpeg(picture, *file)) {
    Aborting = true;
    return;
  }
  params_->ResetForLoad();
  Image()->RemoveAlphaChannel();
  Image()->Assign(&picture);
  params_->FileName = fileName;
  params_->FileType = 20;
  Update();
}

// The JPEG 2000 loader on the calling thread, with no finish event and no file type.
void TKelvoraIO::LoadFromStreamJ2000(TStream& stream) {
  StopWorkers(false);
  Aborting = false;
  if (!MakeConsistentBitmap({})) {
    Aborting = true;
    return;
  }
  params_->ResetForLoad();
  TProgressRec progress = MakeProgress();
  Image()->RemoveAlphaChannel();
  TKVMask* mask = nullptr;
  ReadBuiltIn(13, stream, *Image(), *params_, progress, false, stream.GetSize() - stream.GetPosition(), mask);
  delete mask;
  const TFormatTraits traits = FormatTraits(13);
  if (traits.checksDPI) CheckDPI();
  if (AutoAdjustDPI && traits.autoAdjust) AdjustDPI();
}

// ---- per-format loads ----

int32_t TKelvoraIO::LoadFromFileTIFF(const std::string& f) { return LoadFileAs(1, f); }
int32_t TKelvoraIO::LoadFromStreamTIFF(TStream& s) { return LoadStreamAs(1, s, StreamHeaders); }
int32_t TKelvoraIO::LoadFromFileGIF(const std::string& f) { return LoadFileAs(2, f); }
int32_t TKelvoraIO::LoadFromStreamGIF(TStream& s) { return LoadStreamAs(2, s, false); }
void TKelvoraIO::LoadFromFileJpeg(const std::string& f) { LoadFileAs(3, f); }
void TKelvoraIO::LoadFromStreamJpeg(TStream& s) { LoadStreamAs(3, s, StreamHeaders); }
void TKelvoraIO::LoadFromFilePCX(const std::string& f) { LoadFileAs(4, f); }
void TKelvoraIO::LoadFromStreamPCX(TStream& s) { LoadStreamAs(4, s, StreamHeaders); }
void TKelvoraIO::LoadFromFileBMP(const std::string& f) { LoadFileAs(5, f); }
void TKelvoraIO::LoadFromStreamBMP(TStream& s) { LoadStreamAs(5, s, false); }
void TKelvoraIO::LoadFromFileICO(const std::string& f) { LoadFileAs(6, f); }
void TKelvoraIO::LoadFromStreamICO(TStream& s) { LoadStreamAs(6, s, false); }
void TKelvoraIO::LoadFromFileCUR(const std::string& f) { LoadFileAs(7, f); }
void TKelvoraIO::LoadFromStreamCUR(TStream& s) { LoadStreamAs(7, s, false); }
void TKelvoraIO::LoadFromFilePNG(const std::string& f) { LoadFileAs(8, f); }
void TKelvoraIO::LoadFromStreamPNG(TStream& s) { LoadStreamAs(8, s, false); }
void TKelvoraIO::LoadFromFileTGA(const std::string& f) { LoadFileAs(11, f); }
void TKelvoraIO::LoadFromStreamTGA(TStream& s) { LoadStreamAs(11, s, false); }
void TKelvoraIO::LoadFromFilePXM(const std::string& f) { LoadFileAs(12, f); }
void TKelvoraIO::LoadFromStreamPXM(TStream& s) { LoadStreamAs(12, s, false); }
void TKelvoraIO::LoadFromFileJP2(const std::string& f) { LoadFileAs(13, f); }
void TKelvoraIO::LoadFromStreamJP2(TStream& s) { LoadStreamAs(13, s, false); }
void TKelvoraIO::LoadFromFileJ2K(const std::string& f) { LoadFileAs(14, f); }
void TKelvoraIO::LoadFromStreamJ2K(TStream& s) { LoadStreamAs(14, s, false); }
void TKelvoraIO::LoadFromFileWBMP(const std::string& f) { LoadFileAs(16, f); }
void TKelvoraIO::LoadFromStreamWBMP(TStream& s) { LoadStreamAs(16, s, false); }
void TKelvoraIO::LoadFromFileDCX(const std::string& f) { LoadFileAs(19, f); }
void TKelvoraIO::LoadFromStreamDCX(TStream& s) { LoadStreamAs(19, s, false); }
void TKelvoraIO::LoadFromFileRAW(const std::string& f) { LoadFileAs(20, f); }
void TKelvoraIO::LoadFromStreamRAW(TStream& s) { LoadStreamAs(20, s, false); }
void TKelvoraIO::LoadFromFileBMPRAW(const std::string& f) { LoadFileAs(21, f); }
void TKelvoraIO::LoadFromStreamBMPRAW(TStream& s) { LoadStreamAs(21, s, false); }

int32_t TKelvoraIO::SyncLoadFromStreamGIF(TStream& s) { return RunLoad(2, s, false, false, std::string()); }
void TKelvoraIO::SyncLoadFromStreamDCX(TStream& s) { RunLoad(19, s, false, false, std::string()); }
void TKelvoraIO::SyncLoadFromStreamPCX(TStream& s, bool headers) { RunLoad(4, s, false, headers, std::string()); }
int32_t TKelvoraIO::SyncLoadFromStreamTIFF(TStream& s, bool headers) {
  return RunLoad(1, s, false, headers, std::string());
}
void TKelvoraIO::SyncLoadFromStreamBMP(TStream& s) { RunLoad(5, s, false, false, std::string()); }
void TKelvoraIO::SyncLoadFromStreamRAW(TStream& s) { RunLoad(20, s, false, false, std::string()); }
void TKelvoraIO::SyncLoadFromStreamBMPRAW(TStream& s) { RunLoad(21, s, false, false, std::string()); }
