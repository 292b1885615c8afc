// BMP writer: 1, 4, 8 (plain or run-length coded), 24 and 32 bits per pixel.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/core/row_helpers.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/resolution.h"
#include "imaging/core/engines/bmp_rle.h"
#include "imaging/params/io_params.h"
#include "imaging/formats/two_colours.h"
#include "imaging/core/engines/quantizer.h"

namespace {

// Writes a bitmap as a BMP, from the headers through the palette to the rows, bottom row first.
// BMPWriteStream picks the depth, and one TWriter carries the image, the chosen coding and the
// abort flag through all steps. WriteHeaders must come first, since it settles the header kind and
// run-length coding that the palette and rows depend on. The row writers may point the TWriter at
// a converted copy and record where the pixel data starts. CompleteHeaders then goes back to fill
// in what was unknown at first.
void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) {
  // Low byte first, whatever the byte order of the host.
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

struct TWriter {
  TWriter(TStream& s, TKVBitmap& b, TIOParamsVals& p, TProgressRec& g)
      : stream(s), bitmap(&b), params(p), progress(g), failed(g.Aborting ? *g.Aborting : localFailed) {}
  TStream& stream;
  TKVBitmap* bitmap;  // the image written: the caller's or a copy
  TIOParamsVals& params;
  TProgressRec& progress;
  // Used when the caller supplies no abort flag, so that failed has something to refer to.
  std::atomic<bool> localFailed{false};
  std::atomic<bool>& failed;  // the abort flag
  std::unique_ptr<TKVBitmap> copy;
  int32_t bits = 24;
  bool core = false;
  bool rle = false;
  int64_t start = 0;
  int64_t dataStart = 0;
  std::vector<uint8_t> header;  // file header and bitmap header

  void Write(const void* data, size_t count) {
    bool shortWrite = false;
    SafeStreamWrite(stream, shortWrite, data, static_cast<int32_t>(count));
    // The flag is only ever set here, never cleared; WriteRows sees it before the next row.
    if (shortWrite) failed = true;
  }
  void UseCopy(TKVPixelFormat format) {
    auto c = std::make_unique<TKVBitmap>();
    c->Assign(bitmap);
    c->SetPixelFormat(format);
    // The old copy is replaced only now, because bitmap may have pointed to it while the new one
    // was being made.
    copy = std::move(c);
    bitmap = copy.get();
  }
  void UseCopy(std::unique_ptr<TKVBitmap> c) {
    copy = std::move(c);
    bitmap = copy.get();
  }
};

// A BitsPerSample of 1 or 4 wins over the sample count. Otherwise one sample per pixel means 8
// bits, and the alpha channel decides between 32 and 24.
int32_t BitsOf(TWriter& w) {
  if (w.params.BitsPerSample == 1) return 1;
  if (w.params.BitsPerSample == 4) return 4;
  if (w.params.SamplesPerPixel == 1) return 8;
  return w.bitmap->GetHasAlphaChannel() ? 32 : 24;
}


uint32_t ImportantColours(int32_t bits) {
  switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    case 24: return 16777216;
    default: return 1;
  }
}

void WriteHeaders(TWriter& w) {
  const int32_t width = w.bitmap->GetWidth(), height = w.bitmap->GetHeight();
  const bool wantCore = w.params.BMP_Version == ioBMP_BMOS2V1;
  // The 12-byte header has only 16-bit fields for the size, so a larger image, or one of 32 bits,
  // gets the 40-byte header instead.
  w.core = wantCore && width <= 65535 && height <= 65535 && w.bits != 32;
  // The 12-byte header has no compression field, so it rules out run-length coding.
  w.rle = !w.core && w.params.BMP_Compression == ioBMP_RLE && (w.bits == 4 || w.bits == 8);
  const uint32_t size = w.core ? 12 : w.params.BMP_Version == ioBMP_BMOS2V2 ? 64 : 40;
  // Fields not set below stay zero until CompleteHeaders: file size, data offset, depth and, in
  // the longer headers, image size.
  w.header.assign(14 + size, 0);
  uint8_t* h = w.header.data() + 14;
  w.header[0] = 'B', w.header[1] = 'M';
  Put32(h, size);
  if (w.core) {
    Put16(h + 4, uint32_t(width)), Put16(h + 6, uint32_t(height)), Put16(h + 8, 1);
  } else {
    Put32(h + 4, uint32_t(width)), Put32(h + 8, uint32_t(height)), Put16(h + 12, 1);
    Put32(h + 16, w.rle ? (w.bits == 4 ? 2 : 1) : 0);
    Put32(h + 24, KVPixelsPerMetreOfDpi(w.params.DpiX));
    Put32(h + 28, KVPixelsPerMetreOfDpi(w.params.DpiY));
    Put32(h + 32, w.bits <= 8 ? 1u << w.bits : 0);
    Put32(h + 36, ImportantColours(w.bits));
  }
  w.Write(w.header.data(), w.header.size());
}

// Replaces the colour map in params with the palette written, so code that needs the old map, as
// WriteOneBit does, must read it before this call.
void WritePalette(TWriter& w, const std::vector<TRGB>& colours) {
  w.params.AllocColorMap(int32_t(colours.size()));
  std::copy(colours.begin(), colours.end(), w.params.ColorMap.begin());
  // Entries are 3 bytes after the 12-byte header; after the others a fourth byte follows, left
  // zero.
  const size_t entry = w.core ? 3 : 4;
  std::vector<uint8_t> table(colours.size() * entry, 0);
  for (size_t i = 0; i < colours.size(); ++i) std::memcpy(&table[i * entry], &colours[i], 3);
  w.Write(table.data(), table.size());
}

// Writes the rows bottom row first through fill(bitmap row, stored row bytes).
template <typename Fill>
void WriteRows(TWriter& w, int64_t rowLen, Fill fill) {
  std::vector<uint8_t> row(static_cast<size_t>(rowLen));
  const int32_t height = w.bitmap->GetHeight();
  const double factor = 100.0 / height;
  for (int32_t k = 0; k < height; ++k) {
    if (w.progress.OnProgress) w.progress.OnProgress(w.progress.Sender, int32_t(k * factor));
    // Catches both a stop requested by the callback and a short write of the row before. A failure
    // in the last row is left to the callers' own checks.
    if (w.failed) return;
    // Clears the padding, and the nibbles that WriteIndexed combines with OR.
    std::fill(row.begin(), row.end(), 0);
    fill(height - 1 - k, row.data());
  }
}

// Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits need 15 bytes and take 16.
int64_t RowLenOf(TWriter& w) { return (int64_t(w.bitmap->GetWidth()) * w.bits + 31) / 32 * 4; }

// Bytes of a bitmap row that belong to its pixels.
size_t PixelBytes(TWriter& w, int32_t bits) { return size_t((int64_t(w.bitmap->GetWidth()) * bits + 7) / 8); }

void WriteOneBit(TWriter& w) {
  std::vector<TRGB> colours = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  if (w.bitmap->GetPixelFormat() != kv1g) {
    TKVTwoColourImage two = KVTwoColourImage(*w.bitmap, w.params.ColorMap.data(), w.params.ColorMapCount);
    if (two.bits) {
      colours.assign(std::begin(two.colours), std::end(two.colours));
      w.UseCopy(std::move(two.bits));
    } else {
      w.UseCopy(kv1g);  // more than two colours: black and white
    }
  }
  WritePalette(w, colours);
  w.dataStart = w.stream.GetPosition();
  // Only pixel bytes are copied: a width of 10 uses 2 of the 4 stored bytes, and the rest stay
  // zero.
  const size_t n = PixelBytes(w, 1);
  WriteRows(w, RowLenOf(w), [&](int32_t y, uint8_t* row) {
    std::memcpy(row, w.bitmap->GetScanLine(y), n);
    w.Write(row, size_t(RowLenOf(w)));
  });
}

// Reads one byte per pixel, so the bitmap must be kv8p. At 4 bits an index of 16 or more would not
// fit its nibble.
bool IndicesFit(TKVBitmap& b, int32_t colours) {
  for (int32_t y = 0; y < b.GetHeight(); ++y) {
    const uint8_t* p = b.GetScanLine(y);
    for (int32_t x = 0; x < b.GetWidth(); ++x)
      if (p[x] >= colours) return false;
  }
  return true;
}

void WriteIndexed(TWriter& w) {
  const int32_t n = 1 << w.bits;
  const TKVPixelFormat f = w.bitmap->GetPixelFormat();
  // Must precede the quantizer and the row loop, which both work on w.bitmap. A kv8p image that
  // remains after this has indices that fit, so they are stored unchanged.
  if (f != kv24RGB && !(f == kv8p && IndicesFit(*w.bitmap, n))) w.UseCopy(kv24RGB);
  std::vector<TRGB> colours(size_t(n), TRGB{});
  const TKVQuantizer quantizer(w.bitmap, std::span<TRGB>(colours), n, -1, 0);
  WritePalette(w, colours);
  w.dataStart = w.stream.GetPosition();
  const int32_t width = w.bitmap->GetWidth();
  const bool own = w.bitmap->GetPixelFormat() == kv8p;
  std::vector<uint8_t> indices(static_cast<size_t>(width)), code;
  code.reserve(size_t(width) * 10 + 4);
  WriteRows(w, RowLenOf(w), [&](int32_t y, uint8_t* row) {
    const uint8_t* src = w.bitmap->GetScanLine(y);
    for (int32_t x = 0; x < width; ++x)
      indices[x] = own ? src[x] : uint8_t(quantizer.GetRGBIndex(reinterpret_cast<const TRGB*>(src)[x]));
    if (w.rle) {
      code.clear();
      if (w.bits == 8) EncodeBmpRle8Row(indices.data(), width, code);
      else EncodeBmpRle4Row(indices.data(), width, code);
      // Coded rows vary in length and are not padded to rowLen, so the row buffer goes unused.
      return w.Write(code.data(), code.size());
    }
    if (w.bits == 8) {
      std::memcpy(row, indices.data(), size_t(width));
    } else {
      // The left pixel takes the high nibble: indices 5 and 9 give 59 hex.
      for (int32_t x = 0; x < width; ++x) row[x >> 1] |= (x & 1) ? indices[x] : uint8_t(indices[x] << 4);
    }
    w.Write(row, size_t(RowLenOf(w)));
  });
  // The row encoder ends only lines; this pair ends the bitmap.
  if (w.rle && !w.failed) {
    const uint8_t end[2] = {0, 1};
    w.Write(end, 2);
  }
}

void WriteTrueColour(TWriter& w) {
  if (w.bitmap->GetPixelFormat() != kv24RGB) {
    // UseCopy repoints w.bitmap, so the source is kept to restore an alpha channel that the
    // conversion did not carry over.
    TKVBitmap* original = w.bitmap;
    w.UseCopy(kv24RGB);
    if (w.bits == 32 && original->GetHasAlphaChannel() && !w.bitmap->GetHasAlphaChannel())
      w.bitmap->GetAlphaChannel()->Assign(original->GetAlphaChannel());
  }
  w.dataStart = w.stream.GetPosition();
  const int32_t width = w.bitmap->GetWidth();
  WriteRows(w, RowLenOf(w), [&](int32_t y, uint8_t* row) {
    const uint8_t* src = w.bitmap->GetScanLine(y);
    if (w.bits == 24) {
      std::memcpy(row, src, size_t(width) * 3);
    } else {
      const uint8_t* a = w.bitmap->GetAlphaChannel()->GetScanLine(y);
      // Alpha goes into the fourth byte, where the reader looks for it when there are no bit
      // fields.
      for (int32_t x = 0; x < width; ++x) std::memcpy(row + 4 * x, src + 3 * x, 3), row[4 * x + 3] = a[x];
    }
    w.Write(row, size_t(RowLenOf(w)));
  });
}

void CompleteHeaders(TWriter& w) {
  const int64_t end = w.stream.GetPosition();
  Put32(&w.header[2], uint32_t(end - w.start));
  // Offsets count from the start of the BMP, not of the stream: with start at 100 and pixels at
  // 162, this stores 62.
  Put32(&w.header[10], uint32_t(w.dataStart - w.start));
  uint8_t* h = w.header.data() + 14;
  if (w.core) {
    Put16(h + 10, uint32_t(w.bits));
  } else {
    Put16(h + 14, uint32_t(w.bits));
    Put32(h + 20, uint32_t(end - w.dataStart));
  }
  w.stream.SetPosition(w.start);
  w.Write(w.header.data(), w.header.size());
  // Leaves the stream just past the image, not after the rewritten headers.
  w.stream.SetPosition(end);
}

}  // namespace

void BMPWriteStream(TStream& Stream, TKVBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress) {
  TWriter w(Stream, Bitmap, IOParams, Progress);
  // The depth must be known before WriteHeaders, which uses it to choose the header and the
  // coding.
  w.bits = BitsOf(w);
  w.start = Stream.GetPosition();
  WriteHeaders(w);
  if (w.bits == 1) {
    WriteOneBit(w);
  } else if (w.bits <= 8) {
    WriteIndexed(w);
  } else {
    WriteTrueColour(w);
  }
  if (!w.failed) CompleteHeaders(w);
}
