// Replacing one page of a TIFF, GIF, icon or DCX file with the component's image.
#include "imaging/io/kelvora_io_save_pages.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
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

void ReplaceGIFFrame(TKelvoraIO& io, const std::string& fileName, int32_t index) {
  KeepFrameTiming(fileName, index, io.Params());
  io.Params().GIF_ImageIndex = index;
  io.WriteBackFileGIF(fileName);
}

// Refusals of a rewrite reach the user as the failed save's message.
void Refuse(TKelvoraIO& io, const std::string& reason) {
  io.Aborting = true;
  throw Exception(reason);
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

bool KVReplacePageOfFile(TKelvoraIO& io, const std::string& fileName, int32_t index) {
  io.Aborting = false;
  switch (FileTypeOf(fileName)) {
    case 1:
      io.Params().TIFF_ImageIndex = index;
      io.ReplaceFileTIFF(fileName);
      break;
    case 2: ReplaceGIFFrame(io, fileName, index); break;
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
