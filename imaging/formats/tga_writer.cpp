// Targa writer: version 2 files of 1, 4, 8, 24 and 32 bits per pixel. Targa has no 1-bit colour
// map, so a 1-bit image of two other colours than black and white gets 8 bits and a map of two.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/progress.h"
#include "imaging/core/row_helpers.h"
#include "imaging/formats/tga.h"
#include "imaging/formats/tga_internal.h"
#include "imaging/formats/two_colours.h"
#include "imaging/formats/writer_support.h"
#include "imaging/params/io_params.h"
#include "imaging/core/engines/color_reduction.h"
#include "imaging/core/engines/quantizer.h"

using namespace tga;

namespace {

// WriteHeader adds a zero and stores the length in one byte, so 254 bytes of text give the largest
// value, 255.
constexpr size_t kMaxDescriptor = 254;
constexpr size_t kMaxName = 40;

struct TWriter {
  TWriter(TStream& s, TKVBitmap& b, TIOParamsVals& p, TProgressRec& g)
      : stream(s), out(s, g), bitmap(&b), params(p), progress(g) {}
  TStream& stream;
  TKVCheckedWriter out;
  TKVBitmap* bitmap;  // the caller's or a converted copy
  TIOParamsVals& params;
  TProgressRec& progress;
  // Owns the converted image that bitmap may point to, so it has to live until the last row is
  // written.
  std::unique_ptr<TKVBitmap> copy;
  TRGB twoColours[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};  // of the kv1g image written
  int32_t depth = 24;
  int32_t mapLength = 0;
  bool rle = false;
  bool grey = false;   // depth 8 written as grey values

  void Write(const void* data, size_t count) { out.Put(data, int64_t(count)); }
  bool Aborted() const { return out.Stopped(); }
};

// Cut to at most max bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t max) {
  // text[max] is the first byte cut off. While it is a continuation byte, the cut moves back to
  // the start of its sequence: with max 40 and a two-byte character at 39 and 40, 39 bytes are
  // kept.
  if (text.size() <= max) return text;
  size_t n = max;
  while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// The image as kv1g and its two colours; more colours give black and white.
void UseTwoColours(TWriter& w) {
  if (w.bitmap->GetPixelFormat() == kv1g) return;
  TKVTwoColourImage two = KVTwoColourImage(*w.bitmap, w.params.ColorMap.data(), w.params.ColorMapCount);
  // Without bits the image has more than two colours; KVWorkImage then makes the 1-bit image and
  // twoColours stays black and white.
  w.copy = std::move(two.bits);
  if (w.copy) std::copy(two.colours, two.colours + 2, w.twoColours);
  w.bitmap = w.copy ? w.copy.get() : &KVWorkImage(*w.bitmap, kv1g, w.copy);
}

// White before black does not count. Such images get 8 bits and a map of two, as the 1-bit files
// written here have no map to tell the order.
bool BlackAndWhite(const TRGB* colours) { return KVTwoColoursOf(colours, 2) == TKVTwoColours::asStored; }

// Transparency is kept whatever depth was asked: only 32 bits carry it.
bool Transparent(TKVMask* mask) { return mask && !mask->Full; }

// Settles depth, mapLength, grey and rle for the functions that write, and clears TGA_Compressed
// in the caller's params where the chosen depth is not packed. UseTwoColours must have run before,
// since the second branch looks at twoColours.
void ChooseDepth(TWriter& w, TKVMask* mask) {
  TIOParamsVals& p = w.params;
  if (Transparent(mask)) {
    w.depth = 32;
    p.TGA_Compressed = false;
  } else if (p.SamplesPerPixel == 1 && p.BitsPerSample == 1 && !BlackAndWhite(w.twoColours)) {
    w.depth = 8;
    w.mapLength = 2;
  } else if (p.SamplesPerPixel == 1 && (p.BitsPerSample == 1 || p.BitsPerSample == 4 || p.BitsPerSample == 8)) {
    w.depth = p.BitsPerSample;
    if (w.depth != 8) p.TGA_Compressed = false;
  } else {
    w.depth = 24;
  }
  w.grey = w.depth == 8 && p.TGA_GrayLevel && w.mapLength == 0;
  // A full map follows the depth, 16 entries for 4 bits and 256 for 8. A length already set to 2
  // stays, and grey has no map.
  if ((w.depth == 4 || w.depth == 8) && !w.grey && w.mapLength == 0) w.mapLength = 1 << w.depth;
  w.rle = p.TGA_Compressed && (w.depth == 8 || w.depth == 24);
}

void WriteHeader(TWriter& w, const std::string& descriptor) {
  uint8_t h[kHeaderSize] = {};
  const bool mapped = w.mapLength > 0;
  h[0] = uint8_t(descriptor.size() + 1);
  h[1] = mapped ? 1 : 0;
  // 3 for grey and for black and white, 1 with a map, 2 for true colour. Run-length coding adds 8,
  // so a packed image with a map is type 9.
  h[2] = uint8_t(w.depth == 1 || w.grey ? 3 : mapped ? 1 : 2) + (w.rle ? 8 : 0);
  if (mapped) KVPutLe16(h + 5, uint32_t(w.mapLength)), h[7] = 24;
  KVPutLe16(h + 8, uint32_t(w.params.TGA_XPos));
  KVPutLe16(h + 10, uint32_t(w.params.TGA_YPos));
  KVPutLe16(h + 12, uint32_t(w.bitmap->GetWidth()));
  KVPutLe16(h + 14, uint32_t(w.bitmap->GetHeight()));
  h[16] = uint8_t(w.depth);
  // 0x20 marks rows stored from the top, the order WriteRows uses. The 8 added at 32 bits is the
  // count of alpha bits that WantsAlpha looks for.
  h[17] = w.depth == 32 ? 0x28 : 0x20;
  w.Write(h, sizeof h);
  w.Write(descriptor.c_str(), descriptor.size() + 1);
}

// Run and raw packets of one row of count values of size bytes each.
void EncodeRow(const uint8_t* values, int32_t count, size_t size, std::vector<uint8_t>& out) {
  auto same = [&](int32_t a, int32_t b) { return std::memcmp(values + a * size, values + b * size, size) == 0; };
  for (int32_t x = 0; x < count;) {
    int32_t run = 1;
    while (x + run < count && run < 128 && same(x, x + run)) ++run;
    if (run >= 2) {
      // The count less one, with the top bit set for a run. One-byte values A A A B C become 0x82
      // A and then 0x01 B C.
      out.push_back(uint8_t(0x80 | (run - 1)));
      out.insert(out.end(), values + x * size, values + (x + 1) * size);
      x += run;
      continue;
    }
    // A value that starts a run is left for the run.
    int32_t raw = 1;
    while (raw < 127 && x + raw < count && (x + raw == count - 1 || !same(x + raw, x + raw + 1))) ++raw;
    if (x + raw == count - 1 && raw == 127) ++raw;  // the row's last value as the 128th
    out.push_back(uint8_t(raw - 1));
    out.insert(out.end(), values + x * size, values + (x + raw) * size);
    x += raw;
  }
}

template <typename Fill>
void WriteRows(TWriter& w, size_t rowBytes, size_t valueSize, Fill fill) {
  const int32_t height = w.bitmap->GetHeight(), width = w.bitmap->GetWidth();
  std::vector<uint8_t> row(rowBytes), code;
  for (int32_t y = 0; y < height; ++y) {
    // The rows share one buffer, so bits that fill does not set, such as padding, must be cleared
    // again.
    std::fill(row.begin(), row.end(), uint8_t(0));
    fill(y, row.data());
    if (w.rle) {
      code.clear();
      // Each row is coded on its own, so no packet crosses a row end.
      EncodeRow(row.data(), width, valueSize, code);
      w.Write(code.data(), code.size());
    } else {
      w.Write(row.data(), row.size());
    }
    if (w.progress.OnProgress) w.progress.OnProgress(w.progress.Sender, int32_t(int64_t(y + 1) * 100 / height));
    if (w.Aborted()) return;
  }
}

const TRGB kTwoColours[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};

void WriteOneBit(TWriter& w) {
  const size_t n = (size_t(w.bitmap->GetWidth()) + 7) / 8;
  WriteRows(w, n, 1, [&](int32_t y, uint8_t* row) { std::memcpy(row, w.bitmap->GetScanLine(y), n); });
}

void WriteIndexed(TWriter& w) {
  const int32_t colours = 1 << w.depth, width = w.bitmap->GetWidth();
  const bool oneBit = w.bitmap->GetPixelFormat() == kv1g;
  std::vector<TRGB> palette(size_t(w.grey ? colours : w.mapLength), TRGB{});
  std::unique_ptr<TKVQuantizer> quantizer;
  if (oneBit) {
    std::copy(w.twoColours, w.twoColours + 2, palette.begin());
  } else {
    // Here the palette has as many entries as colours says: a map of two comes from UseTwoColours
    // and so only with a 1-bit image.
    quantizer = std::make_unique<TKVQuantizer>(w.bitmap, std::span<TRGB>(palette), colours, -1, 0);
  }
  if (!w.grey) {
    w.params.AllocColorMap(w.mapLength);
    std::copy(palette.begin(), palette.end(), w.params.ColorMap.begin());
    std::vector<uint8_t> table(palette.size() * 3);
    std::memcpy(table.data(), palette.data(), table.size());
    w.Write(table.data(), table.size());
  }
  const size_t rowBytes = w.depth == 4 ? (size_t(width) + 1) / 2 : size_t(width);
  const int32_t sourceBits = oneBit ? 1 : 24;
  WriteRows(w, rowBytes, 1, [&](int32_t y, uint8_t* row) {
    _ConvertXBitsToYBits(w.bitmap->GetScanLine(y), row, sourceBits, w.depth, width, palette, quantizer.get());
    // Each index becomes the grey level of its palette colour, because no map is written in which
    // a reader could look it up.
    if (w.grey)
      for (int32_t x = 0; x < width; ++x) row[x] = uint8_t(_RGBToGray(palette[row[x]]));
  });
}

void WriteTrueColour(TWriter& w, TKVMask* mask) {
  const int32_t width = w.bitmap->GetWidth();
  const bool oneBit = w.bitmap->GetPixelFormat() == kv1g;
  const size_t valueSize = w.depth / 8;
  std::vector<uint8_t> bgr(size_t(width) * 3);
  WriteRows(w, size_t(width) * valueSize, valueSize, [&](int32_t y, uint8_t* row) {
    const uint8_t* src = w.bitmap->GetScanLine(y);
    if (oneBit) {
      _ConvertXBitsToYBits(src, bgr.data(), 1, 24, width, kTwoColours, nullptr);
      src = bgr.data();
    }
    // The mask is used only past this point: depth 32 is chosen solely when there is one.
    if (w.depth == 24) return (void)std::memcpy(row, src, bgr.size());
    const uint8_t* a = mask->GetScanLine(y);
    for (int32_t x = 0; x < width; ++x) std::memcpy(row + 4 * x, src + 3 * x, 3), row[4 * x + 3] = a[x];
  });
}

// num / den with den 10,000 when num fits 16 bits, else the largest denominator that does.
void PutRatio(uint8_t* p, double value) {
  // The field stays zero, which Ratio reads as not given.
  if (!std::isfinite(value) || value <= 0) return;
  double den = 10000;
  // 8 * 10000 passes 65535, so den becomes floor(65535 / 8) = 8191 and the numerator 65528, while
  // 2.2 stays 22000 over 10000. Values above 65535 are stored as 65535 over 1.
  if (value * den > 65535) den = std::max(1.0, std::floor(65535 / value));
  KVPutLe16(p, uint32_t(std::min(65535.0, std::trunc(value * den))));
  KVPutLe16(p + 2, uint32_t(den));
}

void WriteExtensionAndFooter(TWriter& w, int64_t start) {
  const TIOParamsVals& p = w.params;
  uint8_t e[kExtensionSize] = {};
  KVPutLe16(e, kExtensionSize);
  // At most 40 bytes leave room for the zero that ends each 41-byte field.
  const std::string author = CutUtf8(p.TGA_Author, kMaxName), job = CutUtf8(p.TGA_ImageName, kMaxName);
  std::memcpy(e + kExtAuthor, author.data(), author.size());
  std::memcpy(e + kExtJobName, job.data(), job.size());
  int fields[6];
  // The stored order is month, day, year, hour, minute, second, hence the mixed indices.
  DecodeDateTime(p.TGA_Date, fields[2], fields[0], fields[1], fields[3], fields[4], fields[5]);
  for (int i = 0; i < 6; ++i) KVPutLe16(e + kExtDate + 2 * i, uint32_t(fields[i]));
  e[kExtKeyColour + 1] = p.TGA_Background.r;
  e[kExtKeyColour + 2] = p.TGA_Background.g;
  e[kExtKeyColour + 3] = p.TGA_Background.b;
  PutRatio(e + kExtAspect, p.TGA_AspectRatio);
  PutRatio(e + kExtGamma, p.TGA_Gamma);
  // Taken before the area is written and counted from start, as ReadExtension adds the start
  // again. The image may thus sit anywhere in a stream.
  const int64_t offset = w.stream.GetPosition() - start;
  w.Write(e, sizeof e);
  uint8_t footer[kFooterSize] = {};
  KVPutLe32(footer, uint32_t(offset));
  std::memcpy(footer + 8, kSignature, sizeof kSignature);
  w.Write(footer, sizeof footer);
}

}  // namespace

void WriteTGAStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, TKVMask* mask) {
  TWriter w(stream, bitmap, params, progress);
  const TKVPixelFormat format = bitmap.GetPixelFormat();
  if (format != kv24RGB && format != kv1g) return KVAbort(progress, "Targa writer takes 1-bit and 24-bit images");
  // Width and height have 16 bits in the header. Both checks come before the first write, so a
  // refused image leaves the stream as it was.
  if (bitmap.GetWidth() > 65535 || bitmap.GetHeight() > 65535)
    return KVAbort(progress, "Targa images are at most 65535 pixels wide and high");
  const int64_t start = stream.GetPosition();
  if (params.SamplesPerPixel == 1 && params.BitsPerSample == 1 && !Transparent(mask)) UseTwoColours(w);
  ChooseDepth(w, mask);
  // c_str ends the text at its first zero, so a descriptor that was read together with its
  // terminating zero does not gain another one.
  WriteHeader(w, CutUtf8(std::string(params.TGA_Descriptor.c_str()), kMaxDescriptor));
  if (w.depth == 1) WriteOneBit(w);
  else if (w.depth <= 8) WriteIndexed(w);
  else WriteTrueColour(w, mask);
  WriteExtensionAndFooter(w, start);
}
