/*
 * These tests check the CCITT fax coders and the TIFF LZW coder in three ways: against bit strings
 * written out by hand, by round trips, and against the tiffcp tool where it is installed. Encoders
 * write into a memory stream whose bytes are then read as bits, decoded again, or wrapped in a
 * small TIFF for tiffcp and for our own TIFF reader. Fax rows go in with 1 as black and come out
 * of the decoders with 1 as white, so expected values are inverted. Other tests feed random or
 * kept inputs and ask that the decoders go forward or report failure. Random data comes from fixed
 * seeds, so each run sees the same input.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "imaging/formats/ccitt.h"
#include "imaging/formats/tiff_lzw.h"
#include "tiff_test_support.h"

namespace {

// Bits come out most significant first, so byte 0x4D starts "0100". The caller must keep count
// within bytes.size() * 8, as nothing here checks it.
std::string Bits(const std::vector<uint8_t>& bytes, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return s;
}

// Copies the stream from its start whatever its current position, so it can follow a write
// directly without a rewind.
std::vector<uint8_t> StreamBytes(TMemoryStream& s) {
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

// A row of width pixels (1 = black) from a pattern function.
template <class F>
std::vector<uint8_t> Row(int32_t width, F black) {
  // The size rounds up to whole bytes: width 203 gives 26 bytes. The 5 bits past the last pixel
  // stay 0, which is white on the encoder side.
  std::vector<uint8_t> row(size_t(width + 7) / 8);
  for (int32_t x = 0; x < width; ++x)
    if (black(x)) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
  return row;
}

// 216 bytes are 1728 pixels, exactly one make-up code. A make-up code must be followed by a
// terminating code even when no pixels remain, so the row takes 9 + 8 = 17 bits. The decoder
// reports 3, the whole bytes those bits occupy, and gives white back as set bits, so a row of
// zeros returns as 0xFF.
TEST(Ccitt, WhiteA4RowIsMakeUp1728ThenTerminatingZero) {
  const std::vector<uint8_t> row(216, 0);
  TMemoryStream s;
  bool aborting = false;
  CCITTHuffmanPutLine(row.data(), 1728, s, aborting, 1);
  const std::vector<uint8_t> out = StreamBytes(s);
  EXPECT_EQ(Bits(out, 17), "010011011" "00110101");
  std::vector<uint8_t> decoded(216, 0);
  EXPECT_EQ(CCITTHuffmanGetLine(decoded.data(), out.data(), int64_t(out.size()), 1, 1728), 3);
  EXPECT_EQ(decoded, std::vector<uint8_t>(216, 0xFF));
}

// A coded row starts with a white run, so an all-black row opens with the code for zero white
// pixels. The 3000 black pixels (375 * 8) exceed 2560, the largest make-up code, and need a second
// make-up code before the terminating one.
TEST(Ccitt, LongBlackRunUsesExtendedMakeUp) {
  const std::vector<uint8_t> row(375, 0xFF);
  TMemoryStream s;
  bool aborting = false;
  CCITTHuffmanPutLine(row.data(), 3000, s, aborting, 1);
  // white 0, black 2560 + 384 + 56
  EXPECT_EQ(Bits(StreamBytes(s), 8 + 12 + 12 + 12), "00110101" "000000011111" "000000110100" "000000101000");
}

// The second row has its colour changes at 10, 20 and the row end 64, right under those of the
// reference row, so each is coded as the single bit 1, giving "111". The null row then closes the
// data with two end-of-line codes of 12 bits each.
TEST(Ccitt, Group4OfTwoEqualRowsIsAllV0ThenEndOfBlock) {
  const std::vector<uint8_t> row = Row(64, [](int x) { return x >= 10 && x < 20; });
  TMemoryStream s;
  bool aborting = false;
  uint8_t carry = 0;
  int32_t carried = 0;
  TCCITTRefLine ref;
  CCITTHuffmanPutLineG4(row.data(), 64, s, carry, carried, ref, aborting, 1);
  // Bits of the last unfinished byte wait in carry and are not in the stream yet. The length of
  // the first row is therefore the stream's bytes times 8 plus the carried bits, and the second
  // row starts at that bit.
  const int64_t first = s.GetSize() * 8 + carried;
  CCITTHuffmanPutLineG4(row.data(), 64, s, carry, carried, ref, aborting, 1);
  CCITTHuffmanPutLineG4(nullptr, 0, s, carry, carried, ref, aborting, 1);
  const std::vector<uint8_t> out = StreamBytes(s);
  const std::string all = Bits(out, out.size() * 8);
  EXPECT_EQ(all.substr(size_t(first), 3 + 24), "111" "000000000001000000000001");
  // Past the 3 + 24 checked bits only zero padding up to the byte boundary may follow. The closing
  // call must also leave the reference line empty, so that a next image does not start from this
  // one's last row.
  EXPECT_EQ(all.find_first_not_of('0', size_t(first) + 27), std::string::npos);
  EXPECT_TRUE(ref.empty());
}

// Fill order 2 changes only the order of bits within each byte, not the codes or the byte count.
// Bit k of a byte in one stream must be bit 7 - k in the other, so 0x4D becomes 0xB2.
TEST(Ccitt, FillOrderTwoIsTheBitReversedStream) {
  std::mt19937 rng(5);
  const std::vector<uint8_t> row = Row(100, [&](int) { return rng() % 3 == 0; });
  TMemoryStream a, b;
  bool aborting = false;
  CCITTHuffmanPutLine(row.data(), 100, a, aborting, 1);
  CCITTHuffmanPutLine(row.data(), 100, b, aborting, 2);
  std::vector<uint8_t> x = StreamBytes(a), y = StreamBytes(b);
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); ++i) {
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k) r |= uint8_t(((x[i] >> k) & 1) << (7 - k));
    EXPECT_EQ(r, y[i]);
  }
}

TEST(Ccitt, FillZerosAndEndOfLineBeforeARowAreSkipped) {
  const std::vector<uint8_t> row = Row(16, [](int x) { return x >= 4 && x < 8; });
  std::vector<uint8_t> buf(64, 0);
  int64_t pos = 0;
  // 4 fill zeros, then EOL, then the row
  buf[0] = 0x00, buf[1] = 0x01;
  // The two bytes hold 15 zeros and a 1: 4 fill bits and the 12-bit end of line. Positions are
  // counted in bits, so the row is coded from bit 16, and pos then holds the end of the data.
  pos = 16;
  _CCITTHuffmanPutLine(row.data(), 16, buf.data(), pos, 1);
  std::vector<uint8_t> decoded(2);
  // Decoding starts at bit 0, in front of the fill, not at the row. The source row is 0x0F 0x00
  // with black set; with white set it must come back as 0xF0 0xFF.
  _CCITTHuffmanGetLine(decoded.data(), buf.data(), (pos + 7) / 8, 1, 0, 16);
  EXPECT_EQ(decoded[0], 0xF0);
  EXPECT_EQ(decoded[1], 0xFF);
}

// Whatever the data, a decoder must return a bit position beyond the one it was given. Callers
// loop until the data is used up, so a call that stood still would never end; the assertion stops
// the test in that case. The row buffer has exactly the bytes the width needs, and widths such as
// 7 and 9 put the row end inside a byte.
TEST(Ccitt, CorruptDataStaysInsideTheRow) {
  std::mt19937 rng(9);
  for (int width : {1, 7, 9, 100, 1728}) {
    std::vector<uint8_t> data(200);
    for (auto& b : data) b = uint8_t(rng());
    // The reference row starts as all white, which is 0xFF on the decoder side.
    std::vector<uint8_t> row(size_t(width + 7) / 8), ref(row.size(), 0xFF);
    int64_t pos = 0;
    while (pos < int64_t(data.size()) * 8) {
      const int64_t next = CCITT3_2D_GetLine(row.data(), data.data(), int64_t(data.size()), width, ref.data(), pos, 1, true);
      ASSERT_GT(next, pos);
      pos = next;
    }
    pos = 0;
    while (pos < int64_t(data.size()) * 8) {
      const int64_t next = _CCITTHuffmanGetLine(row.data(), data.data(), int64_t(data.size()), 2, pos, width);
      ASSERT_GT(next, pos);
      pos = next;
    }
  }
}

// Rows coded by our encoders and wrapped in a TIFF decode with the reference tool to the source.
std::vector<uint8_t> DecodeWithTiffcp(const std::vector<uint8_t>& tiff, const std::string& name) {
  const std::string dir = std::string(BRELLWICK_TEST_CACHE) + "/tiff";
  std::filesystem::create_directories(dir);
  const std::string in = dir + "/" + name + ".tif", out = dir + "/" + name + "_none.tif";
  // The temporary stream is closed at the end of this statement, so the file is complete on disk
  // before tiffcp opens it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(tiff.data()), int64_t(tiff.size()));
  // An output left by an earlier run is removed first, so it cannot be taken for the result of
  // this one.
  std::filesystem::remove(out);
  // The output is asked for uncompressed and with the most significant bit first, whatever the
  // fill order of the input, so both fill orders can be compared with the same pixel masks. An
  // empty vector tells the caller that the tool failed.
  if (std::system(("tiffcp -f msb2lsb -c none " + in + " " + out + " 2>/dev/null").c_str()) != 0) return {};
  return ReadBytes(out);
}

// The values go straight into the TIFF tags: compression 2, 3 or 4, and for 3 the options word,
// whose lowest bit marks two-dimensional coding.
struct TEncoderCase {
  int compression, t4Options;
  const char* name;
};

TEST(Ccitt, EncodersAreReadByTheReferenceTool) {
  // The shell returns the status of its last command, so only the lookup of tiffcp decides about
  // the skip, not the exit code of its help text.
  if (std::system("tiffcp -h >/dev/null 2>&1; command -v tiffcp >/dev/null") != 0) GTEST_SKIP() << "no tiffcp";
  const int32_t width = 203, height = 40;
  std::mt19937 rng(3);
  std::vector<std::vector<uint8_t>> rows;
  // Each seventh row is noise with many short runs. The others are stripes y + 3 pixels wide plus
  // one pixel on the diagonal, so neighbouring rows are alike but shifted: row 1 is black at 4 to
  // 7 and 12 to 15, row 2 at 5 to 9. That gives the two-dimensional coders varied distances
  // between rows.
  for (int32_t y = 0; y < height; ++y)
    rows.push_back(Row(width, [&](int x) { return y % 7 == 0 ? (rng() % 2) : ((x / (y + 3)) % 2 == 1 || x == y); }));
  for (const TEncoderCase c : {TEncoderCase{2, 0, "mh"}, TEncoderCase{3, 0, "g3"}, TEncoderCase{3, 1, "g32d"},
                               TEncoderCase{4, 0, "g4"}})
    for (int fillOrder : {1, 2}) {
      TMemoryStream s;
      bool aborting = false;
      // The unfinished byte and the reference line pass from row to row, so they live outside the
      // row loop, but start fresh for each encoder and fill order. The encoder for compression 2
      // takes no carry, as its rows each start on a byte boundary.
      uint8_t carry = 0;
      int32_t carried = 0;
      TCCITTRefLine ref;
      for (const auto& row : rows) {
        if (c.compression == 2) CCITTHuffmanPutLine(row.data(), width, s, aborting, fillOrder);
        if (c.compression == 3 && c.t4Options == 0) CCITTHuffmanPutLineG3(row.data(), width, s, carry, carried, aborting, fillOrder);
        if (c.compression == 3 && c.t4Options == 1) CCITTHuffmanPutLineG32D(row.data(), width, s, carry, carried, ref, aborting, fillOrder);
        if (c.compression == 4) CCITTHuffmanPutLineG4(row.data(), width, s, carry, carried, ref, aborting, fillOrder);
      }
      // The coders that carry bits between rows need a closing call with a null row before the
      // stream is read, or the last bits would be lost. Compression 2 has nothing left over.
      if (c.compression == 3 && c.t4Options == 0) CCITTHuffmanPutLineG3(nullptr, 0, s, carry, carried, aborting, fillOrder);
      if (c.compression == 3 && c.t4Options == 1) CCITTHuffmanPutLineG32D(nullptr, 0, s, carry, carried, ref, aborting, fillOrder);
      if (c.compression == 4) CCITTHuffmanPutLineG4(nullptr, 0, s, carry, carried, ref, aborting, fillOrder);
      TTiffBuilder b;
      b.Short(256, {uint16_t(width)});
      b.Short(257, {uint16_t(height)});
      b.Short(259, {uint16_t(c.compression)});
      // Photometric value 0 means that zero is white, which matches the rows made by Row().
      b.Short(262, {0});
      b.Short(266, {uint16_t(fillOrder)});
      if (c.compression == 3) b.Long(292, {uint32_t(c.t4Options)});
      const std::string name = std::string(c.name) + std::to_string(fillOrder);
      const std::vector<uint8_t> coded = b.Build(StreamBytes(s));
      const std::vector<uint8_t> plain = DecodeWithTiffcp(coded, name);
      ASSERT_FALSE(plain.empty()) << name;
      // The reference tool's decoding, then our own.
      for (const std::vector<uint8_t>* file : {&plain, &coded}) {
        TTiffRead r;
        r.ReadBytes(*file);
        ASSERT_FALSE(r.aborted) << name;
        for (int32_t y = 0; y < height; ++y)
          for (int32_t x = 0; x < width; ++x) {
            const bool black = rows[size_t(y)][size_t(x / 8)] & (0x80 >> (x % 8));
            const bool white = r.bitmap.GetScanLine(y)[x / 8] & (0x80 >> (x % 8));
            // The bitmap has white as 1 and the source has black as 1, so a correct pixel differs
            // between the two.
            ASSERT_NE(black, white) << name << (file == &plain ? " tiffcp" : " ours") << " at " << x << "," << y;
          }
      }
    }
}

// All rows go through one handle and form one run of codes, as in a TIFF strip. The handle starts
// null and must be passed unchanged to each call; the null call ends the data, so the stream is
// read only after it. The last piece may be shorter than rowLen.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, size_t rowLen) {
  TMemoryStream s;
  void* h = nullptr;
  for (size_t at = 0; at < data.size(); at += rowLen) TIFFLZWCompress(&data[at], int64_t(std::min(rowLen, data.size() - at)), s, h);
  TIFFLZWCompress(nullptr, 0, s, h);
  return StreamBytes(s);
}

// Rows decoded before a failure are kept in the result. failed is only ever set to true, so a
// caller that uses it twice must reset it.
std::vector<uint8_t> Decompress(const std::vector<uint8_t>& code, size_t rowLen, size_t rows, bool* failed = nullptr) {
  std::vector<uint8_t> out;
  void* h = nullptr;
  for (size_t i = 0; i < rows; ++i) {
    const uint8_t* row = TIFFLZWDecompress(code.data(), int64_t(code.size()), int32_t(rowLen), h);
    if (!row) {
      if (failed) *failed = true;
      break;
    }
    out.insert(out.end(), row, row + rowLen);
  }
  // This closing call is reached after a failed row as well, so the decoder's state is ended on
  // both paths.
  TIFFLZWDecompress(nullptr, 0, 0, h);
  return out;
}

TEST(TiffLzw, RoundTripsAndTheReferenceToolAgrees) {
  std::mt19937 rng(11);
  for (size_t rowLen : {1u, 7u, 81u, 3000u})
    for (int kind = 0; kind < 3; ++kind) {
      const size_t rows = 60;
      std::vector<uint8_t> data(rowLen * rows);
      // The three kinds are one constant value, which gives ever longer strings, noise with hardly
      // any repeats, and a slope that shifts by 2 on each row. With rows of 81 bytes, index 85 is
      // row 1, column 4, so its value is 4 / 3 + 2 = 3.
      for (size_t i = 0; i < data.size(); ++i)
        data[i] = kind == 0 ? 200 : kind == 1 ? uint8_t(rng()) : uint8_t((i % rowLen) / 3 + (i / rowLen) * 2);
      const std::vector<uint8_t> code = Compress(data, rowLen);
      EXPECT_EQ(Decompress(code, rowLen, rows), data) << rowLen << " " << kind;
      // The width tag is written as 16 bits, so longer rows could not be described. Without tiffcp
      // the round trip above is the whole check.
      if (rowLen > 65535 || std::system("command -v tiffcp >/dev/null") != 0) continue;
      TTiffBuilder b;
      b.Short(256, {uint16_t(rowLen)});
      b.Short(257, {uint16_t(rows)});
      b.Short(258, {8});
      b.Short(259, {5});
      b.Short(262, {1});
      const std::vector<uint8_t> plain = DecodeWithTiffcp(b.Build(code), "lzw" + std::to_string(rowLen) + "_" + std::to_string(kind));
      ASSERT_FALSE(plain.empty());
      TTiffRead r;
      r.ReadBytes(plain, false, true);
      ASSERT_FALSE(r.aborted);
      for (size_t y = 0; y < rows; ++y)
        ASSERT_EQ(0, std::memcmp(r.bitmap.GetScanLine(int32_t(y)), &data[y * rowLen], rowLen)) << rowLen << " " << kind;
    }
}

// Follows the encoder's table size from its codes alone. After a clear there are 258 entries (256
// bytes, clear and end); the first code adds none and each later one adds one. The 254th code thus
// brings the count to 511 and the next code has 10 bits, one entry before 9 bits would run out, as
// TIFF requires. Random bytes seldom repeat, so 20000 of them fill the table several times.
TEST(TiffLzw, ManyStringsClearTheTableAndRestartAtNineBits) {
  std::mt19937 rng(2);
  std::vector<uint8_t> data(20000);
  for (auto& b : data) b = uint8_t(rng());
  const std::vector<uint8_t> code = Compress(data, data.size());
  // Read the codes back: after the first clear code past the start the next code is 9 bits.
  int64_t pos = 0, width = 9, entries = 258, clears = 0;
  auto next = [&] {
    int32_t v = 0;
    for (int i = 0; i < width; ++i, ++pos) v = v << 1 | ((code[size_t(pos / 8)] >> (7 - pos % 8)) & 1);
    return v;
  };
  std::vector<int64_t> switches;
  bool first = true;
  while (pos + width <= int64_t(code.size()) * 8) {
    const int32_t c = next();
    if (c == 257) break;
    if (c == 256) {
      // A clear puts the width back to 9 bits at once, so the very next code must be read with it.
      // The clear at the start of the data is counted too.
      ++clears, width = 9, entries = 258, first = true;
      continue;
    }
    if (!first) ++entries;
    first = false;
    if (entries == 511 || entries == 1023 || entries == 2047) switches.push_back(entries), ++width;
  }
  EXPECT_GE(clears, 3);
  EXPECT_EQ(std::vector<int64_t>(switches.begin(), switches.begin() + 3), (std::vector<int64_t>{511, 1023, 2047}));
  EXPECT_EQ(Decompress(code, data.size(), 1), data);
}

TEST(TiffLzw, KwKwKDecodesAndCorruptCodesFail) {
  // clear, 'a' (97), 258 (= "aa", not yet in the table), end: "aaa"
  auto pack = [](std::vector<int> codes) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (int c : codes) {
      // Codes are joined as 9-bit groups, high bit first. After 256 the byte 0x80 goes out and one
      // bit waits; with 97 the next byte is 0x18 and two bits wait. Old bits shifted out of acc
      // have been written already.
      acc = acc << 9 | uint32_t(c), bits += 9;
      while (bits >= 8) out.push_back(uint8_t(acc >> (bits - 8))), bits -= 8;
    }
    if (bits) out.push_back(uint8_t(acc << (8 - bits)));
    return out;
  };
  // 258 is the first free code and is used in the step that defines it. The decoder has to build
  // it from the previous string plus that string's first byte: "a" gives "aa", 3 bytes in all.
  EXPECT_EQ(Decompress(pack({256, 97, 258, 257}), 3, 1), (std::vector<uint8_t>{97, 97, 97}));
  bool failed = false;
  // After one code the next free entry is 258, so 300 names a string that cannot exist yet. In the
  // second case 290 comes right after the clear, where there is no previous string to build from.
  Decompress(pack({256, 97, 300, 257}), 3, 1, &failed);
  EXPECT_TRUE(failed);
  failed = false;
  Decompress(pack({256, 290, 257}), 3, 1, &failed);
  EXPECT_TRUE(failed);
  std::mt19937 rng(4);
  // Only the survival of the decoder is tested here, with 0 to 299 bytes of noise and rows of 1 to
  // 50 bytes; whether a row fails does not matter.
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> noise(size_t(rng() % 300));
    for (auto& b : noise) b = uint8_t(rng());
    Decompress(noise, 1 + rng() % 50, 20);
  }
}

// Strings made at the start of a strip and used again after more output than the decoder keeps
// at hand must still be rebuilt, in every row size.
TEST(TiffLzw, OldStringsAreRebuiltAfterLongOutput) {
  std::mt19937 rng(9);
  std::vector<uint8_t> head(1500);
  for (auto& b : head) b = uint8_t('a' + rng() % 4);
  std::vector<uint8_t> data = head;
  // A run of one byte takes strings that grow by one each time, so about 550 codes cover it. With
  // at most 1500 new strings from each head the table stays under 3900 entries, so no clear comes
  // between and the second head can still use strings from the first.
  data.insert(data.end(), 150000, 'z');  // few codes, much output
  data.insert(data.end(), head.begin(), head.end());
  for (size_t rowLen : {size_t(1000), size_t(4096), data.size()}) {
    // The 153000 bytes make 153 full rows of 1000, or one row of everything. With 4096 they make
    // 37 full rows and 1448 bytes over, so the 38th call must fail and only the 151552 bytes of
    // the full rows are expected.
    const size_t rows = (data.size() + rowLen - 1) / rowLen;
    const std::vector<uint8_t> whole(data.begin(), data.begin() + int64_t(data.size() / rowLen * rowLen));
    const std::vector<uint8_t> code = Compress(data, data.size());
    bool failed = false;
    EXPECT_EQ(Decompress(code, rowLen, rows, &failed), whole) << rowLen;
    EXPECT_EQ(failed, whole.size() != data.size()) << rowLen;  // the last row is cut short
  }
}

// Inputs kept by the fax fuzzer (row width and flags in the first two bytes), decoded as it does;
// the seeds, real fax rows, make progress.
TEST(Ccitt, KeptFuzzInputsDecodeInsideTheirRows) {
  for (const auto& f : std::filesystem::directory_iterator(std::string(BRELLWICK_TEST_DATA) + "/fuzz/ccitt")) {
    SCOPED_TRACE(f.path().filename().string());
    const std::vector<uint8_t> bytes = ReadBytes(f.path().string());
    if (bytes.size() < 2) continue;
    // The width uses 12 bits, so it runs from 1 to 4096: the bytes 0xBF 0x06 give 0x6BF + 1 =
    // 1728. Bit 0x10 of the second byte picks the fill order, and bit 0x20 goes to the
    // two-dimensional decoder as its last argument.
    const int32_t width = 1 + (bytes[0] | (bytes[1] & 0x0F) << 8);
    const int32_t fillOrder = (bytes[1] & 0x10) ? 2 : 1;
    const uint8_t* data = bytes.data() + 2;
    const int64_t size = int64_t(bytes.size()) - 2;
    std::vector<uint8_t> row(size_t(width + 7) / 8), ref(row.size(), 0xFF);
    int64_t one = 0, two = 0;
    // Each call starts at the bit where the previous one ended. The limit of 64 rows ends the loop
    // even if a decoder does not move.
    for (int i = 0; i < 64 && one < size * 8; ++i) one = _CCITTHuffmanGetLine(row.data(), data, size, fillOrder, one, width);
    for (int i = 0; i < 64 && two < size * 8; ++i)
      two = CCITT3_2D_GetLine(row.data(), data, size, width, ref.data(), two, fillOrder, bytes[1] & 0x20);
    if (f.path().filename().string().rfind("seed-", 0) != 0) continue;  // found inputs may decode nothing
    EXPECT_GT(one, 0);
    EXPECT_GT(two, 0);
  }
}

}  // namespace
