// The raw decoder's bit reader, sign extension and decoding trees.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "camera_raw_test_support.h"
#include "platform/exceptions.h"

using namespace kvraw;

TEST(RawBitReader, CountsAndStuffing) {
  RawFile f({0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18});
  TCameraRawState& s = f.s();
  EXPECT_EQ(read_bits(s, 0), 0u);
  EXPECT_EQ(raw_tell(s), 0);
  EXPECT_EQ(read_bits(s, -1), 0u);
  EXPECT_EQ(raw_tell(s), 4);
  EXPECT_EQ(read_bits(s, 12), 0xA1Bu);
  EXPECT_EQ(read_bits(s, 12), 0x2C3u);
  EXPECT_EQ(read_bits(s, 8), 0xD4u);
  EXPECT_EQ(read_bits(s, 25), 0xE5F607u << 1);

  // After 0xFF the stuffed byte is skipped: a reset reads 5 bytes.
  RawFile g({0x12, 0xFF, 0x00, 0x34, 0x56, 0x78});
  g.s().zero_after_ff = true;
  read_bits(g.s(), -1);
  EXPECT_EQ(raw_tell(g.s()), 5);
  EXPECT_EQ(read_bits(g.s(), 16), 0x12FFu);
  EXPECT_EQ(read_bits(g.s(), 16), 0x3456u);
  // Past the end the reader gives zeros.
  EXPECT_EQ(read_bits(g.s(), 16), 0x7800u);
  EXPECT_EQ(read_bits(g.s(), 16), 0u);
}

TEST(RawBitReader, SignExtension) {
  const struct {
    uint32_t value;
    int length, expected;
  } cases[] = {{3, 3, -4}, {4, 3, 4}, {0, 3, -7}, {7, 3, 7}, {0, 1, -1}, {1, 1, 1}, {5, 0, 0}, {0x7FFF, 16, -32768}};
  for (const auto& c : cases) EXPECT_EQ(sign_extend(c.value, c.length), c.expected) << c.value << "/" << c.length;
}

namespace {

// Encodes the symbols with the canonical codes of the tree and decodes them from `start`.
std::vector<int> RoundTrip(TCameraRawState& decoder, int start, const uint8_t* tree, int symbolCount,
                           const std::vector<int>& symbols) {
  const std::vector<rawfix::Code> codes = rawfix::CanonicalCodes(tree, tree + 16, symbolCount);
  rawfix::BitWriter bits;
  for (int symbol : symbols) bits.put(codes[size_t(symbol)].bits, codes[size_t(symbol)].length);
  bits.put(0, 32);
  RawFile f(bits.finish());
  std::memcpy(f.s().first_decode, decoder.first_decode, sizeof decoder.first_decode);
  read_bits(f.s(), -1);
  std::vector<int> out;
  for (size_t i = 0; i < symbols.size(); ++i) out.push_back(decode_symbol(f.s(), start));
  return out;
}

std::vector<int> Symbols(const uint8_t* tree, int count) { return std::vector<int>(tree + 16, tree + 16 + count); }

}  // namespace

TEST(RawDecodingTrees, NikonTreeDecodesEverySymbol) {
  RawFile f({});
  reset_decoder_table(f.s());
  build_decoder(f.s(), kNikonTree, 0);
  const std::vector<int> symbols = Symbols(rawfix::kNikonTreeTable, 14);
  EXPECT_EQ(RoundTrip(f.s(), 0, rawfix::kNikonTreeTable, 14, symbols), symbols);
}

TEST(RawDecodingTrees, CanonSetsDecodeEverySymbol) {
  for (int set : {0, 1, 2, 7}) {
    const int tables = std::min(set, 2);  // a set above 2 counts as 2
    RawFile f({});
    select_canon_tables(f.s(), set);
    const uint8_t* first = rawfix::kCanonFirstTrees[tables];
    const uint8_t* second = rawfix::kCanonSecondTrees[tables];
    EXPECT_EQ(RoundTrip(f.s(), 0, first, 13, Symbols(first, 13)), Symbols(first, 13)) << set;
    EXPECT_EQ(RoundTrip(f.s(), f.s().second_decode, second, 162, Symbols(second, 162)), Symbols(second, 162)) << set;
    // The second trees hold the end of block, sixteen zeros and every run of 0..15 with 1..10 bits.
    std::set<int> all(second + 16, second + 178);
    EXPECT_EQ(all.size(), 162u);
    for (int run = 0; run < 16; ++run)
      for (int length = 1; length <= 10; ++length) EXPECT_TRUE(all.count(run << 4 | length)) << run << " " << length;
    EXPECT_TRUE(all.count(0) && all.count(0xF0));
  }
}

TEST(RawDecodingTrees, EmptyNodesDecodeAsZero) {
  // One code of length 2 ("00"): the other branches are empty.
  const uint8_t tree[17] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  RawFile f({0x00, 0x60, 0x80, 0xC0});
  reset_decoder_table(f.s());
  build_decoder(f.s(), tree, 0);
  read_bits(f.s(), -1);
  EXPECT_EQ(decode_symbol(f.s(), 0), 9);   // 00
  read_bits(f.s(), 6);
  EXPECT_EQ(decode_symbol(f.s(), 0), 0);   // 01
  EXPECT_EQ(decode_symbol(f.s(), 0), 0);   // 1
}

TEST(RawDecodingTrees, OverflowRaises) {
  // Codes of 27 bits nowhere in the table: the Sigma tree grows past 2048 nodes.
  std::vector<uint32_t> codes(1024, 0);
  RawFile f({});
  reset_decoder_table(f.s());
  try {
    build_sigma_decoder(f.s(), codes.data(), 0);
    FAIL() << "no overflow";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), ": decoder table overflow");
  }
  // A complete tree of 1024 leaves takes 2047 nodes and fits.
  for (uint32_t i = 0; i < 1024; ++i) codes[i] = 10u << 27 | i;
  reset_decoder_table(f.s());
  build_sigma_decoder(f.s(), codes.data(), 0);
  EXPECT_EQ(f.s().free_decode, 2047);
}

TEST(RawDecodingTrees, LengthPairTrees) {
  const int8_t pairs[] = {1, 1, 2, 3, 3, 4, 3, -2};  // 0, 10, 110, 111
  RawFile f({0b01011011, 0b10000000});
  reset_decoder_table(f.s());
  build_tree_from_lengths(f.s(), pairs, 0);
  read_bits(f.s(), -1);
  std::vector<int> out;
  for (int i = 0; i < 4; ++i) out.push_back(decode_symbol(f.s(), 0));
  EXPECT_EQ(out, (std::vector<int>{1, 3, 4, -2}));
}

namespace {

struct TreeRead {
  std::vector<uint32_t> values;  // each symbol, then the (symbol & 15) bits after it
  int64_t position;
  uint32_t bitbuf;
  int32_t vbits;
  bool operator==(const TreeRead&) const = default;
};

// Reads count symbols of the tree that build makes (it returns the tree's start) either bit by bit
// or through the looked-up cursor.
TreeRead ReadSymbols(const rawfix::Bytes& bytes, const std::function<int(TCameraRawState&)>& build, bool stuffed,
                     size_t count, bool cursor) {
  RawFile f(bytes);
  TCameraRawState& s = f.s();
  const int start = build(s);
  s.zero_after_ff = stuffed;
  read_bits(s, -1);
  TreeRead out;
  if (cursor) {
    TDecodeLookup lookup;
    build_decode_lookup(s, start, lookup);
    TBitCursor bits(s);
    for (size_t i = 0; i < count; ++i) {
      const int symbol = bits.decode(lookup);
      out.values.push_back(uint32_t(symbol));
      out.values.push_back(bits.bits(symbol & 15));
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      const int symbol = decode_symbol(s, start);
      out.values.push_back(uint32_t(symbol));
      out.values.push_back(read_bits(s, symbol & 15));
    }
  }
  out.position = raw_tell(s);
  out.bitbuf = s.bitbuf;
  out.vbits = s.vbits;
  return out;
}

}  // namespace

// The looked-up cursor against the bit-by-bit walk: codes longer than the table, empty nodes,
// stuffed bytes, refills across the read-ahead block and files cut in the middle of a code.
TEST(RawDecodingTrees, CursorReadsAsTheTreeWalk) {
  struct Tree {
    const char* name;
    const uint8_t* table;  // nullptr: random bytes through a tree with empty nodes
    int symbols;
    std::function<int(TCameraRawState&)> build;
  };
  static const uint8_t kSparse[17] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  auto table = [](const uint8_t* t) {
    return [t](TCameraRawState& s) {
      reset_decoder_table(s);
      build_decoder(s, t, 0);
      return 0;
    };
  };
  std::vector<Tree> trees = {{"nikon", rawfix::kNikonTreeTable, 14, table(kNikonTree)},
                             {"sparse", nullptr, 0, table(kSparse)}};
  for (int set = 0; set < 3; ++set)
    trees.push_back({"canon second", rawfix::kCanonSecondTrees[set], 162, [set](TCameraRawState& s) {
                       select_canon_tables(s, set);
                       return s.second_decode;
                     }});
  std::mt19937 random(11);
  for (const Tree& tree : trees) {
    for (bool stuffed : {false, true}) {
      const size_t count = 9000;
      std::vector<uint32_t> expected;
      rawfix::Bytes bytes;
      if (tree.table) {
        const std::vector<rawfix::Code> codes = rawfix::CanonicalCodes(tree.table, tree.table + 16, tree.symbols);
        rawfix::BitWriter bits(stuffed);
        for (size_t i = 0; i < count; ++i) {
          const int symbol = tree.table[16 + random() % uint32_t(tree.symbols)];
          const uint32_t value = random() & ((1u << (symbol & 15)) - 1);
          bits.put(codes[size_t(symbol)].bits, codes[size_t(symbol)].length);
          bits.put(value, symbol & 15);
          expected.push_back(uint32_t(symbol));
          expected.push_back(value);
        }
        bytes = bits.finish();
      } else {
        for (size_t i = 0; i < 12000; ++i) bytes.push_back(uint8_t(random() % 3 == 0 ? 0xFF : random()));
      }
      ASSERT_GT(bytes.size(), sizeof(TCameraRawState::ahead)) << tree.name;
      const TreeRead slow = ReadSymbols(bytes, tree.build, stuffed, count, false);
      if (tree.table) {
        EXPECT_EQ(slow.values, expected) << tree.name;
      }
      EXPECT_EQ(ReadSymbols(bytes, tree.build, stuffed, count, true), slow) << tree.name << " " << stuffed;
      for (size_t cut : {size_t(1), bytes.size() / 3, bytes.size() - 1}) {
        const rawfix::Bytes part(bytes.begin(), bytes.begin() + ptrdiff_t(cut));
        EXPECT_EQ(ReadSymbols(part, tree.build, stuffed, count, true), ReadSymbols(part, tree.build, stuffed, count, false))
            << tree.name << " " << stuffed << " cut at " << cut;
      }
    }
  }
}

// Reads of every width, symbol runs and mid-stream syncs through the cursor against read_bits and
// decode_symbol: after each sync the position and the reader's state must be the same, with
// stuffed bytes among those read ahead and files that end early.
TEST(RawDecodingTrees, CursorSyncsAsReadBits) {
  std::mt19937 random(5);
  for (bool stuffed : {false, true}) {
    for (size_t size : {size_t(3), size_t(700), size_t(20000)}) {
      rawfix::Bytes bytes(size);
      for (uint8_t& b : bytes) b = uint8_t(random() % 4 == 0 ? 0xFF : random());
      RawFile slow(bytes), fast(bytes);
      for (RawFile* f : {&slow, &fast}) {
        reset_decoder_table(f->s());
        build_decoder(f->s(), kNikonTree, 0);
        f->s().zero_after_ff = stuffed;
        read_bits(f->s(), -1);
      }
      TDecodeLookup lookup;
      build_decode_lookup(fast.s(), 0, lookup);
      TBitCursor bits(fast.s());
      std::vector<int32_t> run(7);
      for (int op = 0; op < 3000; ++op) {
        const int kind = int(random() % 4), n = int(random() % 26);
        SCOPED_TRACE(testing::Message() << "stuffed " << stuffed << ", size " << size << ", op " << op);
        if (kind == 0) {
          ASSERT_EQ(bits.bits(n), read_bits(slow.s(), n)) << n << " bits";
        } else if (kind == 1) {
          ASSERT_EQ(bits.decode(lookup), decode_symbol(slow.s(), 0));
        } else if (kind == 2) {
          // Length symbols and their differences; a length above 16 stops the run.
          const int got = bits.differences(lookup, lookup, run.data(), int(run.size()));
          for (int i = 0; i <= got && i < int(run.size()); ++i) {
            const int length = decode_symbol(slow.s(), 0);
            if (length > 16) {
              ASSERT_EQ(i, got);
              break;
            }
            ASSERT_LT(i, got);
            ASSERT_EQ(run[size_t(i)], sign_extend(read_bits(slow.s(), length), length)) << "sample " << i;
          }
        } else {
          bits.sync();
          ASSERT_EQ(raw_tell(fast.s()), raw_tell(slow.s()));
          ASSERT_EQ(fast.s().bitbuf, slow.s().bitbuf);
          ASSERT_EQ(fast.s().vbits, slow.s().vbits);
        }
      }
    }
  }
}
