// Camera raw fixtures: layout encoders and containers (see raw_fixtures.h).
#include "raw_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>

namespace rawfix {

// Gives the same grid for the same size, depth and seed, as the noise is a xorshift sequence
// started from seed alone. The added 12345 keeps seed 0 from starting at zero, a state xorshift
// would never leave. Samples are 16 bits wide, so bits may run from 1 to 16.
Grid MakeGrid(int height, int width, int bits, uint32_t seed) {
  Grid g;
  g.height = height;
  g.width = width;
  g.v.resize(size_t(height) * size_t(width));
  const uint32_t mask = (1u << bits) - 1;
  uint32_t x = seed * 2654435761u + 12345;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // The ramp is computed at 8-bit scale and shifted up for deeper samples: with 12 bits, row
      // 1, column 2 gives 13 << 4 = 208. The noise is the top 12 bits of x, and the mask wraps the
      // sum instead of clamping it, so values jump from the maximum back to 0.
      const uint32_t gradient = uint32_t(r * 7 + c * 3) << (bits > 8 ? bits - 8 : 0);
      g.at(r, c) = uint16_t((gradient + (x >> 20)) & mask);
    }
  }
  return g;
}

void Writer::u16(uint32_t v) {
  if (big_) {
    u8(v >> 8);
    u8(v);
  } else {
    u8(v);
    u8(v >> 8);
  }
}

// Builds on u16, so only the order of the halves is chosen here: 0x12345678 becomes 12 34 56 78 in
// big-endian order and 78 56 34 12 in little-endian order.
void Writer::u32(uint32_t v) {
  if (big_) {
    u16(v >> 16);
    u16(v);
  } else {
    u16(v);
    u16(v >> 16);
  }
}

// Pads with zeros up to field bytes. A text as long as the field gets no terminator, and a longer
// one is written whole, not cut.
void Writer::text(const std::string& s, size_t field) {
  bytes.insert(bytes.end(), s.begin(), s.end());
  for (size_t n = s.size(); n < field; ++n) u8(0);
}

// Overwrites bytes already written, in this writer's byte order, and never extends the buffer, so
// at + 2 must not exceed the current size. The value goes through a temporary Writer to share
// u16's ordering.
void Writer::put16(size_t at, uint32_t v) {
  Writer w(big_);
  w.u16(v);
  std::copy(w.bytes.begin(), w.bytes.end(), bytes.begin() + long(at));
}

// Used to fill in offsets that are known only after later parts are written, as MakeTiff does; the
// four bytes at the position must already exist.
void Writer::put32(size_t at, uint32_t v) {
  Writer w(big_);
  w.u32(v);
  std::copy(w.bytes.begin(), w.bytes.end(), bytes.begin() + long(at));
}

// With stuffing on, a zero follows each 0xFF as in JPEG entropy data, so coded bits can't be
// mistaken for a marker.
void BitWriter::byte(uint8_t b) {
  out_.push_back(b);
  if (stuff_ && b == 0xFF) out_.push_back(0);
}

// Appends the low bits of value, highest bit first. put(5, 3) followed by put(1, 5) gives 101
// 00001, the byte 0xA1. A length of 0 writes nothing, which lets callers pass the empty code of a
// zero difference without a test.
void BitWriter::put(uint32_t value, int bits) {
  if (bits <= 0) return;
  count_ += size_t(bits);
  // Bits already written stay in the upper part of acc_ and are cut off when a byte is taken. At
  // most 7 are still waiting on entry, so 32 new ones fit in the 64-bit accumulator.
  acc_ = (acc_ << bits) | (value & ((uint64_t(1) << bits) - 1));
  pending_ += bits;
  while (pending_ >= 8) {
    pending_ -= 8;
    byte(uint8_t(acc_ >> pending_));
  }
}

// Fills the last byte with zero bits, then adds zero bytes until the size is a multiple of align,
// which must be at least 1. The fill bits go through put and so count as written bits; the
// alignment bytes do not.
Bytes BitWriter::finish(int align) {
  if (pending_ > 0) put(0, 8 - pending_);
  while (out_.size() % size_t(align)) out_.push_back(0);
  return out_;
}

// Assigns codes as JPEG does: counts[n - 1] codes of length n, taken in symbol order, with the
// code counter doubled at each longer length. For kNikonTreeTable symbol 5 gets 00, symbols 4, 3,
// 6, 2 and 7 get 010 to 110, and symbol 1 gets 1110. The result is indexed by symbol; symbols not
// listed keep a default Code.
std::vector<Code> CanonicalCodes(const uint8_t* counts, const uint8_t* symbols, int symbolCount) {
  std::vector<Code> codes(256);
  uint32_t code = 0;
  int k = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < counts[length - 1] && k < symbolCount; ++i, ++k) codes[symbols[k]] = {code++, length};
    // The shift must happen even for a length without codes, or the longer codes would no longer
    // be prefix-free.
    code <<= 1;
  }
  return codes;
}

// The JPEG form of a difference: length is the bit count of its magnitude, and a negative value is
// stored as diff + 2^length - 1, so its top bit is 0. 5 gives length 3 and bits 101; -5 gives
// length 3 and -5 + 8 - 1 = 2, bits 010. Zero has length 0 and no bits.
uint32_t DiffBits(int diff, int& length) {
  const int magnitude = std::abs(diff);
  length = 0;
  while ((magnitude >> length) != 0) ++length;
  if (diff >= 0) return uint32_t(diff);
  return uint32_t(diff + (1 << length) - 1);
}

// Each row holds 16 counts of codes by length, then 13 symbols in code order, the form
// CanonicalCodes takes. A symbol here is the bit length of a block's first difference; tableSet
// picks the row.
const uint8_t kCanonFirstTrees[3][29] = {
    {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 5, 6, 2, 7, 1, 8, 9, 0, 10, 11, 255},
    {0, 2, 2, 3, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 2, 4, 1, 5, 0, 6, 7, 9, 8, 10, 11, 255},
    {0, 0, 6, 3, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 7, 4, 8, 3, 9, 2, 0, 10, 1, 11, 255}};

// Each row is 16 counts followed by 162 symbols. A symbol carries the number of zero differences
// skipped in its high four bits and the length of the next difference in its low four; 0 ends a
// block and 240 stands for 16 zeros.
const uint8_t kCanonSecondTrees[3][178] = {
    {0, 2, 2, 2, 1, 4, 2, 1, 2, 5, 1, 1, 0, 0, 0, 139,
     3, 4, 2, 5, 1, 6, 7, 8, 18, 19, 17, 20, 9, 21, 34, 0, 33, 22, 10, 240, 35, 23, 36, 49, 50, 24, 25, 51, 37, 65,
     52, 66, 53, 81, 54, 55, 56, 41, 121, 38, 26, 57, 86, 87, 40, 39, 82, 85, 88, 67, 118, 89, 119, 84, 97, 249,
     113, 120, 117, 150, 151, 73, 183, 83, 215, 116, 182, 152, 71, 72, 149, 105, 153, 145, 250, 184, 104, 181, 185,
     214, 247, 216, 103, 70, 69, 148, 137, 248, 129, 213, 246, 180, 136, 177, 42, 68, 114, 217, 135, 102, 212, 245,
     58, 167, 115, 169, 168, 134, 98, 199, 101, 200, 201, 161, 244, 209, 233, 90, 146, 133, 166, 231, 147, 232, 193,
     198, 122, 100, 225, 74, 106, 230, 179, 241, 211, 165, 138, 178, 154, 186, 132, 164, 99, 229, 197, 243, 210, 196,
     130, 170, 218, 228, 242, 202, 131, 163, 162, 195, 234, 194, 226, 227},
    {0, 2, 2, 1, 4, 1, 4, 1, 3, 3, 1, 0, 0, 0, 0, 140,
     2, 3, 1, 4, 5, 18, 17, 6, 19, 7, 8, 20, 34, 9, 33, 0, 35, 21, 49, 50, 10, 22, 240, 36, 51, 65, 66, 25, 23, 37,
     24, 81, 52, 67, 82, 41, 53, 97, 57, 113, 98, 54, 83, 38, 56, 26, 55, 129, 39, 145, 121, 85, 69, 40, 114, 89,
     161, 177, 68, 105, 84, 88, 209, 250, 87, 225, 241, 185, 73, 71, 99, 106, 249, 86, 70, 168, 42, 74, 120, 153, 58,
     117, 116, 134, 101, 193, 118, 182, 150, 214, 137, 133, 201, 245, 149, 180, 199, 247, 138, 151, 184, 115, 183,
     216, 217, 135, 167, 122, 72, 130, 132, 234, 244, 166, 197, 90, 148, 164, 198, 146, 195, 104, 181, 200, 228, 229,
     230, 233, 162, 163, 227, 194, 102, 103, 147, 170, 212, 213, 231, 248, 136, 154, 215, 119, 196, 100, 226, 152,
     165, 202, 218, 232, 243, 246, 169, 178, 179, 242, 210, 131, 186, 211},
    {0, 0, 6, 2, 1, 3, 3, 2, 5, 1, 2, 2, 8, 10, 0, 117,
     4, 5, 3, 6, 2, 7, 1, 8, 9, 18, 19, 20, 17, 21, 10, 22, 23, 240, 0, 34, 33, 24, 35, 25, 36, 50, 49, 37, 51, 56,
     55, 52, 53, 54, 57, 121, 87, 88, 89, 40, 86, 120, 39, 65, 41, 119, 38, 66, 118, 153, 26, 85, 152, 151, 249, 72,
     84, 150, 137, 71, 183, 73, 250, 117, 104, 182, 103, 105, 185, 184, 216, 82, 215, 136, 181, 116, 81, 70, 217, 248,
     58, 214, 135, 69, 122, 149, 213, 246, 134, 180, 169, 148, 83, 42, 168, 67, 245, 247, 212, 102, 167, 90, 68, 138,
     201, 232, 200, 231, 154, 106, 115, 74, 97, 199, 244, 198, 101, 233, 114, 230, 113, 145, 147, 166, 218, 146, 133,
     98, 243, 197, 178, 164, 132, 186, 100, 165, 179, 210, 129, 229, 211, 170, 196, 202, 242, 177, 228, 209, 131, 99,
     234, 195, 226, 130, 241, 163, 194, 161, 193, 227, 162, 225}};

// 16 counts, then 14 symbols that are looked up by difference length in EncodeNikonCompressed.
const uint8_t kNikonTreeTable[30] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0,
                                    5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12, 144};

namespace {

// Packs eight 10-bit samples into ten bytes: the upper eight bits of each have a byte of their
// own, and the low two bits of four samples share d[1] or d[9]. The two shared bytes run in
// opposite directions: the first sample sits at the top of d[1] but at the bottom of d[9]. A p[0]
// of 517 gives d[0] = 129 and 0x40 in d[1].
void Pack10x8(const uint16_t* p, uint8_t* d) {
  d[0] = uint8_t(p[0] >> 2);
  d[2] = uint8_t(p[1] >> 2);
  d[3] = uint8_t(p[2] >> 2);
  d[4] = uint8_t(p[3] >> 2);
  d[1] = uint8_t((p[0] & 3) << 6 | (p[1] & 3) << 4 | (p[2] & 3) << 2 | (p[3] & 3));
  d[5] = uint8_t(p[4] >> 2);
  d[6] = uint8_t(p[5] >> 2);
  d[7] = uint8_t(p[6] >> 2);
  d[8] = uint8_t(p[7] >> 2);
  d[9] = uint8_t((p[4] & 3) | (p[5] & 3) << 2 | (p[6] & 3) << 4 | (p[7] & 3) << 6);
}

// Ten-bit samples as one big-endian bit string of 40 bits per 4 samples.
void Pack10x4(const uint16_t* p, uint8_t* d) {
  d[0] = uint8_t(p[0] >> 2);
  // Samples must be below 1024: the upper part of p[1] is ORed in without a mask, so an eleventh
  // bit would spill into the low bits of p[0].
  d[1] = uint8_t((p[0] & 3) << 6 | p[1] >> 4);
  d[2] = uint8_t((p[1] & 15) << 4 | p[2] >> 6);
  d[3] = uint8_t((p[2] & 63) << 2 | p[3] >> 8);
  d[4] = uint8_t(p[3]);
}

// Returns exactly n samples of row r, zero past the grid's width and cut when the grid is wider,
// so packers can work in whole groups.
std::vector<uint16_t> RowPadded(const Grid& g, int r, size_t n) {
  std::vector<uint16_t> row(n, 0);
  for (int c = 0; c < g.width && size_t(c) < n; ++c) row[size_t(c)] = g.at(r, c);
  return row;
}

}  // namespace

// Writes interlaced rows, even ones first, each as 896 samples in 1120 bytes. The first loop fixes
// the order: height 5 gives 0, 2, 4, 1, 3, while height 4 gives 0, 2, 4, 1, where row 4 lies past
// the grid and goes out as zeros.
Bytes EncodePowerShot600(const Grid& raw) {
  std::vector<int> order;
  for (int i = 0, o = 0; i < raw.height; ++i) {
    order.push_back(o);
    if ((o += 2) > raw.height) o = 1;
  }
  Bytes out;
  for (int i = 0; i < raw.height; ++i) {
    std::vector<uint16_t> row(896, 0);
    if (order[size_t(i)] < raw.height) row = RowPadded(raw, order[size_t(i)], 896);
    uint8_t d[1120];
    for (int g = 0; g < 112; ++g) Pack10x8(&row[size_t(g) * 8], d + g * 10);
    out.insert(out.end(), d, d + 1120);
  }
  return out;
}

// The samples form the same big-endian bit string as in Pack10x4, but the two bytes of each 16-bit
// unit are swapped: the first byte of the string lands in d[1] and the second in d[0].
Bytes EncodePowerShotA5(const Grid& raw) {
  Bytes out;
  const size_t groups = (size_t(raw.width) + 7) / 8;
  for (int r = 0; r < raw.height; ++r) {
    const std::vector<uint16_t> p = RowPadded(raw, r, groups * 8);
    Bytes row(groups * 10);
    for (size_t g = 0; g < groups; ++g) {
      const uint16_t* q = &p[g * 8];
      uint8_t* d = &row[g * 10];
      d[1] = uint8_t(q[0] >> 2);
      d[0] = uint8_t((q[0] & 3) << 6 | q[1] >> 4);
      d[3] = uint8_t((q[1] & 15) << 4 | q[2] >> 6);
      d[2] = uint8_t((q[2] & 63) << 2 | q[3] >> 8);
      d[5] = uint8_t(q[3]);
      d[4] = uint8_t(q[4] >> 2);
      d[7] = uint8_t((q[4] & 3) << 6 | q[5] >> 4);
      d[6] = uint8_t((q[5] & 15) << 4 | q[6] >> 6);
      d[9] = uint8_t((q[6] & 63) << 2 | q[7] >> 8);
      d[8] = uint8_t(q[7]);
    }
    // Drops the bytes that come from rounding the width up to whole groups of eight; 64 samples
    // leave 80 bytes.
    row.resize(size_t(raw.width) * 10 / 8);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Rows follow each other without alignment. With nikonPad a zero byte follows each tenth sample of
// a row, making 16 bytes of ten samples; the count starts again at each row.
Bytes EncodePacked12(const Grid& raw, bool nikonPad) {
  BitWriter bits;
  for (int r = 0; r < raw.height; ++r) {
    for (int c = 0; c < raw.width; ++c) {
      bits.put(raw.at(r, c), 12);
      if (nikonPad && c % 10 == 9) bits.put(0, 8);
    }
  }
  return bits.finish();
}

// Twelve-bit samples as a big-endian bit string whose bytes are reversed within each group of
// four, so that the first byte of the string is d[3]. Even rows come first, then a gap, then the
// odd rows.
Bytes EncodeCoolpixE2100(const Grid& image) {
  Bytes out;
  const size_t groups = (size_t(image.width) + 7) / 8;
  auto put_row = [&](int r) {
    const std::vector<uint16_t> p = RowPadded(image, r, groups * 8);
    Bytes row(groups * 12);
    for (size_t g = 0; g < groups; ++g) {
      const uint16_t* q = &p[g * 8];
      uint8_t* d = &row[g * 12];
      d[3] = uint8_t(q[0] >> 4);
      d[2] = uint8_t((q[0] & 15) << 4 | q[1] >> 8);
      d[1] = uint8_t(q[1]);
      d[0] = uint8_t(q[2] >> 4);
      d[7] = uint8_t((q[2] & 15) << 4 | q[3] >> 8);
      d[6] = uint8_t(q[3]);
      d[5] = uint8_t(q[4] >> 4);
      d[4] = uint8_t((q[4] & 15) << 4 | q[5] >> 8);
      d[11] = uint8_t(q[5]);
      d[10] = uint8_t(q[6] >> 4);
      d[9] = uint8_t((q[6] & 15) << 4 | q[7] >> 8);
      d[8] = uint8_t(q[7]);
    }
    row.resize(size_t(image.width) * 3 / 2);
    out.insert(out.end(), row.begin(), row.end());
  };
  for (int r = 0; r < image.height; r += 2) put_row(r);
  // The gap's length depends on the width alone; odd rows start right after it, so changing it
  // moves the whole second field.
  out.resize(out.size() + (image.width == 1616 ? 8792 : 424), 0);
  for (int r = 1; r < image.height; r += 2) put_row(r);
  return out;
}

// The height must be odd. Stepping by 2 modulo an odd height visits each row once, 0, 2, 4, 1, 3
// for height 5; an even height would return to row 0 and write the even rows twice.
Bytes EncodeCoolpixE950(const Grid& image) {
  BitWriter bits;
  for (int i = 0; i < image.height; ++i) {
    const int r = (2 * i) % image.height;
    for (int c = 0; c < image.width; ++c) bits.put(image.at(r, c), 10);
    // Non-zero filler between rows, so taking it for samples shows up in the values. A row of 1616
    // samples is 2020 bytes, and these 28 make it 2048.
    for (int k = 0; k < 28; ++k) bits.put(0xA5, 8);
  }
  return bits.finish();
}

// Stores eight samples in five big-endian 16-bit words. Each word has a sample from the first 5/8
// of the grid in its low ten bits; its top six bits are a slice of three samples from the last
// 3/8, joined into 30 bits. For 64 x 48 samples the second part starts at index 1920, just where
// the first one ends.
Bytes EncodeRollei(const Grid& raw) {
  const size_t n = size_t(raw.width) * size_t(raw.height);
  // Without this check an uneven count would leave samples out and put the split in the wrong
  // place.
  if (n % 8) throw std::invalid_argument("rollei: pixels not a multiple of 8");
  Bytes out;
  size_t ten = 0, six = n * 5 / 8;
  auto value = [&](size_t i) { return uint32_t(raw.v[i]) & 0x3FF; };
  for (size_t g = 0; g < n / 8; ++g) {
    const uint32_t w = value(six) << 20 | value(six + 1) << 10 | value(six + 2);
    six += 3;
    for (int k = 0; k < 5; ++k) {
      const uint32_t top = (w >> (24 - 6 * k)) & 63;
      const uint32_t word = top << 10 | value(ten++);
      out.push_back(uint8_t(word >> 8));
      out.push_back(uint8_t(word));
    }
  }
  return out;
}

// The first top rows are blank and double as room for the two keys; rows from top on are stored as
// mixed and keyed pairs. The margin must take at least 300 bytes: at width 64, top 2 gives 256 and
// throws, while top 3 gives 384.
Bytes EncodePhaseOne(const Grid& raw, int top, uint16_t a, uint16_t b) {
  Writer w(true);
  w.pad_to(12 + size_t(top) * size_t(raw.width) * 2);
  w.put32(8, 0);  // v: the keys follow 296 bytes after it
  if (w.size() < 12 + 296 + 4) throw std::invalid_argument("phase one: top margin too small for the keys");
  w.put16(12 + 296, a);
  w.put16(12 + 296 + 2, b);
  for (int r = top; r < raw.height; ++r) {
    for (int c = 0; c < raw.width; c += 2) {
      const uint16_t p = raw.at(r, c), q = c + 1 < raw.width ? raw.at(r, c + 1) : 0;
      // Exchanges the odd-numbered bits of the two pixels. Applying the same exchange to x and y
      // gives p and q back, once the XOR with a and b has been undone.
      const uint16_t x = uint16_t((q & 0xAAAA) | (p & 0x5555)), y = uint16_t((p & 0xAAAA) | (q & 0x5555));
      w.u16(x ^ a);
      if (c + 1 < raw.width) w.u16(y ^ b);
    }
  }
  return w.bytes;
}

// Stores the picture turned by 180 degrees: the bottom row first and each row right to left. A row
// takes 4090 words with zeros after the picture, so the width must not exceed 4090.
Bytes EncodeImacon(const Grid& image) {
  Writer w(false);
  w.pad_to(49384);
  for (int r = image.height - 1; r >= 0; --r) {
    std::vector<uint16_t> words(4090, 0);
    for (int c = 0; c < image.width; ++c) words[size_t(image.width - 1 - c)] = image.at(r, c);
    for (uint16_t v : words) w.u16(v);
  }
  return w.bytes;
}

// An even width makes a row end on a byte, 64 samples in 96 bytes, after which filler brings it to
// rawWidthBytes. A smaller rawWidthBytes adds nothing and does not shorten the row.
Bytes EncodeBitpacked12(const Grid& image, int rawWidthBytes) {
  BitWriter bits;
  for (int r = 0; r < image.height; ++r) {
    for (int c = 0; c < image.width; ++c) bits.put(image.at(r, c), 12);
    for (int k = image.width * 3 / 2; k < rawWidthBytes; ++k) bits.put(0x5A, 8);
  }
  return bits.finish();
}

Bytes EncodeUnpacked(const Grid& raw, bool bigEndian) {
  Writer w(bigEndian);
  for (uint16_t v : raw.v) w.u16(v);
  return w.bytes;
}

Bytes EncodeCamediaFields(const Grid& image, int64_t& fieldSize) {
  // Half the rows at 12 bits a sample, rounded up to a multiple of 2048: 64 x 48 needs 2304 bytes
  // and gets 4096. The caller receives it as the offset of the odd rows.
  fieldSize = (3 * int64_t(image.width) * image.height / 4 + 2047) / 2048 * 2048;
  BitWriter even, odd;
  for (int r = 0; r < image.height; ++r)
    for (int c = 0; c < image.width; ++c) (r % 2 ? odd : even).put(image.at(r, c), 12);
  Bytes out = even.finish();
  // The even rows' field must be filled out to fieldSize before the odd ones are appended, or they
  // would start too early.
  out.resize(size_t(fieldSize), 0);
  const Bytes second = odd.finish();
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

// Keeps the low byte of each sample, so grids for it are made with 8 bits at most.
Bytes EncodeEightBit(const Grid& raw) {
  Bytes out;
  for (uint16_t v : raw.v) out.push_back(uint8_t(v));
  return out;
}

// 2576 samples take 644 groups of 5 bytes, 3220 in all; the remaining 12 bytes of each 3232-byte
// row stay zero.
Bytes EncodeQV5700(const Grid& image) {
  Bytes out;
  for (int r = 0; r < image.height; ++r) {
    const std::vector<uint16_t> p = RowPadded(image, r, 2576);
    Bytes row(3232, 0);
    for (int g = 0; g < 644; ++g) Pack10x4(&p[size_t(g) * 4], &row[size_t(g) * 5]);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Writes v >> 2 as a little-endian 16-bit word: 1023 becomes FF 00. The low two bits of a sample
// are not stored.
Bytes EncodeNucore(const Grid& image) {
  Bytes out;
  for (uint16_t v : image.v) {
    out.push_back(uint8_t(v >> 2));
    out.push_back(uint8_t(v >> 10));
  }
  return out;
}

// Rotates each 848-byte row by an amount that depends on the row number and on its remainder
// modulo 4. Row 1 shifts by 192 + 636 = 828, so column 0 goes to byte 828 and column 20 wraps
// round to byte 0.
Bytes EncodeDC120Shift(const Grid& image) {
  static const int mul[4] = {162, 192, 187, 92};
  static const int add[4] = {0, 636, 424, 212};
  Bytes out;
  for (int r = 0; r < image.height; ++r) {
    Bytes row(848, 0);
    const int64_t shift = int64_t(r) * mul[r & 3] + add[r & 3];
    for (int c = 0; c < image.width && c < 848; ++c) row[size_t((c + shift) % 848)] = uint8_t(image.at(r, c));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// The pad sequence of the Sony scrambling, on big-endian word values.
void SonyScramble(uint32_t* words, int count, uint32_t key, bool start, uint32_t (&pad)[128], uint32_t& p) {
  // Only the first call on a stream starts the pad: four words from the key, then each further
  // word up to index 126 from the four before it. Later calls must pass the same pad and p, and
  // their key is not used.
  if (start) {
    for (int i = 0; i < 4; ++i) {
      key = key * 50963581u + 1;
      pad[i] = key;
    }
    pad[3] = pad[3] << 1 | (pad[0] ^ pad[2]) >> 31;
    for (int i = 4; i < 127; ++i) pad[i] = (pad[i - 4] ^ pad[i - 2]) << 1 | (pad[i - 3] ^ pad[i - 1]) >> 31;
    p = 127;
  }
  for (int i = 0; i < count; ++i, ++p) {
    // The pad is a ring of 128 words; each new word is the XOR of those 127 and 63 steps back. The
    // first one, at p = 127, comes from entries 0 and 64, which is why indexes 0 to 126 must be
    // filled beforehand. As the pad is applied by XOR, the same call also undoes the scrambling.
    pad[p & 127] = pad[(p + 1) & 127] ^ pad[(p + 65) & 127];
    words[i] ^= pad[p & 127];
  }
}

// Works in two stages: firstKey scrambles a 40-byte header block that contains secondKey, and
// secondKey scrambles the samples. The key must be in head before the block is scrambled. The
// width should be even, as two samples make one 32-bit word.
Bytes EncodeSonyF828(const Grid& raw, uint32_t firstKey) {
  Writer w(true);
  w.pad_to(862144);
  w.bytes[182589] = 1;
  w.put32(182592, firstKey);
  // The header block holds the second key in bytes 22 .. 25, as its low byte first.
  const uint32_t secondKey = 0x13572468;
  uint8_t head[40];
  for (int i = 0; i < 40; ++i) head[i] = uint8_t(i * 29 + 3);
  head[22] = uint8_t(secondKey);
  head[23] = uint8_t(secondKey >> 8);
  head[24] = uint8_t(secondKey >> 16);
  head[25] = uint8_t(secondKey >> 24);
  uint32_t words[10], pad[128], p = 0;
  for (int i = 0; i < 10; ++i)
    words[i] = uint32_t(head[i * 4]) << 24 | uint32_t(head[i * 4 + 1]) << 16 | uint32_t(head[i * 4 + 2]) << 8 | head[i * 4 + 3];
  SonyScramble(words, 10, firstKey, true, pad, p);
  for (int i = 0; i < 10; ++i) w.put32(518818 + size_t(i) * 4, words[i]);
  for (int r = 0; r < raw.height; ++r) {
    std::vector<uint32_t> row(size_t(raw.width) / 2);
    for (size_t k = 0; k < row.size(); ++k) row[k] = uint32_t(raw.at(r, int(k * 2))) << 16 | raw.at(r, int(k * 2 + 1));
    // The pad is started on row 0 alone and then runs on through the rows, so they must be
    // scrambled in file order.
    SonyScramble(row.data(), int(row.size()), secondKey, r == 0, pad, p);
    for (uint32_t v : row) w.u32(v);
  }
  return w.bytes;
}

// Codes samples in bands of eight rows, cut into blocks of 64 consecutive samples, as
// Huffman-coded differences. With lowbits the samples have 12 bits: the upper ten are coded here
// and the low two are stored uncompressed ahead of them. The offsets inside the result count from
// the start of the file, 26 header bytes included.
Bytes EncodeCanonCompressed(const Grid& raw, int tableSet, bool lowbits) {
  const int rw = raw.width, rh = raw.height;
  if (rw % 8) throw std::invalid_argument("canon: raw width not a multiple of 8");
  const std::vector<Code> first = CanonicalCodes(kCanonFirstTrees[tableSet], kCanonFirstTrees[tableSet] + 16, 13);
  const std::vector<Code> second =
      CanonicalCodes(kCanonSecondTrees[tableSet], kCanonSecondTrees[tableSet] + 16, 162);
  BitWriter bits(true);
  Bytes low;
  // Holds the previous block's first difference and is not reset between bands, so the whole
  // picture forms one chain.
  int carry = 0;
  int base[2] = {0, 0};
  for (int row = 0; row < rh; row += 8) {
    // Rows missing from the last band stay zero but are still coded.
    std::vector<int> band(size_t(rw) * 8, 0);
    for (int r = 0; r < 8 && row + r < rh; ++r)
      for (int c = 0; c < rw; ++c) band[size_t(r) * size_t(rw) + size_t(c)] = raw.at(row + r, c);
    if (lowbits) {
      for (size_t k = 0; k < band.size(); k += 4) {
        uint8_t b = 0;
        // Low two bits of four samples in one byte, the first sample in the lowest bits: 1, 2, 3,
        // 0 gives 1 + 8 + 48 = 57.
        for (int i = 0; i < 4; ++i) b = uint8_t(b | (band[k + size_t(i)] & 3) << (2 * i));
        low.push_back(b);
      }
    }
    size_t counter = 0;
    for (int block = 0; block < rw / 8; ++block) {
      int diff[64];
      for (int j = 0; j < 64; ++j, ++counter) {
        // Both predictors, one for each column parity, return to 512, the middle of the ten-bit
        // range, at the start of a row. The test uses the position in the band because a block may
        // run across a row's end: at width 72 the second block starts at column 64 and passes into
        // the next row.
        if (counter % size_t(rw) == 0) base[0] = base[1] = 512;
        const int value = lowbits ? band[counter] >> 2 : band[counter];
        diff[j] = value - base[j & 1];
        base[j & 1] = value;
      }
      // The first difference is itself coded against that of the block before: first differences
      // of 8 and then 5 are stored as 8 and -3. carry has to take the uncoded value.
      const int coded0 = diff[0] - carry;
      carry = diff[0];
      diff[0] = coded0;
      int length;
      uint32_t v = DiffBits(diff[0], length);
      const Code c0 = first[size_t(length)];
      bits.put(c0.bits, c0.length);
      bits.put(v, length);
      int last = 63;
      while (last > 0 && diff[last] == 0) --last;
      int run = 0;
      for (int i = 1; i <= last; ++i) {
        if (diff[i] == 0) {
          // A symbol has room for a run of up to 15 zeros, so 16 get a code of their own. Eighteen
          // zeros followed by 5 are written as symbol 240, then symbol 2 << 4 | 3 = 35 and the
          // bits 101.
          if (++run == 16) {
            bits.put(second[240].bits, second[240].length);
            run = 0;
          }
          continue;
        }
        v = DiffBits(diff[i], length);
        const Code c = second[size_t(run << 4 | length)];
        bits.put(c.bits, c.length);
        bits.put(v, length);
        run = 0;
      }
      // The end code stands for trailing zeros, so a block whose last difference is non-zero must
      // not have one.
      if (last < 63) bits.put(second[0].bits, second[0].length);
    }
  }
  Writer w(false);
  w.pad_to(26);
  w.append(low);
  // The coded samples start at 540, or later by the size of the low bits, a quarter of a byte for
  // each sample.
  const size_t start = 540 + size_t(lowbits) * size_t(rh) * size_t(rw) / 4;
  // With low bits, a 0xFF followed by a non-zero byte in the unused gap before the samples marks them.
  if (lowbits && low.size() >= 2 && std::max<size_t>(540, w.size()) + 2 <= start) {
    w.pad_to(std::max<size_t>(540, w.size()));
    w.u8(0xFF);
    w.u8(0x01);
  }
  w.pad_to(start);
  w.append(bits.finish());
  return w.bytes;
}

// Writes a two-component lossless JPEG. Samples are taken from the grid in reading order without
// regard to its row length, so the frame may have another shape than the grid; positions past its
// end are coded as 0.
Bytes EncodeLosslessJpeg(const Grid& raw, int jhigh, int jwide) {
  // One table for both colours: lengths 0 .. 12 of the differences.
  static const uint8_t table[16 + 13] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,
                                         0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Two 12-bit samples differ by at most 4095, which has length 12, the longest length this table
  // codes.
  const std::vector<Code> codes = CanonicalCodes(table, table + 16, 13);
  Writer w(true);
  w.u16(0xFFD8);
  w.u16(0xFFC4);
  // Each table takes 30 bytes: its number, 16 counts and 13 symbols.
  w.u16(2 + 2 * 30);
  for (int d = 0; d < 2; ++d) {
    w.u8(d);
    for (uint8_t b : table) w.u8(b);
  }
  w.u16(0xFFC3);
  w.u16(2 + 6);
  w.u8(12);
  w.u16(uint32_t(jhigh));
  // Two neighbouring samples form one pixel of two components, so the frame's width is half the
  // sample count of a row.
  w.u16(uint32_t(jwide / 2));
  w.u8(2);
  w.u16(0xFFDA);
  w.u16(2 + 4);
  w.u32(0);
  BitWriter bits(true);
  // vpred starts at 2048, half the 12-bit range, and afterwards keeps the first pixel of the
  // previous row for each component. hpred needs no starting value, since the first two columns
  // set it before it is read.
  int vpred[2] = {2048, 2048}, hpred[2] = {0, 0};
  for (int jrow = 0; jrow < jhigh; ++jrow) {
    for (int jcol = 0; jcol < jwide; ++jcol) {
      const size_t j = size_t(jrow) * size_t(jwide) + size_t(jcol);
      const int value = j < raw.v.size() ? raw.v[j] : 0;
      int diff;
      if (jcol < 2) {
        diff = value - vpred[jcol];
        vpred[jcol] = hpred[jcol] = value;
      } else {
        diff = value - hpred[jcol & 1];
        hpred[jcol & 1] = value;
      }
      int length;
      const uint32_t v = DiffBits(diff, length);
      bits.put(codes[size_t(length)].bits, codes[size_t(length)].length);
      bits.put(v, length);
    }
  }
  w.append(bits.finish());
  w.u16(0xFFD9);
  return w.bytes;
}

// Codes inverseCurve's value for each sample, so that table must reach every sample value in the
// image. The first two columns are predicted from the row two above, through vpred's row parity,
// and the others from two columns to the left.
Bytes EncodeNikonCompressed(const Grid& image, int rawWidth, const std::vector<uint16_t>& inverseCurve) {
  const std::vector<Code> codes = CanonicalCodes(kNikonTreeTable, kNikonTreeTable + 16, 14);
  BitWriter bits;
  int vpred[2][2] = {{0, 0}, {0, 0}}, hpred[2] = {0, 0};
  for (int r = 0; r < image.height; ++r) {
    for (int c = 0; c < rawWidth; ++c) {
      // Columns past the image repeat their predictor, which makes the difference 0 and costs just
      // the code for length 0.
      const int value = c < image.width ? inverseCurve[image.at(r, c)] : hpred[c & 1];
      int diff;
      if (c < 2) {
        diff = value - vpred[r & 1][c];
        vpred[r & 1][c] = hpred[c] = value;
      } else {
        diff = value - hpred[c & 1];
        hpred[c & 1] = value;
      }
      int length;
      const uint32_t v = DiffBits(diff, length);
      bits.put(codes[size_t(length)].bits, codes[size_t(length)].length);
      bits.put(v, length);
    }
  }
  return bits.finish();
}

// Eight zero bytes and a 16-bit count come first, so the values start at byte 10.
Bytes NikonCurveBlock(const std::vector<uint16_t>& curve, bool bigEndian) {
  Writer w(bigEndian);
  for (int i = 0; i < 4; ++i) w.u16(0);
  w.u16(uint32_t(curve.size()));
  for (uint16_t v : curve) w.u16(v);
  return w.bytes;
}

// Differences are coded in ten plain bits as difference + 512, which limits them to -512 to 511.
// Prediction starts from 0 in each row and layer, so a row's first values must be below 512. The
// three layers must share one size.
Bytes EncodeSigma(const Grid (&colours)[3]) {
  Writer w(false);
  w.pad_to(260);
  // Entry i is the difference meant by code i: a row starting with 100 is coded as 612, and entry
  // 612 holds 100.
  for (int i = 0; i < 1024; ++i) w.u16(uint32_t(uint16_t(i - 512)));
  // Each word has the code length, 10, in its top five bits and the code itself below. With both
  // tables written, the rows start at 260 + 2048 + 4096 = 6404.
  for (uint32_t i = 0; i < 1024; ++i) w.u32(10u << 27 | i);
  const int height = colours[0].height, width = colours[0].width;
  Bytes rows;
  for (int r = 0; r < height; ++r) {
    BitWriter bits;
    int pred[3] = {0, 0, 0};
    for (int c = 0; c < width; ++c) {
      for (int k = 0; k < 3; ++k) {
        const int value = colours[k].at(r, c);
        bits.put(uint32_t(value - pred[k] + 512), 10);
        pred[k] = value;
      }
    }
    // A row ending on a word boundary is followed by a word the reader drops.
    Bytes b = bits.finish(4);
    if (r + 1 < height && bits.bits() % 32 == 0) b.resize(b.size() + 4, 0);
    rows.insert(rows.end(), b.begin(), b.end());
  }
  w.append(rows);
  return w.bytes;
}


TiffEntry TiffShort(uint16_t tag, uint16_t v) { return {tag, 3, 1, v, {}, -1}; }
TiffEntry TiffLong(uint16_t tag, uint32_t v) { return {tag, 4, 1, v, {}, -1}; }
// The count includes the terminating zero: "Canon" counts 6.
TiffEntry TiffAscii(uint16_t tag, const std::string& s) {
  Bytes data(s.begin(), s.end());
  data.push_back(0);
  while (data.size() < 5) data.push_back(0);
  return {tag, 2, uint32_t(s.size() + 1), 0, data, -1};
}
// The count is the number of bytes, so type must be one whose elements are a single byte.
TiffEntry TiffBlob(uint16_t tag, const Bytes& data, uint16_t type) { return {tag, type, uint32_t(data.size()), 0, data, -1}; }
// Holds an index into MakeTiff's list of directories, which turns it into a file offset.
TiffEntry TiffLink(uint16_t tag, int directory) { return {tag, 4, 1, 0, {}, directory}; }

// Writes the directories in the order given, each followed by its own data. The next-directory
// field stays 0, so directories other than the first are reached through links alone. Link indexes
// must lie within the list.
Bytes MakeTiff(bool bigEndian, const std::vector<std::vector<TiffEntry>>& directories) {
  Writer w(bigEndian);
  w.text(bigEndian ? "MM" : "II");
  w.u16(42);
  w.u32(8);
  std::vector<size_t> at(directories.size());
  std::vector<std::pair<size_t, int>> links;
  for (size_t d = 0; d < directories.size(); ++d) {
    std::vector<TiffEntry> entries = directories[d];
    // TIFF wants a directory's entries in ascending tag order; sorting a copy lets callers list
    // them as they like.
    std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    at[d] = w.size();
    w.u16(uint32_t(entries.size()));
    std::vector<size_t> fields;
    for (const TiffEntry& e : entries) {
      w.u16(e.tag);
      w.u16(e.type);
      w.u32(e.count);
      fields.push_back(w.size());
      // A single SHORT is left-aligned in the four-byte field. Writing it as a 32-bit number would
      // put it in the wrong half of a big-endian file.
      if (e.type == 3 && e.count == 1) {
        w.u16(e.value);
        w.u16(0);
      } else {
        w.u32(e.value);
      }
    }
    w.u32(0);
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].link >= 0) links.push_back({fields[i], entries[i].link});
      if (entries[i].data.empty()) continue;
      if (w.size() % 2) w.u8(0);
      // Entries with data have their value field replaced by the offset of that data, which starts
      // on an even byte.
      w.put32(fields[i], uint32_t(w.size()));
      w.append(entries[i].data);
    }
    if (w.size() % 2) w.u8(0);
  }
  // Links are filled in last because a directory may point to one written after it.
  for (const auto& [field, d] : links) w.put32(field, uint32_t(at[size_t(d)]));
  return w.bytes;
}

// Builds the directories twice: once with offset 0 to learn their length, then with the real
// offset. This works because the value of a LONG does not change the file's size. Sample data
// starts at the next multiple of 16, so 1000 bytes of directories put it at 1008.
Bytes MakeTiffRaw(const TiffRawShape& shape) {
  auto build = [&](uint32_t dataOffset) {
    std::vector<std::vector<TiffEntry>> dirs(1);
    std::vector<TiffEntry> zero;
    zero.push_back(TiffLong(256, uint32_t(shape.subIfd ? shape.width0 : shape.rawWidth)));
    zero.push_back(TiffLong(257, uint32_t(shape.subIfd ? shape.height0 : shape.rawHeight)));
    if (!shape.make.empty()) zero.push_back(TiffAscii(271, shape.make));
    if (!shape.model.empty()) zero.push_back(TiffAscii(272, shape.model));
    if (!shape.software.empty()) zero.push_back(TiffAscii(305, shape.software));
    if (!shape.model2.empty()) zero.push_back(TiffAscii(33405, shape.model2));
    if (shape.dngVersion) zero.push_back(TiffBlob(50706, Bytes{1, 1, 0, 0}, 1));
    std::vector<TiffEntry> raw = {TiffLong(256, uint32_t(shape.rawWidth)), TiffLong(257, uint32_t(shape.rawHeight)),
                                  TiffShort(259, uint16_t(shape.compression)), TiffShort(262, uint16_t(shape.photometric)),
                                  TiffLong(273, dataOffset)};
    if (!shape.curve.empty()) raw.push_back(TiffBlob(291, shape.curve));
    if (shape.subIfd) {
      // dirs.size() is taken before the push, so it is the index the new directory is about to
      // get. Directory 0 gathers such links and is therefore stored last.
      zero.push_back(TiffLink(330, int(dirs.size())));
      dirs.push_back(raw);
    } else {
      zero.push_back(TiffLong(273, dataOffset));
    }
    if (!shape.makerNote.empty()) {
      zero.push_back(TiffLink(34665, int(dirs.size())));
      dirs.push_back({TiffBlob(37500, shape.makerNote)});
    }
    dirs[0] = zero;
    return MakeTiff(shape.bigEndian, dirs);
  };
  Bytes file = build(0);
  const size_t offset = (file.size() + 15) / 16 * 16;
  file = build(uint32_t(offset));
  file.resize(offset, 0);
  file.insert(file.end(), shape.data.begin(), shape.data.end());
  return file;
}

namespace {

// A heap: the records' data, their table, and the table's offset in the last 4 bytes.
Bytes CiffHeap(const Bytes& prefix, const std::vector<CiffRecord>& records, bool bigEndian) {
  Writer w(bigEndian);
  w.append(prefix);
  // Offset and size of each record. Offsets count from the start of this heap, prefix included,
  // which lets a nested heap be built on its own and copied in unchanged.
  std::vector<std::pair<uint32_t, uint32_t>> placed;
  for (const CiffRecord& r : records) {
    // A record with children becomes a nested heap, and its own data is then ignored.
    const Bytes data = r.children.empty() ? r.data : CiffHeap({}, r.children, bigEndian);
    if (w.size() % 2) w.u8(0);
    placed.push_back({uint32_t(w.size()), uint32_t(data.size())});
    w.append(data);
  }
  if (w.size() % 2) w.u8(0);
  const uint32_t table = uint32_t(w.size());
  w.u16(uint32_t(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    w.u16(records[i].type);
    w.u32(placed[i].second);
    w.u32(placed[i].first);
  }
  w.u32(table);
  return w.bytes;
}

}  // namespace

// The header takes 26 bytes, which is also the heap offset it states. The sensor data opens the
// heap and so sits at file offset 26.
Bytes MakeCiff(const Bytes& sensorAfterHeader, const std::vector<CiffRecord>& records, bool bigEndian) {
  Writer w(bigEndian);
  w.text(bigEndian ? "MM" : "II");
  w.u32(26);
  w.text("HEAPCCDR");
  w.pad_to(26);
  w.append(CiffHeap(sensorAfterHeader, records, bigEndian));
  return w.bytes;
}

CiffRecord CiffMakeModel(const std::string& make, const std::string& model) {
  Writer w(false);
  w.text(make);
  w.u8(0);
  w.text(model);
  w.u8(0);
  return {0x080A, w.bytes, {}};
}

// Written in little-endian order whatever the heap uses, so it suits a little-endian file. The
// width is at byte 2 and the height at byte 4.
CiffRecord CiffSensor(int rawWidth, int rawHeight) {
  Writer w(false);
  w.u16(0);
  w.u16(uint32_t(rawWidth));
  w.u16(uint32_t(rawHeight));
  w.u16(0);
  return {0x1031, w.bytes, {}};
}

CiffRecord CiffTableSet(uint32_t set) {
  Writer w(false);
  w.u32(set);
  return {0x1835, w.bytes, {}};
}

// rgb must hold width * height * 3 bytes. libjpeg's standard error handler ends the process on a
// fatal error, so no failure is returned.
Bytes EncodeJpeg(int width, int height, const std::vector<uint8_t>& rgb, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Defaults depend on the input colour space and overwrite the quality, so this call belongs
  // between the two.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[size_t(c.next_scanline) * size_t(width) * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // out and size are final only after jpeg_finish_compress. The buffer comes from malloc inside
  // libjpeg and stays the caller's to free, so it is copied first.
  Bytes b(out, out + size);
  free(out);
  return b;
}

std::vector<uint8_t> PictureRgb(int width, int height, uint32_t seed) {
  // Three times the width, so that each three neighbouring samples serve as one pixel's red, green
  // and blue.
  const Grid g = MakeGrid(height, width * 3, 8, seed);
  std::vector<uint8_t> rgb(g.v.size());
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(g.v[i]);
  return rgb;
}

// A file without sensor samples: descriptive records at the top level and the two JPEGs in a
// nested heap. The numeric records are made in the file's own byte order because the heap copies
// record data unchanged.
Bytes MakeCrwWithPreviews(bool bigEndian, const Bytes& thumbnail, const Bytes& full) {
  Writer size(bigEndian);
  size.u32(3072);
  size.u32(2048);
  Writer note4(bigEndian), note1(bigEndian);
  note4.u16(0x0102);
  note4.u16(0x0304);
  note1.u16(0x0506);
  const Bytes texts = CiffMakeModel("Canon", "Canon PowerShot Test").data;
  return MakeCiff({}, {{0x080A, texts, {}},
                       {0x1810, size.bytes, {}},
                       {0x102A, note4.bytes, {}},
                       {0x102D, note1.bytes, {}},
                       {0x300A, {}, {{0x2008, thumbnail, {}}, {0x2007, full, {}}}}},
                  bigEndian);
}

// A ten-byte signature followed by a small TIFF block with one entry, whose offsets count from
// that block's start.
Bytes NikonMakerNote(const Bytes& curve, bool bigEndian) {
  Writer w(bigEndian);
  const char head[10] = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
  w.bytes.assign(head, head + 10);
  Writer t(bigEndian);
  t.text(bigEndian ? "MM" : "II");
  t.u16(42);
  t.u32(8);
  t.u16(1);
  t.u16(150);
  t.u16(7);
  t.u32(uint32_t(curve.size()));
  // 8 bytes of header, 2 of entry count, 12 of entry and 4 of next-directory offset make 26.
  t.u32(26);
  t.u32(0);
  t.u16(0);  // the curve starts two bytes after the offset given
  t.append(curve);
  w.append(t.bytes);
  return w.bytes;
}

// ---- Kodak coded layouts ----

namespace {

// The (row, column) of the value pass `pass` of a DC40 band gives for buffer row y (0, 1) and x.
void Dc40Position(int pass, int y, int x, int& row, int& col) {
  // The four passes together fill each cell of a four-row band once: passes 0 and 1 take the cells
  // where row + column is even, pass 2 the odd columns of rows 0 and 2, and pass 3 the even
  // columns of rows 1 and 3.
  if (pass < 2) {  // colour 0, passes r = 0, 1
    row = 2 * pass + y;
    col = 2 * x + y;
  } else {  // colours 1, 2
    const int c = pass - 1;
    row = 2 * y + c - 1;
    col = 2 * x + 2 - c;
  }
}

// Bits LSB first, stored as big-endian 16-bit units.
struct Kodak65000Bits {
  std::vector<bool> bits;
  void put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bits.push_back((v >> i) & 1);
  }
  // The bytes the decoder takes: `start` bits first (16 or 0), then 32 bits whenever it runs short.
  Bytes finish(int start, const std::vector<int>& lengths) const {
    // Replays the reader's refills to find how many bits it will take. With start 0, lengths of
    // 12, 12 and 12 need a refill at the first and the third, so 36 bits of code go out as 64.
    // Writing fewer would shift whatever follows.
    size_t total = size_t(start);
    int avail = start;
    for (int l : lengths) {
      if (avail < l) {
        avail += 32;
        total += 32;
      }
      avail -= l;
    }
    Bytes out;
    for (size_t u = 0; u < total; u += 16) {
      uint32_t unit = 0;
      for (size_t i = 0; i < 16; ++i)
        if (u + i < bits.size() && bits[u + i]) unit |= 1u << i;
      out.push_back(uint8_t(unit >> 8));
      out.push_back(uint8_t(unit));
    }
    return out;
  }
};

}  // namespace

// The height must be a multiple of 4, as passes reach three rows down, and so must the width, as
// columns go in pairs within half the width.
Bytes EncodeKodakDc40(const Grid& fields, bool dc40) {
  const int fieldBits = dc40 ? 5 : 6;
  const int half = fields.width / 2;
  BitWriter w;
  for (int row = 0; row < fields.height; row += 4) {
    for (int c = 0; c < 3; ++c) w.put(16, 6);  // scale 16: the buffer keeps its values
    for (int pass = 0; pass < 4; ++pass) {
      bool first = true;
      // Pairs go from right to left, and so do the two columns within a pair.
      for (int col = half - 2; col >= 0; col -= 2) {
        w.put(first ? 0xFF : 6, first ? 8 : 3);  // value 8 of tree 1, then of tree 8
        first = false;
        for (int y = 0; y < 2; ++y)
          for (int x = col + 1; x >= col; --x) {
            int r, c2;
            Dc40Position(pass, y, x, r, c2);
            w.put(fields.at(row + r, c2), fieldBits);
          }
      }
    }
  }
  return w.finish();
}

Grid KodakDc40Cells(const Grid& fields, bool dc40) {
  Grid cells = fields;
  // Takes the middle of each quantising step: a 5-bit field of 16 gives (128 + 4) * 16 = 2112.
  for (uint16_t& v : cells.v) v = uint16_t((dc40 ? v * 8 + 4 : v * 4 + 2) * 16);
  for (int y = 0; y < cells.height; ++y)
    for (int x = (y + 1) & 1; x < cells.width; x += 2) {
      // Past a row's end the neighbour is the previous row's last cell or the next row's first.
      // With an even width the cell before is already updated and the one after is not, so the row
      // order affects the result. Neighbours inside the row have even x + y and keep their values.
      auto value = [&](int r, int c) -> int {
        if (c < 0) --r, c = cells.width - 1;
        if (c >= cells.width) ++r, c = 0;
        return r >= 0 && r < cells.height ? cells.at(r, c) : 0;
      };
      // With the cell and both neighbours at 2112 this gives 2112 + 4224 - 4096 = 2240.
      const int v = (value(y, x - 1) + value(y, x + 1)) / 2 + 2 * cells.at(y, x) - 4096;
      cells.at(y, x) = uint16_t(std::clamp(v, 0, 65535));
    }
  return cells;
}

// Each row is cut into runs of up to 256 samples, coded separately with predictors starting at 0.
// A run is a list of four-bit lengths followed by the difference bits, or, on request, packed raw
// samples where these can be told apart from such a list.
Bytes EncodeKodak65000(const Grid& samples, bool rawWhereMarked) {
  Bytes out;
  for (int row = 0; row < samples.height; ++row)
    for (int col = 0; col < samples.width; col += 256) {
      const int len = std::min(samples.width - col, 256);
      auto value = [&](int i) { return i < len ? int(samples.at(row, col + i)) : 0; };
      Bytes raw;
      for (int g = 0; g < len; g += 8) {
        const int v0 = value(g), v1 = value(g + 1);
        // Eight 12-bit samples fit six words: samples 2 to 7 fill the low 12 bits, and the first
        // two are split into nibbles on top. A v0 of 0xABC puts A, B and C into words 0, 2 and 4.
        const int hi[6] = {v0 >> 8, v1 >> 8, (v0 >> 4) & 15, (v1 >> 4) & 15, v0 & 15, v1 & 15};
        for (int k = 0; k < 6; ++k) {
          const int word = hi[k] << 12 | (value(g + 2 + k) & 0xFFF);
          raw.push_back(uint8_t(word >> 8));
          raw.push_back(uint8_t(word));
        }
      }
      bool marked = false;
      // Looks at the bytes where a coded run has its lengths. As lengths end at 12, a larger
      // nibble there marks the run as raw; without one, the run is coded even when raw was asked
      // for.
      for (int i = 0; i < len / 2; ++i) marked |= (raw[size_t(i)] & 15) > 12 || (raw[size_t(i)] >> 4) > 12;
      if (rawWhereMarked && marked) {
        out.insert(out.end(), raw.begin(), raw.end());
        continue;
      }
      std::vector<int> lengths(size_t(len), 0);
      Kodak65000Bits bits;
      int pred[2] = {0, 0};
      for (int i = 0; i < len / 2 * 2; ++i) {
        int l = 0;
        const uint32_t code = DiffBits(value(i) - pred[i & 1], l);
        if (l > 12) throw std::invalid_argument("65000 difference too large");
        lengths[size_t(i)] = l;
        bits.put(code, l);
        pred[i & 1] = value(i);
      }
      for (int i = 0; i < len / 2; ++i) out.push_back(uint8_t(lengths[size_t(2 * i)] | lengths[size_t(2 * i + 1)] << 4));
      // A run of 4 modulo 8 samples has a length list that ends two bytes past a multiple of four,
      // so 16 bits come first to restore the alignment.
      const Bytes coded = bits.finish((len & 7) == 4 ? 16 : 0, lengths);
      out.insert(out.end(), coded.begin(), coded.end());
    }
  return out;
}

// Each block covers 2 x 2 pixels and gives six differences: two for each row of luma, then cb and
// cr. Up to 64 blocks share one list of lengths, and the predictors start again from 0 with each
// list.
Bytes EncodeKodakYcc(const std::vector<KodakYccBlock>& blocks, int width, int height) {
  Bytes out;
  const int across = width / 2;
  for (int row = 0; row < height / 2; ++row)
    for (int col = 0; col < across; col += 64) {
      // The list size is rounded, so it can exceed the six lengths a block uses: width 66 gives
      // 200 for the 198 of its 33 blocks, and the spare ones stay 0.
      const int len = std::min(((width - 2 * col + 1) * 3) & ~3, 384);
      std::vector<int> lengths(size_t(len), 0);
      Kodak65000Bits bits;
      int y1 = 0, y3 = 0, cb = 0, cr = 0;
      size_t li = 0;
      for (int k = col; k < std::min(across, col + 64); ++k) {
        const KodakYccBlock& b = blocks[size_t(row * across + k)];
        // Each row of a block continues from the right-hand luma of the block before, y1 for the
        // upper row and y3 for the lower.
        const int d[6] = {b.y[0] - y1, b.y[1] - b.y[0], b.y[2] - y3, b.y[3] - b.y[2], b.cb - cb, b.cr - cr};
        y1 = b.y[1];
        y3 = b.y[3];
        cb = b.cb;
        cr = b.cr;
        for (int v : d) {
          int l = 0;
          const uint32_t code = DiffBits(v, l);
          if (l > 15) throw std::invalid_argument("YCC difference too large");
          lengths[li++] = l;
          bits.put(code, l);
        }
      }
      for (int i = 0; i + 1 < len; i += 2) out.push_back(uint8_t(lengths[size_t(i)] | lengths[size_t(i + 1)] << 4));
      std::vector<int> used(lengths.begin(), lengths.begin() + long(li));
      const Bytes coded = bits.finish((len & 7) == 4 ? 16 : 0, used);
      out.insert(out.end(), coded.begin(), coded.end());
    }
  return out;
}

// An odd last byte stays where it is.
Bytes SwapPairs(Bytes b) {
  for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

// Returns output_components bytes a pixel, so a grey JPEG gives one and a colour one three.
// libjpeg reads straight from jpeg's memory, which must stay alive until decoding ends.
std::vector<uint8_t> DecodeJpeg(const Bytes& jpeg, int& width, int& height) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  width = int(d.output_width);
  height = int(d.output_height);
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * size_t(d.output_components));
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &pixels[size_t(d.output_scanline) * size_t(width) * size_t(d.output_components)];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return pixels;
}

// ---- Named fixtures ----

namespace {

Bytes CrwFile(const std::string& model, int rawWidth, int rawHeight, const Grid& samples, int set) {
  const Bytes sensor = EncodeCanonCompressed(samples, set, false);
  // Removes the 26 bytes left for the header, since MakeCiff writes its own; the samples keep
  // their offset in the file.
  const Bytes after(sensor.begin() + 26, sensor.end());
  return MakeCiff(after, {{0x300A, {}, {CiffMakeModel("Canon", model), CiffSensor(rawWidth, rawHeight), CiffTableSet(uint32_t(set))}}});
}

}  // namespace

// Declares rawHeight rows but stores at most dataRows of them, so a small dataRows makes a file
// whose stated geometry runs past its end.
Bytes MakeNikonNef(const std::string& model, int rawWidth, int rawHeight, int dataRows, bool cfaInDirectoryZero,
                   int compression) {
  TiffRawShape shape;
  shape.bigEndian = true;
  shape.make = "NIKON CORPORATION";
  shape.model = model;
  shape.rawWidth = rawWidth;
  shape.rawHeight = rawHeight;
  shape.compression = compression;
  std::vector<uint16_t> curve(4096), inverse(4096);
  // Reversing the range is its own inverse, 4095 - (4095 - i) = i, so one formula fills both
  // tables: sample 100 is stored as 3995.
  for (int i = 0; i < 4096; ++i) curve[size_t(i)] = inverse[size_t(i)] = uint16_t(4095 - i);
  shape.makerNote = NikonMakerNote(NikonCurveBlock(curve, true), true);
  const Grid image = MakeGrid(std::min(rawHeight, dataRows), rawWidth, 12, 7);
  shape.data = compression == 34713 ? EncodeNikonCompressed(image, rawWidth, inverse) : EncodePacked12(image, false);
  if (cfaInDirectoryZero) {
    shape.subIfd = false;
    shape.photometric = 32803;
  }
  Bytes file = MakeTiffRaw(shape);
  if (cfaInDirectoryZero) {
    // Directory 0 holds the raw geometry; a photometric tag of 32803 makes the DNG test take it.
    std::vector<std::vector<TiffEntry>> dirs(2);
    dirs[0] = {TiffLong(256, uint32_t(rawWidth)), TiffLong(257, uint32_t(rawHeight)), TiffShort(262, 32803),
               TiffAscii(271, shape.make), TiffAscii(272, model), TiffLink(330, 1), TiffLink(34665, 2)};
    dirs[1] = {TiffLong(256, uint32_t(rawWidth)), TiffLong(257, uint32_t(rawHeight)), TiffShort(259, 34713),
               TiffShort(262, 32803), TiffLong(273, 0)};
    dirs.push_back({TiffBlob(37500, shape.makerNote)});
    Bytes tiff = MakeTiff(true, dirs);
    const size_t offset = (tiff.size() + 15) / 16 * 16;
    // Index 4 is the strip offset in the list above. It is still valid after the first build
    // because MakeTiff sorts a copy.
    dirs[1][4] = TiffLong(273, uint32_t(offset));
    tiff = MakeTiff(true, dirs);
    tiff.resize(offset, 0);
    tiff.insert(tiff.end(), shape.data.begin(), shape.data.end());
    return tiff;
  }
  return file;
}

// Claims 65535 x 65535 pixels but carries 32 zero bytes of scan data. It has no Huffman table, or
// with emptyTable one whose 16 counts are zero.
Bytes LosslessFrameWithoutCodes(bool emptyTable) {
  Writer w(true);
  w.u16(0xFFD8);
  w.u16(0xFFC3);
  w.u16(8);
  for (uint8_t b : {8, 0xFF, 0xFF, 0xFF, 0xFF, 1}) w.u8(b);
  if (emptyTable) {
    w.u16(0xFFC4);
    w.u16(2 + 17);
    w.u8(0);
    w.pad_to(w.size() + 16);
  }
  w.u16(0xFFDA);
  w.u16(8);
  w.pad_to(w.size() + 6 + 32);
  return w.bytes;
}

Bytes Cr2WithoutCodes(bool emptyTable) {
  // Directory 0: names and the strip offset (a Canon file's data offset); the sensor size in a
  // sub-directory.
  auto build = [](uint32_t offset) {
    return MakeTiff(true, {{TiffAscii(271, "Canon"), TiffAscii(272, "Canon EOS Test"), TiffLong(273, offset), TiffLink(330, 1)},
                           {TiffLong(256, 64), TiffLong(257, 64), TiffShort(259, 6), TiffLong(273, offset)}});
  };
  const size_t offset = (build(0).size() + 15) / 16 * 16;
  Bytes file = build(uint32_t(offset));
  file.resize(offset, 0);
  const Bytes frame = LosslessFrameWithoutCodes(emptyTable);
  file.insert(file.end(), frame.begin(), frame.end());
  return file;
}

// Each record fills 128 bytes, and the end mark pads the total to a multiple of 128: two records
// give 384 bytes.
Bytes RolleiHeader(const std::vector<std::string>& records) {
  Writer w(false);
  for (const std::string& text : records) {
    const size_t start = w.size();
    w.text(text);
    w.pad_to(start + 128);
  }
  w.text("EOHD");
  w.pad_to((w.size() + 127) / 128 * 128);
  return w.bytes;
}

// Packs the geometry into eight single bytes, each with its own bias: (27, 64, 64, 64, 0, 0) gives
// 26, 61, 61, 2, 8, 0, 0, 0. Values outside a byte's range wrap silently, so heights and widths
// must lie between 3 and 258.
Bytes LoadSeed(int routine, int height, int width, int rawWidth, int top, int flags, const Bytes& data) {
  Bytes seed = {uint8_t(routine - 1), uint8_t(height - 3), uint8_t(width - 3), uint8_t(top + 2),
                uint8_t(rawWidth - width + 8), uint8_t(top), 0, uint8_t(flags)};
  seed.insert(seed.end(), data.begin(), data.end());
  return seed;
}

std::vector<CraftedInput> CraftedInputs() {
  // the reader's inputs start with the decode flags (64: decode in full whatever the size)
  auto flagged = [](uint8_t flags, Bytes file) {
    file.insert(file.begin(), flags);
    return file;
  };
  std::vector<CraftedInput> inputs;
  for (const bool empty : {false, true}) {
    const std::string name = empty ? "jpeg_empty_table" : "jpeg_without_codes";
    inputs.push_back({"raw_load", name, LoadSeed(27, 64, 64, 64, 0, 0, LosslessFrameWithoutCodes(empty))});
    inputs.push_back({"raw_decode", "cr2_" + name, flagged(0, Cr2WithoutCodes(empty))});
    inputs.push_back({"raw_identify", "cr2_" + name, Cr2WithoutCodes(empty)});
  }
  // 42949672959 is 10 * 2^32 - 1, too large for 32 bits.
  const Bytes rollei = RolleiHeader({"DSC-Image", "HDR=1024", "X  =64", "Y  =48", "TX =42949672959", "TY =42949672959"});
  inputs.push_back({"raw_rollei", "rollei_overflow", rollei});
  inputs.push_back({"raw_identify", "rollei_overflow", rollei});
  inputs.push_back({"raw_foveon", "foveon_long_camf", FoveonWithLongCamf(4096)});
  inputs.push_back({"raw_identify", "foveon_long_camf", FoveonWithLongCamf(4096)});
  // With 0 data rows these files end where their samples would begin.
  const Bytes d1x = MakeNikonNef("NIKON D1X", 4024, 33354, 0), wide = MakeNikonNef("NIKON D9000", 16384, 8192, 0);
  inputs.push_back({"raw_decode", "nef_d1x_beyond_file", flagged(64, d1x)});
  inputs.push_back({"raw_decode", "nef_beyond_file", flagged(64, wide)});
  inputs.push_back({"raw_identify", "nef_d1x_beyond_file", d1x});
  inputs.push_back({"raw_identify", "nef_beyond_file", wide});
  inputs.push_back({"raw_decode", "nef_large_geometry", flagged(64, MakeNikonNef("NIKON D9000", 1024, 768, 1))});
  return inputs;
}

// The result is exactly size bytes: the texts are placed to end at p, and the 12 bytes from p
// close the file. Header and texts need 312 bytes, so size must be at least 324.
Bytes FoveonWithLongCamf(size_t size) {
  Writer w(false);
  w.text("FOVb");
  w.pad_to(248);
  w.u32(10);
  w.u32(10);
  const size_t p = size - 12;
  Writer texts(false);
  for (const char* t : {"CAMMANUF", "SIGMA", "CAMMODEL", "SD9"}) {
    for (const char* c = t; *c; ++c) texts.u16(uint8_t(*c));
    texts.u16(0);
  }
  w.pad_to(p - texts.size());
  w.append(texts.bytes);
  w.text("CAMF");
  w.u32(0);  // q: the count at 8 is 0, so the block starts at 24
  w.u32(uint32_t(p));
  return w.bytes;
}

namespace {

Bytes NikonNef(const std::string& model, int rawWidth, int rawHeight, bool cfaInDirectoryZero) {
  return MakeNikonNef(model, rawWidth, rawHeight, rawHeight, cfaInDirectoryZero, 34713);
}

// Every row of the sensor; dataOffset, when given, is where the camera's table puts the samples.
Bytes CanonTiff(const std::string& model, int rawWidth, int rawHeight, size_t dataOffset = 0) {
  TiffRawShape shape;
  shape.make = "Canon";
  shape.model = model;
  shape.rawWidth = rawWidth;
  shape.rawHeight = rawHeight;
  shape.compression = 6;
  shape.subIfd = false;
  const Bytes samples = EncodeLosslessJpeg(MakeGrid(rawHeight, rawWidth, 12, 3), rawHeight, rawWidth);
  // Without a fixed offset MakeTiffRaw places the samples and records where. Otherwise they are
  // appended at dataOffset, and the strip offset in the directory does not follow them.
  if (!dataOffset) {
    shape.data = samples;
    return MakeTiffRaw(shape);
  }
  Bytes file = MakeTiffRaw(shape);
  // resize would cut the directories short if they reached past the offset.
  if (file.size() > dataOffset) throw std::invalid_argument("canon tiff: data offset inside the directories");
  file.resize(dataOffset, 0);
  file.insert(file.end(), samples.begin(), samples.end());
  return file;
}

Bytes KodakTiff(const std::string& model, int compression, int photometric) {
  TiffRawShape shape;
  shape.bigEndian = false;
  shape.make = "KODAK";
  shape.model = model;
  shape.rawWidth = 64;
  shape.rawHeight = 48;
  shape.compression = compression;
  shape.photometric = photometric;
  shape.data = compression == 65000 ? EncodeKodak65000(MakeGrid(48, 64, 12, 5), false) : EncodeEightBit(MakeGrid(48, 64, 8, 5));
  return MakeTiffRaw(shape);
}

// A PowerShot 600 heap: 613 rows of 896 samples, the last 42 of each black columns.
Bytes PowerShot600Crw() {
  // 613 is odd, so EncodePowerShot600 reaches every row. The sensor record states 625 rows, more
  // than are stored.
  Grid raw = MakeGrid(613, 896, 10, 11);
  for (int r = 0; r < raw.height; ++r)
    for (int c = 854; c < 896; ++c) raw.at(r, c) = uint16_t(40 + (r + c) % 7);
  return MakeCiff(EncodePowerShot600(raw), {{0x300A, {}, {CiffMakeModel("Canon", "Canon PowerShot 600"), CiffSensor(896, 625)}}});
}

// A Coolpix E950 file, known by its size alone.
Bytes CoolpixE950() {
  Bytes b = EncodeCoolpixE950(MakeGrid(1203, 1616, 10, 12));
  // The samples take 1203 * 2048 = 2463744 bytes; 2048 zeros bring the file to the size it is
  // known by.
  b.resize(2465792, 0);
  return b;
}

// A Kodak DC20 file, known by its size alone: 242 rows of 256 bytes from offset 257.
Bytes KodakDc20() {
  Bytes b(257, 0);
  const Bytes samples = EncodeEightBit(MakeGrid(242, 256, 8, 13));
  b.insert(b.end(), samples.begin(), samples.end());
  // 257 + 242 * 256 = 62209 bytes are in place, and 255 zeros complete the size.
  b.resize(62464, 0);
  return b;
}

Bytes MinoltaMrm() {
  const Bytes tiff = [] {
    TiffRawShape shape;
    shape.make = "KONICA MINOLTA";
    shape.model = "DiMAGE G500";
    shape.subIfd = false;
    shape.rawWidth = 2624;
    shape.rawHeight = 1956;
    return MakeTiff(true, {{TiffAscii(271, shape.make), TiffAscii(272, shape.model)}});
  }();
  Writer w(true);
  w.text(std::string("\0MRM", 4));
  w.u32(0);  // the data offset less 8, patched below
  w.u32(0);
  w.u32(0);  // v, patched: the white-balance block follows the TIFF part
  w.u32(0);
  w.u32(0);
  w.u16(1956);
  w.u16(2624);
  w.pad_to(48);
  w.append(tiff);
  w.pad_to((w.size() + 15) / 16 * 16);
  // The white-balance block starts 16 bytes after the rounded end of the TIFF part, and the header
  // stores its position less 36.
  const size_t balance = w.size() + 16;
  w.put32(12, uint32_t(balance - 36));
  w.pad_to(balance);
  w.u16(300);
  w.u16(200);
  w.u16(256);
  w.u16(512);
  // The G500's samples start at 4016, every row of them.
  w.pad_to(4016);
  const size_t data = w.size();
  w.put32(4, uint32_t(data - 8));
  w.append(EncodeUnpacked(MakeGrid(1956, 2624, 10, 9), true));
  return w.bytes;
}

// A header without samples: the raw width is at offset 148 and the raw height at 164.
Bytes PhaseOne() {
  Writer w(true);
  w.text("MMMMRawT");
  w.u32(0);  // v
  w.pad_to(8 + 4 + 136);
  w.u32(4098);  // raw width
  w.pad_to(w.size() + 12);
  w.u32(4128);  // raw height
  w.pad_to(1024);
  return w.bytes;
}

}  // namespace

// A three-layer sensor file: header, the coded samples of every row from 260, then the texts.
Bytes MakeFoveon(const std::string& make, const std::string& model, int rawWidth, int rawHeight, bool samples) {
  Writer w(false);
  w.text("FOVb");
  w.pad_to(248);
  w.u32(uint32_t(rawWidth));
  w.u32(uint32_t(rawHeight));
  w.pad_to(260);
  if (samples) {
    // Smooth layers with a little noise: the reconstruction sharpens, and noise alone turns black.
    Grid colours[3];
    for (int k = 0; k < 3; ++k) {
      // Noise of 0 to 15 keeps the layers between 100 and 414. Where the ramp wraps, a value falls
      // by at most 297 + 15 = 312, within the range EncodeSigma can code.
      const Grid noise = MakeGrid(rawHeight, rawWidth, 4, uint32_t(21 + k));
      colours[k] = noise;
      for (int r = 0; r < rawHeight; ++r)
        for (int c = 0; c < rawWidth; ++c)
          colours[k].at(r, c) = uint16_t(100 + (r * 2 + c * 3 + k * 97) % 300 + noise.at(r, c));  // below 512: a row starts from 0
    }
    const Bytes coded = EncodeSigma(colours);
    // w already has its 260 header bytes, so EncodeSigma's blank ones are skipped.
    w.bytes.insert(w.bytes.end(), coded.begin() + 260, coded.end());
  }
  w.pad_to((w.size() + 15) / 16 * 16);
  const size_t q = w.size();
  w.u32(0);
  w.u32(0);
  w.u32(0);  // n
  w.pad_to(q + 24);
  for (const std::string& t : {std::string("CAMMANUF"), make, std::string("CAMMODEL"), model}) {
    for (char c : t) w.u16(uint8_t(c));
    w.u16(0);
  }
  // The closing block states q, where the texts' block starts, and then its own position p as the
  // last four bytes of the file.
  const size_t p = w.size();
  w.u32(0x12345678);
  w.text("CAMF");
  w.u32(uint32_t(q));
  w.u32(uint32_t(p));
  return w.bytes;
}

namespace {

Bytes Rollei() {
  Writer w(false);
  auto record = [&](const std::string& text) {
    const size_t start = w.size();
    w.text(text);
    w.pad_to(start + 128);
  };
  record("DSC-Image");
  record("HDR=1024");
  record("X  =64");
  record("Y  =48");
  record("TX =8");
  record("TY =4");
  record("EOHD");
  // The samples start at 1088, 64 bytes after the 1024 stated by HDR, and X and Y match the grid's
  // 64 x 48.
  w.pad_to(1024 + 64);
  w.append(EncodeRollei(MakeGrid(48, 64, 10, 4)));
  return w.bytes;
}

// Pairs a name with a plain function pointer, so a fixture is built only when asked for; the
// lambdas in the table can't capture anything.
struct Named {
  const char* name;
  Bytes (*make)();
};

// The names are the keys for MakeFixture, which takes the first match, so each must be unique.
// FixtureNames returns them in this order.
const Named kNamed[] = {
    {"canon_crw_g1", [] { return CrwFile("Canon PowerShot G1", 2144, 1560, MakeGrid(1560, 2144, 10, 1), 1); }},
    {"canon_crw_unlisted", [] { return CrwFile("Canon PowerShot S99", 64, 48, MakeGrid(48, 64, 10, 2), 2); }},
    {"canon_crw_ps600", PowerShot600Crw},
    {"canon_tiff_eos1d", [] { return CanonTiff("Canon EOS-1D", 2496, 1662, 288912); }},
    {"canon_tiff_20d", [] { return CanonTiff("Canon EOS 20D", 3596, 2360); }},
    {"nikon_nef_d1x", [] { return NikonNef("NIKON D1X", 4024, 1324, false); }},
    {"nikon_nef_d100", [] { return NikonNef("NIKON D100 ", 3034, 2024, false); }},
    {"nikon_e950", CoolpixE950},
    {"nikon_nef_unlisted", [] { return NikonNef("NIKON D9000", 64, 48, false); }},
    {"nikon_nef_cfa", [] { return NikonNef("NIKON D9000", 64, 48, true); }},
    {"minolta_mrm_g500", MinoltaMrm},
    {"phase_one_h20", PhaseOne},
    {"sigma_sd10", [] { return MakeFoveon("SIGMA", "SIGMA SD10", 2304, 1531); }},
    {"sigma_sd9_wide", [] { return MakeFoveon("SIGMA", "SIGMA SD9", 1152, 540); }},  // rows written twice
    {"kodak_dcs460", [] { return KodakTiff("KODAK DCS460", 1, 2); }},
    {"kodak_dcs72_cmy", [] { return KodakTiff("KODAK DCS72$", 1, 2); }},
    {"kodak_dcs760m", [] { return KodakTiff("KODAK DCS760M", 1, 2); }},
    {"kodak_pro14n_65000", [] { return KodakTiff("KODAK DCS Pro 14n", 65000, 32803); }},
    {"kodak_dc20", KodakDc20},
    {"rollei_d530", Rollei},
};

}  // namespace

std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  for (const Named& n : kNamed) names.push_back(n.name);
  return names;
}

// Builds the file anew on each call, and throws for a name that is not in the table.
Bytes MakeFixture(const std::string& name) {
  for (const Named& n : kNamed)
    if (name == n.name) return n.make();
  throw std::invalid_argument("unknown raw fixture " + name);
}

}  // namespace rawfix
