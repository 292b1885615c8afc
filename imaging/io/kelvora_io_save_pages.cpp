// Replacing one page of a TIFF, GIF, icon or DCX file with the component's image.
#include "imaging/io/kelvora_io_save_pages.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/helper_streams.h"
#include "imaging/core/mask.h"
#include "imaging/core/quarter_turn.h"
#include "imaging/formats/dcx.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/ico.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
#include "platform/exceptions.h"
#include "platform/safe_save.h"
#include "platform/stream.h"


namespace {

int32_t FileTypeOf(const std::string& fileName) {
  const TKVFileFormatInfo* info = KVFileFormatGetInfo2(KVLowerCase(ExtractFileExt(fileName)));
  return info ? info->FileType : 0;
}

// A rewritten frame shows as the frame it replaces did: its delay and what happens to it when the
// next frame comes. The frame is read on its own, without the frames before it.
void KeepFrameTiming(const std::string& fileName, int32_t index, TIOParamsVals& params) {
  TIOParamsVals frame(nullptr);
  frame.GIF_ImageIndex = index;
  TKVBitmap scratch;
  int32_t frames = 0;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TKVMask* mask = nullptr;
  {
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    ReadGIFStream(stream, scratch, frames, frame, progress, true, mask, true);
  }
  delete mask;
  if (aborting) return;
  params.GIF_Action = frame.GIF_Action;
  params.GIF_DelayTime = frame.GIF_DelayTime;
}

// Refusals of a rewrite reach the user as the failed save's message.
void Refuse(TKelvoraIO& io, const std::string& reason) {
  io.Aborting = true;
  throw Exception(reason);
}

std::vector<uint8_t> ReadWhole(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  std::vector<uint8_t> data(size_t(std::max<int64_t>(0, stream.GetSize())));
  data.resize(size_t(std::max<int64_t>(0, stream.Read(data.data(), int64_t(data.size())))));
  return data;
}

// The picture the first frame of the GIF composes to, loaded as a view loads it.
bool FirstFrameOf(const std::vector<uint8_t>& data, TKVBitmap& picture) {
  TKelvoraIO reader;
  reader.Params().SetImageIndex(0);
  TKVMemStream stream(data.data(), int64_t(data.size()));
  reader.LoadFromStreamGIF(stream);
  if (reader.Aborting || !reader.GetKVBitmap() || reader.GetKVBitmap()->IsEmpty()) return false;
  picture.Assign(reader.GetKVBitmap());
  return true;
}

std::unique_ptr<TKVBitmap> ColourCopy(TKVBitmap& source) {
  auto copy = std::make_unique<TKVBitmap>();
  copy->SetLocation(kvMemory);
  copy->AssignImage(&source);
  copy->SetPixelFormat(kv24RGB);
  return copy;
}

// True when edited is original turned: the same colour and opacity in every pixel.
bool IsTurnOf(TKVBitmap& original, TKVBitmap& edited, const TKVQuarterTurn& turn) {
  const int32_t width = original.GetWidth(), height = original.GetHeight();
  if (edited.GetWidth() != turn.TurnedWidth(width, height) || edited.GetHeight() != turn.TurnedHeight(width, height))
    return false;
  const std::unique_ptr<TKVBitmap> from = ColourCopy(original), to = ColourCopy(edited);
  TKVBitmap* fromAlpha = original.GetHasAlphaChannel() ? original.GetAlphaChannel() : nullptr;
  TKVBitmap* toAlpha = edited.GetHasAlphaChannel() ? edited.GetAlphaChannel() : nullptr;
  for (int32_t y = 0; y < edited.GetHeight(); ++y) {
    const auto* row = reinterpret_cast<const TRGB*>(to->GetScanLine(y));
    const uint8_t* alphaRow = toAlpha ? toAlpha->GetScanLine(y) : nullptr;
    for (int32_t x = 0; x < edited.GetWidth(); ++x) {
      int32_t sx = 0, sy = 0;
      turn.SourceOf(width, height, x, y, sx, sy);
      const TRGB& a = reinterpret_cast<const TRGB*>(from->GetScanLine(sy))[sx];
      if (a.r != row[x].r || a.g != row[x].g || a.b != row[x].b) return false;
      const uint8_t opacity = fromAlpha ? fromAlpha->GetScanLine(sy)[sx] : 255;
      if (opacity != (alphaRow ? alphaRow[x] : 255)) return false;
    }
  }
  return true;
}

// Frame 0 of an animation whose later frames draw over it: a flip or quarter turn of the picture
// reaches every frame, their positions and the screen; any other change is refused, since only
// the first frame would change under frames drawn for the old one. False when every later frame
// is a picture of its own, which leaves frame 0 to be written alone.
bool SaveOverLaterFrames(TKelvoraIO& io, const std::string& fileName, const TKVQuarterTurn& turn) {
  const TIOParamsVals& params = io.Params();
  const TGIFLZWDecompFunc decoder = params.GIF_LZWDecompress ? params.GIF_LZWDecompress : DefGIF_LZWDECOMPFUNC;
  const TGIFLZWCompFunc encoder = params.GIF_LZWCompress ? params.GIF_LZWCompress : DefGIF_LZWCOMPFUNC;
  io.Aborting = true;
  const std::vector<uint8_t> data = ReadWhole(fileName);
  if (_GIFLaterFramesStandAlone(data, decoder)) {
    io.Aborting = false;
    return false;
  }
  if (!io.MakeConsistentBitmap({})) return true;
  TKVBitmap original;
  original.SetLocation(kvMemory);
  if (!FirstFrameOf(data, original) || !IsTurnOf(original, *io.GetKVBitmap(), turn))
    Refuse(io, "Only the first frame of " + fileName +
                   " would change, and the frames after it draw over it: the file is left as it is. Flips and "
                   "quarter turns are saved to every frame; save any other change under another name.");
  if (turn.IsIdentity()) {  // the file already holds the picture
    io.Aborting = false;
    return true;
  }
  std::vector<uint8_t> out;
  std::string reason;
  if (!_GIFTurnFrames(data, turn, decoder, encoder, out, reason))
    Refuse(io, "The frames of " + fileName + " cannot be turned (" + reason + "): the file is left as it is");
  TSafeSaveFile copy(fileName);
  copy.Stream().WriteBuffer(out.data(), int64_t(out.size()));
  copy.Commit();
  io.Aborting = false;
  return true;
}

void ReplaceGIFFrame(TKelvoraIO& io, const std::string& fileName, int32_t index, const TKVQuarterTurn& turn) {
  if (index == 0 && SaveOverLaterFrames(io, fileName, turn)) return;
  KeepFrameTiming(fileName, index, io.Params());
  io.Params().GIF_ImageIndex = index;
  io.WriteBackFileGIF(fileName);
}

// The DCX page is dropped and the image inserted at its index on one copy of the file; a file
// whose pages share data is refused, since each would be copied on its own.
void ReplaceDCXPage(TKelvoraIO& io, const std::string& fileName, int32_t index) {
  io.Aborting = true;
  TSafeSaveFile copy(fileName);
  {
    TFileStream source(fileName, fmOpenRead | fmShareDenyWrite);
    if (!KVDCXPagesApart(source)) Refuse(io, "The pages of " + fileName + " share data: the file is left as it is");
    copy.Stream().CopyFrom(source, 0);
  }
  if (!io.MakeConsistentBitmap({})) return;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  copy.Stream().SetPosition(0);
  KVDCXDeleteStream(copy.Stream(), index);
  io.Params().DCX_ImageIndex = index;
  copy.Stream().SetPosition(0);
  KVDCXInsertStream(copy.Stream(), *io.GetKVBitmap(), io.Params(), progress);
  if (aborting) return;
  copy.Commit();
  io.Aborting = false;
}

// The icon of source, written to target with the image taking the place of image index at that
// image's depth; every other image keeps its bytes.
void ReplaceIconImage(TKelvoraIO& io, const std::string& sourceName, const std::string& fileName, int32_t index) {
  io.Aborting = true;
  TSafeSaveFile copy(fileName);
  std::vector<uint8_t> data;
  {
    TFileStream source(sourceName, fmOpenRead | fmShareDenyWrite);
    data.resize(size_t(std::max<int64_t>(0, source.GetSize())));
    source.ReadBuffer(data.data(), int64_t(data.size()));
  }
  if (!io.MakeConsistentBitmap({})) return;
  std::atomic<bool> aborting{false};
  std::string reason;
  TProgressRec progress;
  progress.Aborting = &aborting;
  progress.AbortReason = &reason;
  if (!ICOReplaceImageStream(data, index, *io.GetKVBitmap(), io.Params(), copy.Stream(), progress))
    Refuse(io, reason.empty() ? "Unable to write to " + fileName : reason + ": " + fileName);
  copy.Commit();
  io.Aborting = false;
}

}  // namespace

int32_t KVPagesOfFile(const std::string& fileName) {
  switch (FileTypeOf(fileName)) {
    case 1: case 2: case 6: case 19: break;
    default: return 1;
  }
  try {
    return std::max(1, KVGetFileFramesCount(fileName));
  } catch (...) {
    return 1;
  }
}

bool KVReplacePageOfFile(TKelvoraIO& io, const std::string& fileName, int32_t index, const TKVQuarterTurn& turn) {
  io.Aborting = false;
  switch (FileTypeOf(fileName)) {
    case 1:
      io.Params().TIFF_ImageIndex = index;
      io.ReplaceFileTIFF(fileName);
      break;
    case 2: ReplaceGIFFrame(io, fileName, index, turn); break;
    case 6: ReplaceIconImage(io, fileName, fileName, index); break;
    case 19: ReplaceDCXPage(io, fileName, index); break;
    default: io.Aborting = true;
  }
  return !io.Aborting;
}

bool KVWriteIconWithImage(TKelvoraIO& io, const std::string& source, const std::string& target, int32_t index) {
  io.Aborting = false;
  if (FileTypeOf(source) != 6 || FileTypeOf(target) != 6)
    io.Aborting = true;
  else
    ReplaceIconImage(io, source, target, index);
  return !io.Aborting;
}

bool KVKeepsPagesOf(const std::string& source, const std::string& target) {
  const int32_t type = FileTypeOf(source);
  return (type == 1 || type == 2 || type == 19) && FileTypeOf(target) == type;
}

bool KVWriteFileWithPage(TKelvoraIO& io, const std::string& source, const std::string& target, int32_t index,
                         const TKVQuarterTurn& turn) {
  namespace fs = std::filesystem;
  io.Aborting = false;
  if (!KVKeepsPagesOf(source, target)) {
    io.Aborting = true;
    return false;
  }
  // The pages are put together on a copy of source beside target, which then takes its place.
  const fs::path to(target);
  const fs::path work = to.parent_path() / ("." + to.stem().string() + "-pages-" +
                                            std::to_string(std::random_device{}()) + to.extension().string());
  struct TRemoved {
    fs::path path;
    ~TRemoved() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } removed{work};
  const auto named = [&](std::string text) {
    for (size_t at = text.find(work.string()); at != std::string::npos; at = text.find(work.string(), at))
      text.replace(at, work.string().size(), target), at += target.size();
    return text;
  };
  try {
    fs::copy_file(source, work);
    if (!KVReplacePageOfFile(io, work.string(), index, turn)) return false;
    TSafeSaveFile copy(target);
    {
      TFileStream written(work.string(), fmOpenRead | fmShareDenyWrite);
      copy.Stream().CopyFrom(written, 0);
    }
    copy.Commit();
  } catch (const fs::filesystem_error& error) {
    io.Aborting = true;
    throw Exception("Unable to write to " + target + ": " + error.code().message());
  } catch (const Exception& error) {
    io.Aborting = true;
    throw Exception(named(error.Message()));
  }
  return !io.Aborting;
}
