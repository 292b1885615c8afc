// TIFF strip and tile decoding: each strip or tile is read whole, decoded row by row into a row
// buffer and stored clipped to the image.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/formats/ccitt.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg_internal.h"
#include <jerror.h>
#include "imaging/formats/tiff_reader_internal.h"
#include "imaging/formats/zlib_streams.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace tiff {
namespace {

// A row longer than this is refused.
constexpr int64_t kMaxRowBytes = int64_t(1) << 30;

bool IsDeflate(int32_t compression) { return compression == 8 || compression == 32946; }

// Decodes successive rows of one strip or tile.
class TRowDecoder {
public:
  TRowDecoder(TReader& r, std::vector<uint8_t>& data, int32_t width, int64_t rowLen)
      : r_(r), data_(data), width_(width), rowLen_(rowLen) {
    if (r.compression == 3 || r.compression == 4) ref_.assign(size_t(width + 7) / 8, 0xFF);
    lzw_ = r.params->TIFF_LZWDecompress ? r.params->TIFF_LZWDecompress : DefTIFF_LZWDECOMPFUNC;
  }
  ~TRowDecoder() {
    if (handle_ && lzw_) lzw_(nullptr, 0, 0, handle_);
  }
  // False when no whole row can be delivered (the data are used up or corrupt).
  bool Next(uint8_t* row) {
    const int64_t size = int64_t(data_.size());
    const uint8_t* data = data_.data();
    switch (r_.compression) {
      case 1:
        if (size - pos_ < rowLen_) return false;
        std::memcpy(row, data + pos_, size_t(rowLen_));
        pos_ += rowLen_;
        return true;
      case 2:
        if (pos_ >= size) return false;
        pos_ += CCITTHuffmanGetLine(row, data + pos_, size - pos_, r_.fillOrder, width_);
        return true;
      case 3:
        if (bitPos_ >= size * 8) return false;
        bitPos_ = (r_.t4Options & 1) ? CCITT3_2D_GetLine(row, data, size, width_, ref_.data(), bitPos_, r_.fillOrder, true)
                                     : _CCITTHuffmanGetLine(row, data, size, r_.fillOrder, bitPos_, width_);
        return true;
      case 4:
        if (bitPos_ >= size * 8) return false;
        bitPos_ = CCITT3_2D_GetLine(row, data, size, width_, ref_.data(), bitPos_, r_.fillOrder,
                                    (r_.t4Options & 4) != 0);
        return true;
      case 5: {
        if (!lzw_ || rowLen_ > INT32_MAX) return false;
        const uint8_t* out = lzw_(data, size, int32_t(rowLen_), handle_);
        if (!out) return false;
        std::memcpy(row, out, size_t(rowLen_));
        return true;
      }
      case 8:
      case 32946: return Inflate(row);
      case 32773: return PackBits(row);
      default: return false;
    }
  }

private:
  bool PackBits(uint8_t* row) {
    const int64_t size = int64_t(data_.size());
    if (pos_ >= size) return false;
    int64_t out = 0;
    while (out < rowLen_ && pos_ < size) {
      const int8_t n = int8_t(data_[size_t(pos_++)]);
      if (n >= 0) {
        const int64_t count = std::min<int64_t>(n + 1, size - pos_);
        const int64_t kept = std::min(count, rowLen_ - out);
        std::memcpy(row + out, &data_[size_t(pos_)], size_t(kept));
        out += kept;
        pos_ += count;
      } else if (n != -128) {
        if (pos_ >= size) break;
        const uint8_t v = data_[size_t(pos_++)];
        const int64_t kept = std::min<int64_t>(1 - n, rowLen_ - out);
        std::memset(row + out, v, size_t(kept));
        out += kept;
      }
    }
    return out == rowLen_;
  }

  bool Inflate(uint8_t* row) {
    try {
      if (!inflate_) {
        source_.SetPointer(data_.data(), int64_t(data_.size()));
        inflate_ = std::make_unique<TZDecompressionStream>(source_);
      }
      return inflate_->Read(row, rowLen_) == rowLen_;
    } catch (const EZLibError&) {
      return false;
    }
  }

  TReader& r_;
  std::vector<uint8_t>& data_;
  int32_t width_;
  int64_t rowLen_;
  int64_t pos_ = 0;
  int64_t bitPos_ = 0;
  std::vector<uint8_t> ref_;
  TTIFFLZWDecompFunc lzw_ = nullptr;
  void* handle_ = nullptr;
  TCustomMemoryStream source_;
  std::unique_ptr<TZDecompressionStream> inflate_;
};


uint8_t Reversed(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The strips or tiles of one image, read block by block. A block whose byte count is missing or
// 0 ends at the next higher block offset or at the stream's end, so that no byte is read twice.
class TBlocks {
public:
  TBlocks(TReader& r, const std::vector<int64_t>& offsets, const std::vector<int64_t>& counts)
      : r_(r), offsets_(offsets), counts_(counts), streamSize_(r.env.Stream->GetSize()), starts_(offsets) {
    std::sort(starts_.begin(), starts_.end());
    starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
  }
  size_t Count() const { return offsets_.size(); }
  // Block i into data; false when the stream holds none of it.
  bool Read(size_t i, std::vector<uint8_t>& data) {
    const int64_t offset = offsets_[i];
    const int64_t held = offset < 0 ? 0 : std::max<int64_t>(0, streamSize_ - (r_.env.StreamBase + offset));
    if (held <= 0) return false;
    int64_t size = i < counts_.size() ? counts_[i] : 0;
    if (size <= 0) size = NextStart(offset) - offset;
    size = std::min(size, held);
    if (offset == lastOffset_ && size == lastSize_ && !data.empty()) return true;  // shared with the block before
    data.resize(size_t(size));
    TStream& stream = *r_.env.Stream;
    stream.SetPosition(r_.env.StreamBase + offset);
    if (stream.Read(data.data(), size) != size) {
      data.clear();
      return false;
    }
    // Fax decoders read either bit order themselves and JPEG data keep their byte order; every
    // other decoder wants the first bit highest.
    if (r_.fillOrder == 2 && !r_.IsCCITT() && r_.compression != 7)
      for (uint8_t& b : data) b = Reversed(b);
    lastOffset_ = offset, lastSize_ = size;
    return true;
  }

private:
  int64_t NextStart(int64_t offset) const {
    const auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return next == starts_.end() ? streamSize_ - r_.env.StreamBase : *next;
  }
  TReader& r_;
  const std::vector<int64_t>& offsets_;
  const std::vector<int64_t>& counts_;
  int64_t streamSize_;
  std::vector<int64_t> starts_;
  int64_t lastOffset_ = -1, lastSize_ = -1;
};

// count bytes of a stream from start, read as a stream of their own.
class TWindowStream : public TStream {
public:
  TWindowStream(TStream& base, int64_t start, int64_t size) : base_(base), start_(start), size_(size) {}
  int64_t Read(void* buffer, int64_t count) override {
    count = std::clamp<int64_t>(count, 0, size_ - position_);
    if (count == 0) return 0;
    base_.SetPosition(start_ + position_);
    const int64_t got = std::max<int64_t>(base_.Read(buffer, count), 0);
    position_ += got;
    return got;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, int origin) override {
    const int64_t from = origin == soFromBeginning ? 0 : origin == soFromCurrent ? position_ : size_;
    position_ = std::clamp<int64_t>(from + offset, 0, size_);
    return position_;
  }
  int64_t GetSize() override { return size_; }

private:
  TStream& base_;
  int64_t start_, size_, position_ = 0;
};

// Undoes horizontal differencing in a row of width pixels.
void UndoPredictor(const TReader& r, uint8_t* row, int64_t width, int32_t samples) {
  if (r.bits == 8 && samples == 3) {
    uint8_t red = row[0], green = row[1], blue = row[2];
    for (int64_t i = 3; i < width * 3; i += 3) {
      row[i] = red = uint8_t(red + row[i]);
      row[i + 1] = green = uint8_t(green + row[i + 1]);
      row[i + 2] = blue = uint8_t(blue + row[i + 2]);
    }
  } else if (r.bits == 8) {
    for (int64_t i = samples; i < width * samples; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
  } else if (r.bits == 16) {
    const bool little = r.env.LittleEndian;
    for (int64_t i = samples; i < width * samples; ++i) {
      uint8_t* p = row + 2 * i;
      const uint8_t* q = p - 2 * samples;
      const uint16_t sum = little ? uint16_t((p[0] | p[1] << 8) + (q[0] | q[1] << 8))
                                  : uint16_t((p[0] << 8 | p[1]) + (q[0] << 8 | q[1]));
      p[0] = uint8_t(little ? sum : sum >> 8);
      p[1] = uint8_t(little ? sum >> 8 : sum);
    }
  }
}

// Spreads samples below 8 bits to one byte each, scaled to 0..255 for grey images.
void SpreadSamples(const TReader& r, const uint8_t* in, uint8_t* out, int64_t count) {
  const int32_t bits = r.bits;
  const bool grey = r.photometric == phWhiteIsZero || r.photometric == phBlackIsZero;
  const int32_t max = (1 << bits) - 1;
  for (int64_t i = count - 1; i >= 0; --i) {
    const int64_t bit = i * bits;
    const int32_t word = in[bit >> 3] << 8 | ((bit >> 3) + 1 < (count * bits + 7) / 8 ? in[(bit >> 3) + 1] : 0);
    const int32_t v = (word >> (16 - bits - (bit & 7))) & max;
    out[i] = uint8_t(grey ? v * 255 / max : v);
  }
}

void FailAtRow(TReader& r, int64_t y) {
  r.Fail("TIFF image data end or are damaged at row " + std::to_string(y));
}

// Decodes the rows of one strip or tile into bitmap rows y0.. at column x0.
void DecodeBlock(TReader& r, std::vector<uint8_t>& data, int64_t blockWidth, int64_t rows, int32_t y0, int32_t x0) {
  const int64_t rowLen = RowBytes(r, blockWidth, r.samples);
  const int64_t samplesPerRow = blockWidth * r.samples;
  if (rowLen <= 0 || rowLen > kMaxRowBytes || samplesPerRow > kMaxRowBytes) return r.Fail("TIFF rows are too long");
  const bool spread = r.bits < 8 && !(r.bits == 1 && r.samples == 1 && r.photometric != phPalette);
  std::vector<uint8_t>& raw = r.rowBuffer;
  std::vector<uint8_t>& spreadRow = r.spreadBuffer;
  raw.resize(size_t(rowLen) + 8);
  if (spread) spreadRow.resize(size_t(samplesPerRow) + 8);
  TRowDecoder decoder(r, data, int32_t(std::min<int64_t>(blockWidth, INT32_MAX)), rowLen);
  const int32_t count = int32_t(std::min<int64_t>(blockWidth, r.width - x0));
  for (int64_t i = 0; i < rows && !r.Aborted(); ++i) {
    const int64_t y = y0 + i;
    if (y >= r.height) break;
    if (!decoder.Next(raw.data())) return FailAtRow(r, y);
    if (r.predictor == 2 && UsesPredictor(r.compression)) UndoPredictor(r, raw.data(), blockWidth, r.samples);
    uint8_t* row = raw.data();
    if (spread) {
      SpreadSamples(r, raw.data(), spreadRow.data(), samplesPerRow);
      row = spreadRow.data();
    }
    StoreRow(r, row, int32_t(y), x0, count, r.samples);
    r.RowDone();
  }
}

// Copies a decoded JPEG block into the image at (x0, y0), clipped to both.
void StoreJpegBlock(TReader& r, TKVBitmap& block, int32_t x0, int32_t y0) {
  TKVBitmap& b = *r.bitmap;
  const int32_t w = std::min(block.GetWidth(), r.width - x0);
  const int32_t h = std::min(block.GetHeight(), r.height - y0);
  if (w <= 0) return;
  const TKVPixelFormat in = block.GetPixelFormat(), out = b.GetPixelFormat();
  if (in == kvCMYK && out == kvCMYK) {
    // The page holds plain inks; the bitmap keeps them complemented.
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* from = block.GetScanLine(y);
      uint8_t* to = b.GetScanLine(y0 + y) + int64_t(x0) * 4;
      for (int64_t i = 0; i < int64_t(w) * 4; ++i) to[i] = uint8_t(255 - from[i]);
    }
    return;
  }
  if (in != kv24RGB || (out != kv24RGB && out != kv8g)) return r.Fail("TIFF JPEG data do not fit the page's layout");
  for (int32_t y = 0; y < h; ++y) {
    const auto* px = reinterpret_cast<const TRGB*>(block.GetScanLine(y));
    uint8_t* row = b.GetScanLine(y0 + y);
    if (out == kv24RGB) {
      std::memcpy(row + int64_t(x0) * 3, px, size_t(w) * 3);
    } else {
      for (int32_t x = 0; x < w; ++x) row[x0 + x] = px[x].g;
    }
  }
}

struct TJpegFrame {
  int64_t width = 0, height = 0;
  int64_t mcuHeight = 8;  // rows of one MCU: a block for one component, else by the largest sampling
};

// The frame of JPEG data, found as the decoder finds it: from the start of image within the
// first 100 bytes, marker by marker, up to the first frame header. False when a scan, the end of
// the image or the end of the data comes first, or the markers are not the decoder's.
bool FindJpegFrame(const std::vector<uint8_t>& data, TJpegFrame& frame) {
  const size_t size = data.size();
  size_t pos = 0;
  while (pos + 3 <= size && !(data[pos] == 0xFF && data[pos + 1] == 0xD8 && data[pos + 2] == 0xFF)) {
    if (++pos > 100) return false;
  }
  if (pos + 3 > size) return false;
  pos += 2;
  for (;;) {
    while (pos < size && data[pos] != 0xFF) ++pos;  // bytes outside segments are passed over
    while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= size) return false;
    const uint8_t marker = data[pos++];
    if (marker == 0) continue;  // a stuffed byte, not a marker
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // no length
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return false;
    if (pos + 2 > size) return false;
    const size_t length = size_t(data[pos]) << 8 | data[pos + 1];
    if (length < 2) return false;
    const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (isFrame) {
      if (length < 7 || pos + 7 > size) return false;
      frame.height = int64_t(data[pos + 3]) << 8 | data[pos + 4];
      frame.width = int64_t(data[pos + 5]) << 8 | data[pos + 6];
      const size_t components = pos + 8 <= size ? data[pos + 7] : 0;
      int vertical = 1;
      for (size_t k = 0; components > 1 && k < components && pos + 10 + 3 * k <= size; ++k)
        vertical = std::max(vertical, data[pos + 9 + 3 * k] & 0x0F);
      frame.mcuHeight = 8 * int64_t(std::min(vertical, 4));
      return true;
    }
    pos += length;
  }
}

// A JPEG frame may be padded to whole MCUs (at most 16 pixels across).
int64_t RoundUpToMcu(int64_t size) { return (size + 15) / 16 * 16; }

// How tall the frame of a strip or tile may be: its rows, or with padding its rows rounded up to
// whole MCUs of the frame.
struct TFrameRows {
  int64_t rows = 0;
  bool padded = false;
  int64_t Allowed(const TJpegFrame& frame) const {
    return padded ? (rows + frame.mcuHeight - 1) / frame.mcuHeight * frame.mcuHeight : rows;
  }
};

// A strip holds whole MCU rows; only the last may be padded, to the full strip height within the
// page, rounded up to whole MCUs.
TFrameRows StripFrameRows(const TReader& r, int64_t y0) {
  const bool last = y0 + r.rowsPerStrip >= r.height;
  return last ? TFrameRows{std::min<int64_t>(r.rowsPerStrip, r.height), true} : TFrameRows{r.rowsPerStrip, false};
}

// Decodes the JPEG data of one strip or tile into block, refused unless its frame lies within
// maxWidth x its allowed rows: strips may share their data, so a strip's cost is held to its own
// size. planar: the data hold one sample of the page's, decoded as stored; else CMYK pages keep
// their inks. False when it failed.
bool DecodeJpegData(TReader& r, std::vector<uint8_t>& data, bool single, int64_t maxWidth, const TFrameRows& maxRows,
                    bool planar, TKVBitmap& block) {
  TJpegFrame frame;
  // A tables stream holds no frame; a frame there would stand for the data's own.
  if (FindJpegFrame(r.jpegTables, frame) ||
      (FindJpegFrame(data, frame) && (frame.width > maxWidth || frame.height > maxRows.Allowed(frame)))) {
    r.Fail("TIFF JPEG data do not fit their strip");
    return false;
  }
  TMemoryStream stream;
  stream.WriteBuffer(data.data(), int64_t(data.size()));
  stream.SetPosition(0);
  TMemoryStream tables;
  const bool hasTables = !r.jpegTables.empty();
  if (hasTables) {
    tables.WriteBuffer(r.jpegTables.data(), int64_t(r.jpegTables.size()));
    tables.SetPosition(0);
  }
  const bool raw = hasTables && r.photometric == phRGB && !planar;
  block.Allocate(1, 1, kv24RGB);
  // A parameter set of its own, so the strip's size and layout do not replace the image's.
  TIOParamsVals p(nullptr);
  p.IsNativePixelFormat = planar || r.bitmap->GetPixelFormat() == kvCMYK;
  TProgressRec inner;
  if (single) inner = r.progressRec;
  inner.Aborting = &r.aborting;
  try {
    ReadJPegStream(stream, hasTables ? &tables : nullptr, block, p, inner, false, raw, false, true, false);
  } catch (const EKVJpegException& e) {
    r.Fail(std::string("TIFF JPEG data are damaged: ") + e.what());
    return false;
  }
  if (r.Aborted()) return false;
  if (p.JPEG_WarningTot > 0 && p.JPEG_WarningCode == JWRN_JPEG_EOF) {
    r.Fail("TIFF JPEG data are cut short");
    return false;
  }
  // Stored RGB already comes blue first; raw YCbCr-labelled data come in stored order.
  if (raw && p.JPEG_ColorSpace != ioJPEG_RGB && block.GetPixelFormat() == kv24RGB)
    for (int32_t y = 0; y < block.GetHeight(); ++y) {
      auto* px = reinterpret_cast<TRGB*>(block.GetScanLine(y));
      for (int32_t x = 0; x < block.GetWidth(); ++x) std::swap(px[x].r, px[x].b);
    }
  return true;
}

// Decodes the JPEG data of one strip or tile and stores it at (x0, y0).
void DecodeJpegBlock(TReader& r, std::vector<uint8_t>& data, int32_t x0, int32_t y0, bool single, int64_t maxWidth,
                     const TFrameRows& maxRows) {
  TKVBitmap block;
  if (DecodeJpegData(r, data, single, maxWidth, maxRows, false, block))
    StoreJpegBlock(r, block, x0, y0);
}

// Planar JPEG: block i of each plane is a JPEG of that one sample, decoded whole, and the planes'
// samples interleaved into rows of the chunky layout, stored at (x0, y0). The block holds
// blockWidth x blockRows pixels; maxRows: how tall its frames may be.
void DecodePlanarJpegBlock(TReader& r, TBlocks& blocks, size_t i, size_t perPlane, int64_t blockWidth,
                           int64_t blockRows, const TFrameRows& maxRows, int32_t x0, int32_t y0) {
  const size_t planes = size_t(StoredPlanes(r));
  const int32_t count = int32_t(std::min<int64_t>(blockWidth, r.width - x0));
  const int64_t rows = std::min<int64_t>(blockRows, r.height - y0);
  std::vector<uint8_t> data;
  std::vector<TKVBitmap> decoded(planes);
  for (size_t c = 0; c < planes; ++c) {
    if (!blocks.Read(i + c * perPlane, data)) return FailAtRow(r, y0);
    if (!DecodeJpegData(r, data, false, RoundUpToMcu(blockWidth), maxRows, true, decoded[c])) return;
    if (decoded[c].GetPixelFormat() != kv8g) return r.Fail("TIFF JPEG planes must each hold one sample");
    if (decoded[c].GetWidth() < count) return r.Fail("TIFF JPEG planes do not fit the page's layout");
    if (decoded[c].GetHeight() < rows) return FailAtRow(r, y0 + decoded[c].GetHeight());
  }
  std::vector<uint8_t> pixels(size_t(count) * planes);
  for (int64_t k = 0; k < rows && !r.Aborted(); ++k) {
    for (size_t c = 0; c < planes; ++c) {
      const uint8_t* row = decoded[c].GetScanLine(int32_t(k));
      for (int32_t x = 0; x < count; ++x) pixels[size_t(x) * planes + c] = row[x];
    }
    StoreRow(r, pixels.data(), int32_t(y0 + k), x0, count, int32_t(planes));
    r.RowDone();
  }
}

// Planar pages: block i of every stored plane is decoded together and the planes' samples
// interleaved into rows of the chunky layout, stored at (x0, y0). perPlane: blocks of each plane.
void DecodePlanarBlock(TReader& r, TBlocks& blocks, size_t i, size_t perPlane, int64_t blockWidth, int64_t rows,
                       int32_t x0, int32_t y0) {
  const size_t planes = size_t(StoredPlanes(r));
  const int64_t planeRowLen = RowBytes(r, blockWidth, 1);
  if (planeRowLen <= 0 || planeRowLen * int64_t(planes) > kMaxRowBytes) return r.Fail("TIFF rows are too long");
  const size_t unit = size_t(r.bits / 8);
  std::vector<std::vector<uint8_t>> data(planes), planeRows(planes, std::vector<uint8_t>(size_t(planeRowLen)));
  std::vector<std::unique_ptr<TRowDecoder>> decoders(planes);
  for (size_t c = 0; c < planes; ++c) {
    if (!blocks.Read(i + c * perPlane, data[c])) return FailAtRow(r, y0);
    decoders[c] = std::make_unique<TRowDecoder>(r, data[c], int32_t(blockWidth), planeRowLen);
  }
  const int32_t count = int32_t(std::min<int64_t>(blockWidth, r.width - x0));
  std::vector<uint8_t> pixels(size_t(planeRowLen) * planes);
  for (int64_t k = 0; k < rows && !r.Aborted(); ++k) {
    const int64_t y = y0 + k;
    if (y >= r.height) break;
    for (size_t c = 0; c < planes; ++c) {
      if (!decoders[c]->Next(planeRows[c].data())) return FailAtRow(r, y);
      if (r.predictor == 2 && UsesPredictor(r.compression)) UndoPredictor(r, planeRows[c].data(), blockWidth, 1);
    }
    for (int64_t x = 0; x < count; ++x)
      for (size_t c = 0; c < planes; ++c)
        std::memcpy(&pixels[(size_t(x) * planes + c) * unit], &planeRows[c][size_t(x) * unit], unit);
    StoreRow(r, pixels.data(), int32_t(y), x0, count, int32_t(planes));
    r.RowDone();
  }
}

// Why planar blocks cannot be read; empty when they can.
std::string PlanarUndecodable(const TReader& r) {
  if (r.bits != 8 && r.bits != 16) return "TIFF planes of " + std::to_string(r.bits) + "-bit samples are not supported";
  if (r.compression == 6) return "TIFF planes in old-style JPEG are not supported";
  // Subsampled chroma planes are smaller than the page: no standard reader takes them either.
  if (r.compression == 7 && r.photometric == phYCbCr) return "TIFF YCbCr planes in JPEG are not supported";
  if (r.compression == 7 && r.bits != 8) return "TIFF planes in JPEG of other than 8-bit samples are not supported";
  return {};
}

void ReadPlanarStrips(TReader& r) {
  if (const std::string why = PlanarUndecodable(r); !why.empty()) return r.Fail(why);
  const size_t stripsPerPlane = r.stripOffsets.size() / size_t(r.samples);
  TBlocks blocks(r, r.stripOffsets, r.stripCounts);
  for (size_t i = 0; i < stripsPerPlane && !r.Aborted(); ++i) {
    const int64_t y0 = int64_t(i) * r.rowsPerStrip;
    if (y0 >= r.height) break;
    if (r.compression == 7)
      DecodePlanarJpegBlock(r, blocks, i, stripsPerPlane, r.width, r.rowsPerStrip, StripFrameRows(r, y0), 0,
                            int32_t(y0));
    else
      DecodePlanarBlock(r, blocks, i, stripsPerPlane, r.width, r.rowsPerStrip, 0, int32_t(y0));
  }
  if (!r.Aborted() && stripsPerPlane * size_t(r.rowsPerStrip) < size_t(r.height))
    FailAtRow(r, int64_t(stripsPerPlane) * r.rowsPerStrip);
}

}  // namespace

int64_t RowBytes(const TReader& r, int64_t width, int32_t samples) {
  return (int64_t(samples) * width * r.bits + 7) / 8;
}

int32_t StoredPlanes(const TReader& r) {
  return ClassifyRows(r) == rkSeparated ? std::min(r.samples, 4) : r.samples;
}

int64_t DecodeWidth(const TReader& r) {
  const bool tiled = r.tileWidth > 0 || r.tileHeight > 0;
  return tiled ? std::max<int64_t>(r.tileWidth, 0) : r.width;
}

int64_t DecodeBufferBytes(const TReader& r, int64_t width) {
  // The LZW decoder keeps a row of its own.
  const int64_t copies = r.compression == 5 ? 2 : 1;
  if (r.planar == 2 && r.samples > 1) return (1 + copies) * int64_t(StoredPlanes(r)) * RowBytes(r, width, 1);
  const bool spread = r.bits < 8 && !(r.bits == 1 && r.samples == 1 && r.photometric != phPalette);
  return copies * RowBytes(r, width, r.samples) + (spread ? width * r.samples : 0);
}

bool UsesPredictor(int32_t compression) { return compression == 5 || IsDeflate(compression); }

bool IsDecodedCompression(int32_t compression) {
  switch (compression) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 32773: case 32946: return true;
    default: return false;
  }
}

std::vector<std::pair<int64_t, int64_t>> DecodedBlockRanges(const TReader& r) {
  const bool tiled = r.tileWidth > 0 || r.tileHeight > 0;
  const bool tileArrays = tiled && !r.tileOffsets.empty();
  const std::vector<int64_t>& offsets = tileArrays ? r.tileOffsets : r.stripOffsets;
  const std::vector<int64_t>& counts = tileArrays ? r.tileCounts : r.stripCounts;
  // The blocks decoded: those of the image's rows (or tile grid) in each stored plane.
  const bool planar = r.planar == 2 && r.samples > 1;
  const size_t perPlane = planar ? offsets.size() / size_t(r.samples) : offsets.size();
  size_t wanted = perPlane;
  if (tiled && r.tileWidth > 0 && r.tileHeight > 0)
    wanted = size_t((r.width + r.tileWidth - 1) / r.tileWidth) *
             size_t((r.height + r.tileHeight - 1) / r.tileHeight);
  else if (!tiled && r.rowsPerStrip > 0)
    wanted = size_t((r.height + r.rowsPerStrip - 1) / r.rowsPerStrip);
  const size_t planes = planar ? size_t(StoredPlanes(r)) : 1;
  // Each block's range as TBlocks reads it: a missing or zero count ends at the next block.
  const int64_t stream = r.env.Stream->GetSize() - r.env.StreamBase;
  std::vector<int64_t> starts(offsets);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  std::vector<std::pair<int64_t, int64_t>> ranges;  // start, end
  for (size_t c = 0; c < planes; ++c)
    for (size_t i = 0; i < std::min(perPlane, wanted); ++i) {
      const size_t k = c * perPlane + i;
      const int64_t offset = offsets[k];
      if (offset < 0 || offset >= stream) continue;
      int64_t size = k < counts.size() ? counts[k] : 0;
      if (size <= 0) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
        size = (next == starts.end() ? stream : *next) - offset;
      }
      ranges.emplace_back(offset, offset + std::min(size, stream - offset));
    }
  return ranges;
}

int64_t PageDataBytes(const TReader& r, std::vector<std::pair<int64_t, int64_t>> ranges,
                      const std::function<bool(int64_t)>& enough) {
  // By start, the longest first: a range that starts where the one before did adds nothing.
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  int64_t bytes = 0, covered = 0, lastStart = -1;
  for (const auto& [start, rangeEnd] : ranges) {
    if (start == lastStart || rangeEnd <= covered) continue;
    lastStart = start;
    int64_t end = rangeEnd;
    if (r.compression == 7) {
      // What follows a JPEG block's end of image is no data of it. A block that starts inside
      // bytes already counted is looked at only past them, so each byte is scanned once.
      const int64_t from = std::max(start, covered);
      TWindowStream block(*r.env.Stream, r.env.StreamBase + from, rangeEnd - from);
      end = from + KVGetJpegLength(block);
    }
    bytes += std::max<int64_t>(end - std::max(start, covered), 0);
    covered = std::max(covered, end);
    if (enough(bytes)) break;
  }
  return bytes;
}

void ReadStrips(TReader& r) {
  if (r.planar == 2 && r.samples > 1) return ReadPlanarStrips(r);
  const bool single = r.stripOffsets.size() == 1;
  TBlocks blocks(r, r.stripOffsets, r.stripCounts);
  std::vector<uint8_t> data;
  int64_t covered = 0;
  for (size_t i = 0; i < blocks.Count() && !r.Aborted(); ++i) {
    const int64_t y0 = int64_t(i) * r.rowsPerStrip;
    if (y0 >= r.height) break;
    if (!blocks.Read(i, data)) return FailAtRow(r, y0);
    if (r.compression == 7) {
      DecodeJpegBlock(r, data, 0, int32_t(y0), single, RoundUpToMcu(r.width), StripFrameRows(r, y0));
      if (!single) r.RowDone();
    } else {
      DecodeBlock(r, data, r.width, r.rowsPerStrip, int32_t(y0), 0);
    }
    covered = y0 + r.rowsPerStrip;
  }
  if (!r.Aborted() && covered < r.height) FailAtRow(r, covered);
}

void ReadTiles(TReader& r) {
  const bool planar = r.planar == 2 && r.samples > 1;
  if (planar)
    if (const std::string why = PlanarUndecodable(r); !why.empty()) return r.Fail(why);
  const int64_t tw = r.tileWidth, th = r.tileHeight;
  if (tw <= 0 || th <= 0 || tw > (int64_t(1) << 24) || th > (int64_t(1) << 24)) return r.Fail("TIFF tile size is not valid");
  const TKVPixelFormat f = r.bitmap->GetPixelFormat();
  if ((f != kv24RGB && f != kv1g && f != kv8g && f != kv8p && f != kv16g && f != kvCMYK && f != kv48RGB) ||
      (f == kv1g && tw % 8 != 0))
    return r.Fail("TIFF tiles of this layout are not supported");
  const int64_t across = (r.width + tw - 1) / tw;
  const int64_t needed = across * ((r.height + th - 1) / th);
  const size_t perPlane = planar ? r.tileOffsets.size() / size_t(r.samples) : r.tileOffsets.size();
  const bool single = perPlane == 1;
  TBlocks blocks(r, r.tileOffsets, r.tileCounts);
  std::vector<uint8_t> data;
  for (size_t i = 0; i < perPlane && !r.Aborted(); ++i) {
    const int64_t x0 = int64_t(i) % across * tw, y0 = int64_t(i) / across * th;
    if (y0 >= r.height) break;
    if (planar && r.compression == 7) {
      DecodePlanarJpegBlock(r, blocks, i, perPlane, tw, th, TFrameRows{RoundUpToMcu(th), false}, int32_t(x0),
                            int32_t(y0));
      continue;
    }
    if (planar) {
      DecodePlanarBlock(r, blocks, i, perPlane, tw, th, int32_t(x0), int32_t(y0));
      continue;
    }
    if (!blocks.Read(i, data)) return FailAtRow(r, y0);
    if (r.compression == 7)
      DecodeJpegBlock(r, data, int32_t(x0), int32_t(y0), single, RoundUpToMcu(tw), TFrameRows{RoundUpToMcu(th), false});
    else
      DecodeBlock(r, data, tw, th, int32_t(y0), int32_t(x0));
  }
  if (!r.Aborted() && int64_t(perPlane) < needed) r.Fail("TIFF tiles are missing");
}

}  // namespace tiff
