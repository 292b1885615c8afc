// Image data of the TIFF writer: rows in the stored layout, coded strip by strip.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/ccitt.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/tiff_writer_internal.h"
#include "imaging/params/io_params.h"
#include "imaging/params/param_color_conversion.h"
#include "imaging/core/engines/quantizer.h"

namespace {

// Writes the pixels of one image into a TIFF stream, then the tags that say where they lie.
// KVTiffWriteImageData sends compressions 6 and 7 to WriteJpeg, which stores the picture as a
// single strip, and the rest to WriteStrips. There TRowMaker turns each bitmap row into its stored
// bytes in one reused buffer, and TStripCoder codes that row before the next is made. Failures
// come back through the Aborting flag, the checked writer and TooFar.
enum { kGrey, kPalette, kSeparated, kCIELab, kRGB, kYCbCr };

// Bits are rounded up to whole bytes: 5 palette pixels of 4 bits take 20 bits, so 3 bytes.
// TRowMaker sizes its buffer by this result, so what Make writes for a format has to agree with
// it.
int64_t StoredRowBytes(const TTiffImageData& d) {
  const int64_t w = d.image->GetWidth();
  switch (d.image->GetPixelFormat()) {
    case kv1g: return (w + 7) / 8;
    case kvCMYK: return w * 4;
    case kv48RGB: return w * 6;
    case kv8g:
    case kv8p:
    case kv16g: return (w * d.bits + 7) / 8;
    default: break;
  }
  const int64_t samples = d.outClass == kGrey || d.outClass == kPalette ? 1 : d.outClass == kSeparated || d.alpha ? 4 : 3;
  return (w * d.bits * samples + 7) / 8;
}

// Puts the low bits of value at pixel x, highest bit first. With 4 bits, x = 1 and value 5, bits 5
// and 7 of the first byte are set, giving 0x05. Bits are only ever set, not cleared, so the row
// must be zero beforehand.
void PackLowBits(uint8_t* out, int32_t x, int32_t bits, uint32_t value) {
  const int64_t bit = int64_t(x) * bits;
  for (int32_t b = bits - 1; b >= 0; --b) {
    const int64_t at = bit + (bits - 1 - b);
    if (value & (1u << b)) out[at / 8] |= uint8_t(0x80 >> (at % 8));
  }
}

// The stored form of bitmap row y.
class TRowMaker {
public:
  explicit TRowMaker(const TTiffImageData& d) : d_(d), row_(size_t(StoredRowBytes(d))) {}
  int64_t Size() const { return int64_t(row_.size()); }
  // The pointer returned is to the shared buffer and holds this row only until the next call.
  const uint8_t* Make(int32_t y) {
    const uint8_t* src = d_.image->GetScanLine(y);
    const int32_t w = d_.image->GetWidth();
    std::fill(row_.begin(), row_.end(), 0);
    switch (d_.image->GetPixelFormat()) {
      case kv1g: OneBit(src); break;
      case kv8g:
      case kv8p: Indexed(src, w); break;
      case kv16g:
      case kv48RGB: std::memcpy(row_.data(), src, row_.size()); break;
      case kvCMYK:
        for (size_t i = 0; i < row_.size(); ++i) row_[i] = uint8_t(~src[i]);
        break;
      default: Colour(y, src, w); break;
    }
    return row_.data();
  }

private:
  // The fax codings (2 to 4) take the bits inverted, which would also turn zero padding into ones,
  // so the spare bits at the end are cleared. A width of 10 fills 2 bytes and leaves 6 spare bits;
  // the mask is then 0xC0.
  void OneBit(const uint8_t* src) {
    const bool ccitt = d_.compression >= 2 && d_.compression <= 4;
    for (size_t i = 0; i < row_.size(); ++i) row_[i] = ccitt ? uint8_t(~src[i]) : src[i];
    const int32_t spare = int32_t(row_.size() * 8) - d_.image->GetWidth();
    if (ccitt && spare > 0) row_.back() &= uint8_t(0xFF << spare);
  }
  void Indexed(const uint8_t* src, int32_t w) {
    if (d_.bits == 8) return (void)std::memcpy(row_.data(), src, size_t(w));
    for (int32_t x = 0; x < w; ++x) PackLowBits(row_.data(), x, d_.bits, src[x]);
  }
  void Colour(int32_t y, const uint8_t* src, int32_t w) {
    const auto* px = reinterpret_cast<const TRGB*>(src);
    uint8_t* out = row_.data();
    switch (d_.outClass) {
      case kSeparated:
        KVDefaultConvertColorFunction(src, kvcmsBGR, out, kvcmsCMYK, w, d_.params);
        for (size_t i = 0; i < row_.size(); ++i) out[i] = uint8_t(~out[i]);
        return;
      case kCIELab: KVDefaultConvertColorFunction(src, kvcmsBGR, out, kvcmsCIELab, w, d_.params); return;
      case kGrey:
      case kPalette: return Indices(px, w);
      default: break;
    }
    const uint8_t* alpha = d_.alpha ? d_.image->GetAlphaChannel()->GetScanLine(y) : nullptr;
    const int step = alpha ? 4 : 3;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* o = out + int64_t(x) * step;
      o[0] = px[x].r, o[1] = px[x].g, o[2] = px[x].b;
      if (alpha) o[3] = alpha[x];
    }
    // Horizontal differencing, each byte less the same sample one pixel to the left. It runs from
    // the right so that the left neighbour is still the original value: reds 10, 12, 15 become 10,
    // 2, 3. The first pixel stays whole.
    if (d_.predictor)
      for (int64_t i = int64_t(w) * 3 - 1; i >= 3; --i) out[i] = uint8_t(out[i] - out[i - 3]);
  }
  void Indices(const TRGB* px, int32_t w) {
    uint8_t* out = row_.data();
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t index = uint32_t(d_.quantizer->GetRGBIndex(px[x]));
      if (d_.bits == 8) {
        out[x] = uint8_t(index);
      } else if (d_.bits == 16) {
        // Multiplying by 257 spreads 0..255 over 0..65535, so 255 becomes 65535. The low byte is
        // stored first.
        const uint32_t v = index * 257;
        out[2 * x] = uint8_t(v), out[2 * x + 1] = uint8_t(v >> 8);
      } else {
        PackLowBits(out, x, d_.bits, index);
      }
    }
  }

  const TTiffImageData& d_;
  std::vector<uint8_t> row_;
};

// Codes rows into the stream; each strip is closed so that it decodes by itself.
class TStripCoder {
public:
  TStripCoder(const TTiffImageData& d, TKVCheckedWriter& out, TStream& stream, TProgressRec& progress)
      : d_(d), out_(out), stream_(stream), progress_(progress) {}
  // Rows must come in order, as the fax and LZW coders carry state from one to the next within a
  // strip. PackBits rows are packed one at a time, so no run crosses a row end.
  void Row(const uint8_t* row, int64_t size) {
    const int32_t width = d_.image->GetWidth();
    const int32_t fill = d_.params->TIFF_FillOrder;
    switch (d_.compression) {
      case 2: CCITTHuffmanPutLine(row, width, stream_, coderFailed_, fill); break;
      case 3:
        if (d_.twoD) CCITTHuffmanPutLineG32D(row, width, stream_, carryByte_, carryBits_, ref_, coderFailed_, fill);
        else CCITTHuffmanPutLineG3(row, width, stream_, carryByte_, carryBits_, coderFailed_, fill);
        break;
      case 4: CCITTHuffmanPutLineG4(row, width, stream_, carryByte_, carryBits_, ref_, coderFailed_, fill); break;
      case 5: d_.lzw(row, size, stream_, lzwHandle_); break;
      case 32773:
        packed_.clear();
        KVPackBitsRow(row, size, packed_);
        out_.Put(packed_.data(), int64_t(packed_.size()));
        break;
      default: out_.Put(row, size); break;
    }
    Propagate();
  }
  // A null row is the closing call to the coder. It has to come before the carry and reference
  // line are reset, since it still uses them; after the reset the next strip owes nothing to this
  // one.
  void EndStrip() {
    const int32_t fill = d_.params->TIFF_FillOrder;
    switch (d_.compression) {
      case 3:
        if (d_.twoD) CCITTHuffmanPutLineG32D(nullptr, 0, stream_, carryByte_, carryBits_, ref_, coderFailed_, fill);
        else CCITTHuffmanPutLineG3(nullptr, 0, stream_, carryByte_, carryBits_, coderFailed_, fill);
        break;
      case 4: CCITTHuffmanPutLineG4(nullptr, 0, stream_, carryByte_, carryBits_, ref_, coderFailed_, fill); break;
      case 5:
        if (lzwHandle_) d_.lzw(nullptr, 0, stream_, lzwHandle_);
        lzwHandle_ = nullptr;
        break;
      default: break;
    }
    carryByte_ = 0, carryBits_ = 0;
    ref_.clear();
    Propagate();
  }

private:
  // Turns a fax coder's failure into an abort, which is how WriteStrips learns of it.
  void Propagate() {
    if (coderFailed_ && progress_.Aborting) *progress_.Aborting = true;
  }
  const TTiffImageData& d_;
  TKVCheckedWriter& out_;
  TStream& stream_;
  TProgressRec& progress_;
  bool coderFailed_ = false;
  uint8_t carryByte_ = 0;
  int32_t carryBits_ = 0;
  TCCITTRefLine ref_;
  void* lzwHandle_ = nullptr;
  std::vector<uint8_t> packed_;
};

bool Aborted(TProgressRec& progress) { return progress.Aborting && *progress.Aborting; }

bool WriteStrips(TTiffTagWriter& tags, TKVCheckedWriter& out, TStream& stream, const TTiffImageData& d,
                 TProgressRec& progress) {
  const int32_t height = d.image->GetHeight();
  const int32_t rowsPerStrip = KVTiffRowsPerStrip(height, d.image->GetRowLen());
  TRowMaker rows(d);
  TStripCoder coder(d, out, stream, progress);
  std::vector<uint32_t> offsets, counts;
  bool stopped = false;
  for (int32_t y = 0; y < height && !stopped; y += rowsPerStrip) {
    // The padding goes in before the offset is taken, so it counts towards neither this strip nor
    // the one before.
    tags.MakeEven();
    const uint32_t at = tags.Offset();
    const int32_t end = std::min(height, y + rowsPerStrip);
    for (int32_t r = y; r < end; ++r) {
      coder.Row(rows.Make(r), rows.Size());
      out.Progress(r, height);
      if (Aborted(progress) || out.Failed() || tags.TooFar()) {
        stopped = true;
        break;
      }
    }
    coder.EndStrip();
    offsets.push_back(at);
    counts.push_back(tags.Offset() - at);
    stopped = stopped || tags.TooFar();
  }
  // Looks at the abort flag once more because closing the last strip can raise it after the row
  // loop's own check.
  if (stopped || Aborted(progress)) return false;
  tags.Long(278, uint32_t(rowsPerStrip));
  tags.Longs(273, offsets);
  tags.Longs(279, counts);
  return true;
}

bool WriteJpeg(TTiffTagWriter& tags, TKVCheckedWriter& out, TStream& stream, const TTiffImageData& d,
               TProgressRec& progress) {
  TIOParamsVals jpegParams(nullptr);
  jpegParams.JPEG_Quality = d.params->TIFF_JPEGQuality;
  jpegParams.JPEG_ColorSpace = d.jpegSpace;
  const uint32_t height = uint32_t(d.image->GetHeight());
  tags.MakeEven();
  if (d.compression == 7) {
    const uint32_t at = tags.Offset();
    WriteJPegStream(stream, *d.image, jpegParams, progress);
    if (Aborted(progress)) return false;
    tags.Long(273, at), tags.Long(279, tags.Offset() - at), tags.Long(278, height);
    return !tags.TooFar();
  }
  TMemoryStream jpeg;
  // Coded into memory first, because the tags need the place of the scan inside the JPEG data.
  WriteJPegStream(jpeg, *d.image, jpegParams, progress);
  if (Aborted(progress)) return false;
  const auto* bytes = static_cast<const uint8_t*>(jpeg.Memory());
  const int64_t size = jpeg.GetSize();
  // Finds the first start-of-scan marker, FF DA. Tags 513 and 514 cover the whole JPEG stream,
  // while the strip starts at the marker: with the data at 1000, size 5000 and scan 600, the strip
  // is at 1600 and 4400 bytes long.
  int64_t scan = 0;
  while (scan + 1 < size && !(bytes[scan] == 0xFF && bytes[scan + 1] == 0xDA)) ++scan;
  const uint32_t at = tags.Offset();
  out.Put(bytes, size);
  tags.Long(514, uint32_t(size)), tags.Long(513, at);
  tags.Long(278, height), tags.Long(279, uint32_t(size - scan)), tags.Long(273, at + uint32_t(scan));
  tags.Short(512, 1);
  tags.Shorts(530, {2, 2});
  tags.Offset();
  return !out.Failed() && !tags.TooFar();
}

}  // namespace

// Aims at strips of about 512 KB of bitmap memory. 1000 rows of 3000 bytes give 5 strips of 200
// rows. The outer maximum keeps the result at 1 or more when a row is larger than that or the
// height is 0, so the strip loop can advance.
int32_t KVTiffRowsPerStrip(int32_t height, int64_t rowLen) {
  const int64_t strips = std::max<int64_t>(1, int64_t(height) * rowLen / 524288);
  return int32_t(std::max<int64_t>(1, height / strips));
}

// Appends to out without clearing it. The bytes AA five times, then 01 02, become FC AA 01 01 02.
void KVPackBitsRow(const uint8_t* row, int64_t size, std::vector<uint8_t>& out) {
  int64_t i = 0, literal = 0;  // literal: where the pending literal bytes begin
  auto flushLiteral = [&](int64_t end) {
    while (literal < end) {
      // A literal block holds at most 128 bytes and its header is the length less one, so 300
      // bytes go out as 128, 128 and 44.
      const int64_t n = std::min<int64_t>(128, end - literal);
      out.push_back(uint8_t(n - 1));
      out.insert(out.end(), row + literal, row + literal + n);
      literal += n;
    }
  };
  while (i < size) {
    int64_t run = 1;
    while (i + run < size && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 4) {
      // Pending literals must go out before the run to keep the byte order.
      flushLiteral(i);
      // The header is 1 - run as a signed byte: 4 gives 0xFD and 128 gives 0x81, so 0x80, which
      // PackBits reserves as a no-op, does not occur.
      out.push_back(uint8_t(1 - run));
      out.push_back(row[i]);
      i += run;
      literal = i;
    } else {
      // Shorter runs join the pending literal, as literal stays where it was.
      i += run;
    }
  }
  flushLiteral(size);
}

bool KVTiffWriteImageData(TTiffTagWriter& tags, TKVCheckedWriter& out, TStream& stream, const TTiffImageData& data,
                          TProgressRec& progress) {
  if (data.compression == 6 || data.compression == 7) return WriteJpeg(tags, out, stream, data, progress);
  return WriteStrips(tags, out, stream, data, progress);
}
