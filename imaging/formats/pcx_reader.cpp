// PCX reader: 1, 4 and 8 bits in one plane, 24 bits in three planes, 16 colours in four.
// A 1-bit image shows the two colours of its header palette: black and white as kv1g.
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/default_resolution.h"
#include "imaging/core/progress.h"
#include "imaging/formats/pcx.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/formats/two_colours.h"
#include "imaging/params/io_params.h"
#include "imaging/core/engines/color_reduction.h"
#include "imaging/formats/little_endian.h"
#include "platform/stream.h"

namespace {

// Decodes a PCX image from a stream into a bitmap and fills in the matching image parameters.
// ReadPcxStream has ParseHeader check the header, loads the 256-colour palette from the end of the
// data where there is one, and compares the claimed image size with the data before allocating.
// Then, row by row, one TLineDecoder unpacks all planes into a line buffer and PutRow turns that
// buffer into pixels. The header struct carries the layout through these steps, and failures are
// reported through KVAbort.
constexpr int64_t kHeaderSize = 128;
constexpr int64_t kPaletteSize = 768;
constexpr int64_t kRunExpansion = 64;  // a two-byte run covers at most 63 bytes


struct THeader {
  int32_t bits = 0;
  int32_t planes = 0;
  bool rle = false;
  int32_t width = 0;
  int32_t height = 0;
  // May include padding, but ParseHeader makes sure it is at least (width * bits + 7) / 8.
  int32_t lineBytes = 0;  // per plane
  TRGB palette16[16] = {};
  TKVTwoColours twoColours = TKVTwoColours::asStored;  // of 1-bit one-plane images
  // Not set by ParseHeader; ReadPcxStream fills it from the parameters before the bitmap is
  // allocated.
  bool native = false;                                 // two colours as kv8p, else kv24RGB
};


// PutRow chooses its branch from these same pairs, so a new pair here needs a branch there too.
bool KnownDepth(int32_t bits, int32_t planes) {
  return (planes == 1 && (bits == 1 || bits == 4 || bits == 8)) || (bits == 8 && planes == 3) ||
         (bits == 1 && planes == 4);
}

TKVTwoColours TwoColoursOf(const TRGB* palette);

// Checks the header fields that decide every size read later.
bool ParseHeader(const uint8_t* h, THeader& out) {
  if (h[0] != 10 || h[2] > 1) return false;
  out.bits = h[3];
  out.planes = h[65];
  out.rle = h[2] == 1;
  // The corners are inclusive: 0 to 639 is 640 pixels. Reversed corners give a value below 1,
  // which is refused further down.
  out.width = int32_t(KVLe16(h + 8)) - KVLe16(h + 4) + 1;
  out.height = int32_t(KVLe16(h + 10)) - KVLe16(h + 6) + 1;
  out.lineBytes = KVLe16(h + 66);
  if (!KnownDepth(out.bits, out.planes) || out.width < 1 || out.height < 1) return false;
  // PutRow indexes each plane by pixel without further checks and relies on this: 10 pixels at 1
  // bit need 2 bytes per line.
  if (out.lineBytes < (int64_t(out.width) * out.bits + 7) / 8) return false;
  // The file stores red, green, blue, while TRGB takes blue first, so the three bytes are swapped
  // round.
  for (int i = 0; i < 16; ++i) out.palette16[i] = TRGB{h[18 + 3 * i], h[17 + 3 * i], h[16 + 3 * i]};
  if (out.bits == 1 && out.planes == 1) out.twoColours = TwoColoursOf(out.palette16);
  return true;
}

// Many writers leave the header palette of a 1-bit image zeroed: that image is black and white.
TKVTwoColours TwoColoursOf(const TRGB* palette) {
  const TRGB black{0, 0, 0};
  if (palette[0] == black && palette[1] == black) return TKVTwoColours::asStored;
  return KVTwoColoursOf(palette, 2);
}

// Only a 1-bit, one-plane image can avoid 24-bit output: as kv1g when its colours are black and
// white in either order, or as kv8p when the caller wants the native format.
TKVPixelFormat FormatOf(const THeader& h) {
  if (h.bits != 1 || h.planes != 1) return kv24RGB;
  if (h.twoColours != TKVTwoColours::colours) return kv1g;
  return h.native ? kv8p : kv24RGB;
}

void AllocateBitmap(const THeader& h, TKVBitmap& bitmap) {
  bitmap.Allocate(h.width, h.height, FormatOf(h));
  if (bitmap.GetPixelFormat() != kv8p) return;
  bitmap.SetPalette(0, h.palette16[0]);
  bitmap.SetPalette(1, h.palette16[1]);
  bitmap.PaletteColors = 2;
}

// Decodes plane lines from the data, carrying a run that crosses the end of a line into the next.
class TLineDecoder {
public:
  // Keeps pointers into the caller's data without copying it, so that buffer must outlive the
  // decoder.
  TLineDecoder(const uint8_t* data, size_t size, bool rle) : p_(data), end_(data + size), rle_(rle) {}

  // Fills line[0 .. n-1]; false when the data ended first (the rest of the line is zero).
  bool Decode(uint8_t* line, size_t n) {
    size_t done = 0;
    if (!rle_) {
      done = std::min<size_t>(n, end_ - p_);
      if (done) std::memcpy(line, p_, done);
      p_ += done;
    } else {
      while (done < n) {
        if (pending_ == 0) {
          if (p_ == end_) break;
          const uint8_t b = *p_++;
          // A byte below 0xC0 stands for itself. Otherwise its low six bits are a run length and
          // the next byte is the value: 0xC5 0x20 gives five bytes of 0x20. A run of length zero
          // uses up both bytes and writes nothing.
          if (b < 0xC0) {
            line[done++] = b;
            continue;
          }
          if (p_ == end_) break;
          pending_ = b & 0x3F;
          fill_ = *p_++;
        }
        // A run stops at the end of the line and the rest waits in pending_: a run of 10 with 4
        // bytes to go writes 4 now and 6 at the start of the next call.
        const size_t take = std::min<size_t>(pending_, n - done);
        std::memset(line + done, fill_, take);
        done += take;
        pending_ -= static_cast<int32_t>(take);
      }
    }
    // The caller reuses its line buffer, so without this the pixels of the row before would show
    // in a cut row.
    std::memset(line + done, 0, n - done);
    return done == n;
  }

private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool rle_;
  int32_t pending_ = 0;
  uint8_t fill_ = 0;
};

void SetParams(TIOParamsVals& params, const THeader& h, const uint8_t* header, const TRGB* palette256) {
  params.BitsPerSample = h.bits;
  params.SamplesPerPixel = h.planes;
  params.Width = h.width;
  params.Height = h.height;
  params.PCX_Version = header[1];
  params.PCX_Compression = h.rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
  if (h.planes == 3) {
    params.FreeColorMap();
  } else if (h.bits == 8) {
    params.AllocColorMap(256);
    std::copy(palette256, palette256 + 256, params.ColorMap.begin());
  } else {
    // Four planes give 16 colours; a single plane gives 2 at 1 bit and 16 at 4 bits.
    const int32_t count = h.planes == 4 ? 16 : 1 << h.bits;
    params.AllocColorMap(count);
    std::copy(h.palette16, h.palette16 + count, params.ColorMap.begin());
    // Four 1-bit planes are reported as one 4-bit sample, matching the 16-entry colour map.
    if (h.planes == 4) params.BitsPerSample = 4, params.SamplesPerPixel = 1;
  }
}

// Turns the decoded plane lines of one row into a bitmap row.
void PutOneBitRow(const THeader& h, const uint8_t* line, uint8_t* dst, TKVPixelFormat format) {
  const size_t bytes = (size_t(h.width) + 7) / 8;
  if (format == kv1g) {
    // Copies only the bytes the width needs, leaving out line padding: 10 pixels take 2 bytes even
    // if lineBytes is larger.
    std::memcpy(dst, line, bytes);
    if (h.twoColours == TKVTwoColours::inverted)
      for (size_t i = 0; i < bytes; ++i) dst[i] = uint8_t(~dst[i]);
    return;
  }
  _ConvertXBitsToYBits(line, dst, 1, format == kv8p ? 8 : 24, h.width, std::span<const TRGB>(h.palette16, 2), nullptr);
}

// The planes lie one after another in the line, lineBytes apart. Every branch but the last writes
// 24-bit pixels; the last passes the row on with the bitmap's real format.
void PutRow(const THeader& h, const uint8_t* line, uint8_t* dst, const TRGB* palette256, TKVPixelFormat format) {
  const size_t L = h.lineBytes;
  TRGB* px = reinterpret_cast<TRGB*>(dst);
  if (h.planes == 3) {
    const uint8_t *r = line, *g = line + L, *b = line + 2 * L;
    for (int32_t x = 0; x < h.width; ++x) px[x] = TRGB{b[x], g[x], r[x]};
  } else if (h.planes == 4) {
    for (int32_t x = 0; x < h.width; ++x) {
      // The leftmost pixel is the top bit, and plane k supplies bit k of the index. For x = 9 that
      // is bit 6 of byte 1 in each plane; if it is set in planes 0 and 2, the index is 5.
      const int shift = 7 - (x & 7);
      int index = 0;
      for (int k = 0; k < 4; ++k) index |= ((line[k * L + (x >> 3)] >> shift) & 1) << k;
      px[x] = h.palette16[index];
    }
  } else if (h.bits == 8) {
    for (int32_t x = 0; x < h.width; ++x) px[x] = palette256[line[x]];
  } else if (h.bits == 4) {
    // Even pixels are in the high half of a byte, odd ones in the low half.
    for (int32_t x = 0; x < h.width; ++x) px[x] = h.palette16[(x & 1) ? line[x >> 1] & 15 : line[x >> 1] >> 4];
  } else {
    PutOneBitRow(h, line, dst, format);
  }
}

}  // namespace

void ReadPcxStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, int64_t size, TProgressRec& progress,
                   bool preview) {
  const int64_t start = stream.GetPosition();
  // The caller's size is cut to what the stream holds, because the palette position is counted
  // back from this end.
  size = std::min(size, stream.GetSize() - start);
  uint8_t header[kHeaderSize];
  THeader h;
  if (size < kHeaderSize || stream.Read(header, kHeaderSize) != kHeaderSize || !ParseHeader(header, h)) {
    KVAbort(progress, "not a PCX file of a supported depth");
    return;
  }
  const bool palette256 = h.planes == 1 && h.bits == 8;
  if (palette256 && size < kHeaderSize + kPaletteSize) {
    KVAbort(progress, "PCX file ends before its palette");
    return;
  }
  const int32_t dpiX = KVLe16(header + 12), dpiY = KVLe16(header + 14);
  // If either value is zero, both fall back to the defaults, so a stored value is never paired
  // with a default one.
  params.SetDpiX(dpiX == 0 || dpiY == 0 ? gDefaultDPIX : dpiX);
  params.SetDpiY(dpiX == 0 || dpiY == 0 ? gDefaultDPIY : dpiY);

  std::vector<TRGB> colours(256);
  if (palette256) {
    uint8_t raw[kPaletteSize];
    stream.Seek(start + size - kPaletteSize, soFromBeginning);
    if (stream.Read(raw, kPaletteSize) != kPaletteSize) {
      KVAbort(progress, "PCX file cannot be read");
      return;
    }
    for (int i = 0; i < 256; ++i) colours[i] = TRGB{raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]};
    // Reading the palette moved the stream to its end; the image data starts right after the
    // header.
    stream.Seek(start + kHeaderSize, soFromBeginning);
  }
  // the palette at the end is not image data: a cut file runs out of rows instead of decoding it
  const int64_t dataSize = size - kHeaderSize - (palette256 ? kPaletteSize : 0);
  const int64_t storedRow = int64_t(h.lineBytes) * h.planes;
  // Comes before any buffer sized by the header, since 16-bit corners alone can claim 65536 by
  // 65536 pixels.
  if (!KVRasterFits(storedRow, h.height, dataSize, h.rle ? kRunExpansion : kPlainExpansion)) {
    KVAbort(progress, "PCX image is larger than its data");
    return;
  }
  SetParams(params, h, header, colours.data());
  // A preview gets its parameters but no bitmap.
  if (preview) return;

  try {
    std::vector<uint8_t> data(static_cast<size_t>(dataSize));
    // A short read shrinks the buffer, so the decoder sees only bytes that were read; a negative
    // result counts as none.
    data.resize(static_cast<size_t>(std::max<int64_t>(0, stream.Read(data.data(), dataSize))));
    h.native = params.IsNativePixelFormat;
    AllocateBitmap(h, bitmap);
    std::vector<uint8_t> line(static_cast<size_t>(storedRow) + 32);
    // One decoder serves the whole image, because a run may cross from plane to plane and from row
    // to row.
    TLineDecoder decoder(data.data(), data.size(), h.rle);
    for (int32_t row = 0; row < h.height; ++row) {
      if (progress.OnProgress) progress.OnProgress(progress.Sender, static_cast<int32_t>(int64_t(row) * 100 / h.height));
      if (progress.Aborting && *progress.Aborting) return;
      bool whole = true;
      for (int32_t k = 0; k < h.planes; ++k)
        whole = decoder.Decode(line.data() + size_t(k) * h.lineBytes, h.lineBytes) && whole;
      // The row is stored before the check below, so the part that was decoded still reaches the
      // bitmap.
      PutRow(h, line.data(), bitmap.GetScanLine(row), colours.data(), bitmap.GetPixelFormat());
      if (!whole) {  // the data ends here: later rows stay as allocated
        KVAbort(progress, "PCX data ends before the last row");
        return;
      }
    }
  } catch (const std::bad_alloc&) {
    KVAbort(progress, "not enough memory for the PCX image");
  } catch (const std::exception& e) {
    KVAbort(progress, e.what());
  }
}

// The file is opened outside the try block of ReadPcxStream, so an exception thrown while opening
// goes to the caller and not to KVAbort.
void ReadPcx(const std::string& fileName, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  ReadPcxStream(stream, bitmap, params, stream.GetSize(), progress, false);
}
