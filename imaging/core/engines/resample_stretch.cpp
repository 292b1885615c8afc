// Nearest-pixel stretch of whole pixels, for every pixel format.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap_access.h"
#include "imaging/core/engines/resample_engines.h"
#include "platform/bitmap.h"

namespace {

// Source position of each destination position: trunc(src / dst x i).
std::vector<int32_t> NearestTable(int32_t src, int32_t dst) {
  const double r = double(src) / dst;
  std::vector<int32_t> table(static_cast<size_t>(dst));
  // For src 5 and dst 3 the factor is 1.667 and the table is 0, 1, 3. The minimum keeps the index
  // on the last source pixel should rounding of the product reach src.
  for (int32_t i = 0; i < dst; ++i) table[i] = std::min(static_cast<int32_t>(r * i), src - 1);
  return table;
}

// Pixels of bitsPerPixel bits (1, 4 or a multiple of 8), the leftmost in the high bits of a byte.
void StretchRow(const uint8_t* src, uint8_t* dst, const std::vector<int32_t>& xs, int32_t bitsPerPixel) {
  const auto dw = static_cast<int32_t>(xs.size());
  // Pixels of whole bytes are copied as they are, whatever their samples mean, so no format needs
  // its own case.
  if (bitsPerPixel >= 8) {
    const int32_t bytes = bitsPerPixel / 8;
    for (int32_t x = 0; x < dw; ++x)
      std::memcpy(dst + int64_t(x) * bytes, src + int64_t(xs[x]) * bytes, static_cast<size_t>(bytes));
    return;
  }
  const int32_t perByte = 8 / bitsPerPixel;
  const auto mask = static_cast<uint8_t>((1 << bitsPerPixel) - 1);
  for (int32_t x = 0; x < dw; ++x) {
    const int32_t sx = xs[x];
    // Shifts count from the low end of the byte while pixels count from the high end. For 1-bit
    // pixels, sx = 10 lies in byte 1 and is shifted down by 8 - 1 - 2 = 5.
    const int32_t from = (perByte - 1 - sx % perByte) * bitsPerPixel;
    const int32_t to = (perByte - 1 - x % perByte) * bitsPerPixel;
    const auto v = static_cast<uint8_t>((src[sx / perByte] >> from) & mask);
    uint8_t& d = dst[x / perByte];
    // Replaces just this pixel's bits, since its neighbours share the byte. Unused bits after the
    // last pixel keep what dst held before.
    d = static_cast<uint8_t>((d & ~(mask << to)) | (v << to));
  }
}

}  // namespace

void _KVBmpStretchEx(TKVBaseBitmap* source, TKVBaseBitmap* dest, const TKVProgressEvent& onProgress,
                     void* sender) {
  // Pixels are copied without conversion, so differing formats end the call with dest unchanged.
  if (!HasPixels(source, dest) || source->GetPixelFormat() != dest->GetPixelFormat()) return;
  const int32_t w = source->GetWidth(), h = source->GetHeight(), dw = dest->GetWidth(), dh = dest->GetHeight();
  const int32_t bits = kvPixelFormatBits[source->GetPixelFormat()];
  // Palette pixels travel as indexes, so dest needs the same colours behind them. The shorter
  // palette sets the limit.
  for (int32_t i = 0; i < source->GetPaletteLen() && i < dest->GetPaletteLen(); ++i)
    dest->SetPalette(i, source->GetPalette(i));
  TKVAccessScope readOnly(*source, TKVDataAccess{kvdRead});
  TKVAccessScope writeOnly(*dest, TKVDataAccess{kvdWrite});
  const std::vector<int32_t> xs = NearestTable(w, dw), ys = NearestTable(h, dh);
  // As long as a whole dest row and zeroed at the start, so bytes after the last pixel are stored
  // as zeros.
  std::vector<uint8_t> row(static_cast<size_t>(dest->GetRowLen()), 0);
  int32_t made = -1;
  for (int32_t y = 0; y < dh; ++y) {
    const int32_t sy = ys[y];
    // When enlarging, neighbouring rows often share a source row. The table never decreases, so
    // comparing with the last row made is enough to reuse it.
    if (sy != made) {
      StretchRow(source->GetScanLine(sy), row.data(), xs, bits);
      made = sy;
    }
    std::memcpy(dest->GetScanLine(y), row.data(), row.size());
    // Stays below 100: with 4 rows the last report is 300 / 4.5 = 66.
    ReportProgress(onProgress, sender, static_cast<int32_t>(y * 100 / (dh + 0.5)));
  }
}

void NearestResample(TResampleInput& in, TResampleOutput& out, const TKVProgressEvent& onProgress,
                     void* sender) {
  if (in.Width() < 1 || in.Height() < 1 || out.Width() < 1 || out.Height() < 1) return;
  const std::vector<int32_t> xs = NearestTable(in.Width(), out.Width()), ys = NearestTable(in.Height(), out.Height());
  // Gives 8 or 24 bits, so StretchRow takes its whole-byte path here.
  const int32_t bits = 8 * in.Channels();
  std::vector<uint8_t> line(static_cast<size_t>(in.Width()) * in.Channels());
  std::vector<uint8_t> row(static_cast<size_t>(out.Width()) * in.Channels());
  int32_t made = -1;
  for (int32_t y = 0; y < out.Height(); ++y) {
    const int32_t sy = ys[y];
    if (sy != made) {
      // The costly conversion of a source row is done once per run of equal table entries, and
      // skipped source rows are not read at all.
      in.Read(sy, line.data());
      StretchRow(line.data(), row.data(), xs, bits);
      made = sy;
    }
    out.Write(y, row.data());
    ReportProgress(onProgress, sender, static_cast<int32_t>(y * 100 / (out.Height() + 0.5)));
  }
}

void _KVBmpStretch(TBitmap* source, TBitmap* dest) {
  if (!source || !dest || source == dest || source->Empty() || dest->Empty()) return;
  const int32_t dw = dest->GetWidth(), dh = dest->GetHeight();
  if (dest->GetPixelFormat() != source->GetPixelFormat()) {
    // Emptied before the format changes, so no old pixels need carrying over; dw and dh were saved
    // above to restore the size.
    dest->SetSize(0, 0);
    dest->SetPixelFormat(source->GetPixelFormat());
    dest->SetSize(dw, dh);
  }
  if (const int32_t entries = source->ColorTableSize(); entries > 0) {
    std::vector<TRGBQuad> table(static_cast<size_t>(entries));
    source->GetDIBColorTable(0, entries, table.data());
    dest->SetDIBColorTable(0, entries, table.data());
  }
  const std::vector<int32_t> xs = NearestTable(source->GetWidth(), dw), ys = NearestTable(source->GetHeight(), dh);
  // Stretches straight into the destination rows and does so anew for each of them, even when two
  // share a source row.
  for (int32_t y = 0; y < dh; ++y)
    StretchRow(source->ScanLine(ys[y]), dest->ScanLine(y), xs, source->GetBitCount());
}
