// TIFF pixel conversion: one decoded row (samples spread to bytes below 8 bits) into the bitmap.
#include <algorithm>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/color_conversion.h"
#include "imaging/core/mask.h"
#include "imaging/core/row_helpers.h"
#include "imaging/formats/tiff_reader_internal.h"
#include "imaging/params/io_params.h"
#include "imaging/params/param_color_conversion.h"

namespace tiff {
namespace {

// The two bytes are joined by shifts in the file's byte order, so the pointer needs no alignment
// and the host's order plays no part: bytes 12 34 (hex) give 0x3412 in a little-endian file and
// 0x1234 otherwise.
uint16_t Word(const TReader& r, const uint8_t* p) { return r.env.LittleEndian ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
// The upper byte of a 16-bit sample.
uint8_t High(const TReader& r, const uint8_t* p) { return r.env.LittleEndian ? p[1] : p[0]; }

// Output is always blue-green-red, and r.params goes along so that the caller's colour settings
// can take part. Every conversion in these row functions that isn't a plain copy ends here.
void Convert(TReader& r, const void* in, TKVColorSpace space, TRGB* out, int32_t count) {
  KVDefaultConvertColorFunction(in, space, out, kvcmsBGR, count, r.params);
}

// The first `keep` of every `samples` bytes, packed.
const uint8_t* Pack(const uint8_t* in, int32_t samples, int32_t keep, int32_t count, std::vector<uint8_t>& buf) {
  // With nothing to drop, the input itself is returned and buf stays untouched. Otherwise the
  // result points into buf and holds only until buf is next resized. The units are bytes, so
  // 16-bit callers pass doubled numbers.
  if (samples == keep) return in;
  buf.resize(size_t(count) * size_t(keep));
  for (int32_t x = 0; x < count; ++x) std::memcpy(&buf[size_t(x) * size_t(keep)], in + int64_t(x) * samples, size_t(keep));
  return buf.data();
}

void StoreRGB(TReader& r, const uint8_t* in, uint8_t* out, uint8_t* alpha, int32_t count) {
  const int32_t s = r.samples;
  auto* px = reinterpret_cast<TRGB*>(out);
  if (r.bits == 8) {
    if (alpha && s == 4) {
      for (int32_t x = 0; x < count; ++x, in += 4) {
        px[x] = TRGB{in[2], in[1], in[0]};
        alpha[x] = in[3];
      }
      return;
    }
    // With a profile in play, even plain 8-bit RGB must go through Convert; this shortcut only
    // swaps red and blue.
    if (s == 3 && !(kvgEnableCMS && r.params && r.params->InputICC))  // no profile can take part
      return KVCopySwapRedBlue(in, out, size_t(count));
    thread_local std::vector<uint8_t> buf;
    return Convert(r, Pack(in, s, 3, count, buf), kvcmsRGB, px, count);
  }
  if (r.bits != 16) return;
  // The fourth 16-bit sample starts at byte 6 of each 8-byte pixel; the mask has 8 bits, so only
  // its upper byte is kept.
  if (alpha && s == 4)
    for (int32_t x = 0; x < count; ++x) alpha[x] = High(r, in + int64_t(x) * 8 + 6);
  // Full 16-bit depth survives only in a kv48RGB bitmap, where Word brings the samples into host
  // order. Other bitmaps get the 8-bit conversion below.
  if (r.bitmap->GetPixelFormat() == kv48RGB) {
    auto* wide = reinterpret_cast<TRGB48*>(out);
    for (int32_t x = 0; x < count; ++x, in += 2 * s) wide[x] = TRGB48{Word(r, in), Word(r, in + 2), Word(r, in + 4)};
    return;
  }
  thread_local std::vector<uint8_t> buf;
  // The samples are still in file order here, so the byte order is passed on through the choice of
  // source colour space. Sizes are in bytes: 6 kept of every 2 * s.
  Convert(r, Pack(in, s * 2, 6, count, buf), r.env.LittleEndian ? kvcmsRGB48 : kvcmsRGB48_SE, px, count);
}

void StoreGrey(TReader& r, const uint8_t* in, uint8_t* out, uint8_t* alpha, int32_t count) {
  const TKVPixelFormat f = r.bitmap->GetPixelFormat();
  const bool invert = r.photometric == phWhiteIsZero;
  const int32_t s = r.samples;
  if (r.bits == 16) {
    if (f == kv16g) {
      auto* w = reinterpret_cast<uint16_t*>(out);
      // The operator ~ works on a promoted int, so the cast back to 16 bits is what makes 0x0000
      // become 0xFFFF.
      for (int32_t x = 0; x < count; ++x) w[x] = uint16_t(invert ? ~Word(r, in + 2 * x) : Word(r, in + 2 * x));
      return;
    }
    // Files whose software tag starts with this text are scaled as 12-bit values in 16-bit words:
    // 4095 >> 4 is 255. All others keep the upper byte: 0x1234 >> 8 is 0x12.
    const int shift = r.software.compare(0, 15, "Look@Molli v1.1") == 0 ? 4 : 8;
    auto* px = reinterpret_cast<TRGB*>(out);
    for (int32_t x = 0; x < count; ++x) {
      uint16_t v = Word(r, in + int64_t(x) * 2 * s);
      if (invert) v = uint16_t(~v);
      // After a shift of 4 a value of 4096 or more would exceed a byte (4096 >> 4 is 256), so it
      // is capped instead of wrapping round to black.
      const uint8_t g = uint8_t(std::min(v >> shift, 255));
      px[x] = TRGB{g, g, g};
      if (s == 2 && alpha) alpha[x] = High(r, in + int64_t(x) * 4 + 2);
    }
    return;
  }
  for (int32_t x = 0; x < count; ++x) {
    const uint8_t v = invert ? uint8_t(255 - in[int64_t(x) * s]) : in[int64_t(x) * s];
    if (f == kv8g) out[x] = v;
    else reinterpret_cast<TRGB*>(out)[x] = TRGB{v, v, v};
    if (s == 2 && alpha) alpha[x] = in[int64_t(x) * 2 + 1];
  }
}

void StorePalette(TReader& r, const uint8_t* in, uint8_t* out, uint8_t* alpha, int32_t count) {
  const int32_t s = r.samples;
  if (r.bitmap->GetPixelFormat() == kv8p) {
    // A kv8p bitmap keeps the raw indexes; its palette was filled from the same colour map when
    // the bitmap was allocated.
    for (int32_t x = 0; x < count; ++x) out[x] = in[int64_t(x) * s];
    return;
  }
  auto* px = reinterpret_cast<TRGB*>(out);
  const size_t entries = r.colorMap.size();
  for (int32_t x = 0; x < count; ++x) {
    const uint8_t i = in[int64_t(x) * s];
    // An index past the end of the map gives black instead of reading outside the vector.
    px[x] = i < entries ? r.colorMap[i] : TRGB{};
    if (s == 2 && alpha) alpha[x] = in[int64_t(x) * 2 + 1];
  }
}

void StoreSeparated(TReader& r, const uint8_t* in, uint8_t* out, int32_t count, int32_t s) {
  thread_local std::vector<uint8_t> inks;
  inks.resize(size_t(count) * 4);
  const int32_t step = r.bits == 16 ? 2 : 1;
  for (int32_t x = 0; x < count; ++x)
    for (int32_t c = 0; c < 4; ++c) {
      // The stride is s samples but only the first four are taken, so with five inks per pixel the
      // fifth is skipped.
      const uint8_t* p = in + (int64_t(x) * s + c) * step;
      // Inks are stored inverted, both in a kvCMYK bitmap and as input to the conversion: a sample
      // of 0 becomes 255.
      inks[size_t(x) * 4 + size_t(c)] = uint8_t(255 - (step == 2 ? High(r, p) : *p));
    }
  if (r.bitmap->GetPixelFormat() == kvCMYK) std::memcpy(out, inks.data(), inks.size());
  else Convert(r, inks.data(), kvcmsCMYK, reinterpret_cast<TRGB*>(out), count);
}

void StoreBilevel(TReader& r, const uint8_t* in, uint8_t* out, int32_t x0, int32_t count) {
  const bool ccitt = r.IsCCITT();
  // The bitmap ends up with white as 1 bits. Unpacked WhiteIsZero data must be flipped for that
  // (0x0F becomes 0xF0), while fax rows need the flip in the opposite case.
  const bool complement = (r.photometric == phWhiteIsZero && !ccitt) || (r.photometric == phBlackIsZero && ccitt);
  const int32_t bytes = (count + 7) / 8;
  // Whole bytes are copied without shifting, so x0 must be a multiple of 8: x0 = 16 starts at byte
  // 2. A count of 10 writes two bytes, including the padding bits of the second.
  uint8_t* dest = out + x0 / 8;
  for (int32_t i = 0; i < bytes; ++i) dest[i] = complement ? uint8_t(~in[i]) : in[i];
}

// Colours stored multiplied by their alpha (extra sample 1) divided by it again, rounded to
// the nearest value; a transparent pixel's colour is 0. colours: samples before the alpha.
void Unpremultiply(const TReader& r, uint8_t* row, int32_t count, int32_t colours) {
  const int32_t s = r.samples;
  if (r.bits == 8) {
    for (int32_t x = 0; x < count; ++x, row += s) {
      const uint32_t a = row[colours];
      // Adding a / 2 rounds to nearest: colour 64 with alpha 128 gives (16320 + 64) / 128 = 128. A
      // colour larger than its alpha would pass 255 and is capped.
      for (int32_t c = 0; c < colours; ++c)
        row[c] = a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (row[c] * 255u + a / 2) / a));
    }
    return;
  }
  if (r.bits != 16) return;
  const bool little = r.env.LittleEndian;
  for (int32_t x = 0; x < count; ++x, row += 2 * s) {
    const uint64_t a = Word(r, row + 2 * colours);
    for (int32_t c = 0; c < colours; ++c) {
      uint8_t* p = row + 2 * c;
      const uint16_t v = a == 0 ? 0 : uint16_t(std::min<uint64_t>(65535, (Word(r, p) * uint64_t(65535) + a / 2) / a));
      // The result goes back in the file's byte order, because the store functions read the row
      // again through Word, High or Convert.
      p[0] = uint8_t(little ? v : v >> 8);
      p[1] = uint8_t(little ? v >> 8 : v);
    }
  }
}

// The colour samples in front of an associated alpha; 0 when the row has none.
int32_t AssociatedColours(const TReader& r, TRowKind kind) {
  if (r.extraSamples != 1) return 0;
  if (kind == rkRGB && r.samples >= 4) return 3;
  if (kind == rkGrey && r.samples == 2) return 1;
  return 0;
}

}  // namespace

// Undecodable refuses pages by this result and StoreRow picks its store function by it, so a
// layout added here needs a matching branch there and a fitting format from ChooseFormat.
TRowKind ClassifyRows(const TReader& r) {
  const int32_t s = r.samples, bits = r.bits;
  switch (r.photometric) {
    case phRGB:
      if (s == 1 && bits == 16) return rkRGB555;
      if ((s == 3 || s == 4) && (bits == 8 || bits == 16)) return rkRGB;
      break;
    case phPalette:
      if ((s == 1 && bits <= 8) || (s == 2 && bits == 8)) return rkPalette;
      break;
    case phWhiteIsZero:
    case phBlackIsZero:
      // Must come before the grey test, whose "bits <= 8" would also accept 1-bit rows.
      if (s == 1 && bits == 1) return rkBilevel;
      if ((s == 1 && bits <= 8) || (s == 2 && bits == 8) || ((s == 1 || s == 2) && bits == 16)) return rkGrey;
      break;
    case phSeparated:
      if ((s >= 4 && bits == 8) || (s == 4 && bits == 16)) return rkSeparated;
      break;
    case phCIELab:
      if (s == 3 && bits == 8) return rkCIELab;
      break;
    default: break;
  }
  return rkNone;
}

// Writes count pixels of one decoded row at column x0 of line y. The row may be changed in place,
// so the same buffer must not be passed twice. The caller keeps x0 + count within the bitmap's
// width; only y is checked here.
void StoreRow(TReader& r, uint8_t* row, int32_t y, int32_t x0, int32_t count, int32_t samples) {
  if (count <= 0 || y < 0 || y >= r.height) return;
  TKVBitmap& b = *r.bitmap;
  const TKVPixelFormat f = b.GetPixelFormat();
  uint8_t* line = b.GetScanLine(y);
  // Byte offset of column x0 by pixel size. For kv1g this value is meaningless, which is why the
  // bilevel branch is given line and x0 instead.
  uint8_t* out = line + int64_t(x0) * (f == kv24RGB ? 3 : f == kv16g ? 2 : f == kv48RGB ? 6 : f == kvCMYK ? 4 : 1);
  uint8_t* alpha = r.mask && !r.ignoreAlpha ? r.mask->GetScanLine(y) + x0 : nullptr;
  const TRowKind kind = ClassifyRows(r);
  // Has to run before the switch, since the store functions expect colours that are no longer
  // multiplied by alpha.
  if (const int32_t colours = AssociatedColours(r, kind)) Unpremultiply(r, row, count, colours);
  switch (kind) {
    case rkRGB555: {
      auto* px = reinterpret_cast<TRGB*>(out);
      for (int32_t x = 0; x < count; ++x) {
        const uint16_t v = uint16_t(row[2 * x] | row[2 * x + 1] << 8);
        // Five bits are widened by 8, so the brightest level is 31 * 8 = 248. The lowest five bits
        // are blue, the first field of TRGB: 0x7C00 is pure red.
        px[x] = TRGB{uint8_t((v & 31) * 8), uint8_t((v >> 5 & 31) * 8), uint8_t((v >> 10 & 31) * 8)};
      }
      break;
    }
    case rkRGB: StoreRGB(r, row, out, r.samples == 4 ? alpha : nullptr, count); break;
    case rkPalette: StorePalette(r, row, out, alpha, count); break;
    case rkBilevel:
      if (f == kv1g) StoreBilevel(r, row, line, x0, count);
      break;
    case rkGrey: StoreGrey(r, row, out, alpha, count); break;
    case rkSeparated: StoreSeparated(r, row, out, count, samples); break;
    case rkCIELab: Convert(r, row, kvcmsCIELab, reinterpret_cast<TRGB*>(out), count); break;
    case rkNone: break;
  }
}

}  // namespace tiff
