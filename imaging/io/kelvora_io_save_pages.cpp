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
#include "imaging/io/format_registry.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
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
  io.ReplaceFileGIF(fileName);
}

// The DCX page is dropped and the image inserted at its index on one copy of the file.
void ReplaceDCXPage(TKelvoraIO& io, const std::string& fileName, int32_t index) {
  io.Aborting = true;
  TSafeSaveFile copy(fileName);
  {
    TFileStream source(fileName, fmOpenRead | fmShareDenyWrite);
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

// Every image of the icon is read into a view of its own, the replaced one taken from io; the
// icon is then written anew with each image at its own size and depth.
void ReplaceIconImage(TKelvoraIO& io, const std::string& fileName, int32_t index) {
  io.Aborting = true;
  const int32_t count = EnumICOIm(fileName);
  if (index < 0 || index >= count) return;
  std::vector<std::unique_ptr<TKelvoraView>> owned;
  std::vector<TKelvoraView*> views;
  for (int32_t i = 0; i < count; ++i) {
    owned.push_back(std::make_unique<TKelvoraView>());
    TKelvoraIO& page = *owned.back()->GetKelvoraIO();
    page.Params().ICO_ImageIndex = i;
    page.LoadFromFile(fileName);
    if (page.Aborting) return;
    if (i == index) page.GetKVBitmap()->Assign(io.GetKVBitmap());
    views.push_back(owned.back().get());
  }
  io.Aborting = !KVWriteICOImages(fileName, views);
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
    case 6: ReplaceIconImage(io, fileName, index); break;
    case 19: ReplaceDCXPage(io, fileName, index); break;
    default: io.Aborting = true;
  }
  return !io.Aborting;
}
