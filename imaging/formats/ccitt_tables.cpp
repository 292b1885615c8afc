// The run-length code tables of fax coding and the decoders' look-up tables built from them.
#include <algorithm>
#include <array>
#include <cstring>
#include <cstddef>

#include "imaging/formats/ccitt_internal.h"

namespace ccitt {
namespace {

// Turns a code written as text into bits and length. Leading zeros count only towards the length,
// so "0111" gives bits 7 and length 4, distinct from "111".
constexpr TCode C(const char* s) {
  TCode c{0, 0};
  for (; *s; ++s, ++c.length) c.bits = uint16_t(c.bits << 1 | (*s == '1'));
  return c;
}

}  // namespace

// The index is the run itself. The colours need separate tables because the same bits can mean
// different runs: 0111 is a white run of 2, while in black 011 is already a run of 4.
const TCode kWhiteTerm[64] = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),     C("1110"),
    C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),    C("001000"),   C("000011"),
    C("110100"),   C("110101"),   C("101010"),   C("101011"),   C("0100111"),  C("0001100"),  C("0001000"),
    C("0010111"),  C("0000011"),  C("0000100"),  C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),
    C("0011000"),  C("00000010"), C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"),
    C("00010100"), C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"), C("00001011"),
    C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"), C("00100101"), C("01011000"),
    C("01011001"), C("01011010"), C("01011011"), C("01001010"), C("01001011"), C("00110010"), C("00110011"),
    C("00110100")};

const TCode kBlackTerm[64] = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111")};

// Entry i stands for (i + 1) x 64 pixels, so a run of 200 uses entry 2 (192) and then the
// terminating code for 8.
const TCode kWhiteMakeUp[27] = {
    C("11011"),     C("10010"),     C("010111"),    C("0110111"),   C("00110110"),  C("00110111"),
    C("01100100"),  C("01100101"),  C("01101000"),  C("01100111"),  C("011001100"), C("011001101"),
    C("011010010"), C("011010011"), C("011010100"), C("011010101"), C("011010110"), C("011010111"),
    C("011011000"), C("011011001"), C("011011010"), C("011011011"), C("010011000"), C("010011001"),
    C("010011010"), C("011000"),    C("010011011")};

// The 13-bit codes here are the longest of all the tables and set the least value kRunLookupBits
// can have.
const TCode kBlackMakeUp[27] = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),  C("000000110011"),
    C("000000110100"),  C("000000110101"),  C("0000001101100"), C("0000001101101"), C("0000001001010"),
    C("0000001001011"), C("0000001001100"), C("0000001001101"), C("0000001110010"), C("0000001110011"),
    C("0000001110100"), C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"), C("0000001011011"),
    C("0000001100100"), C("0000001100101")};

// These begin with seven zeros, the most of any run code; ReadRunCode depends on that when it
// treats eight or more as something else.
const TCode kExtMakeUp[13] = {C("00000001000"),  C("00000001100"),  C("00000001101"),  C("000000010010"),
                              C("000000010011"), C("000000010100"), C("000000010101"), C("000000010110"),
                              C("000000010111"), C("000000011100"), C("000000011101"), C("000000011110"),
                              C("000000011111")};

namespace {

using TRunTable = std::array<TRunEntry, 1 << kRunLookupBits>;

// Fills each slot whose top bits are the code, whatever bits follow it. Black 11 has length 2, so
// 11 bits are spare and slots 6144 to 8191 all get run 2. No code is the start of another in the
// same colour, so no slot is written twice.
void Enter(TRunTable& table, TCode code, int run) {
  const int spare = kRunLookupBits - code.length;
  const int first = code.bits << spare;
  for (int i = 0; i < (1 << spare); ++i) table[std::size_t(first + i)] = TRunEntry{int16_t(run), code.length};
}

TRunTable Build(const TCode* term, const TCode* makeUp) {
  // Slots that no code claims keep length 0, which ReadRunCode takes as invalid.
  TRunTable table{};
  for (int i = 0; i < 64; ++i) Enter(table, term[i], i);
  for (int i = 0; i < 27; ++i) Enter(table, makeUp[i], (i + 1) * 64);
  for (int i = 0; i < 13; ++i) Enter(table, kExtMakeUp[i], 1792 + i * 64);
  return table;
}

// Built from the code tables above, so they must stay below them. They may be filled only at
// program start, so static objects in other files should not decode while being constructed.
const TRunTable kWhiteLookup = Build(kWhiteTerm, kWhiteMakeUp);
const TRunTable kBlackLookup = Build(kBlackTerm, kBlackMakeUp);

// Mirrors each byte value, bit 0 going to bit 7 and so on: 0x16 becomes 0x68.
std::array<uint8_t, 256> BuildReverse() {
  std::array<uint8_t, 256> r{};
  for (int i = 0; i < 256; ++i) {
    uint8_t v = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) v |= uint8_t(0x80 >> b);
    r[std::size_t(i)] = v;
  }
  return r;
}

const std::array<uint8_t, 256> kReverse = BuildReverse();

}  // namespace

const TRunEntry* RunLookup(bool black) { return black ? kBlackLookup.data() : kWhiteLookup.data(); }

// Reversing twice restores the byte, so the same call serves for reading and writing fill order 2.
uint8_t ReverseBits(uint8_t b) { return kReverse[b]; }

namespace {

// The first position from x on whose bit differs from `bit`, or width.
int32_t NextDifferent(const uint8_t* row, int32_t x, int32_t width, bool bit) {
  const int32_t bytes = (width + 7) / 8;
  // After the XOR a 1 marks a pixel that differs, so counting leading zeros finds the first one
  // for both colours.
  const uint8_t flip = bit ? 0xFF : 0x00;
  int32_t i = x >> 3;
  if (i >= bytes) return width;
  // The mask removes the pixels before x. For byte 0xE7, x = 1 and bit true, 0x18 remains and the
  // result is pixel 3.
  const uint8_t first = uint8_t((row[i] ^ flip) & (0xFF >> (x & 7)));
  // The byte is widened to 32 bits, hence the 24 taken off. The minimum is needed because unused
  // bits after the last pixel may differ too.
  if (first) return std::min(width, i * 8 + __builtin_clz(first) - 24);
  for (++i; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, row + i, 8);
    // The byte swap puts the first pixel in the top bit, so the count runs in pixel order across
    // all 64.
    w = __builtin_bswap64(w) ^ (bit ? ~uint64_t(0) : 0);
    if (w) return std::min(width, i * 8 + __builtin_clzll(w));
  }
  for (; i < bytes; ++i) {
    const uint8_t v = uint8_t(row[i] ^ flip);
    if (v) return std::min(width, i * 8 + __builtin_clz(v) - 24);
  }
  return width;
}

}  // namespace

// Even entries are changes to black and odd ones changes to white, an order the two-dimensional
// coders rely on. A row that starts black has 0 as its first entry; an all-white row gives just
// the two widths.
void Changes(const uint8_t* row, int32_t width, bool blackIsOne, std::vector<int32_t>& out) {
  out.clear();
  bool black = false;
  for (int32_t x = 0; x < width;) {
    // Pixel x already has the new colour, so each search ends further right and the loop cannot
    // stall.
    x = NextDifferent(row, x, width, black == blackIsOne);
    if (x >= width) break;
    out.push_back(x);
    black = !black;
  }
  out.push_back(width);
  // The second copy lets callers read the entry after b1 or a1 without a bounds test, even at the
  // row end.
  out.push_back(width);
}

}  // namespace ccitt
