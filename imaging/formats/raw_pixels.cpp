// Headerless pixel data: interleaved or planar rows with the row alignment and channel order of
// the parameters, in the pixel format of the caller's bitmap.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/row_helpers.h"
#include "imaging/formats/raw_pixels.h"
#include "imaging/formats/writer_support.h"
#include "imaging/params/io_params.h"

namespace {

// Sizes that LayoutOf derives from the bitmap and the parameters, for reader and writer alike.
// Only one of rowLen and planeRowLen is set; planes tells which.
struct TRawLayout {
  int32_t width = 0, height = 0;
  int32_t rowLen = 0;      // interleaved file row
  int32_t planeRowLen = 0; // planar file row
  int32_t planes = 0;      // 0: interleaved
  int32_t sampleBytes = 1;
  bool swap = false;       // exchange the first and third sample
};

bool PlanarCapable(TKVPixelFormat f) { return f == kv24RGB || f == kv48RGB || f == kvCMYK; }

// False for layouts that cannot be read or written (a bitmap without pixels, CIE Lab, a planes
// value that is neither, an alignment that is not a positive multiple of 8).
bool LayoutOf(TKVBitmap& bitmap, const TIOParamsVals& params, TRawLayout& l) {
  const TKVPixelFormat f = bitmap.GetPixelFormat();
  if (f == kvnull || f == kvCIELab || bitmap.GetWidth() < 1 || bitmap.GetHeight() < 1) return false;
  if (params.BMPRAW_RowAlign < 8 || params.BMPRAW_RowAlign % 8) return false;
  l.width = bitmap.GetWidth();
  l.height = bitmap.GetHeight();
  l.sampleBytes = f == kv48RGB ? 2 : 1;
  // Formats with other channels, such as kvCMYK, ignore the channel order.
  l.swap = (f == kv24RGB || f == kv48RGB) && params.BMPRAW_ChannelOrder == coRGB;
  if (PlanarCapable(f) && params.BMPRAW_Planes == plPlanar) {
    l.planes = f == kvCMYK ? 4 : 3;
    // A plane row holds one sample a pixel, 8 bits or 16 for kv48RGB, and is aligned by itself.
    l.planeRowLen = KVBitmapRowLen(l.width, 8 * l.sampleBytes, params.BMPRAW_RowAlign);
    return true;
  }
  if (PlanarCapable(f) && params.BMPRAW_Planes != plInterleaved) return false;
  l.rowLen = KVBitmapRowLen(l.width, bitmap.GetBitCount(), params.BMPRAW_RowAlign);
  return true;
}

// Works byte by byte, so 16-bit samples keep their byte order: at sampleBytes 2, bytes 0 and 1
// change places with bytes 4 and 5.
void SwapFirstAndThird(uint8_t* row, int32_t width, int32_t sampleBytes) {
  const int32_t step = 3 * sampleBytes;
  for (int32_t x = 0; x < width; ++x, row += step)
    for (int32_t k = 0; k < sampleBytes; ++k) std::swap(row[k], row[2 * sampleBytes + k]);
}

// The bitmap sample that file plane p holds.
int32_t SampleOfPlane(const TRawLayout& l, int32_t p) { return l.swap && p != 1 && l.planes == 3 ? 2 - p : p; }

void Report(TProgressRec& progress, int32_t percent) {
  if (progress.OnProgress) progress.OnProgress(progress.Sender, percent);
}

constexpr char kBadLayout[] = "raw pixel layout is not valid for the image";

constexpr char kCut[] = "raw pixel data ends before the last row";

}  // namespace

// The size and format of the given bitmap set the layout, as the data does not describe itself.
// Interleaved rows are read straight into the bitmap; planar ones pass through a line buffer and
// are spread over the pixels.
void KVRealRAWReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TRawLayout l;
  try {
    if (params.BMPRAW_HeaderSize < 0 || !LayoutOf(bitmap, params, l)) return KVAbort(progress, kBadLayout);
    // Counted from where the caller left the stream, and done after the checks, so a rejected
    // layout does not move the position.
    stream.Seek(params.BMPRAW_HeaderSize, soFromCurrent);
    if (l.planes == 0) {
      // File row and bitmap row can be padded differently. If they are 32 and 30 bytes, 30 are
      // read and 2 skipped; if they are 30 and 32, the last 2 bitmap bytes are left alone.
      const int32_t own = std::min(l.rowLen, bitmap.GetRowLen());
      for (int32_t y = 0; y < l.height; ++y) {
        uint8_t* row = bitmap.GetScanLine(y);
        if (stream.Read(row, own) != own) return KVAbort(progress, kCut);
        if (l.rowLen > own) stream.Seek(l.rowLen - own, soFromCurrent);
        if (l.swap) SwapFirstAndThird(row, l.width, l.sampleBytes);
        // Counts the rows before this one: four rows report 0, 25, 50 and 75.
        Report(progress, int32_t(int64_t(y) * 100 / l.height));
      }
      return;
    }
    const int32_t pixelBytes = l.planes * l.sampleBytes;
    std::vector<uint8_t> line(size_t(l.planeRowLen));
    for (int32_t p = 0; p < l.planes; ++p) {
      Report(progress, p * 100 / l.planes);
      // With swap set, file planes 0, 1, 2 fill samples 2, 1, 0.
      const int32_t sample = SampleOfPlane(l, p);
      for (int32_t y = 0; y < l.height; ++y) {
        if (stream.Read(line.data(), l.planeRowLen) != l.planeRowLen) return KVAbort(progress, kCut);
        // dst is the place of the sample in the first pixel; the loop then steps by whole pixels,
        // 3 bytes for kv24RGB, 4 for kvCMYK and 6 for kv48RGB.
        uint8_t* dst = bitmap.GetScanLine(y) + sample * l.sampleBytes;
        for (int32_t x = 0; x < l.width; ++x)
          std::memcpy(dst + size_t(x) * pixelBytes, &line[size_t(x) * l.sampleBytes], size_t(l.sampleBytes));
      }
    }
    Report(progress, 100);
  } catch (const std::exception& e) {
    KVAbort(progress, e.what());
  }
}

// Uses the same LayoutOf as the reader, but BMPRAW_HeaderSize plays no part: the output starts
// with the first row.
void KVRealRAWWriteStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TRawLayout l;
  try {
    if (!LayoutOf(bitmap, params, l)) return KVAbort(progress, kBadLayout);
  } catch (const std::exception&) {
    return KVAbort(progress, kBadLayout);
  }
  TKVCheckedWriter out(stream, progress);
  if (l.planes == 0) {
    // The caller's bitmap is never changed: channels are exchanged in a row buffer; pad bytes are 0.
    std::vector<uint8_t> row(size_t(std::max(l.rowLen, bitmap.GetRowLen())), 0);
    // Bytes past own are never copied to, so they keep the 0 they were constructed with when the
    // file row is the longer one.
    const int32_t own = std::min(l.rowLen, bitmap.GetRowLen());
    for (int32_t y = 0; y < l.height && !out.Failed(); ++y) {
      std::memcpy(row.data(), bitmap.GetScanLine(y), size_t(own));
      if (l.swap) SwapFirstAndThird(row.data(), l.width, l.sampleBytes);
      out.Put(row.data(), l.rowLen);
      out.Progress(y, l.height);
    }
    return;
  }
  const int32_t pixelBytes = l.planes * l.sampleBytes;
  // Zeroed once: the loops write only the first width * sampleBytes bytes, so the padding stays 0
  // on every row.
  std::vector<uint8_t> line(size_t(l.planeRowLen), 0);
  for (int32_t p = 0; p < l.planes && !out.Failed(); ++p) {
    Report(progress, p * 100 / l.planes);
    const int32_t sample = SampleOfPlane(l, p);
    for (int32_t y = 0; y < l.height && !out.Failed(); ++y) {
      const uint8_t* src = bitmap.GetScanLine(y) + sample * l.sampleBytes;
      for (int32_t x = 0; x < l.width; ++x)
        std::memcpy(&line[size_t(x) * l.sampleBytes], src + size_t(x) * pixelBytes, size_t(l.sampleBytes));
      out.Put(line.data(), l.planeRowLen);
    }
  }
  Report(progress, 100);
}
