// Targa reader: header, version 2 extension area, colour map, plain and run-length rows.
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/formats/tga.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/formats/tga_internal.h"
#include "imaging/formats/two_colours.h"
#include "imaging/params/io_dates.h"
#include "imaging/params/io_params.h"
#include "imaging/core/engines/color_reduction.h"
#include "imaging/core/default_resolution.h"

using namespace tga;

namespace {

// Bytes of bitmap and mask a byte of data may become at most: a plain byte of eight 1-bit
// pixels in colour gives 24 + 8; a run-length packet of 2 bytes up to 128 pixels of 3 + 1.
constexpr int64_t kOwnExpansion = 32;
// A run packet of 2 bytes gives at most 128 * (3 + 1) = 512 bytes, so 256 for each byte read.
// ReadTGA passes the factor to KVRasterFits before the bitmap is allocated.
constexpr int64_t kRunExpansion = 256;

// Reads through a buffer refilled with up to 8,192 bytes at a time.
class TByteSource {
public:
  // Reading goes on from wherever the stream stands at the first Read, so the stream must be
  // positioned before that and not moved afterwards. ReadTGA does its seeking for the extension
  // area and the header first.
  explicit TByteSource(TStream& s) : stream_(s) {}
  // False when the stream ends first; what was there is copied.
  bool Read(uint8_t* dest, size_t count) {
    while (count > 0) {
      // A request may span several refills: 10,000 bytes from an empty buffer are copied as 8,192
      // and then 1,808 when the stream delivers full buffers.
      if (pos_ == len_ && !Refill()) return false;
      const size_t n = std::min(count, len_ - pos_);
      std::memcpy(dest, buffer_ + pos_, n);
      pos_ += n, dest += n, count -= n;
    }
    return true;
  }

private:
  bool Refill() {
    const int64_t got = stream_.Read(buffer_, sizeof buffer_);
    pos_ = 0;
    // A failed or empty read leaves the buffer empty, so old bytes are not handed out again.
    len_ = got > 0 ? size_t(got) : 0;
    return len_ > 0;
  }
  TStream& stream_;
  uint8_t buffer_[8192];
  size_t pos_ = 0, len_ = 0;
};

struct THeader {
  uint8_t idLength, mapType, imageType, mapEntrySize, depth, descriptor;
  uint16_t mapFirst, mapLength, xOrigin, yOrigin, width, height;

  explicit THeader(const uint8_t* b)
      : idLength(b[0]), mapType(b[1]), imageType(b[2]), mapEntrySize(b[7]), depth(b[16]), descriptor(b[17]),
        mapFirst(KVLe16(b + 3)), mapLength(KVLe16(b + 5)), xOrigin(KVLe16(b + 8)), yOrigin(KVLe16(b + 10)),
        width(KVLe16(b + 12)), height(KVLe16(b + 14)) {}
  // Types from 9 up are the run-length forms; 11 is the counterpart of 3, which is why Grey tests
  // both.
  bool RunLength() const { return imageType >= 9; }
  bool Grey() const { return imageType == 3 || imageType == 11; }
  bool HasMap() const { return mapType == 1; }
  bool TopDown() const { return descriptor & 0x20; }
  bool RightToLeft() const { return descriptor & 0x10; }
  // Bytes of one stored pixel value (1- and 4-bit rows are handled as packed bytes).
  int ValueBytes() const { return depth / 8; }
};

struct TReader {
  TReader(TStream& s, TKVBitmap& b, TIOParamsVals& p, TProgressRec& g)
      : stream(s), bitmap(b), params(p), progress(g), source(s) {}
  TStream& stream;
  TKVBitmap& bitmap;
  TIOParamsVals& params;
  TProgressRec& progress;
  TByteSource source;
  // Where the Targa data begins in the stream, which need not be 0: the footer's offset counts
  // from here.
  int64_t start = 0;
  TRGB palette[256] = {};
  // Without a value until DefaultPalette fills it with 255, which ReadColourMap has done before it
  // stores an entry.
  uint8_t alphaTable[256];
  // Set only by 32-bit map entries. While false, ConvertRow leaves the alpha of indexed pixels as
  // ReadRows preset it.
  bool mapAlpha = false;

  bool Aborted() const { return progress.Aborting && *progress.Aborting; }
  void Abort(std::string_view reason) { KVAbort(progress, reason); }
};

bool ReadAt(TStream& stream, int64_t pos, uint8_t* dest, int64_t count) {
  stream.SetPosition(pos);
  return stream.Read(dest, count) == count;
}

// Text of a zero-terminated field of at most size bytes.
std::string FieldText(const uint8_t* p, size_t size) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
}

// A zero in either half means that no ratio is given and yields fallback, which also rules out a
// division by zero. 22000 over 10000 gives 2.2.
double Ratio(const uint8_t* p, double fallback) {
  const uint16_t num = KVLe16(p), den = KVLe16(p + 2);
  return num != 0 && den != 0 ? double(num) / den : fallback;
}

// The footer names an extension area that lies inside the stream and has the right size.
void ReadExtension(TReader& r, int64_t end) {
  TIOParamsVals& p = r.params;
  // The fields filled here get their defaults first, so each early return below leaves usable
  // values and nothing of an earlier image.
  p.TGA_Author.clear();
  p.TGA_ImageName.clear();
  p.TGA_Date = KVDateToday();
  p.TGA_Background = kBlackRGB;
  p.TGA_AspectRatio = 1.0;
  p.TGA_Gamma = 2.2;
  if (end - r.start < kHeaderSize + kFooterSize) return;
  uint8_t footer[kFooterSize];
  if (!ReadAt(r.stream, end - kFooterSize, footer, kFooterSize)) return;
  if (std::memcmp(footer + 8, kSignature, sizeof kSignature) != 0) return;
  const uint32_t offset = KVLe32(footer);
  // Offset 0 means that there is no area. The other two tests together keep the whole area between
  // start and end: with 1,000 bytes and an offset of 990, the 10 left are too few and the defaults
  // stay.
  if (offset == 0 || offset > uint64_t(end - r.start) || end - r.start - offset < kExtensionSize) return;
  uint8_t e[kExtensionSize];
  if (!ReadAt(r.stream, r.start + offset, e, kExtensionSize) || KVLe16(e) != kExtensionSize) return;
  p.TGA_Author = FieldText(e + kExtAuthor, 41);
  const uint8_t* d = e + kExtDate;
  const int month = KVLe16(d), day = KVLe16(d + 2), year = KVLe16(d + 4);
  if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1 && year <= 2499)
    EncodeDateTime(year, month, day, KVLe16(d + 6), KVLe16(d + 8), KVLe16(d + 10), p.TGA_Date);
  p.TGA_ImageName = FieldText(e + kExtJobName, 41);
  // Red, green and blue are stored in this order from the second byte on, while TRGB is built from
  // B, G, R, hence the falling indices.
  p.TGA_Background = TRGB{e[kExtKeyColour + 3], e[kExtKeyColour + 2], e[kExtKeyColour + 1]};
  p.TGA_AspectRatio = Ratio(e + kExtAspect, 1.0);
  p.TGA_Gamma = Ratio(e + kExtGamma, 2.2);
}

// Five bits a channel, blue lowest, widened by a shift: 31 becomes 248, not 255. The top bit is
// ignored.
TRGB Of16(uint16_t v) {
  return TRGB{uint8_t((v & 31) << 3), uint8_t(((v >> 5) & 31) << 3), uint8_t(((v >> 10) & 31) << 3)};
}

void DefaultPalette(TReader& r, const THeader& h) {
  // An evenly spread set of colours comes first, so that indices the map does not cover still have
  // one. Index 255 gives 60 + 64 * 3 = 252 for blue and 28 + 32 * 7 = 252 for green and red.
  for (int i = 0; i < 256; ++i)
    r.palette[i] = TRGB{uint8_t(60 + 64 * (i % 4)), uint8_t(28 + 32 * ((i / 4) % 8)), uint8_t(28 + 32 * (i / 32))};
  std::fill(std::begin(r.alphaTable), std::end(r.alphaTable), uint8_t(255));
  if (h.HasMap()) return;
  if (h.depth == 8) {
    for (int i = 0; i < 256; ++i) r.palette[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
  } else if (h.depth == 1) {
    r.palette[0] = TRGB{0, 0, 0};
    r.palette[1] = TRGB{255, 255, 255};
  }
}

// Every entry is read; those that land past position 255 are dropped.
bool ReadColourMap(TReader& r, const THeader& h) {
  DefaultPalette(r, h);
  r.params.TGA_GrayLevel = !h.HasMap() && h.depth == 8;
  if (!h.HasMap()) return true;
  // Whole bytes per entry: 15 bits take 2. The map is read to its end even when its entries are of
  // no use, as the pixels follow directly after it.
  const size_t entryBytes = (size_t(h.mapEntrySize) + 7) / 8;
  std::vector<uint8_t> map(entryBytes * h.mapLength);
  if (!r.source.Read(map.data(), map.size())) return false;
  for (size_t i = 0; i < h.mapLength; ++i) {
    const size_t index = h.mapFirst + i;
    if (index >= 256) break;
    const uint8_t* e = map.data() + i * entryBytes;  // entries of size 0 read nothing
    switch (h.mapEntrySize) {
      case 15: case 16: r.palette[index] = Of16(KVLe16(e)); break;
      case 24: r.palette[index] = TRGB{e[0], e[1], e[2]}; break;
      case 32:
        r.palette[index] = TRGB{e[0], e[1], e[2]};
        r.alphaTable[index] = e[3];
        r.mapAlpha = true;
        break;
      default: break;
    }
  }
  const int32_t count = std::min<int32_t>(h.mapLength, 256);
  r.params.AllocColorMap(count);
  std::copy(r.palette, r.palette + count, r.params.ColorMap.begin());
  return true;
}

void SetSamples(TIOParamsVals& p, const THeader& h) {
  switch (h.depth) {
    case 1: p.BitsPerSample = 1, p.SamplesPerPixel = 1; break;
    case 4: p.BitsPerSample = 4, p.SamplesPerPixel = 1; break;
    case 8: p.BitsPerSample = 8, p.SamplesPerPixel = 1; break;
    case 16:
      // 16-bit grey is a byte of grey and a byte of alpha, reported as one sample; 16-bit colour
      // has 5 bits for each of three.
      if (h.Grey()) p.BitsPerSample = 8, p.SamplesPerPixel = 1;
      else p.BitsPerSample = 5, p.SamplesPerPixel = 3;
      break;
    case 24: p.BitsPerSample = 8, p.SamplesPerPixel = 3; break;
    default: p.BitsPerSample = 8, p.SamplesPerPixel = 4; break;
  }
}

// Tells from the header alone whether the stored pixels carry alpha. ReadTGA asks it both for the
// size check and for the mask, so the two agree. The low descriptor bits count alpha bits, while
// indexed images depend on a 32-bit map instead.
bool WantsAlpha(const THeader& h) {
  if (h.depth == 32) return h.descriptor & 0x08;
  if (h.depth == 16 && h.Grey()) return (h.descriptor & 0x0F) == 8;
  return (h.depth == 8 || h.depth == 4) && h.HasMap() && h.mapEntrySize == 32;
}

// Run-length packets; a packet may go on into the next row.
class TPacketReader {
public:
  // value_ has room for 4 bytes, so valueBytes must lie between 1 and 4.
  TPacketReader(TByteSource& s, int valueBytes) : source_(s), bytes_(size_t(valueBytes)) {}
  bool Row(uint8_t* row, int64_t width) {
    for (int64_t x = 0; x < width;) {
      if (left_ == 0) {
        uint8_t h;
        if (!source_.Read(&h, 1)) return false;
        // The low seven bits hold the count less one: 0x83 repeats the next value 4 times, 0x03 is
        // followed by 4 separate values.
        left_ = (h & 0x7F) + 1;
        run_ = h & 0x80;
        if (run_ && !source_.Read(value_, bytes_)) return false;
      }
      // A packet longer than the rest of the row is used in part, and left_, run_ and value_ carry
      // the remainder into the next call. With 5 pixels left in the row and a run of 8, 5 are
      // written and 3 wait.
      const int64_t n = std::min<int64_t>(left_, width - x);
      uint8_t* out = row + x * bytes_;
      if (!run_) {
        if (!source_.Read(out, size_t(n) * bytes_)) return false;
      } else {
        for (int64_t i = 0; i < n; ++i) std::memcpy(out + i * bytes_, value_, bytes_);
      }
      left_ -= int(n), x += n;
    }
    return true;
  }

private:
  TByteSource& source_;
  size_t bytes_;
  uint8_t value_[4] = {};
  int left_ = 0;
  bool run_ = false;
};

// Stored values of one row to B, G, R and alpha.
void ConvertRow(const TReader& r, const THeader& h, const uint8_t* in, uint8_t* bgr, uint8_t* alpha) {
  const int64_t w = h.width;
  // TRGB lies in memory as B, G, R, so its three bytes can be copied as one pixel.
  auto put = [&](int64_t x, const TRGB& c) { std::memcpy(bgr + 3 * x, &c, 3); };
  switch (h.depth) {
    case 1: _ConvertXBitsToYBits(in, bgr, 1, 24, int32_t(w), std::span<const TRGB>(r.palette, 2), nullptr); break;
    case 4:
      for (int64_t x = 0; x < w; ++x) {
        // Two pixels share a byte, the even one in the high half: pixel 5 is the low half of byte
        // 2.
        const uint8_t index = (x & 1) ? in[x >> 1] & 0x0F : in[x >> 1] >> 4;
        put(x, r.palette[index]);
        if (alpha && r.mapAlpha) alpha[x] = r.alphaTable[index];
      }
      break;
    case 8:
      for (int64_t x = 0; x < w; ++x) {
        put(x, r.palette[in[x]]);
        if (alpha && r.mapAlpha) alpha[x] = r.alphaTable[in[x]];
      }
      break;
    case 16:
      for (int64_t x = 0; x < w; ++x, in += 2) {
        if (h.Grey()) {
          put(x, TRGB{in[0], in[0], in[0]});
          if (alpha) alpha[x] = in[1];
        } else {
          put(x, Of16(KVLe16(in)));
        }
      }
      break;
    case 24: std::memcpy(bgr, in, size_t(w) * 3); break;
    default:
      for (int64_t x = 0; x < w; ++x, in += 4) {
        std::memcpy(bgr + 3 * x, in, 3);
        if (alpha) alpha[x] = in[3];
      }
      break;
  }
}

// Works pixel by pixel because reversing whole bytes would shift the row when width is no multiple
// of 8. With 10 pixels, pixel 0 takes pixel 9, which is bit 0x40 of byte 1.
void MirrorBits(uint8_t* row, int64_t width) {
  std::vector<uint8_t> copy(row, row + (width + 7) / 8);
  std::fill(row, row + copy.size(), uint8_t(0));
  for (int64_t x = 0; x < width; ++x) {
    const int64_t from = width - 1 - x;
    if (copy[from >> 3] & (0x80 >> (from & 7))) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
}

void MirrorPixels(uint8_t* bgr, uint8_t* alpha, int64_t width) {
  for (int64_t a = 0, b = width - 1; a < b; ++a, --b) {
    for (int i = 0; i < 3; ++i) std::swap(bgr[3 * a + i], bgr[3 * b + i]);
    if (alpha) std::swap(alpha[a], alpha[b]);
  }
}

// One row as stored without run-length coding, with no padding to 4 bytes: 10 pixels take 2 bytes
// at 1 bit, 5 at 4 bits and 30 at 24.
int64_t StoredRowBytes(const THeader& h) {
  if (h.depth == 1) return (int64_t(h.width) + 7) / 8;
  if (h.depth == 4) return (int64_t(h.width) + 1) / 2;
  return int64_t(h.width) * h.ValueBytes();
}

void ReadRows(TReader& r, const THeader& h, TKVMask* mask) {
  const int64_t w = h.width;
  std::vector<uint8_t> stored(size_t(StoredRowBytes(h))), bgr(size_t(w) * 3), alpha;
  if (mask) alpha.resize(size_t(w));
  // One packet reader serves all rows because packets may cross row ends. The max keeps the value
  // size from being 0 at 1 and 4 bits, where packets are not used.
  TPacketReader packets(r.source, std::max(1, h.ValueBytes()));
  for (int32_t k = 0; k < h.height; ++k) {
    const bool read = h.RunLength() ? packets.Row(stored.data(), w) : r.source.Read(stored.data(), stored.size());
    if (!read) {
      r.Abort("Targa data ends before the last row");  // the rows not read stay black
      return;
    }
    // Rows are stored bottom up unless the descriptor says otherwise: of 100 rows, the first one
    // stored then goes to y 99.
    const int32_t y = h.TopDown() ? k : h.height - 1 - k;
    uint8_t* dest = r.bitmap.GetScanLine(y);
    if (r.bitmap.GetPixelFormat() == kv1g) {
      if (h.RightToLeft()) MirrorBits(stored.data(), w);
      std::memcpy(dest, stored.data(), stored.size());
      // In the bitmap a 1 bit is white, so a map of white and then black needs every bit flipped.
      if (KVTwoColoursOf(r.palette, 2) == TKVTwoColours::inverted)
        for (size_t i = 0; i < stored.size(); ++i) dest[i] = uint8_t(~dest[i]);
    } else {
      uint8_t* a = mask ? alpha.data() : nullptr;
      // Preset to opaque for each row, since ConvertRow does not write alpha in every case.
      if (a) std::fill(alpha.begin(), alpha.end(), uint8_t(255));
      ConvertRow(r, h, stored.data(), bgr.data(), a);
      if (h.RightToLeft()) MirrorPixels(bgr.data(), a, w);
      std::memcpy(dest, bgr.data(), bgr.size());
      if (a) std::memcpy(mask->GetScanLine(y), a, alpha.size());
    }
    if (r.progress.OnProgress) r.progress.OnProgress(r.progress.Sender, int32_t(int64_t(k + 1) * 100 / h.height));
    if (r.Aborted()) return;
  }
}

}  // namespace

// Targa has no signature at its start, so only the plausibility of the header can be judged. The
// position is put back before any return.
bool TryTGA(TStream& stream) {
  const int64_t pos = stream.GetPosition();
  uint8_t b[kHeaderSize];
  const bool read = stream.Read(b, kHeaderSize) == kHeaderSize;
  stream.SetPosition(pos);
  if (!read) return false;
  const THeader h(b);
  return KnownImageType(h.imageType) && KnownDepth(h.depth) && h.mapType <= 1 && h.width != 0 && h.height != 0;
}

namespace {

void ReadTGA(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview,
             TKVMask*& alphaMask, bool ignoreAlpha) {
  TReader r(stream, bitmap, params, progress);
  r.start = stream.GetPosition();
  // The extension area comes first because it is read by seeking. ReadAt then goes back to the
  // header and leaves the stream just behind it, where r.source starts buffering.
  ReadExtension(r, stream.GetSize());
  uint8_t b[kHeaderSize];
  if (!ReadAt(stream, r.start, b, kHeaderSize)) return r.Abort("Targa header ends early");
  const THeader h(b);
  params.TGA_XPos = h.xOrigin;
  params.TGA_YPos = h.yOrigin;
  if (!KnownImageType(h.imageType) || !KnownDepth(h.depth))
    return r.Abort("Targa image type or depth is not supported");
  std::string id(h.idLength, '\0');
  if (!r.source.Read(reinterpret_cast<uint8_t*>(id.data()), id.size())) return r.Abort("Targa header ends early");
  params.TGA_Descriptor = id;
  if (!ReadColourMap(r, h)) return r.Abort("Targa colour map cannot be read");
  params.TGA_Compressed = h.RunLength();
  params.Width = h.width;
  params.Height = h.height;
  params.SetDpiX(gDefaultDPIX);
  params.SetDpiY(gDefaultDPIY);
  SetSamples(params, h);
  // A preview ends here, with the map and the image's measures in params but the bitmap untouched.
  if (preview) return;
  // The stream position is only known up to the read buffer: count from the map's end.
  const int64_t dataStart = r.start + kHeaderSize + h.idLength +
                            (h.HasMap() ? int64_t(h.mapLength) * ((h.mapEntrySize + 7) / 8) : 0);
  // Everything after the map counts, an extension area and footer included, so this is an upper
  // limit for the pixel data.
  const int64_t dataBytes = std::max<int64_t>(0, stream.GetSize() - dataStart);
  if (h.width == 0 || h.height == 0) return r.Abort("Targa image has no pixels");
  if (h.RunLength() && (h.depth == 1 || h.depth == 4)) return r.Abort("Targa run-length data of 1 or 4 bits");
  // A 1-bit colour map of other colours than black and white gives a colour image.
  const bool blackAndWhite = KVTwoColoursOf(r.palette, 2) != TKVTwoColours::colours;
  // 1-bit rows are rounded up to 32 bits, so 33 pixels take 8 bytes; others count 3 bytes a pixel,
  // and alpha adds 1.
  const int64_t ownRow = (h.depth == 1 && blackAndWhite ? (int64_t(h.width) + 31) / 32 * 4 : int64_t(h.width) * 3) +
                         (!ignoreAlpha && WantsAlpha(h) ? h.width : 0);
  // Must come before Allocate: a header of a few bytes could otherwise ask for 65535 x 65535
  // pixels.
  if (!KVRasterFits(ownRow, h.height, dataBytes, h.RunLength() ? kRunExpansion : kOwnExpansion))
    return r.Abort("Targa image is larger than its data");
  bitmap.Allocate(h.width, h.height, h.depth == 1 && blackAndWhite ? kv1g : kv24RGB);
  TKVMask* mask = nullptr;
  if (!ignoreAlpha && WantsAlpha(h)) {
    if (!alphaMask) alphaMask = new TKVMask;
    mask = alphaMask;
    mask->AllocateBits(h.width, h.height, 8);
    mask->Fill(255);
    mask->Full = false;
  }
  ReadRows(r, h, mask);
  if (!mask) return;
  mask->SyncRect();
  // An empty mask is given up even when the caller passed it in, so callers must look at the
  // pointer again after the call.
  if (mask->IsEmpty()) {
    delete alphaMask;
    alphaMask = nullptr;
  }
}

}  // namespace

void ReadTGAStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview,
                   TKVMask*& alphaMask, bool ignoreAlpha) {
  try {
    ReadTGA(stream, bitmap, params, progress, preview, alphaMask, ignoreAlpha);
  } catch (const std::bad_alloc&) {
    KVAbort(progress, "not enough memory for the Targa image");
  }
}
