// TIFF strip and tile decoding: each strip or tile is read whole, decoded row by row into a row
// buffer and stored clipped to the image.
#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/formats/ccitt.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/tiff_reader_internal.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace tiff {
namespace {

// A row longer than this is refused.
constexpr int64_t kMaxRowBytes = int64_t(1) << 30;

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
  // False when no row can be delivered (the data are used up or corrupt).
  bool Next(uint8_t* row) {
    const int64_t size = int64_t(data_.size());
    const uint8_t* data = data_.data();
    switch (r_.compression) {
      case 1: {
        if (pos_ >= size) return false;
        const int64_t n = std::min(rowLen_, size - pos_);
        std::memcpy(row, data + pos_, size_t(n));
        std::memset(row + n, 0, size_t(rowLen_ - n));
        pos_ += rowLen_;
        return true;
      }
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
        if (!out) {
          r_.Abort();
          return false;
        }
        std::memcpy(row, out, size_t(rowLen_));
        return true;
      }
      case 32773: return PackBits(row);
      default: return false;  // a compression without a decoder leaves the rows as they are
    }
  }

private:
  bool PackBits(uint8_t* row) {
    const int64_t size = int64_t(data_.size());
    if (pos_ >= size) return false;
    int64_t out = 0;
    std::memset(row, 0, size_t(rowLen_));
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
    return true;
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
};

// Bytes of a row of width pixels of the given samples.
int64_t RowBytes(const TReader& r, int64_t width, int32_t samples) {
  return (int64_t(samples) * width * r.bits + 7) / 8;
}

// Reads block i of the given arrays into data; empty when it starts outside the stream, whose
// size (taken once for all blocks) is streamSize.
void ReadBlock(TReader& r, int64_t streamSize, const std::vector<int64_t>& offsets, const std::vector<int64_t>& counts,
               size_t i, std::vector<uint8_t>& data) {
  data.clear();
  const int64_t offset = offsets[i];
  if (offset < 0) return;
  const int64_t held = std::max<int64_t>(0, streamSize - (r.env.StreamBase + offset));
  if (held <= 0) return;
  int64_t size = i < counts.size() ? counts[i] : 0;
  if (size <= 0 || size > held) size = held;
  data.resize(size_t(size));
  TStream& stream = *r.env.Stream;
  stream.SetPosition(r.env.StreamBase + offset);
  if (stream.Read(data.data(), size) != size) data.clear();
}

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

// Decodes the rows of one strip or tile into bitmap rows y0.. at column x0.
void DecodeBlock(TReader& r, std::vector<uint8_t>& data, int64_t blockWidth, int64_t rows, int32_t y0, int32_t x0) {
  const int64_t rowLen = RowBytes(r, blockWidth, r.samples);
  const int64_t samplesPerRow = blockWidth * r.samples;
  if (rowLen <= 0 || rowLen > kMaxRowBytes || samplesPerRow > kMaxRowBytes) return r.Abort();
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
    if (!decoder.Next(raw.data())) break;
    if (r.predictor == 2 && r.compression == 5) UndoPredictor(r, raw.data(), blockWidth, r.samples);
    uint8_t* row = raw.data();
    if (spread) {
      SpreadSamples(r, raw.data(), spreadRow.data(), samplesPerRow);
      row = spreadRow.data();
    }
    StoreRow(r, row, int32_t(y), x0, count);
    r.RowDone();
  }
}

// Copies a decoded JPEG block into the image at (x0, y0), clipped to both.
void StoreJpegBlock(TReader& r, TKVBitmap& block, int32_t x0, int32_t y0) {
  TKVBitmap& b = *r.bitmap;
  const int32_t w = std::min(block.GetWidth(), r.width - x0);
  const int32_t h = std::min(block.GetHeight(), r.height - y0);
  if (block.GetPixelFormat() != kv24RGB || w <= 0) return;
  for (int32_t y = 0; y < h; ++y) {
    const auto* in = reinterpret_cast<const TRGB*>(block.GetScanLine(y));
    uint8_t* out = b.GetScanLine(y0 + y);
    if (b.GetPixelFormat() == kv24RGB) {
      std::memcpy(out + int64_t(x0) * 3, in, size_t(w) * 3);
    } else if (b.GetPixelFormat() == kv8g) {
      for (int32_t x = 0; x < w; ++x) out[x0 + x] = in[x].g;
    }
  }
}

void DecodeJpegBlock(TReader& r, std::vector<uint8_t>& data, int32_t x0, int32_t y0, bool single) {
  TMemoryStream stream;
  stream.WriteBuffer(data.data(), int64_t(data.size()));
  stream.SetPosition(0);
  TMemoryStream tables;
  const bool hasTables = !r.jpegTables.empty();
  if (hasTables) {
    tables.WriteBuffer(r.jpegTables.data(), int64_t(r.jpegTables.size()));
    tables.SetPosition(0);
  }
  const bool raw = hasTables && r.photometric == phRGB;
  TKVBitmap block;
  block.Allocate(1, 1, kv24RGB);
  // A parameter set of its own, so the strip's size and layout do not replace the image's.
  TIOParamsVals p(nullptr);
  TProgressRec inner;
  if (single) inner = r.progressRec;
  inner.Aborting = &r.aborting;
  try {
    ReadJPegStream(stream, hasTables ? &tables : nullptr, block, p, inner, false, raw, false, true, false);
  } catch (const EKVJpegException&) {
    r.Abort();
  }
  if (r.Aborted()) return;
  // Stored RGB already comes blue first; raw YCbCr-labelled data come in stored order.
  if (raw && p.JPEG_ColorSpace != ioJPEG_RGB && block.GetPixelFormat() == kv24RGB)
    for (int32_t y = 0; y < block.GetHeight(); ++y) {
      auto* px = reinterpret_cast<TRGB*>(block.GetScanLine(y));
      for (int32_t x = 0; x < block.GetWidth(); ++x) std::swap(px[x].r, px[x].b);
    }
  StoreJpegBlock(r, block, x0, y0);
}

void ReadPlanarStrips(TReader& r) {
  const size_t planes = r.stripOffsets.size() / 3;
  const int64_t rowLen = RowBytes(r, r.width, 1);
  if (rowLen <= 0 || rowLen > kMaxRowBytes) return r.Abort();
  const bool rgb = r.samples == 3 && r.bits == 8 && r.photometric == phRGB;
  std::vector<uint8_t> planeRows[3], pixels(size_t(r.width) * 3);
  for (auto& row : planeRows) row.resize(size_t(rowLen));
  const int64_t streamSize = r.env.Stream->GetSize();
  for (size_t i = 0; i < planes && !r.Aborted(); ++i) {
    const int64_t y0 = int64_t(i) * r.rowsPerStrip;
    if (y0 >= r.height) break;
    std::vector<uint8_t> data[3];
    std::unique_ptr<TRowDecoder> decoders[3];
    for (size_t c = 0; c < 3; ++c) {
      ReadBlock(r, streamSize, r.stripOffsets, r.stripCounts, i + c * planes, data[c]);
      decoders[c] = std::make_unique<TRowDecoder>(r, data[c], r.width, rowLen);
    }
    for (int64_t y = y0; y < std::min<int64_t>(y0 + r.rowsPerStrip, r.height) && !r.Aborted(); ++y) {
      bool any = false;
      for (size_t c = 0; c < 3; ++c) {
        std::memset(planeRows[c].data(), 0, size_t(rowLen));
        any |= decoders[c]->Next(planeRows[c].data());
      }
      if (!any) break;
      if (rgb) {
        for (int32_t x = 0; x < r.width; ++x)
          for (size_t c = 0; c < 3; ++c) pixels[size_t(x) * 3 + c] = planeRows[c][size_t(x)];
        const int32_t samples = r.samples;
        r.samples = 3;
        StoreRow(r, pixels.data(), int32_t(y), 0, r.width);
        r.samples = samples;
      }
      r.RowDone();
    }
  }
}

}  // namespace

void ReadStrips(TReader& r) {
  if (r.planar == 2 && r.samples > 1) return ReadPlanarStrips(r);
  const bool single = r.stripOffsets.size() == 1;
  const int64_t streamSize = r.env.Stream->GetSize();
  std::vector<uint8_t> data;
  for (size_t i = 0; i < r.stripOffsets.size() && !r.Aborted(); ++i) {
    const int64_t y0 = int64_t(i) * r.rowsPerStrip;
    if (y0 >= r.height) break;
    ReadBlock(r, streamSize, r.stripOffsets, r.stripCounts, i, data);
    if (data.empty()) continue;
    if (r.compression == 7) {
      DecodeJpegBlock(r, data, 0, int32_t(y0), single);
      if (!single) r.RowDone();
    } else {
      DecodeBlock(r, data, r.width, r.rowsPerStrip, int32_t(y0), 0);
    }
  }
}

void ReadTiles(TReader& r) {
  if (r.planar == 2) return r.Abort();
  const int64_t tw = r.tileWidth, th = r.tileHeight;
  if (tw <= 0 || th <= 0 || tw > (int64_t(1) << 24) || th > (int64_t(1) << 24)) return r.Abort();
  const TKVPixelFormat f = r.bitmap->GetPixelFormat();
  if (f != kv24RGB && f != kv1g && f != kv8g && f != kv8p && f != kv16g) return r.Abort();
  if (f == kv1g && tw % 8 != 0) return r.Abort();
  const int64_t across = (r.width + tw - 1) / tw;
  const bool single = r.tileOffsets.size() == 1;
  const int64_t streamSize = r.env.Stream->GetSize();
  std::vector<uint8_t> data;
  for (size_t i = 0; i < r.tileOffsets.size() && !r.Aborted(); ++i) {
    const int64_t x0 = int64_t(i) % across * tw, y0 = int64_t(i) / across * th;
    if (y0 >= r.height) break;
    ReadBlock(r, streamSize, r.tileOffsets, r.tileCounts, i, data);
    if (data.empty()) continue;
    if (r.compression == 7)
      DecodeJpegBlock(r, data, int32_t(x0), int32_t(y0), single);
    else
      DecodeBlock(r, data, tw, th, int32_t(y0), int32_t(x0));
  }
}

}  // namespace tiff
