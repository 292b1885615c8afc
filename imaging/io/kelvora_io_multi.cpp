// Files of several images: GIF frames, TIFF and DCX pages, icons; counting, deleting, inserting.
// Every rewrite of a user's file runs on a copy beside it that replaces it only on success.
#include <algorithm>
#include <memory>

#include "imaging/formats/dcx.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/tiff.h"
#include "imaging/formats/tiff_pages.h"
#include "imaging/io/finish_guard.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
#include "platform/safe_save.h"
#include "platform/stream.h"

namespace {

// A copy of the file in a new file beside it; the source must exist (else the file-stream
// exception, nothing created). The copy's stream stands at 0.
std::unique_ptr<TSafeSaveFile> CopyBeside(const std::string& fileName) {
  // Opened before the copy is made, with other writers shut out until the copying is done, so the
  // copy can't mix two states of the file.
  TFileStream source(fileName, fmOpenRead | fmShareDenyWrite);
  auto copy = std::make_unique<TSafeSaveFile>(fileName);
  // An empty source skips the copying and gives an empty copy.
  if (source.GetSize() > 0) copy->Stream().CopyFrom(source, 0);
  copy->Stream().SetPosition(0);
  return copy;
}

// Runs edit on a copy of the file and puts the copy in its place; a negative result (a failed
// edit) leaves the file as it was.
int32_t RewriteCopy(const std::string& fileName, const std::function<int32_t(TStream&)>& edit) {
  // Zero is a success here: an edit that returns 0 is still committed. An edit that throws never
  // reaches Commit, so the file keeps its old contents.
  const std::unique_ptr<TSafeSaveFile> copy = CopyBeside(fileName);
  const int32_t result = edit(copy->Stream());
  if (result >= 0) copy->Commit();
  return result;
}

// A file that can't be opened raises to the caller, where EnumGIFIm answers 0 instead.
int32_t CountInFile(const std::string& fileName, int32_t (*count)(TStream&)) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  return count(file);
}

}  // namespace

// ---- free functions ----

int32_t DeleteGIFIm(const std::string& fileName, int32_t index) {
  // The deletion takes a file name, not a stream, so it is given the copy's own name. Its result
  // doesn't decide the commit; only an exception prevents it.
  const std::unique_ptr<TSafeSaveFile> copy = CopyBeside(fileName);
  const int32_t kept = _DeleteGIFIm(copy->TempName(), index, true);
  copy->Commit();
  return kept;
}

int32_t EnumGIFIm(const std::string& fileName) {
  try {
    // Counting borrows the deletion routine: index -1 names no frame, and the last argument is
    // false where real deletions pass true.
    return _DeleteGIFIm(fileName, -1, false);
  } catch (...) {
    return 0;
  }
}

bool CheckAniGIF(const std::string& fileName) {
  try {
    return _CheckGIFAnimate(fileName);
  } catch (...) {
    return false;
  }
}

int32_t DeleteTIFFIm(const std::string& fileName, int32_t index) {
  return RewriteCopy(fileName, [index](TStream& stream) { return _DeleteTIFFImStream(stream, index); });
}

// The indexes reach the deletion in ascending order, whatever order the caller used: {5, 1, 3} is
// passed as 1, 3, 5. Duplicates are not removed, and the caller's vector is left as it was.
int32_t DeleteTIFFImGroup(const std::string& fileName, const std::vector<int32_t>& indexes) {
  std::vector<int32_t> sorted = indexes;
  std::sort(sorted.begin(), sorted.end());
  return RewriteCopy(fileName, [&sorted](TStream& stream) {
    return _DeleteTIFFImStreamGroup(stream, sorted.data(), int32_t(sorted.size()));
  });
}

int32_t EnumTIFFIm(const std::string& fileName) { return CountInFile(fileName, _EnumTIFFImStream); }
int32_t EnumTIFFStream(TStream& stream) { return _EnumTIFFImStream(stream); }

int32_t DeleteDCXIm(const std::string& fileName, int32_t index) {
  return RewriteCopy(fileName, [index](TStream& stream) {
    KVDCXDeleteStream(stream, index);
    // The deletion may leave the stream anywhere, so it is rewound before the remaining pages are
    // counted for the result.
    stream.SetPosition(0);
    return KVDCXCountStream(stream);
  });
}

int32_t EnumDCXIm(const std::string& fileName) { return CountInFile(fileName, KVDCXCountStream); }
int32_t EnumICOIm(const std::string& fileName) { return CountInFile(fileName, _EnumICOImStream); }

TKelvoraIO* KVKelvoraIOOf(TKelvoraView* view) { return view ? view->GetKelvoraIO() : nullptr; }

// Accepts either a view, which gives its own component, or the component itself. Null or an object
// of another class gives null.
TKelvoraIO* KVKelvoraIOOf(TComponent* source) {
  if (auto* view = dynamic_cast<TKelvoraView*>(source)) return view->GetKelvoraIO();
  return dynamic_cast<TKelvoraIO*>(source);
}

// Starts from a new file instead of a copy, so nothing of an existing file is carried over. The
// abort flag is local and progress only points to it; when it is set, the function returns before
// Commit.
bool KVWriteICOImages(const std::string& fileName, const std::vector<TKelvoraView*>& views) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TSafeSaveFile file(fileName);
  ICOWriteStream2(file.Stream(), views, progress);
  if (aborting) return false;
  file.Commit();
  return true;
}

// The extension alone picks the counter. Formats without a counter here answer 1 without the file
// being opened; unknown extensions and types 0 and 15 are tried as media files.
int32_t KVGetFileFramesCount(const std::string& fileName) {
  const TKVFileFormatInfo* info = KVFileFormatGetInfo2(KVLowerCase(ExtractFileExt(fileName)));
  if (info && info->FileType != 0 && info->FileType != 15) {
    switch (info->FileType) {
      case 1: return EnumTIFFIm(fileName);
      case 2: return EnumGIFIm(fileName);
      case 6: return EnumICOIm(fileName);
      case 19: return EnumDCXIm(fileName);
      default: return 1;
    }
  }
  // A temporary view lends its component for opening the media file; both go when the count is
  // returned.
  TKelvoraView view;
  return view.GetKelvoraIO()->OpenMediaFile(fileName);
}

// ---- insertions of the component ----

int32_t TKelvoraIO::RewriteFile(const std::string& fileName, const std::function<int32_t(TStream&)>& edit) {
  // Unlike RewriteCopy, the commit depends on Aborting and not on the result, so an edit must set
  // the flag to keep the file unchanged. The copy is made before the flag is cleared: if that
  // raises, a caller's earlier true remains.
  const std::unique_ptr<TSafeSaveFile> copy = CopyBeside(fileName);
  Aborting = false;
  int32_t result = 0;
  try {
    result = edit(copy->Stream());
  } catch (...) {
    Aborting = true;
    throw;
  }
  if (!Aborting) copy->Commit();
  return result;
}

int32_t TKelvoraIO::InsertToFileGIF(const std::string& fileName) {
  // The queued call runs this method again later, so it holds its own copy of the name. The -1
  // means queued, with no frame count yet.
  if (QueueIfAsync([=, this] { InsertToFileGIF(fileName); })) return -1;
  return ReplaceGIFFrame(fileName, false);
}

int32_t TKelvoraIO::ReplaceFileGIF(const std::string& fileName) {
  if (QueueIfAsync([=, this] { ReplaceFileGIF(fileName); })) return -1;
  return ReplaceGIFFrame(fileName, true);
}

int32_t TKelvoraIO::WriteBackFileGIF(const std::string& fileName) {
  if (QueueIfAsync([=, this] { WriteBackFileGIF(fileName); })) return -1;
  return ReplaceGIFFrame(fileName, true, true);
}

// Inserts the image as frame GIF_ImageIndex, first dropping the frame there with replace.
int32_t TKelvoraIO::ReplaceGIFFrame(const std::string& fileName, bool replace, bool writeBack) {
  StopWorkers(false);
  Aborting = false;
  TFinishGuard finish(*this);
  if (!MakeConsistentBitmap({})) return 0;
  try {
    return ReplaceGIFFrameOnCopy(fileName, replace, writeBack);
  } catch (...) {
    Aborting = true;
    throw;
  }
}

int32_t TKelvoraIO::ReplaceGIFFrameOnCopy(const std::string& fileName, bool replace, bool writeBack) {
  const std::unique_ptr<TSafeSaveFile> copy = CopyBeside(fileName);
  // The old frame goes first, so the new one can take the same index.
  if (replace) _DeleteGIFIm(copy->TempName(), params_->GIF_ImageIndex, true);
  // The writer sets the flag again where some pixel is not opaque.
  if (writeBack) params_->GIF_Transparent = false;
  TKVBitmap& image = *Image();
  // The screen only grows, enough to hold the frame at its offset: a width of 90 with a 100-pixel
  // image at x 20 becomes 120.
  params_->GIF_WinWidth = std::max(params_->GIF_WinWidth, image.GetWidth() + params_->GIF_XPos);
  params_->GIF_WinHeight = std::max(params_->GIF_WinHeight, image.GetHeight() + params_->GIF_YPos);
  TProgressRec progress = MakeProgress();
  const int32_t frames = _InsertGIFIm(copy->TempName(), image, *params_, progress);
  if (frames <= 0) Aborting = true;
  // Returning here drops the copy, so a failed insertion also undoes the deletion above.
  if (Aborting) return frames;
  if (writeBack)
    _GIFSetScreenSize(copy->TempName(), params_->GIF_WinWidth, params_->GIF_WinHeight);
  else
    _GIFMakeAnimate(copy->TempName(), 0, params_->GIF_WinWidth, params_->GIF_WinHeight);
  copy->Commit();
  return frames;
}

int32_t TKelvoraIO::InsertTIFFInto(TStream& stream) {
  TProgressRec progress = MakeProgress();
  // Needed after a deletion has moved the position, and for a caller's stream, whose current
  // position is thus ignored.
  stream.SetPosition(0);
  const int32_t pages = TIFFWriteStream(stream, true, *Image(), *params_, progress);
  if (pages <= 0) Aborting = true;
  return pages;
}

int32_t TKelvoraIO::InsertToFileTIFF(const std::string& fileName) {
  if (QueueIfAsync([=, this] { InsertToFileTIFF(fileName); })) return -1;
  StopWorkers(false);
  // Set in advance, so that a bitmap that can't be prepared or a file that can't be copied leaves
  // the flag true; RewriteFile clears it once the copy exists.
  Aborting = true;
  TFinishGuard finish(*this);
  if (!MakeConsistentBitmap({})) return 0;
  return RewriteFile(fileName, [this](TStream& stream) { return InsertTIFFInto(stream); });
}

// The stream is written directly, with no copy to fall back on. When queued it is held by
// reference, so the caller must keep it alive until the work has run.
int32_t TKelvoraIO::InsertToStreamTIFF(TStream& stream) {
  if (QueueIfAsync([=, this, &stream] { InsertToStreamTIFF(stream); })) return -1;
  StopWorkers(false);
  Aborting = true;
  TFinishGuard finish(*this);
  if (!MakeConsistentBitmap({})) return 0;
  Aborting = false;
  return InsertTIFFInto(stream);
}

int32_t TKelvoraIO::ReplaceFileTIFF(const std::string& fileName) {
  if (QueueIfAsync([=, this] { ReplaceFileTIFF(fileName); })) return -1;
  StopWorkers(false);
  Aborting = true;
  TFinishGuard finish(*this);
  if (!MakeConsistentBitmap({})) return 0;
  return RewriteFile(fileName, [this](TStream& stream) {
    // Only a negative result stops the replacement. Deleting the sole page may leave 0, and the
    // insertion still follows.
    if (_DeleteTIFFImStream(stream, params_->TIFF_ImageIndex) < 0) {
      Aborting = true;  // a page kept could not be copied: the file stays as it was
      return 0;
    }
    return InsertTIFFInto(stream);
  });
}

void TKelvoraIO::InsertToFileDCX(const std::string& fileName) {
  if (QueueIfAsync([=, this] { InsertToFileDCX(fileName); })) return;
  StopWorkers(false);
  Aborting = true;
  std::unique_ptr<TSafeSaveFile> copy = CopyBeside(fileName);  // raises with no finish event
  Aborting = false;
  TFinishGuard finish(*this);
  if (!MakeConsistentBitmap({})) {
    Aborting = true;
    return;
  }
  TProgressRec progress = MakeProgress();
  KVDCXInsertStream(copy->Stream(), *Image(), *params_, progress);
  if (!Aborting) copy->Commit();
}
