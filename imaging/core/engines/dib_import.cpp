// Reading packed DIBs: header checks, then uncompressed rows, RLE8/RLE4 or YUV video frames.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/engines/bmp_rle.h"
#include "imaging/core/engines/dib_exchange.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/core/engines/video_formats.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"

namespace {

// Neither reader checks its range; the caller must have made sure that the span reaches past the
// field.
uint16_t U16(std::span<const uint8_t> d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }
uint32_t U32(std::span<const uint8_t> d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

bool KnownHeaderSize(uint32_t size) { return size == 40 || size == 52 || size == 56 || size == 108 || size == 124; }

// Sets the kind and tells whether the depth goes with the compression. The run-length kinds take
// exactly one depth each, and masks (3) need 16 or 32 bits.
bool KindOf(int32_t bitCount, uint32_t compression, TDibFrame::TKind& kind) {
  kind = TDibFrame::dkRows;
  switch (compression) {
    case 0:
      return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
    case 1:
      kind = TDibFrame::dkRLE8;
      return bitCount == 8;
    case 2:
      kind = TDibFrame::dkRLE4;
      return bitCount == 4;
    case 3:
      return bitCount == 16 || bitCount == 32;
    default:
      return false;
  }
}

// 64-bit operands keep width * bits from overflowing. Five pixels of 4 bits are 20 bits, (20 + 31)
// / 32 = 1 word, so a row takes 4 bytes.
int64_t RowBytes(int64_t width, int64_t bits) { return (width * bits + 31) / 32 * 4; }

// Bytes of pixel data the frame needs; -1 past int64.
int64_t NeededBytes(const TDibFrame& f) {
  // Run-length data have no size that follows from the dimensions, so their plausibility is judged
  // separately and 0 is returned, which passes the caller's size comparison.
  int64_t size;
  switch (f.kind) {
    case TDibFrame::dkRows:
      return __builtin_mul_overflow(RowBytes(f.width, f.bitCount), int64_t(f.height), &size) ? -1 : size;
    case TDibFrame::dkVideo:
      return f.video->frameSize(f.width, f.height);
    default:
      return KVRunLengthFrameFits(f.width, f.height, int64_t(f.pixels.size())) ? 0 : -1;
  }
}

// 1 bit: black and white stay 1-bit (white and black inverted); any other pair of colours is
// decoded in those colours, as the file readers do.
void OneBitTarget(TDibFrame& f) {
  const TRGB black{0, 0, 0}, white{255, 255, 255};
  f.invert = f.table[0] == white && f.table[1] == black;
  if (!f.invert && !(f.table[0] == black && f.table[1] == white)) f.targetBits = 24;
}

// The colour table follows the header; masks are header bytes 40-51 (after a 40-byte header,
// the 12 bytes that follow it). Returns where the pixel data start, or -1.
int64_t ReadTableAndMasks(std::span<const uint8_t> dib, uint32_t headerSize, uint32_t compression,
                          uint32_t colorsUsed, TDibFrame& f) {
  int64_t offset = headerSize;
  if (f.bitCount <= 8) {
    // A count of 0 stands for the full table, for example 16 entries at 4 bits.
    const int64_t entries = colorsUsed ? int64_t(colorsUsed) : int64_t(1) << f.bitCount;
    if (offset + entries * 4 > int64_t(dib.size())) return -1;
    // A declared count above the depth's range still moves the offset in full, but just the
    // entries that a pixel can index are stored. With 4 bits and 20 colours, 80 bytes are skipped
    // and 16 entries kept, so the 256-entry array cannot be overrun.
    const int64_t usable = std::min<int64_t>(entries, int64_t(1) << f.bitCount);
    for (int64_t i = 0; i < usable; ++i) {
      const uint8_t* e = dib.data() + offset + i * 4;
      f.table[size_t(i)] = TRGB{e[0], e[1], e[2]};
    }
    offset += entries * 4;
    if (f.bitCount == 1) OneBitTarget(f);
  }
  if (compression == 3) {
    // A 40-byte header passes the earlier size checks without the 12 mask bytes behind it, so
    // their presence is tested here.
    if (dib.size() < 52) return -1;
    f.masks = {U32(dib, 40), U32(dib, 44), U32(dib, 48)};
    f.bitFields = true;
    // Longer headers contain the masks themselves, so nothing more is skipped for them.
    if (headerSize == 40) offset += 12;
  } else if (f.bitCount == 16) {
    // 16 bits without masks means 5 bits per channel, red highest and the top bit unused.
    f.masks = {0x7C00, 0x03E0, 0x001F};
    f.bitFields = true;
  }
  // A table of deeper pixels serves only as a display hint; the pixels follow it.
  if (f.bitCount > 8) offset += int64_t(colorsUsed) * 4;
  return offset;
}

// Little-endian pixels of 2 or 4 bytes through the frame's masks.
void DecodeBitFields(const TDibFrame& f, const uint8_t* src, TRGB* out, int32_t bytes) {
  // The channels are built once per row, since the masks are the same for each pixel in it.
  const int32_t bits = bytes * 8;
  const TBmpMaskChannel r(f.masks[0], bits), g(f.masks[1], bits), b(f.masks[2], bits);
  for (int32_t x = 0; x < f.width; ++x, src += bytes) {
    uint32_t pixel = 0;
    for (int32_t k = 0; k < bytes; ++k) pixel |= uint32_t(src[k]) << (8 * k);
    out[x] = TRGB{b.Of(pixel), g.Of(pixel), r.Of(pixel)};
  }
}

// Decodes a full row of f.width pixels, whatever the part is, so dst must have room for the whole
// width at targetBits.
void DecodeRow(const TDibFrame& f, const uint8_t* src, uint8_t* dst) {
  const int32_t w = f.width;
  auto* out = reinterpret_cast<TRGB*>(dst);
  switch (f.bitCount) {
    case 1: {
      if (f.targetBits == 24) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
        for (int32_t x = 0; x < w; ++x) out[x] = f.table[(src[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      }
      const size_t n = size_t((int64_t(w) + 7) / 8);
      for (size_t i = 0; i < n; ++i) dst[i] = f.invert ? uint8_t(~src[i]) : src[i];
      break;
    }
    case 4:
      // The even pixel is in the high half of the byte: x = 2 and x = 3 both read byte 1, high
      // half first.
      for (int32_t x = 0; x < w; ++x) out[x] = f.table[(x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4];
      break;
    case 8:
      for (int32_t x = 0; x < w; ++x) out[x] = f.table[src[x]];
      break;
    case 16:
      DecodeBitFields(f, src, out, 2);
      break;
    case 24:
      std::memcpy(dst, src, size_t(w) * 3);
      break;
    case 32:
      if (f.bitFields) {
        DecodeBitFields(f, src, out, 4);
      } else {
        // Without masks the first three bytes are already in TRGB order, and the fourth is
        // dropped.
        for (int32_t x = 0; x < w; ++x) std::memcpy(out + x, src + int64_t(x) * 4, 3);
      }
      break;
  }
}

bool WholeFrame(const TDibFrame& f) {
  return f.partX == 0 && f.partY == 0 && f.partWidth == f.width && f.partHeight == f.height;
}

bool InPart(const TDibFrame& f, int64_t y) { return y >= f.partY && y < int64_t(f.partY) + f.partHeight; }

// A part's row from a decoded 24-bit row of the whole width.
void CopyPartRow(const TDibFrame& f, const uint8_t* wholeRow, uint8_t* partRow) {
  std::memcpy(partRow, wholeRow + int64_t(f.partX) * 3, size_t(f.partWidth) * 3);
}

void DecodeRows(const TDibFrame& f, TDibRowOf rowOf) {
  const int64_t rowBytes = RowBytes(f.width, f.bitCount);
  const bool whole = WholeFrame(f);
  // DecodeRow cannot stop at the part's edges, so a part goes through a row of the full width.
  // Three bytes per pixel are enough because a part requires targetBits 24.
  std::vector<uint8_t> scratch(whole ? 0 : size_t(f.width) * 3);
  for (int32_t i = 0; i < f.height; ++i) {
    // y is the row counted from the top, while i counts stored rows. In a bottom-up frame of 10
    // rows, stored row 0 is y = 9.
    const int32_t y = f.topDown ? i : f.height - 1 - i;
    if (!InPart(f, y)) continue;
    const uint8_t* src = f.pixels.data() + i * rowBytes;
    if (whole) {
      DecodeRow(f, src, rowOf(y));
    } else {
      DecodeRow(f, src, scratch.data());
      CopyPartRow(f, scratch.data(), rowOf(y - f.partY));
    }
  }
}

// RLE8 or RLE4 through the BMP codec's decoder, each row of the part written once, in stored
// order; pixels that the data do not give keep colour-table entry 0.
void DecodeRle(const TDibFrame& f, TDibRowOf rowOf) {
  const std::vector<TRGB> background(size_t(f.partWidth), f.table[0]);
  const size_t rowSize = background.size() * sizeof(TRGB);
  // the part's rows as stored rows [first, last)
  const int64_t first = f.topDown ? f.partY : int64_t(f.height) - f.partY - f.partHeight;
  // Example: a bottom-up frame of 10 rows with partY 2 and partHeight 3 gives first = 5 and last =
  // 8. Stored row 5 then becomes row 2 of the part, its lowest, and stored row 7 becomes row 0.
  const int64_t last = first + f.partHeight;
  const auto rowAt = [&](int64_t k) {
    return rowOf(static_cast<int32_t>(f.topDown ? k - f.partY : f.height - 1 - k - f.partY));
  };
  int64_t done = first;  // stored rows [first, done) are written
  // Writes background into the rows from done up to end, never past the part. It does nothing when
  // done is already there.
  const auto fillTo = [&](int64_t end) {
    for (end = std::min(end, last); done < end; ++done) std::memcpy(rowAt(done), background.data(), rowSize);
  };
  TBmpRleTarget target;
  target.width = f.width;
  target.rows = f.height;
  // rows come in rising order, each at most once
  target.flush = [&](int64_t k, const uint8_t* indices, const uint8_t* touched) {
    if (k < first || k >= last) return;
    // Rows that the stream jumped over get their background before this one, which keeps done
    // equal to the next unwritten row.
    fillTo(k);
    auto* row = reinterpret_cast<TRGB*>(rowAt(k));
    for (int32_t x = 0, from = f.partX; x < f.partWidth; ++x)
      row[x] = touched[from + x] ? f.table[indices[from + x]] : f.table[0];
    done = k + 1;
  };
  DecodeBmpRle(f.pixels.data(), int64_t(f.pixels.size()), f.kind == TDibFrame::dkRLE4, target);
  // Covers the rows after the last one delivered, so data that end early still leave no row of the
  // part unwritten.
  fillTo(last);
}

// Video layouts convert whole frames, whose data are all present; a part is cut from one.
void DecodeVideo(const TDibFrame& f, TDibRowOf rowOf) {
  if (WholeFrame(f)) {
    f.video->convert(f.pixels.data(), f.width, f.height, f.topDown,
                     [&rowOf](int32_t y) { return reinterpret_cast<TRGB*>(rowOf(y)); });
    return;
  }
  const int64_t rowBytes = int64_t(f.width) * 3;
  // The converter is handed the frame's full size and asks for its rows through the callback, so a
  // part needs a buffer for the complete picture before its columns can be cut out.
  std::vector<uint8_t> whole(size_t(rowBytes * f.height));
  f.video->convert(f.pixels.data(), f.width, f.height, f.topDown,
                   [&](int32_t y) { return reinterpret_cast<TRGB*>(whole.data() + y * rowBytes); });
  for (int32_t y = 0; y < f.partHeight; ++y) CopyPartRow(f, whole.data() + (f.partY + y) * rowBytes, rowOf(y));
}

}  // namespace

// Resets f first, then goes from header to table to pixel data, each step relying on the sizes
// checked before it. After false, f may be partly filled and must not be decoded.
bool KVReadDibFrame(std::span<const uint8_t> dib, TDibBits bits, TDibFrame& f) {
  f = TDibFrame{};
  if (dib.size() < 40) return false;
  const uint32_t headerSize = U32(dib, 0);
  if (!KnownHeaderSize(headerSize) || headerSize > dib.size()) return false;
  const auto width = static_cast<int32_t>(U32(dib, 4)), rawHeight = static_cast<int32_t>(U32(dib, 8));
  const uint32_t compression = U32(dib, 16), colorsUsed = U32(dib, 32);
  // INT32_MIN is refused because its negation does not fit into int32_t.
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) return false;
  f.width = width;
  f.height = rawHeight < 0 ? -rawHeight : rawHeight;
  f.bitCount = U16(dib, 14);
  int64_t offset = headerSize;
  // 0 would read as failure
  if (f.bitCount == 0) return false;
  // Video codes are looked up before the ordinary compressions. Such a frame has no table or masks
  // read, keeps targetBits at 24, and its pixels start right after the header.
  if ((f.video = KVFindVideoFormat(compression))) {
    f.kind = TDibFrame::dkVideo;
    // For video the meaning of the height's sign depends on the layout; for the other kinds a
    // negative height means top-down.
    f.topDown = f.video->bottomUpWhenPositive ? rawHeight < 0 : rawHeight > 0;
  } else {
    if (!KindOf(f.bitCount, compression, f.kind)) return false;
    f.topDown = rawHeight < 0;
    f.targetBits = f.bitCount == 1 ? 1 : 24;
    offset = ReadTableAndMasks(dib, headerSize, compression, colorsUsed, f);
    if (offset < 0) return false;
  }
  // Separate pixel data make the offset irrelevant. Otherwise an offset equal to the size gives an
  // empty span, left for the size test below to judge, and one beyond it fails.
  if (bits)
    f.pixels = *bits;
  else if (offset <= int64_t(dib.size()))
    f.pixels = dib.subspan(size_t(offset));
  else
    return false;
  f.partWidth = f.width;
  f.partHeight = f.height;
  const int64_t needed = NeededBytes(f);
  // the target's rows must have a length the bitmaps accept
  return needed >= 0 && needed <= int64_t(f.pixels.size()) && RowBytes(f.width, f.targetBits) <= INT32_MAX;
}

// Works in 64 bits and stores the part only after the clipped rectangle proves non-empty, so a
// false result leaves the previous part as it was. For a width of 100, x = -10 with w = 30 gives
// columns 0 to 19.
bool TDibFrame::SetPart(int64_t x, int64_t y, int64_t w, int64_t h) {
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(x + w, width), bottom = std::min<int64_t>(y + h, height);
  if (w <= 0 || h <= 0 || left >= right || top >= bottom) return false;
  partX = int32_t(left);
  partY = int32_t(top);
  partWidth = int32_t(right - left);
  partHeight = int32_t(bottom - top);
  return true;
}

void KVDecodeDibFrame(const TDibFrame& f, TDibRowOf rowOf) {
  // Parts are cut out at 3 bytes per pixel, so a 1-bit target can only be decoded whole.
  if (f.partWidth <= 0 || f.partHeight <= 0 || (!WholeFrame(f) && f.targetBits != 24)) return;
  switch (f.kind) {
    case TDibFrame::dkRows: DecodeRows(f, rowOf); break;
    case TDibFrame::dkRLE8:
    case TDibFrame::dkRLE4: DecodeRle(f, rowOf); break;
    case TDibFrame::dkVideo: DecodeVideo(f, rowOf); break;
  }
}

// Checks the DIB before touching the bitmap, then allocates and decodes straight into its rows. A
// failure at any stage, exceptions of the two caught kinds included, ends at the common exit that
// empties the bitmap.
int32_t _CopyDIB2BitmapEx(std::span<const uint8_t> dib, TKVBaseBitmap* bitmap, TDibBits bits) {
  if (!bitmap) return 0;
  try {
    TDibFrame frame;
    if (KVReadDibFrame(dib, bits, frame)) {
      bitmap->Allocate(frame.width, frame.height, frame.targetBits == 1 ? kv1g : kv24RGB);
      // The size is compared before a row is requested, so an allocation that did not take effect
      // counts as a failure.
      if (bitmap->GetWidth() == frame.width && bitmap->GetHeight() == frame.height) {
        KVDecodeDibFrame(frame, [bitmap](int32_t y) { return bitmap->GetScanLine(y); });
        // Returns the DIB's own depth, not the target's: a 4-bit DIB gives 4 although the bitmap
        // is kv24RGB.
        return frame.bitCount;
      }
    }
  } catch (const std::bad_alloc&) {
  } catch (const Exception&) {
  }
  bitmap->Allocate(0, 0, kvnull);
  return 0;
}

int32_t _CopyDIB2BitmapEx(const GlobalBlock& dib, TKVBaseBitmap* bitmap, TDibBits bits) {
  return _CopyDIB2BitmapEx(dib.Bytes(), bitmap, bits);
}

int32_t _CopyDIB2Bitmap(std::span<const uint8_t> dib, TBitmap* bitmap, TDibBits bits) {
  if (!bitmap) return 0;
  // The wrapper makes the class-library bitmap the target of the same decoder, so both kinds of
  // bitmap share one set of checks and one failure path.
  TKVBitmap wrapper;
  wrapper.EncapsulateTBitmap(bitmap, false);
  return _CopyDIB2BitmapEx(dib, &wrapper, bits);
}

int32_t _CopyDIB2Bitmap(const GlobalBlock& dib, TBitmap* bitmap, TDibBits bits) {
  return _CopyDIB2Bitmap(dib.Bytes(), bitmap, bits);
}
