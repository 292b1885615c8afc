// PCX writer: 1, 4 or 8 bits in one plane or 24 bits in three, run-length coded or plain.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/two_colours.h"
#include "imaging/formats/writer_support.h"
#include "platform/safe_save.h"
#include "imaging/params/io_params.h"
#include "imaging/core/engines/quantizer.h"

namespace {

void PutU16(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Codes one line of n bytes; runs stop at 63 and at the end of the line. An odd n gets a 0 byte.
void EncodeLine(const uint8_t* line, size_t n, std::vector<uint8_t>& out) {
  out.clear();
  for (size_t i = 0; i < n;) {
    size_t run = 1;
    while (i + run < n && run < 63 && line[i + run] == line[i]) ++run;
    // A byte of 0xC0 or more is read as a count, so such a value needs a count even when it stands
    // alone, while smaller single bytes go bare. The low six bits hold the count, hence the limit
    // of 63. 5 5 5 200 becomes C3 05 C1 C8.
    if (run > 1 || line[i] >= 0xC0) out.push_back(uint8_t(0xC0 | run));
    out.push_back(line[i]);
    i += run;
  }
  // The 0 is below 0xC0 and decodes as one plain byte, which brings the line up to the even length
  // given in the header.
  if (n & 1) out.push_back(0);
}

// image may point at the bitmap that holder owns, so the struct must outlive every use of image.
struct TPcxSource {
  int32_t bits = 24;
  TKVBitmap* image = nullptr;
  std::unique_ptr<TKVBitmap> holder;
  TRGB two[2] = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
};

void ChooseSource(TKVBitmap& bitmap, const TIOParamsVals& params, TPcxSource& s) {
  if (params.BitsPerSample == 1) {
    s.bits = 1;
    if (bitmap.GetPixelFormat() != kv1g) {
      TKVTwoColourImage two = KVTwoColourImage(bitmap, params.ColorMap.data(), params.ColorMapCount);
      // Readers take a 1-bit PCX as black and white whatever its header palette says: other
      // colours go at 8 bits with the palette after the rows.
      if (two.bits && !two.IsBlackAndWhite()) {
        s.bits = 8;
        s.image = &KVWorkImage(bitmap, kv24RGB, s.holder);
        return;
      }
      s.holder = std::move(two.bits);
      if (s.holder) s.two[0] = two.colours[0], s.two[1] = two.colours[1];
    }
    // holder is null here for a kv1g bitmap or when KVTwoColourImage gave no bits; two then keeps
    // its black and white defaults.
    s.image = s.holder ? s.holder.get() : &KVWorkImage(bitmap, kv1g, s.holder);  // more colours: black and white
    return;
  }
  // 8 x 1 gives 8 and 4 x 1 gives 4; other products, such as 8 x 4 = 32, fall back to 24.
  const int32_t bits = params.BitsPerSample * params.SamplesPerPixel;
  s.bits = bits == 4 || bits == 8 ? bits : 24;
  s.image = &KVWorkImage(bitmap, kv24RGB, s.holder);
}

// Writes only the used bytes of a row, so the padding byte of a plane keeps the 0 it got when the
// caller made the buffer. q may be null at 1 and 24 bits.
void FillLine(const TPcxSource& s, const TKVQuantizer* q, uint8_t* src, int32_t width, size_t lineBytes,
              uint8_t* line) {
  const TRGB* px = reinterpret_cast<const TRGB*>(src);
  switch (s.bits) {
    case 24:
      for (int32_t x = 0; x < width; ++x) {
        line[x] = px[x].r;
        line[lineBytes + x] = px[x].g;
        line[2 * lineBytes + x] = px[x].b;
      }
      break;
    case 8:
      for (int32_t x = 0; x < width; ++x) line[x] = uint8_t(q->GetRGBIndex(px[x]));
      break;
    case 4:
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t index = uint8_t(q->GetRGBIndex(px[x]) & 15);
        // The left pixel takes the high half and assigns, which clears what the previous row left
        // in the byte; the right one is ORed in. Indexes 1, 2, 3 give 12 30.
        line[x >> 1] = (x & 1) ? uint8_t(line[x >> 1] | index) : uint8_t(index << 4);
      }
      break;
    default: std::memcpy(line, src, (size_t(width) + 7) / 8); break;
  }
}

}  // namespace

void WritePcxStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TPcxSource s;
  ChooseSource(bitmap, params, s);
  TKVBitmap& image = *s.image;
  const int32_t width = image.GetWidth(), height = image.GetHeight();
  const int32_t planes = s.bits == 24 ? 3 : 1;
  const int64_t used = s.bits == 1 ? (int64_t(width) + 7) / 8 : s.bits == 4 ? (int64_t(width) + 1) / 2 : width;
  // Rounds up to an even length: 5 pixels use 5 bytes at 8 bits and 3 at 4 bits, so lineBytes is 6
  // or 4.
  const int64_t lineBytes = (used + 1) & ~int64_t(1);
  TKVCheckedWriter out(stream, progress);
  // The header stores width - 1 and height - 1, so 65536 still fits there, but lineBytes is stored
  // as it is: at 8 bits a width of 65535 pads to 65536 and is refused.
  if (lineBytes > 0xFFFF || width > 0x10000 || height > 0x10000 || width < 1 || height < 1) {
    if (progress.Aborting) *progress.Aborting = true;  // beyond what the header can hold
    return;
  }

  uint8_t header[128] = {};
  header[0] = 10;
  header[1] = uint8_t(params.PCX_Version);
  header[2] = params.PCX_Compression != ioPCX_UNCOMPRESSED ? 1 : 0;
  header[3] = s.bits == 24 ? 8 : uint8_t(s.bits);
  PutU16(header + 8, width - 1);
  PutU16(header + 10, height - 1);
  PutU16(header + 12, params.DpiX);
  PutU16(header + 14, params.DpiY);
  header[65] = uint8_t(planes);
  PutU16(header + 66, int32_t(lineBytes));
  PutU16(header + 68, s.bits == 24 ? 0 : 1);

  std::vector<TRGB> palette(s.bits == 8 ? 256 : 16);
  std::unique_ptr<TKVQuantizer> quantizer;
  // Must come before the header is put out, because the 4-bit palette is copied from this array
  // into header bytes 16 to 63.
  if (s.bits == 4 || s.bits == 8)
    quantizer = std::make_unique<TKVQuantizer>(&image, std::span<TRGB>(palette), s.bits == 4 ? 16 : 256);
  if (s.bits == 1) palette[0] = s.two[0], palette[1] = s.two[1];
  if (s.bits != 8 && s.bits != 24)
    for (int i = 0; i < 16; ++i) {
      header[16 + 3 * i] = palette[i].r;
      header[17 + 3 * i] = palette[i].g;
      header[18 + 3 * i] = palette[i].b;
    }
  out.Put(header, sizeof header);

  const bool rle = header[2] == 1;
  std::vector<uint8_t> line(size_t(lineBytes) * planes), coded;
  for (int32_t row = 0; row < height && !out.Stopped(); ++row) {
    out.Progress(row, height);
    if (out.Stopped()) break;
    FillLine(s, quantizer.get(), image.GetScanLine(row), width, size_t(lineBytes), line.data());
    for (int32_t k = 0; k < planes; ++k) {
      const uint8_t* plane = line.data() + size_t(k) * lineBytes;
      if (!rle) {
        out.Put(plane, lineBytes);
        continue;
      }
      EncodeLine(plane, size_t(used), coded);
      out.Put(coded.data(), int64_t(coded.size()));
    }
  }
  // 256 colours do not fit in the header, so they follow the rows as a marker byte and 768 bytes.
  if (s.bits == 8 && !out.Stopped()) {
    uint8_t tail[769];
    tail[0] = 0x0C;
    for (int i = 0; i < 256; ++i) {
      tail[1 + 3 * i] = palette[i].r;
      tail[2 + 3 * i] = palette[i].g;
      tail[3 + 3 * i] = palette[i].b;
    }
    out.Put(tail, sizeof tail);
  }
}

void WritePcx(const std::string& fileName, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  std::atomic<bool> ownFlag{false};
  TProgressRec rec = progress;  // a flag of our own when the caller has none
  if (!rec.Aborting) rec.Aborting = &ownFlag;
  TSafeSaveFile file(fileName);
  WritePcxStream(file.Stream(), bitmap, params, rec);
  // WritePcxStream has no return value and reports a refused size through this flag alone, so the
  // file is committed only while it is clear.
  if (*rec.Aborting) return;
  file.Commit();
}
