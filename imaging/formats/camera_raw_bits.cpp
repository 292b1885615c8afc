// The bit reader, the decoding-tree table and the Kodak tone curve of the camera RAW decoder.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <unordered_map>

#include "imaging/formats/camera_raw_state.h"
#include "platform/exceptions.h"

namespace kvraw {

namespace {

// Sets of the Canon compressed coding: a first tree (16 counts and 13 symbols) and a second tree
// (16 counts and 162 symbols).
const uint8_t kCanonFirst[3][29] = {
    {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 5, 6, 2, 7, 1, 8, 9, 0, 10, 11, 255},
    {0, 2, 2, 3, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 2, 4, 1, 5, 0, 6, 7, 9, 8, 10, 11, 255},
    {0, 0, 6, 3, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 7, 4, 8, 3, 9, 2, 0, 10, 1, 11, 255}};

const uint8_t kCanonSecond[3][178] = {
    {0,   2,   2,   2,   1,   4,   2,   1,   2,   5,   1,   1,   0,   0,   0,   139, 3,   4,   2,   5,   1,   6,
     7,   8,   18,  19,  17,  20,  9,   21,  34,  0,   33,  22,  10,  240, 35,  23,  36,  49,  50,  24,  25,  51,
     37,  65,  52,  66,  53,  81,  54,  55,  56,  41,  121, 38,  26,  57,  86,  87,  40,  39,  82,  85,  88,  67,
     118, 89,  119, 84,  97,  249, 113, 120, 117, 150, 151, 73,  183, 83,  215, 116, 182, 152, 71,  72,  149, 105,
     153, 145, 250, 184, 104, 181, 185, 214, 247, 216, 103, 70,  69,  148, 137, 248, 129, 213, 246, 180, 136, 177,
     42,  68,  114, 217, 135, 102, 212, 245, 58,  167, 115, 169, 168, 134, 98,  199, 101, 200, 201, 161, 244, 209,
     233, 90,  146, 133, 166, 231, 147, 232, 193, 198, 122, 100, 225, 74,  106, 230, 179, 241, 211, 165, 138, 178,
     154, 186, 132, 164, 99,  229, 197, 243, 210, 196, 130, 170, 218, 228, 242, 202, 131, 163, 162, 195, 234, 194,
     226, 227},
    {0,   2,   2,   1,   4,   1,   4,   1,   3,   3,   1,   0,   0,   0,   0,   140, 2,   3,   1,   4,   5,   18,
     17,  6,   19,  7,   8,   20,  34,  9,   33,  0,   35,  21,  49,  50,  10,  22,  240, 36,  51,  65,  66,  25,
     23,  37,  24,  81,  52,  67,  82,  41,  53,  97,  57,  113, 98,  54,  83,  38,  56,  26,  55,  129, 39,  145,
     121, 85,  69,  40,  114, 89,  161, 177, 68,  105, 84,  88,  209, 250, 87,  225, 241, 185, 73,  71,  99,  106,
     249, 86,  70,  168, 42,  74,  120, 153, 58,  117, 116, 134, 101, 193, 118, 182, 150, 214, 137, 133, 201, 245,
     149, 180, 199, 247, 138, 151, 184, 115, 183, 216, 217, 135, 167, 122, 72,  130, 132, 234, 244, 166, 197, 90,
     148, 164, 198, 146, 195, 104, 181, 200, 228, 229, 230, 233, 162, 163, 227, 194, 102, 103, 147, 170, 212, 213,
     231, 248, 136, 154, 215, 119, 196, 100, 226, 152, 165, 202, 218, 232, 243, 246, 169, 178, 179, 242, 210, 131,
     186, 211},
    {0,   0,   6,   2,   1,   3,   3,   2,   5,   1,   2,   2,   8,   10,  0,   117, 4,   5,   3,   6,   2,   7,
     1,   8,   9,   18,  19,  20,  17,  21,  10,  22,  23,  240, 0,   34,  33,  24,  35,  25,  36,  50,  49,  37,
     51,  56,  55,  52,  53,  54,  57,  121, 87,  88,  89,  40,  86,  120, 39,  65,  41,  119, 38,  66,  118, 153,
     26,  85,  152, 151, 249, 72,  84,  150, 137, 71,  183, 73,  250, 117, 104, 182, 103, 105, 185, 184, 216, 82,
     215, 136, 181, 116, 81,  70,  217, 248, 58,  214, 135, 69,  122, 149, 213, 246, 134, 180, 169, 148, 83,  42,
     168, 67,  245, 247, 212, 102, 167, 90,  68,  138, 201, 232, 200, 231, 154, 106, 115, 74,  97,  199, 244, 198,
     101, 233, 114, 230, 113, 145, 147, 166, 218, 146, 133, 98,  243, 197, 178, 164, 132, 186, 100, 165, 179, 210,
     129, 229, 211, 170, 196, 202, 242, 177, 228, 209, 131, 99,  234, 195, 226, 130, 241, 163, 194, 161, 193, 227,
     162, 225}};

// Nodes are handed out in rising order, each cleared first. The builders never write the branches
// of a leaf, and a walk takes a negative branch[0] as a leaf, so that mark has to come from the
// fresh TDecoderNode.
int take_node(TCameraRawState& s) {
  if (s.free_decode >= kDecoderNodes) throw Exception(": decoder table overflow");
  TDecoderNode& node = s.first_decode[s.free_decode];
  node = TDecoderNode();
  return s.free_decode++;
}

}  // namespace

const uint8_t kNikonTree[16 + 14] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0,
                                     5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12, 144};

// Nodes at and above the free cursor are never taken since the last reset: only those below need
// clearing.
void reset_decoder_table(TCameraRawState& s) {
  for (int i = 0; i < std::max(s.free_decode, 1) && i < kDecoderNodes; ++i) s.first_decode[i] = TDecoderNode();
  s.free_decode = 0;
}

// Builds a tree from 16 counts, one for each code length from 1 to 16, followed by the symbols in
// code order. Each call makes one node: above the length of the next symbol's code it splits, at
// that length it takes the symbol. The first set of kCanonFirst (counts 0, 1, 4, ...) gives 4 for
// code 00, then 3 for 010 and 5 for 011.
const uint8_t* build_decoder(TCameraRawState& s, const uint8_t* source, int level) {
  const int node = take_node(s);
  if (level == 0) s.leaf_counter = 0;
  int sum = 0, length = 0;
  while (s.leaf_counter >= sum && length < 16) sum += source[length++];
  // False once each symbol is placed: the node then stays empty, which closes the branches an
  // incomplete code leaves over.
  if (s.leaf_counter < sum) {
    if (level < length) {
      // The child takes its node first thing, so the free cursor already is its index; the
      // recursion moves the cursor, so the link is stored before it.
      s.first_decode[node].branch[0] = int16_t(s.free_decode);
      build_decoder(s, source, level + 1);
      s.first_decode[node].branch[1] = int16_t(s.free_decode);
      build_decoder(s, source, level + 1);
    } else {
      s.first_decode[node].leaf = source[16 + s.leaf_counter++];
    }
  }
  return source + 16 + s.leaf_counter;
}

// Reads pairs of code length and leaf value in code order, comparing the depth with the next
// length. Lengths 1, 2, 2 give the codes 0, 10 and 11. The lengths must describe a full tree, as
// nothing else ends the reading.
const int8_t* build_tree_from_lengths(TCameraRawState& s, const int8_t* source, int level) {
  const int node = take_node(s);
  if (level < source[0]) {
    s.first_decode[node].branch[0] = int16_t(s.free_decode);
    source = build_tree_from_lengths(s, source, level + 1);
    s.first_decode[node].branch[1] = int16_t(s.free_decode);
    source = build_tree_from_lengths(s, source, level + 1);
  } else {
    s.first_decode[node].leaf = source[1];
    source += 2;
  }
  return source;
}

namespace {

// The first index of each code, looked up for every node instead of searching the 1024 codes.
using TCodeIndex = std::unordered_map<uint32_t, int>;

// A code word holds its length in the top 5 bits and the code in the low 27. The children of the
// root, 0, are 0x08000000 for bit 0 and 0x08000001 for bit 1. A listed word becomes a leaf holding
// its index; otherwise both longer words are tried, up to 27 bits.
void build_sigma_node(TCameraRawState& s, const TCodeIndex& index, uint32_t code) {
  const int node = take_node(s);
  // Word 0 is the root, of length 0; looking it up would let a zero entry among the codes turn the
  // whole tree into one leaf.
  if (code != 0) {
    const auto found = index.find(code);
    if (found != index.end()) {
      s.first_decode[node].leaf = found->second;
      return;
    }
  }
  if ((code >> 27) >= 27) return;
  const uint32_t c = (((code >> 27) + 1) << 27) | ((code << 1) & 0x7FFFFFF);
  s.first_decode[node].branch[0] = int16_t(s.free_decode);
  build_sigma_node(s, index, c);
  s.first_decode[node].branch[1] = int16_t(s.free_decode);
  build_sigma_node(s, index, c + 1);
}

}  // namespace

void build_sigma_decoder(TCameraRawState& s, const uint32_t* codes, uint32_t code) {
  TCodeIndex index;
  // Going downwards lets the lowest index win when a code is listed twice.
  for (int i = 1023; i >= 0; --i) index[codes[i]] = i;
  build_sigma_node(s, index, code);
}

// Both trees share the node table: the first has its root at node 0, the second at second_decode.
// The reset discards the trees built before, so a lookup made from them no longer holds.
void select_canon_tables(TCameraRawState& s, int set) {
  set = std::clamp(set, 0, 2);
  reset_decoder_table(s);
  build_decoder(s, kCanonFirst[set], 0);
  s.second_decode = s.free_decode;
  build_decoder(s, kCanonSecond[set], 0);
}

int decode_symbol(TCameraRawState& s, int start) {
  const TDecoderNode* node = &s.first_decode[start];
  while (node->branch[0] >= 0) node = &s.first_decode[node->branch[read_bits(s, 1)]];
  return node->leaf;
}

// Precomputes the walk for each value of the next kBits bits. With code 00 for symbol 4, the
// entries whose top two bits are 00 get bits 2, leaf true and value 4. A code longer than kBits
// stores the inner node reached, from which a walk can go on.
void build_decode_lookup(const TCameraRawState& s, int start, TDecodeLookup& lookup) {
  constexpr int k = TDecodeLookup::kBits;
  lookup.start = start;
  lookup.entries = std::make_unique<TDecodeLookup::TEntry[]>(size_t(1) << k);
  for (uint32_t code = 0; code < (uint32_t(1) << k); ++code) {
    TDecodeLookup::TEntry& e = lookup.entries[code];
    int node = start;
    int bits = 0;
    while (bits < k && s.first_decode[node].branch[0] >= 0)
      node = s.first_decode[node].branch[(code >> (k - 1 - bits++)) & 1];
    e.bits = uint8_t(bits);
    e.leaf = s.first_decode[node].branch[0] < 0;
    e.value = e.leaf ? s.first_decode[node].leaf : node;
  }
}

// The bytes read beyond the 25 to 32 bits read_bits keeps are given back.
void TBitCursor::sync() {
  if (count_ < 25) fill_slow(25);
  // With 47 bits held, two whole bytes are dropped and 31 bits stay.
  const int drop = (count_ - 25) >> 3;
  s_.bitbuf = uint32_t(buffer_ >> (8 * drop));
  s_.vbits = count_ - 8 * drop;
  // skipped_ has one bit for each byte read, the latest lowest; a set bit among the dropped bytes
  // stands for a discarded stuffing byte, which must be given back too.
  s_.position = position_ - drop - __builtin_popcount(skipped_ & ((1u << drop) - 1));
}

int TBitCursor::next_block_byte() {
  s_.position = position_;
  const int b = raw_getc_refill(s_);
  position_ = s_.position;
  aheadStart_ = s_.ahead_start;
  aheadLength_ = s_.ahead_length;
  return b;
}

// Past the end of the data zero bytes are added and count_ still grows, so the loop ends and the
// reader gets zero bits.
void TBitCursor::fill_slow(int n) {
  while (count_ < n) {
    const int b = next_byte();
    buffer_ = (buffer_ << 8) | uint64_t(b < 0 ? 0 : b);
    skipped_ <<= 1;
    // In stuffed data the byte after 0xFF carries no bits: it is read, dropped and marked for
    // sync.
    if (b == 0xFF && stuffed_) {
      next_byte();
      skipped_ |= 1;
    }
    count_ += 8;
  }
}

int TBitCursor::walk(int node) {
  while (s_.first_decode[node].branch[0] >= 0) node = s_.first_decode[node].branch[bits(1)];
  return s_.first_decode[node].leaf;
}

// The curve must have room for 4096 entries and starts as the identity, which other makes keep. A
// nonzero curve_offset makes the directory at offset 12 be searched for the entry that gives the
// curve's real offset and length. The stream ends at data_offset, except on the early return,
// which does not move it.
void kodak_read_curve(TCameraRawState& s, uint16_t* curve) {
  for (int i = 0; i < 4096; ++i) curve[i] = uint16_t(i);
  // The sixth character compared is the terminating zero, so a make that only begins with these
  // letters does not match.
  if (strncasecmp(s.make, "KODAK", 6) != 0) return;
  if (s.curve_offset != 0) {
    raw_seek(s, 12);
    const int entries = read_u16(s);
    for (int i = 0; i < entries; ++i) {
      const uint16_t tag = read_u16(s);
      read_u16(s);
      const uint32_t count = read_u32(s);
      const uint32_t value = read_u32(s);
      if (tag == 0x090D) {
        s.curve_offset = value;
        // Limited while still unsigned, so a huge count cannot become a negative length.
        s.curve_length = int32_t(std::min<uint32_t>(count, 4096));
      }
    }
  }
  if (s.curve_offset != 0 && s.curve_length > 0) {
    raw_seek(s, s.curve_offset);
    const int length = std::min(s.curve_length, 4096);
    for (int i = 0; i < length; ++i) curve[i] = read_u16(s);
    for (int i = length; i < 4096; ++i) curve[i] = curve[length - 1];
    s.rgb_max = curve[4095] << 2;
  }
  raw_seek(s, s.data_offset);
}

// Tells plain data from stuffed data, where a 0 follows each 0xFF. From byte 540 on, one 0xFF
// before a nonzero byte gives true at once; if each 0xFF found is followed by 0 the result is
// false, and with no 0xFF at all it is true.
bool canon_lowbits_check(TCameraRawState& s) {
  auto head = std::make_unique<uint8_t[]>(16384);
  raw_seek(s, 0);
  raw_read(s, head.get(), 16384);
  bool result = true;
  for (int i = 540; i < 16383; ++i) {
    if (head[i] != 0xFF) continue;
    if (head[i + 1]) return true;
    result = false;
  }
  return result;
}

}  // namespace kvraw
