// Projections that keep thin black or white lines, and the grey area average of 1-bit images.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap_access.h"
#include "imaging/core/engines/resample_engines.h"

namespace {

// Two ways of shrinking to few tones, both built on inclusive source spans and running counts.
// ProjectResample classifies each source pixel as hit or not and lets a single hit in a
// destination pixel's rectangle decide its colour, which is why a thin line survives.
// SubResampleBits instead counts the set bits in each rectangle and writes their share as grey. In
// both, Prefix turns a source row into running totals, so testing a span costs one subtraction
// whatever its width.
struct TSpan {
  int32_t first;
  int32_t last;
};

// Destination i covers trunc(r x (i - 1)) .. trunc(r x i), i = 0 just 0; the last one reaches the
// end of the source so that no source line is skipped.
std::vector<TSpan> ProjectionSpans(int32_t src, int32_t dst) {
  // For 10 to 5, r = 2 and the spans are 0..0, 0..2, 2..4, 4..6 and 6..9, the last one extended
  // from 8. Neighbours share their border line.
  const double r = double(src) / dst;
  std::vector<TSpan> spans(dst);
  for (int32_t i = 0; i < dst; ++i) {
    TSpan s{0, 0};
    if (i > 0) s = {static_cast<int32_t>(r * (i - 1)), static_cast<int32_t>(r * i)};
    s.first = std::min(s.first, src - 1);
    // std::clamp needs its lower bound no greater than its upper one, so first is limited before
    // last.
    s.last = std::clamp(s.last, s.first, src - 1);
    spans[i] = s;
  }
  // Needs dst of at least 1, which ProjectResample checks before calling.
  spans.back().last = src - 1;
  return spans;
}

// Number of pixels before each position that are set (bits) or hit (classified bytes).
void Prefix(const uint8_t* flags, int32_t width, std::vector<int32_t>& prefix) {
  // prefix needs width + 1 entries. Flags 0, 1, 1, 0 give 0, 0, 1, 2, 2, and the count in first ..
  // last is prefix[last + 1] - prefix[first]: for 1 .. 2 that is 2 - 0 = 2.
  prefix[0] = 0;
  for (int32_t x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + flags[x];
}

void WriteBitRow(TKVBaseBitmap& dest, int32_t y, const std::vector<uint8_t>& pixels) {
  uint8_t* out = dest.GetScanLine(y);
  // Clearing first lets the loop set only the white bits and leaves the padding at 0. The leftmost
  // pixel is the highest bit: pixel 10 is mask 0x20 of byte 1.
  std::memset(out, 0, size_t(dest.GetRowLen()));
  for (size_t x = 0; x < pixels.size(); ++x)
    if (pixels[x]) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

}  // namespace

// White: every channel above 128; black: every channel below 128.
void ProjectResample(TResampleInput& in, TKVBaseBitmap& dest, bool whiteWins, const TKVProgressEvent& onProgress,
                     void* sender) {
  const int32_t w = in.Width(), h = in.Height(), dw = dest.GetWidth(), dh = dest.GetHeight();
  if (w < 1 || h < 1 || dw < 1 || dh < 1) return;
  // The format is settled before the write scope opens and before a scan line is fetched, since
  // changing it allocates the bitmap.
  EnsureFormat(dest, kv1g);
  TKVAccessScope access(dest, TKVDataAccess{kvdWrite});
  const std::vector<TSpan> cols = ProjectionSpans(w, dw), rows = ProjectionSpans(h, dh);
  const int32_t c = in.Channels();
  std::vector<uint8_t> line(size_t(w) * c), hit(w);
  std::vector<uint8_t> pixels(dw);
  std::vector<int32_t> prefix(size_t(w) + 1);
  for (int32_t j = 0; j < dh; ++j) {
    // Start with the losing colour; hits in the rows of the span can only switch a pixel to the
    // winning one, so the order of rows does not matter.
    std::fill(pixels.begin(), pixels.end(), whiteWins ? 0 : 1);
    const TSpan span = rows[j];
    for (int32_t r = span.first; r <= span.last; ++r) {
      // A border row belongs to two spans, so it is read again for the next destination row.
      in.Read(r, line.data());
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = &line[size_t(x) * c];
        // A channel of exactly 128, or channels on both sides of it, make the pixel neither white
        // nor black. It is then no hit and leaves the background as it is.
        bool white = true, black = true;
        for (int32_t ch = 0; ch < c; ++ch) {
          white = white && p[ch] > 128;
          black = black && p[ch] < 128;
        }
        hit[x] = whiteWins ? white : black;
      }
      Prefix(hit.data(), w, prefix);
      for (int32_t k = 0; k < dw; ++k) {
        const TSpan s = cols[k];
        if (prefix[s.last + 1] > prefix[s.first])
          pixels[k] = whiteWins ? 1 : 0;
      }
    }
    WriteBitRow(dest, j, pixels);
    ReportProgress(onProgress, sender, static_cast<int32_t>(j * 100 / (dh + 0.5)));
  }
}

void _ResampleProject1Bit(TKVBaseBitmap* source, TKVBaseBitmap* dest, bool whiteWins,
                          const TKVProgressEvent& onProgress, void* sender) {
  if (!HasPixels(source, dest) || source->GetPixelFormat() != kv1g) return;
  TResampleInput in(*source, TRowLayout::Gray);
  ProjectResample(in, *dest, whiteWins, onProgress, sender);
}

void _ResampleProject24Bit(TKVBaseBitmap* source, TKVBaseBitmap* dest, bool whiteWins,
                           const TKVProgressEvent& onProgress, void* sender) {
  if (!HasPixels(source, dest)) return;
  TResampleInput in(*source, TRowLayout::Rgb);
  ProjectResample(in, *dest, whiteWins, onProgress, sender);
}

void _SubResample1bitFilteredEx(TKVBaseBitmap* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                TKVBitmap* dest) {
  SubResampleBits(source, x1, y1, x2, y2, dest);
}

void SubResampleBits(TKVBaseBitmap* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVBaseBitmap* dest) {
  if (!HasPixels(source, dest) || source->GetPixelFormat() != kv1g || x2 < x1 || y2 < y1) return;
  const int32_t w = source->GetWidth(), h = source->GetHeight(), dw = dest->GetWidth(), dh = dest->GetHeight();
  EnsureFormat(*dest, kv24RGB);
  TKVAccessScope readOnly(*source, TKVDataAccess{kvdRead});
  TKVAccessScope writeOnly(*dest, TKVDataAccess{kvdWrite});
  // Source pixels per destination pixel; both corners are inclusive, hence the + 1. Converting to
  // double first keeps the difference from overflowing.
  const double ex = (double(x2) - x1 + 1) / dw, ey = (double(y2) - y1 + 1) / dh;
  std::vector<TSpan> cols(dw);
  for (int32_t c = 0; c < dw; ++c) {
    // The box is centred on ex x c. With x1 = 0 and ex = 4, c = 0 gives -2 .. 2, cut to 0 .. 2,
    // and c = 1 gives 2 .. 6.
    const auto first = static_cast<int64_t>(x1) + static_cast<int64_t>(ex * c - ex / 2);
    const auto last = static_cast<int64_t>(x1) + static_cast<int64_t>(ex / 2 + ex * c);
    cols[c] = {static_cast<int32_t>(std::max<int64_t>(first, 0)),
                                    static_cast<int32_t>(std::min<int64_t>(last, w - 1))};
  }
  std::vector<uint8_t> bits(w);
  std::vector<int32_t> prefix(size_t(w) + 1), count(dw);
  for (int32_t r = 0; r < dh; ++r) {
    const int64_t first = std::max<int64_t>(int64_t(y1) + static_cast<int64_t>(ey * r - ey / 2), 0);
    // Half the height is taken from the truncated ey, unlike the columns. With ey = 1.8 and r = 3
    // the rows end at offset 5, where the column formula would give 6.
    const int64_t last = std::min<int64_t>(int64_t(y1) + static_cast<int64_t>(std::trunc(ey) / 2 + ey * r), h - 1);
    std::fill(count.begin(), count.end(), 0);
    for (int64_t y = first; y <= last; ++y) {
      const uint8_t* row = source->GetScanLine(static_cast<int32_t>(y));
      for (int32_t x = 0; x < w; ++x) bits[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
      Prefix(bits.data(), w, prefix);
      for (int32_t c = 0; c < dw; ++c) {
        const TSpan s = cols[c];
        // A box wholly outside the source ends up with first > last; skipping it also avoids a
        // negative prefix index.
        if (s.first <= s.last) count[c] += prefix[s.last + 1] - prefix[s.first];
      }
    }
    uint8_t* out = dest->GetScanLine(r);
    std::memset(out, 0, size_t(dest->GetRowLen()));
    const int64_t rowsCovered = std::max<int64_t>(last - first + 1, 0);
    for (int32_t c = 0; c < dw; ++c) {
      const TSpan s = cols[c];
      const int64_t pixels = rowsCovered * std::max(s.last - s.first + 1, 0);
      // 15 covered pixels with 6 set give 255 x 6 / 15 = 102. The product is 64-bit because it
      // passes the int32 range above 8,421,504 set pixels; a box with no source pixels becomes 0.
      const auto grey = static_cast<uint8_t>(pixels > 0 ? 255 * int64_t(count[c]) / pixels : 0);
      out[3 * c] = out[3 * c + 1] = out[3 * c + 2] = grey;
    }
  }
}
