// Multi-image I/O component: every frame or page of a file becomes one item of the grid.
#include <cmath>
#include <memory>
#include <optional>

#include "imaging/core/bitmap.h"
#include "imaging/core/library_init.h"
#include "imaging/core/mask.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/default_resolution.h"
#include "imaging/formats/avi.h"
#include "imaging/formats/dcx.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/tiff.h"
#include "imaging/io/adjust_dpi.h"
#include "imaging/io/alpha_masks.h"
#include "imaging/io/file_open.h"
#include "imaging/io/format_detection.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/frame_source.h"
#include "imaging/io/gif_compositing.h"
#include "imaging/params/io_params.h"
#include "imaging/view/kelvora_mio.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

constexpr int32_t kDefaultFrameDelay = 100;  // ms, also for every page without a delay of its own
// The composed screens of one GIF load, together: a few bytes of frame can grow every later
// screen, so their sum is bounded by the file as one screen is.
constexpr int64_t kMaxComposedPixelsPerByte = 4096;

int32_t FileTypeOf(int32_t format) {
  // Indexed by the TFrameFormat value, so the order must match that enumeration: dcx is 3 and
  // gives 19. LoadFromFileFormat uses the same numbers.
  static constexpr int32_t types[] = {2, 1, 6, 19};  // GIF, TIFF, ICO, DCX
  return types[format];
}

}  // namespace

// One GIF animation as the loop sees it: the screen persists over the frames.
struct TGIFFrames {
  TGIFCompositor compositor;
  int32_t defaultDelay = kDefaultFrameDelay;
  int64_t composedPixels = 0;

  // Composes the frame; false when the screen, or all screens so far, pass the file's budget.
  bool Compose(TKVBitmap& frame, TIOParamsVals& params, int64_t streamSize, int64_t frameData) {
    if (!compositor.AddFrame(frame, params, frameData)) return false;
    // Widened before multiplying, so a large screen cannot overflow 32 bits.
    composedPixels += int64_t(compositor.Screen().GetWidth()) * compositor.Screen().GetHeight();
    // A 1000-byte stream may compose 4,096,000 pixels. With a 640 x 480 screen of 307,200 pixels
    // that allows 13 frames; the 14th brings the sum to 4,300,800 and is refused.
    return composedPixels <= kMaxComposedPixelsPerByte * streamSize;
  }

  int32_t DelayOf(const TIOParamsVals& params) {
    // GIF delays are in hundredths of a second, hence the factor 10. A frame without a delay
    // repeats the last one given: 0, 5, 0 become 100, 50 and 50 ms.
    if (params.GIF_DelayTime >= 1) defaultDelay = params.GIF_DelayTime * 10;
    return defaultDelay;
  }
};

void TKelvoraMIO::LoadFile(const std::string& fileName, const std::function<void(TStream&)>& load) {
  Aborting = false;
  std::unique_ptr<TStream> file;
  try {
    file = KVOpenFileForReading(fileName);
  } catch (...) {
    // load never runs in this case, so the finish event is sent from here. Otherwise the load
    // function sends its own.
    FailWithFinish();
    return;
  }
  load(*file);
}

// Frame params.ImageIndex with the format's reader, its alpha mask in the bitmap's alpha channel.
void TKelvoraMIO::ReadFrame(TStream& stream, TFrameFormat format, TKVBitmap& bitmap, int32_t& count,
                            TIOParamsVals& params, TProgressRec& progress, TGIFFrameIndex* gifIndex) {
  TKVMask* mask = nullptr;
  // The GIF and TIFF readers also fill in count. ICO and DCX do not, so LoadFrames counts their
  // frames beforehand. DCX gives no mask either.
  switch (format) {
    case TFrameFormat::gif: ReadGIFStream(stream, bitmap, count, params, progress, false, mask, false, gifIndex); break;
    case TFrameFormat::tiff: TIFFReadStream(bitmap, stream, count, params, progress, false, mask, true, false, false); break;
    case TFrameFormat::ico: ICOReadStream(stream, bitmap, params, false, progress, mask, false); break;
    case TFrameFormat::dcx: KVDCXReadStream(stream, bitmap, params, progress, false); break;
  }
  // The mask arrives as a raw pointer that this method must free; from here on it is released on
  // every path.
  std::unique_ptr<TKVMask> ownedMask(mask);
  if (ownedMask && !Aborting) KVAlphaFromMask(*ownedMask, bitmap);
  if (format == TFrameFormat::tiff || format == TFrameFormat::dcx) CheckDPI(params);
}

// Every frame reads the stream from its start: the loop works on the bytes in memory.
void TKelvoraMIO::LoadFrames(TStream& original, TFrameFormat format) {
  Aborting = false;
  TKelvoraMView* grid = Grid();
  if (!grid) {
    Aborting = true;
    return;
  }
  // Paired with UnLockPaint at the end. Nothing in between may return early, which is why failures
  // inside the loop break or are caught.
  grid->LockPaint();
  TProgressRec progress = MakeProgress();
  // Declared outside the try so that it can be released after the loop and the catch, before the
  // finish event runs.
  std::optional<TKVFrameSource> source;
  const int32_t fileType = FileTypeOf(int32_t(format));
  int32_t p = InsertionPoint();
  bool inserted = false;  // item p is in the grid without pixels yet
  try {
    TStream& stream = source.emplace(original).Stream();
    // The data need not begin at position 0 of the stream. Each frame rewinds to this point, and
    // only the bytes after it count for the GIF budget.
    const int64_t start = stream.GetPosition();
    const int64_t streamSize = stream.GetSize() - start;
    int32_t count = 0;
    if (format == TFrameFormat::ico) count = _EnumICOImStream(stream);
    if (format == TFrameFormat::dcx) count = KVDCXCountStream(stream);
    const bool counted = format == TFrameFormat::ico || format == TFrameFormat::dcx;
    TGIFFrames gif;
    TGIFFrameIndex gifIndex;  // one walk finds every frame
    // ICO and DCX know their count now, and with 0 the loop body never runs. GIF and TIFF learn it
    // from the first read, so their loop is open here and ends at the check at the bottom.
    for (int32_t i = 0; !counted || i < count; ++i) {
      // The item comes before its pixels because the reader needs the parameter object that the
      // insertion creates.
      grid->InsertImageEx(p);
      inserted = true;
      stream.SetPosition(start);
      TIOParamsVals* itemParams = GetParams(p);
      if (!itemParams) throw Exception("The item has no parameter object");
      TIOParamsVals& params = *itemParams;
      // ImageIndex has two meanings in turn: the frame to read now, and the item's position once
      // the frame is read. Frame 2 of a load that began at item 5 has 2 here and 7 afterwards.
      params.SetImageIndex(i);
      TKVBitmap bitmap;
      ReadFrame(stream, format, bitmap, count, params, progress, &gifIndex);
      TKVBitmap* stored = &bitmap;
      std::unique_ptr<TKVBitmap> adjusted;
      if (AutoAdjustDPI && format != TFrameFormat::ico && !Aborting && !bitmap.IsEmpty()) {
        // May return the same bitmap or a new one; a new one is handed to adjusted, which frees it
        // at the end of the round.
        stored = KVAdjustDPI(&bitmap, params, FilteredAdjustDPI);
        if (stored != &bitmap) adjusted.reset(stored);
      }
      params.SetImageIndex(p);
      params.FileType = fileType;
      params.FileName.clear();
      TKVBitmap composed;
      // Only an animation is composed; a GIF with a single frame is stored as it was read.
      if (format == TFrameFormat::gif && count > 1 && !Aborting) {
        const TKVPixelFormat pixelFormat = stored->GetPixelFormat();
        if (gif.Compose(*stored, params, streamSize, gifIndex.frameData)) {
          // A copy is needed because the compositor's screen lives on and the next frame is drawn
          // over it. The copy is then brought back to the frame's own pixel format.
          composed.Assign(&gif.compositor.Screen());
          composed.ConvertToPixelFormat(pixelFormat);
          stored = &composed;
        } else {
          Aborting = true;
        }
      }
      // The item just inserted has no usable pixels, so it is removed, while frames stored in
      // earlier rounds stay. A count of 0 ends the load without setting Aborting.
      if (Aborting || count == 0 || bitmap.IsEmpty()) {
        grid->DeleteImageNU(p);
        inserted = false;
        if (count > 0) Aborting = true;  // a frame the reader announced but did not give
        break;
      }
      grid->SetKVBitmapEx(p, stored);
      // The item now has its pixels, so an exception from here on must no longer delete it.
      inserted = false;
      const bool isGIF = format == TFrameFormat::gif;
      if (isGIF) grid->SetImageBackground(p, TRGB2TColor(params.GIF_Background));
      grid->SetImageDelayTime(p, isGIF ? gif.DelayOf(params) : kDefaultFrameDelay);
      // count cannot be 0 here, as that case has left the loop above. Four frames report 0, 25, 50
      // and 75; the 100 comes from DoFinishWork.
      Progress(Percent(i, count));
      ++p;
      if (Aborting || i + 1 >= count) break;
    }
  } catch (...) {
    Aborting = true;
    // Removes an item only if the exception came between its insertion and the storing of its
    // pixels.
    if (inserted) grid->DeleteImageNU(p);
  }
  source.reset();
  Update();
  grid->UnLockPaint();
  DoFinishWork();
}

void TKelvoraMIO::LoadFromStreamGIF(TStream& stream) { LoadFrames(stream, TFrameFormat::gif); }
void TKelvoraMIO::LoadFromStreamTIFF(TStream& stream) { LoadFrames(stream, TFrameFormat::tiff); }
void TKelvoraMIO::LoadFromStreamICO(TStream& stream) { LoadFrames(stream, TFrameFormat::ico); }
void TKelvoraMIO::LoadFromStreamDCX(TStream& stream) { LoadFrames(stream, TFrameFormat::dcx); }

void TKelvoraMIO::LoadFromFileGIF(const std::string& fileName) {
  LoadFile(fileName, [this](TStream& s) { LoadFromStreamGIF(s); });
}
void TKelvoraMIO::LoadFromFileTIFF(const std::string& fileName) {
  LoadFile(fileName, [this](TStream& s) { LoadFromStreamTIFF(s); });
}
void TKelvoraMIO::LoadFromFileICO(const std::string& fileName) {
  LoadFile(fileName, [this](TStream& s) { LoadFromStreamICO(s); });
}
void TKelvoraMIO::LoadFromFileDCX(const std::string& fileName) {
  LoadFile(fileName, [this](TStream& s) { LoadFromStreamDCX(s); });
}

// Every frame of the file's first video stream; a file without one goes to the media path.
void TKelvoraMIO::LoadFromFileAVI(const std::string& fileName) {
  TKelvoraMView* grid = Grid();
  if (!grid) return;
  Aborting = false;
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
  } catch (...) {
    FailWithFinish();
    return;
  }
  TAviReader reader;
  std::string reason;
  if (!reader.Open(*file, reason)) {
    // The file is closed before the name is handed on; LoadFromMediaFile then sends the finish
    // event for this load.
    file.reset();
    LoadFromMediaFile(fileName);
    return;
  }
  grid->LockPaint();
  const int32_t count = reader.FrameCount();
  const int32_t delay = AviFrameDelayRounded(reader.Scale(), reader.Rate());
  int32_t p = InsertionPoint();
  try {
    for (int32_t i = 0; i < count && !Aborting; ++i) {
      TKVBitmap bitmap;
      // Read before the item is inserted, the reverse of LoadFrames, so a frame that cannot be
      // read needs no item removed.
      const int32_t bitCount = reader.ReadFrame(i, bitmap);
      if (!bitCount) {
        Aborting = true;
        break;
      }
      grid->InsertImageEx(p);
      if (TIOParamsVals* params = GetParams(p)) {
        // Milliseconds rounded to hundredths of a second, the unit of this field: 33 becomes 3 and
        // 67 becomes 7.
        params->GIF_DelayTime = (delay + 5) / 10;
        AviSamplesOf(bitCount, params->BitsPerSample, params->SamplesPerPixel);
        params->SetImageIndex(p);
        params->DpiX = gDefaultDPIX;
        params->DpiY = gDefaultDPIY;
        params->Width = bitmap.GetWidth();
        params->Height = bitmap.GetHeight();
        params->FileName = fileName;
        params->FileType = 0;
        params->FreeColorMap();
      }
      grid->SetKVBitmapEx(p, &bitmap);
      grid->SetImageDelayTime(p, delay);
      Progress(Percent(i, count));
      ++p;
    }
  } catch (...) {
    Aborting = true;
  }
  Update();
  grid->UnLockPaint();
  DoFinishWork();
}

void TKelvoraMIO::LoadFromMediaFile(const std::string&) {
  if (!Grid()) return;
  Grid()->LockPaint();
  Aborting = true;
  Grid()->UnLockPaint();
  DoFinishWork();
}

void TKelvoraMIO::LoadFromFile(const std::string& fileName) {
  if (IsBlank(fileName)) {
    Aborting = true;
    return;
  }
  if (KVLowerCase(fileName.substr(0, 7)) == "http://") {
    LoadFromURL(fileName);
    return;
  }
  Aborting = false;
  const std::string ext = KVLowerCase(ExtractFileExt(fileName));
  if (ext == ".gif") return LoadFromFileGIF(fileName);
  if (ext == ".tif" || ext == ".tiff" || ext == ".fax" || ext == ".g3f" || ext == ".g3n" || ext == ".xif")
    return LoadFromFileTIFF(fileName);
  if (ext == ".avi") return LoadFromFileAVI(fileName);
  if (ext == ".ico") return LoadFromFileICO(fileName);
  if (ext == ".dcx") return LoadFromFileDCX(fileName);
  TKelvoraMView* grid = Grid();
  // Formats without a multi-image loader become one item, which the grid reads itself. An unknown
  // format, or no grid, goes on to the media path.
  if (grid && IsKnownFormat(fileName)) {
    const int32_t p = InsertionPoint();
    grid->InsertImageEx(p);
    if (!grid->SetImageFromFile(p, fileName)) {
      Aborting = true;
      grid->DeleteImageNU(p);  // no empty or wrong-image page is left behind
    }
    DoFinishWork();
    return;
  }
  LoadFromMediaFile(fileName);
}

void TKelvoraMIO::LoadFromFileFormat(const std::string& fileName, int32_t fileType) {
  switch (fileType) {
    case 1: return LoadFromFileTIFF(fileName);
    case 2: return LoadFromFileGIF(fileName);
    case 6: return LoadFromFileICO(fileName);
    case 15: return LoadFromFileAVI(fileName);
    case 19: return LoadFromFileDCX(fileName);
    // Every other number, including those of single-image formats, is settled by the file's
    // extension.
    default: return LoadFromFile(fileName);
  }
}

void TKelvoraMIO::LoadFromFileAuto(const std::string& fileName) {
  // The detected format goes before the extension: a result of 2 is loaded as GIF whatever the
  // file is called. 0 means not recognised, and then the name decides.
  const int32_t fileType = FindFileFormat(fileName, false);
  if (fileType != 0)
    LoadFromFileFormat(fileName, fileType);
  else
    LoadFromFile(fileName);
}
