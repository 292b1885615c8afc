// Multi-image I/O component: all items of the grid written as one multi-page file.
#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/formats/dcx.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/postscript.h"
#include "imaging/formats/tiff.h"
#include "imaging/io/format_registry.h"
#include "imaging/params/io_params.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/exceptions.h"
#include "platform/safe_save.h"

// False both when no grid is attached and when the grid is empty. The save methods test this first
// because WritePages and the AVI writer dereference Grid() without a check of their own.
bool TKelvoraMIO::HasItems() const { return Grid() && Grid()->GetImageCount() > 0; }

// The extent of the pages: the largest GIF_XPos + width and GIF_YPos + height, at most 65535.
TKelvoraMIO::TExtent TKelvoraMIO::WritePages(TStream& stream, TPageFormat format) {
  TKelvoraMView& grid = *Grid();
  TProgressRec progress = MakeProgress();
  // GIF, TIFF and DCX pages are added one by one to the file built so far, so each round rewinds
  // to where that file begins. PostScript and PDF instead collect pages through a handle opened at
  // page 0 and closed after the loop.
  const bool indexed = format == TPageFormat::gif || format == TPageFormat::tiff || format == TPageFormat::dcx;
  // The file begins at the position the stream has on entry, which need not be 0.
  const int64_t start = stream.GetPosition();
  const int32_t count = grid.GetImageCount();
  TKVBitmap bitmap;
  TKVPostScriptHandle postScript;
  TKVPDFHandle pdf;
  TExtent extent;
  for (int32_t i = 0; i < count; ++i) {
    TIOParamsVals* params = GetParams(i);
    if (!params) throw Exception("The item has no parameter object");
    if (indexed) {
      params->SetImageIndex(i);
      stream.SetPosition(start);
    }
    // One bitmap is refilled for each item. It is a copy, so setting its dither method leaves the
    // grid's own pixels alone.
    grid.CopyToKVBitmap(i, &bitmap);
    bitmap.DitherMethod = DefaultDitherMethod;
    // The lower bound is the extent so far, so a small page never shrinks it. Pages at 0 and 50
    // with widths 100 and 80 give 130, and a third at 10 with width 20 keeps 130. The 64-bit sum
    // cannot overflow.
    extent.width = int32_t(std::clamp<int64_t>(int64_t(params->GIF_XPos) + bitmap.GetWidth(), extent.width, 65535));
    extent.height = int32_t(std::clamp<int64_t>(int64_t(params->GIF_YPos) + bitmap.GetHeight(), extent.height, 65535));
    switch (format) {
      case TPageFormat::gif:
        if (i == 0)
          WriteGIFStream(stream, bitmap, *params, progress);
        else if (_InsertGIFImStream(stream, bitmap, *params, progress) == 0)
          Aborting = true;
        break;
      case TPageFormat::tiff:
        // The flag is false for page 0 and true for the later pages. A result of 0 counts as
        // failure, as it does for GIF inserts.
        if (TIFFWriteStream(stream, i > 0, bitmap, *params, progress) == 0) Aborting = true;
        break;
      case TPageFormat::dcx: KVDCXInsertStream(stream, bitmap, *params, progress); break;
      case TPageFormat::ps:
        // The handle is made from the parameters of item 0; later pages pass their own parameters
        // to the save call.
        if (i == 0) postScript = KVPostScriptCreate(stream, *params);
        KVPostScriptSave(postScript, stream, bitmap, *params, progress);
        break;
      case TPageFormat::pdf:
        if (i == 0) pdf = KVPDFCreate(*params);
        KVPDFSave(pdf, bitmap, *params, progress);
        break;
    }
    Progress(Percent(i, count));
    // Tested after the progress call, so an abort raised during the page or its report stops the
    // loop before the next page. This return skips the closing calls below, and SaveFile then does
    // not commit.
    if (Aborting) return extent;
  }
  if (format == TPageFormat::ps) KVPostScriptClose(postScript, stream);
  // PDF receives the stream only here, so leaving out this call would leave it without a document.
  // GetParams(0) was already checked for null in the first round.
  if (format == TPageFormat::pdf) KVPDFClose(pdf, stream, *GetParams(0));
  return extent;
}

// Exceptions do not leave this method: they become Aborting, and DoFinishWork still runs. An empty
// grid writes nothing and leaves Aborting false.
void TKelvoraMIO::SavePages(TStream& stream, TPageFormat format) {
  Aborting = false;
  if (HasItems()) {
    try {
      WritePages(stream, format);
    } catch (...) {
      Aborting = true;
    }
  }
  DoFinishWork();
}

// The new file goes beside the old one and replaces it only when every page was written.
void TKelvoraMIO::SaveFile(const std::string& fileName, TPageFormat format) {
  Aborting = false;
  if (HasItems()) {
    try {
      TSafeSaveFile file(fileName);
      const TExtent extent = WritePages(file.Stream(), format);
      // The screen holds every frame whole.
      if (!Aborting && format == TPageFormat::gif) _GIFMakeAnimate(file.TempName(), 0, extent.width, extent.height);
      // Reached with Aborting set when a page failed; the file object then goes out of scope
      // uncommitted.
      if (!Aborting) file.Commit();
    } catch (...) {
      Aborting = true;
    }
  }
  DoFinishWork();
}

// These methods only pick the format. Stream saves write straight into the caller's stream, while
// file saves go through the temporary file of SaveFile.
void TKelvoraMIO::SaveToStreamGIF(TStream& stream) { SavePages(stream, TPageFormat::gif); }
void TKelvoraMIO::SaveToStreamTIFF(TStream& stream) { SavePages(stream, TPageFormat::tiff); }
void TKelvoraMIO::SaveToStreamDCX(TStream& stream) { SavePages(stream, TPageFormat::dcx); }
void TKelvoraMIO::SaveToStreamPS(TStream& stream) { SavePages(stream, TPageFormat::ps); }
void TKelvoraMIO::SaveToStreamPDF(TStream& stream) { SavePages(stream, TPageFormat::pdf); }
void TKelvoraMIO::SaveToFileGIF(const std::string& fileName) { SaveFile(fileName, TPageFormat::gif); }
void TKelvoraMIO::SaveToFileTIFF(const std::string& fileName) { SaveFile(fileName, TPageFormat::tiff); }
void TKelvoraMIO::SaveToFileDCX(const std::string& fileName) { SaveFile(fileName, TPageFormat::dcx); }
void TKelvoraMIO::SaveToFilePS(const std::string& fileName) { SaveFile(fileName, TPageFormat::ps); }
void TKelvoraMIO::SaveToFilePDF(const std::string& fileName) { SaveFile(fileName, TPageFormat::pdf); }

// Works apart from WritePages: a local I/O object opens the file and receives the grid's bitmaps
// one at a time. Frame size, sample layout and rate all come from item 0.
void TKelvoraMIO::SaveToFileAVI(const std::string& fileName, const std::string& codec) {
  Aborting = false;
  if (!HasItems()) return;
  TKelvoraMView& grid = *Grid();
  TKelvoraIO io;
  io.Params().Width = grid.GetImageWidth(0);
  io.Params().Height = grid.GetImageHeight(0);
  if (const TIOParamsVals* first = GetParams(0)) {
    io.Params().BitsPerSample = first->BitsPerSample;
    io.Params().SamplesPerPixel = first->SamplesPerPixel;
  }
  // The delay is in milliseconds, the rate in frames per second: 40 gives 25, and 66 gives 15.15,
  // rounded to 15. A delay of 0 is raised to 1, which avoids dividing by zero and gives 1000.
  const int32_t rate = int32_t(std::nearbyint(1000.0 / std::max(grid.GetImageDelayTime(0), 1)));
  io.CreateAVIFile(fileName, rate, codec);
  if (!io.Aborting) {
    const int32_t count = grid.GetImageCount();
    for (int32_t i = 0; i < count; ++i) {
      io.SetAttachedKVBitmap(grid.GetTKVBitmap(i));
      io.SaveToAVI();
      // Detach before releasing, so that the I/O object never holds a bitmap the grid has taken
      // back.
      io.SetAttachedKVBitmap(nullptr);
      grid.ReleaseBitmap(i);
      // The I/O object has its own abort flag, so it is copied here; either flag ends the loop.
      if (io.Aborting) Aborting = true;
      Progress(Percent(i, count));
      if (Aborting) break;
    }
  }
  io.CloseAVIFile();
  // Also catches a failed CreateAVIFile, which skipped the loop.
  if (io.Aborting) Aborting = true;
}

void TKelvoraMIO::SaveToFile(const std::string& fileName) {
  if (IsBlank(fileName)) {
    Aborting = true;
    return;
  }
  Aborting = false;
  // Lower case makes the comparison ignore case: "Scan.TIFF" is saved as TIFF.
  const std::string ext = KVLowerCase(ExtractFileExt(fileName));
  if (ext == ".gif") return SaveToFileGIF(fileName);
  if (ext == ".tif" || ext == ".tiff" || ext == ".fax" || ext == ".g3f" || ext == ".g3n") return SaveToFileTIFF(fileName);
  if (ext == ".avi") return SaveToFileAVI(fileName, "");
  if (ext == ".ps" || ext == ".eps") return SaveToFilePS(fileName);
  if (ext == ".pdf") return SaveToFilePDF(fileName);
  if (ext == ".dcx") return SaveToFileDCX(fileName);
  // No multi-page writer for this extension: nothing is written, and the caller learns it.
  Aborting = true;
}
