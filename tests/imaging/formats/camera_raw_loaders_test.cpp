// The raw load routines on samples the generator encoded, small hand-worked blocks, and the edge
// cases of the layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "camera_raw_test_support.h"
#include "platform/exceptions.h"

using namespace kvraw;
using rawfix::Bytes;
using rawfix::Grid;
using rawfix::MakeGrid;

namespace {

// Image size first, then the size of the stored grid, then the position in that grid where the
// image begins. The rollei_d530 case {7, 13, 8, 16, 1, 2} takes rows 1 to 7 and columns 2 to 14 of
// an 8 x 16 grid. Margins left out are 0.
struct Geometry {
  int height, width, rawHeight, rawWidth, top = 0, left = 0;
};

// Takes the place of camera identification: it writes the layout straight into the state and then
// allocates the cells. Anything the allocation depends on must be in the state before the call, as
// shrink is in the half-size test. Byte order, data offset and curve fields may be set afterwards,
// before run_load_routine.
void Prepare(TCameraRawState& s, TRawLoadRoutine routine, const Geometry& g, const char* make = "Test",
           const char* model = "Camera") {
  s.load_raw = routine;
  s.height = g.height;
  s.width = g.width;
  s.raw_height = g.rawHeight;
  s.raw_width = g.rawWidth;
  s.top_margin = g.top;
  s.left_margin = g.left;
  s.filters = 0x94949494;
  copy_text(s.make, make);
  copy_text(s.model, model);
  // Comes last because the cells are sized from the fields set above.
  allocate_cells(s);
}

// Going through bayer_cell spares the tests from working out which colour channel a position uses.
// The Sigma test, with three values in a cell, indexes the image directly instead.
uint32_t Cell(TCameraRawState& s, int r, int c) { return *bayer_cell(s, r, c); }

// Compares every image position with the expected stored value; the first difference fails.
void ExpectCells(TCameraRawState& s, const std::function<uint32_t(int, int)>& expected, const char* name) {
  // Expected values are cut to 16 bits because a shift can carry them past what a cell holds:
  // unpacked(-4) turns 0xFFFF into 0xFFFF0, and the cell keeps 0xFFF0.
  for (int r = 0; r < s.height; ++r)
    for (int c = 0; c < s.width; ++c)
      if (Cell(s, r, c) != (expected(r, c) & 0xFFFF)) {
        ADD_FAILURE() << name << ": cell " << r << "," << c << " is " << Cell(s, r, c) << ", expected "
                      << (expected(r, c) & 0xFFFF);
        // One wrong offset would shift thousands of cells, so the scan stops at the first, which
        // is the topmost and, within its row, the leftmost.
        return;
      }
}

// One layout under test. The same grid goes to encode, which makes the file, and to expected,
// which says what the loader must store, so neither depends on the loader's own arithmetic.
struct LoaderCase {
  const char* name;
  TRawLoadRoutine routine;
  Geometry geometry;
  std::function<Bytes(const Grid&)> encode;
  // Sample width handed to MakeGrid. It matches the shift in expected: 8, 10 and 12 bits usually
  // go with shifts of 6, 4 and 2, which brings them to a common 14-bit scale.
  int bits;
  // Called with image coordinates; adding the margins is left to the function, so a layout that
  // places its samples differently can ignore them.
  std::function<uint32_t(const Grid&, const Geometry&, int, int)> expected;
  // Matters where a routine picks a variant by model, as nucore does for "BMQ".
  const char* model = "Camera";
  // Position of the first sample in the file; the camedia_c case pads its data with 100 bytes and
  // sets 100 here.
  int64_t dataOffset = 0;
  int gridRows = 0, gridColumns = 0;  // the grid encoded, when not the raw size
  bool diamond = false;               // a 45-degree layout
};

// Puts zero bytes in front of the data, for layouts whose samples start some way into the file.
Bytes Pad(Bytes b, size_t before) {
  b.insert(b.begin(), before, 0);
  return b;
}

std::vector<LoaderCase> LoaderCases() {
  using R = TRawLoadRoutine;
  // Plain case: image position plus margins gives the grid position, and the sample is moved up by
  // shift bits. A 12-bit 0xFFF with shift 2 becomes 0x3FFC.
  auto at = [](int shift) {
    return [shift](const Grid& g, const Geometry& geo, int r, int c) {
      return uint32_t(g.at(r + geo.top, c + geo.left)) << shift;
    };
  };
  // Multiplying by 256 first lets one right shift serve both directions without a negative shift
  // count. With shift 2 the value is shifted right by 10, a net division by 4; with shift -4 it is
  // shifted right by 4, a net multiplication by 16. Margins are not applied, so these cases must
  // keep them at 0.
  auto unpacked = [](int shift) {
    return [shift](const Grid& g, const Geometry&, int r, int c) { return (uint32_t(g.at(r, c)) * 256) >> (8 + shift); };
  };
  // The 45-degree layouts: the stored row and word of image position (r, c), from the diagonal
  // that holds it; 0 where no word lands.
  auto diagonal = [](int last, int rows, int shift) {
    // Inverts the placement c = j + (row + 1) / 2, r = last - j + row / 2. With last = 1423, word
    // 0 of row 0 lies at (1423, 0) and word 0 of row 1 at (1423, 1). The largest column for 2152
    // rows is 1423 + 1076 = 2499, which is why that image is 2500 wide. The range test covers the
    // empty corners, where row or j falls outside.
    return [=](const Grid& g, const Geometry&, int r, int c) {
      const int row = r + c - last, j = c - (row + 1) / 2;
      return row >= 0 && row < rows && j >= 0 && j <= last ? uint32_t(g.at(row, j)) << shift : 0u;
    };
  };
  // Here the word index runs along the diagonal and the row across it, the other way round from
  // diagonal. Word 0 of row 0 lies at (0, 2143). The extremes, r = 2143 + 1440 = 3583 and c =
  // 3582, just fill the 3584 x 3583 image. Of the 2944 words in a row the first 2880 are used.
  auto s2pro = [](const Grid& g, const Geometry&, int r, int c) {
    const int j = r + c - 2143, row = r - (j + 1) / 2;
    return j >= 0 && j < 2880 && row >= 0 && row < 2144 ? uint32_t(g.at(row, j)) << 2 : 0u;
  };
  // Same geometry as diagonal with last = 1439, except that the first 16 words of a stored row are
  // skipped. The samples have 14 bits already, so they are not shifted.
  auto f700 = [](const Grid& g, const Geometry&, int r, int c) {
    const int row = r + c - 1439, j = c - (row + 1) / 2;
    return row >= 0 && row < 2168 && j >= 0 && j < 1440 ? uint32_t(g.at(row, 16 + j)) : 0u;
  };
  // Unpacked 16-bit words in the given byte order after skip zero bytes; the 45-degree cases share
  // it.
  auto words = [](bool bigEndian, size_t skip) {
    return [=](const Grid& g) { return Pad(rawfix::EncodeUnpacked(g, bigEndian), skip); };
  };
  // Nucore's "B" files of width 2598 store the rows folded: the last, then the middle one above it, ...
  auto folded = [](int height) {
    // Maps a stored row to its image row. For height 6 the stored rows 0 to 5 hold image rows 5,
    // 2, 4, 1, 3, 0: even ones count down from the bottom, odd ones from half the height above it.
    return [=](int i) { return height - 1 - i / 2 - (i % 2 ? height / 2 : 0); };
  };
  // Cases of the 45-degree kind give the grid size separately, because the file's rows and words
  // have no simple relation to the height and width of the turned image. bitpacked12 does too: its
  // rows hold 20 samples while the raw width is 40.
  std::vector<LoaderCase> cases = {
      {"finepix_s2pro", R::finepix_s2pro, {3584, 3583, 3584, 3583}, words(true, 141376), 12, s2pro, "Camera", 0, 2144, 2944, true},
      {"finepix_s5000", R::finepix_s5000, {2499, 2500, 2499, 2500}, words(false, 11824), 12, diagonal(1423, 2152, 2), "Camera", 0,
       2152, 1472, true},
      {"finepix_s7000", R::finepix_s7000, {3587, 3588, 3587, 3588}, words(false, 0), 12, diagonal(2047, 3080, 2), "Camera", 0, 3080,
       2048, true},
      {"finepix_f700", R::finepix_f700, {2523, 2524, 2523, 2524}, words(false, 0), 14, f700, "Camera", 0, 2168, 2944, true},
      {"nucore", R::nucore, {4, 20, 4, 20}, [](const Grid& g) { return rawfix::EncodeNucore(g); }, 16,
       [](const Grid& g, const Geometry&, int r, int c) { return uint32_t(g.at(r, c)) & ~3u; }},
      {"nucore_folded", R::nucore, {6, 2598, 6, 2598},
       [=](const Grid& g) {
         // The rows are reordered before encoding, so the expected values can still be read from
         // the unfolded grid. If the loader ignored the folding, the rows would come out in the
         // wrong order.
         Grid stored = g;
         for (int i = 0; i < g.height; ++i)
           for (int c = 0; c < g.width; ++c) stored.at(i, c) = g.at(folded(g.height)(i), c);
         return rawfix::EncodeNucore(stored);
       },
       16, [](const Grid& g, const Geometry&, int r, int c) { return uint32_t(g.at(r, c)) & ~3u; }, "BMQ"},
      {"coolpix_e2100_odd_height", R::coolpix_e2100, {5, 24, 5, 24}, [](const Grid& g) { return rawfix::EncodeCoolpixE2100(g); }, 12, at(2)},
      {"powershot600", R::powershot600, {7, 40, 7, 896}, [](const Grid& g) { return rawfix::EncodePowerShot600(g); }, 10, at(4)},
      {"powershot_a5", R::powershot_a5, {5, 40, 5, 48}, [](const Grid& g) { return rawfix::EncodePowerShotA5(g); }, 10, at(4)},
      {"nikon_plain", R::nikon_plain, {4, 30, 4, 36, 0, 2}, [](const Grid& g) { return rawfix::EncodePacked12(g, false); }, 12, at(2)},
      {"coolpix_e2100", R::coolpix_e2100, {6, 24, 6, 24}, [](const Grid& g) { return rawfix::EncodeCoolpixE2100(g); }, 12, at(2)},
      {"coolpix_e950", R::coolpix_e950, {5, 20, 5, 20}, [](const Grid& g) { return rawfix::EncodeCoolpixE950(g); }, 10, at(4)},
      {"rollei_d530", R::rollei_d530, {7, 13, 8, 16, 1, 2}, [](const Grid& g) { return rawfix::EncodeRollei(g); }, 10, at(4)},
      {"phase_one_masked", R::phase_one_masked, {6, 60, 10, 64, 4, 2},
       [](const Grid& g) { return rawfix::EncodePhaseOne(g, 4, 0x1234, 0xBEEF); }, 16, at(0)},
      {"imacon", R::imacon, {4, 20, 4, 20}, [](const Grid& g) { return rawfix::EncodeImacon(g); }, 16, at(0)},
      {"bitpacked12", R::bitpacked12, {4, 20, 4, 40}, [](const Grid& g) { return rawfix::EncodeBitpacked12(g, 40); }, 12,
       at(2), "Camera", 0, 4, 20},
      {"unpacked_be16", R::unpacked_be16, {4, 20, 4, 24}, [](const Grid& g) { return rawfix::EncodeUnpacked(g, true); }, 16, unpacked(0)},
      {"unpacked_be_high12", R::unpacked_be_high12, {4, 20, 4, 24}, [](const Grid& g) { return rawfix::EncodeUnpacked(g, true); }, 16, unpacked(2)},
      {"unpacked_be_low12", R::unpacked_be_low12, {4, 20, 4, 24}, [](const Grid& g) { return rawfix::EncodeUnpacked(g, true); }, 16, unpacked(-2)},
      {"unpacked_be_low10", R::unpacked_be_low10, {4, 20, 4, 24}, [](const Grid& g) { return rawfix::EncodeUnpacked(g, true); }, 16, unpacked(-4)},
      {"unpacked_le_high12", R::unpacked_le_high12, {4, 20, 4, 24}, [](const Grid& g) { return rawfix::EncodeUnpacked(g, false); }, 16, unpacked(2)},
      {"camedia_c", R::camedia_c, {6, 16, 6, 16}, [](const Grid& g) { int64_t f; return Pad(rawfix::EncodeCamediaFields(g, f), 100); }, 12,
       at(2), "Camera", 100},
      {"eight_bit", R::eight_bit, {4, 20, 4, 24}, [](const Grid& g) { return rawfix::EncodeEightBit(g); }, 8, at(6)},
      {"qv5700", R::qv5700, {3, 20, 3, 20}, [](const Grid& g) { return rawfix::EncodeQV5700(g); }, 10, at(4)},
      {"dc120_shift", R::dc120_shift, {5, 20, 5, 20}, [](const Grid& g) { return rawfix::EncodeDC120Shift(g); }, 8, at(6)},
      {"kodak_easy", R::kodak_easy, {4, 20, 4, 24, 0, 2}, [](const Grid& g) { return rawfix::EncodeEightBit(g); }, 8, at(2)},
      {"sony_f828", R::sony_f828, {3, 36, 3, 40}, [](const Grid& g) { return rawfix::EncodeSonyF828(g, 0xCAFE1234); }, 16, at(0)},
      {"canon_compressed", R::canon_compressed, {14, 60, 16, 128, 1, 2},
       [](const Grid& g) { return rawfix::EncodeCanonCompressed(g, 0, false); }, 10, at(4)},
      {"canon_compressed_lowbits", R::canon_compressed, {14, 60, 16, 128, 1, 2},
       [](const Grid& g) { return rawfix::EncodeCanonCompressed(g, 0, true); }, 12, at(2)},
      {"jpeg_lossless", R::jpeg_lossless, {6, 28, 8, 32, 1, 4},
       [](const Grid& g) { return rawfix::EncodeLosslessJpeg(g, 8, 32); }, 12, at(2)},
  };
  return cases;
}

}  // namespace

// Runs the table. No header is parsed here, so whatever identification would otherwise supply has
// to be set by hand between Prepare and run_load_routine.
TEST(RawLoaders, EveryLayoutReturnsTheEncodedSamples) {
  for (const LoaderCase& c : LoaderCases()) {
    const Geometry& g = c.geometry;
    // Without a grid size of its own a case uses the full raw size, margins included, so a wrong
    // margin shows up as shifted samples.
    const Grid grid = MakeGrid(c.gridRows ? c.gridRows : g.rawHeight, c.gridColumns ? c.gridColumns : g.rawWidth, c.bits, 17);
    RawFile f(c.encode(grid));
    Prepare(f.s(), c.routine, g, "Test", c.model);
    // The encoder was called with table set 0, and decoding needs the same set.
    if (c.routine == TRawLoadRoutine::canon_compressed) select_canon_tables(f.s(), 0);
    if (c.routine == TRawLoadRoutine::phase_one_masked) f.s().order = 0x4D4D;  // as its "MMMM" header sets
    // Both the stored offset and the stream position are set, so a routine finds its data
    // whichever of the two it starts from.
    f.s().data_offset = c.dataOffset;
    raw_seek(f.s(), c.dataOffset);
    run_load_routine(f.s());
    ExpectCells(f.s(), [&](int r, int col) { return c.expected(grid, g, r, col); }, c.name);
    // Only the turned layouts may set this flag; a plain layout that set it would announce a
    // diamond image it does not have.
    EXPECT_EQ(f.s().fuji_diamond, c.diamond) << c.name;
  }
}

// Table set 1 with margins on the top and left: image row 0, column 0 is grid row 8, column 4.
// Without low bits the samples have 10 bits and move up by 4; with them they have 12 and move up
// by 2, so both end on the same scale.
TEST(RawLoaders, CanonWidth2144WithAndWithoutLowBits) {
  for (const bool lowbits : {false, true}) {
    const Grid grid = MakeGrid(16, 2144, lowbits ? 12 : 10, 5);
    RawFile f(rawfix::EncodeCanonCompressed(grid, 1, lowbits));
    select_canon_tables(f.s(), 1);
    Prepare(f.s(), TRawLoadRoutine::canon_compressed, {8, 2088, 16, 2144, 8, 4});
    run_load_routine(f.s());
    ExpectCells(f.s(), [&](int r, int c) { return uint32_t(grid.at(r + 8, c + 4)) << (lowbits ? 2 : 4); },
                lowbits ? "2144 low bits" : "2144");
  }
}

TEST(RawLoaders, CanonWidth2672AddsTwoBelow512) {
  Grid grid = MakeGrid(8, 2672, 12, 6);
  // Plants multiples of 3 from 0 to 597 along row 0, so values on both sides of the 512 limit are
  // certain to occur whatever MakeGrid returns.
  for (int c = 0; c < 2672; c += 3) grid.at(0, c) = uint16_t(c % 600);
  RawFile f(rawfix::EncodeCanonCompressed(grid, 2, true));
  select_canon_tables(f.s(), 2);
  Prepare(f.s(), TRawLoadRoutine::canon_compressed, {8, 2672, 8, 2672});
  run_load_routine(f.s());
  ExpectCells(f.s(), [&](int r, int c) {
    const uint32_t v = grid.at(r, c);
    // The addition comes before the shift and stops short of 512 itself: 510 is stored as 512 << 2
    // = 2048, while 513 stays 513 and is stored as 2052.
    return (v < 512 ? v + 2 : v) << 2;
  }, "2672");
}

TEST(RawLoaders, CanonLowBitsCheck) {
  const struct {
    // Position and value of the bytes that differ from zero in the sample file.
    std::vector<std::pair<int, uint8_t>> bytes;
    bool expected;
  } cases[] = {
      {{}, true},                                       // no 0xFF
      {{{600, 0xFF}, {601, 0x00}}, false},              // only stuffed bytes
      {{{600, 0xFF}, {601, 0x00}, {900, 0xFF}, {901, 0x07}}, true},
      {{{500, 0xFF}, {501, 0x07}, {600, 0xFF}}, false},  // before byte 540 nothing counts
  };
  for (const auto& c : cases) {
    // The buffer is zero elsewhere, so in the last case the 0xFF at 600 is followed by 0x00 and
    // looks like a stuffed byte. The 0xFF 0x07 pair at 500 would give true if the check started
    // earlier.
    Bytes b(20000, 0);
    for (const auto& [at, v] : c.bytes) b[size_t(at)] = v;
    RawFile f(b);
    EXPECT_EQ(canon_lowbits_check(f.s()), c.expected);
  }
}

// The encoders used elsewhere could share a misunderstanding with the loaders; these blocks are
// short enough to decode by hand and do not have that risk, apart from the curve block of the
// Nikon case.
TEST(RawLoaders, HandWorkedBlocks) {
  // 12-bit packing: 12 34 56 holds 0x123 and 0x456.
  {
    // Six bytes make one row of four samples. The geometry asks for three rows, but the
    // expectations stop at the row the file holds.
    RawFile f({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    Prepare(f.s(), TRawLoadRoutine::nikon_plain, {3, 4, 3, 4});
    run_load_routine(f.s());
    EXPECT_EQ(Cell(f.s(), 0, 0), 0x123u << 2);
    EXPECT_EQ(Cell(f.s(), 0, 1), 0x456u << 2);
    EXPECT_EQ(Cell(f.s(), 0, 2), 0x789u << 2);
    EXPECT_EQ(Cell(f.s(), 0, 3), 0xABCu << 2);
  }
  // 10-bit packing of the QV-5700: FF C0 0F F0 01 holds 0x3FF, 0x000, 0x3FC, 0x001.
  {
    Bytes b(3232 * 3, 0);
    // In bits, ten at a time: 1111111111, 0000000000, 1111111100, 0000000001. The samples cross
    // the byte borders at different places, so a wrong bit order cannot give all four.
    const uint8_t d[5] = {0xFF, 0xC0, 0x0F, 0xF0, 0x01};
    std::copy(d, d + 5, b.begin());
    RawFile f(b);
    Prepare(f.s(), TRawLoadRoutine::qv5700, {3, 4, 3, 4});
    run_load_routine(f.s());
    EXPECT_EQ(Cell(f.s(), 0, 0), 0x3FF0u);
    EXPECT_EQ(Cell(f.s(), 0, 1), 0u);
    EXPECT_EQ(Cell(f.s(), 0, 2), 0x3FC0u);
    EXPECT_EQ(Cell(f.s(), 0, 3), 0x10u);
  }
  // Canon set 0: first tree "1101" (1 bit) "1" gives +1 at position 0; "111111011" ends the block.
  // Every row restarts at 512, so only row 0's even columns hold 513.
  {
    // The coded data starts after 540 bytes. 0xDF 0xEC is 1101 1 111111011 00, which is the two
    // codes and two spare bits. The 0xFF 0x00 behind them is a stuffed pair, the pattern for which
    // canon_lowbits_check returns false, in keeping with the shift of 4 expected below.
    Bytes b(540, 0);
    for (uint8_t v : {0xDF, 0xEC, 0xFF, 0x00}) b.push_back(v);
    RawFile f(b);
    select_canon_tables(f.s(), 0);
    Prepare(f.s(), TRawLoadRoutine::canon_compressed, {8, 8, 8, 8});
    run_load_routine(f.s());
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) EXPECT_EQ(Cell(f.s(), r, c), (r == 0 && c % 2 == 0 ? 513u : 512u) << 4) << r << "," << c;
  }
  // Nikon: "101" + "10" is +2 -> curve[2]; "11110" is +0 -> curve[0].
  {
    Bytes b = rawfix::NikonCurveBlock({10, 20, 30, 40}, false);
    // The curve block opens the file, so its length is also the offset of the coded samples.
    const size_t data = b.size();
    // 0xB7 0x80 is 101 10 111 followed by 10 and zeros, so the second code crosses into the second
    // byte.
    b.push_back(0xB7);
    b.push_back(0x80);
    // Zero bytes behind the codes leave room for a reader that fetches more bits than it uses.
    b.resize(b.size() + 8, 0);
    RawFile f(b);
    Prepare(f.s(), TRawLoadRoutine::nikon_compressed, {1, 2, 1, 2});
    f.s().data_offset = int64_t(data);
    run_load_routine(f.s());
    EXPECT_EQ(Cell(f.s(), 0, 0), 30u << 2);
    // Column 1 has a predictor of its own that starts at 0. Had it continued from column 0, a
    // difference of 0 would give curve[2] = 30 again.
    EXPECT_EQ(Cell(f.s(), 0, 1), 10u << 2);
  }
}

TEST(RawLoaders, NikonCompressedThroughItsCurve) {
  std::vector<uint16_t> curve(4096);
  // A falling curve: index 0 stands for 4095 and index 4095 for 0. A loader that stored the index
  // instead of the curve value would fail on each sample.
  for (int i = 0; i < 4096; ++i) curve[size_t(i)] = uint16_t(4095 - i);
  // Raw widths odd and even, of one and two columns, the image from a left margin.
  const struct {
    // left + width stays within the smaller of 30 and the raw width, the columns that part holds;
    // {33, 27, 3} reads columns 3 to 29.
    int rawWidth, width, left;
  } cases[] = {{34, 30, 0}, {33, 27, 3}, {31, 28, 2}, {2, 2, 0}, {1, 1, 0}};
  for (const auto& c : cases) {
    const Grid part = MakeGrid(6, std::min(30, c.rawWidth), 12, 8);
    Bytes b = rawfix::NikonCurveBlock(curve, true);
    const size_t data = b.size();
    // The encoder gets the full raw width as well as the narrower part, because the columns beyond
    // part must also be coded for the next row to start at the right bit. It needs the curve to
    // turn values back into indexes.
    const Bytes coded = rawfix::EncodeNikonCompressed(part, c.rawWidth, curve);
    b.insert(b.end(), coded.begin(), coded.end());
    RawFile f(b);
    Prepare(f.s(), TRawLoadRoutine::nikon_compressed, {6, c.width, 6, c.rawWidth, 0, c.left});
    // Belongs to the true passed to NikonCurveBlock: the curve is written in the byte order this
    // value announces.
    f.s().order = 0x4D4D;
    f.s().data_offset = int64_t(data);
    run_load_routine(f.s());
    ExpectCells(f.s(), [&](int r, int col) { return uint32_t(part.at(r, col + c.left)) << 2; },
                ("nikon raw width " + std::to_string(c.rawWidth)).c_str());
  }

  // An empty curve loads nothing (it used to read curve[-1]).
  RawFile empty(rawfix::NikonCurveBlock({}, true));
  Prepare(empty.s(), TRawLoadRoutine::nikon_compressed, {3, 3, 3, 3});
  empty.s().order = 0x4D4D;
  run_load_routine(empty.s());
  ExpectCells(empty.s(), [](int, int) { return 0u; }, "empty curve");
}

TEST(RawLoaders, SigmaThreeColours) {
  // Three different seeds, so exchanged colour planes are noticed.
  const Grid colours[3] = {MakeGrid(5, 12, 9, 1), MakeGrid(5, 12, 9, 2), MakeGrid(5, 12, 9, 3)};
  RawFile f(rawfix::EncodeSigma(colours));
  Prepare(f.s(), TRawLoadRoutine::sigma, {3, 9, 5, 12, 1, 2});
  // No colour pattern: a cell receives three values at once. The result is therefore read from
  // image[...][k] with both margins added on the grid side.
  f.s().filters = 0;
  run_load_routine(f.s());
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 9; ++c)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(f.s().image[r * 9 + c][k], colours[k].at(r + 1, c + 2)) << r << "," << c << "," << k;
}

TEST(RawLoaders, LosslessJpegSlicesOf5108) {
  // Samples in file order are j * 7 mod 4096; three slices of 1680, 1680 and 1748 columns.
  const int jhigh = 2;
  // The samples are written as one long row in file order and then declared as 2 rows of 5108, so
  // the encoder applies no slicing and the loader has to undo it.
  Grid flat;
  flat.height = 1;
  flat.width = 5108 * jhigh;
  // 7 and 4096 share no factor, so a value comes back only after 4096 samples and a wrong position
  // rarely passes by chance.
  for (int j = 0; j < flat.width; ++j) flat.v.push_back(uint16_t(j * 7 % 4096));
  RawFile f(rawfix::EncodeLosslessJpeg(flat, jhigh, 5108));
  Prepare(f.s(), TRawLoadRoutine::jpeg_lossless, {jhigh, 5108, jhigh, 5108});
  run_load_routine(f.s());
  auto sample = [](int j) { return uint32_t(j * 7 % 4096) << 2; };
  // A slice is read completely, row by row, before the next begins. Slice 0 covers samples 0 to
  // 3359, so row 1 starts at sample 1680. Slice 1 starts at 3360, and its row 1, second column is
  // 3360 + 1680 + 1 = 5041. Slice 2 starts at 6720, and its last sample is 6720 + 1748 + 1747 =
  // 10215, the end of the file's 10216.
  EXPECT_EQ(Cell(f.s(), 0, 0), sample(0));
  EXPECT_EQ(Cell(f.s(), 1, 0), sample(1680));
  EXPECT_EQ(Cell(f.s(), 0, 1680), sample(1680 * jhigh));
  EXPECT_EQ(Cell(f.s(), 1, 1681), sample(1680 * jhigh + 1681));
  EXPECT_EQ(Cell(f.s(), 0, 3360), sample(3360 * jhigh));
  EXPECT_EQ(Cell(f.s(), 1, 5107), sample(3360 * jhigh + 1748 + 1747));
}

TEST(RawLoaders, LosslessJpegBlackCountsTheMaskedColumnsOnBothSides) {
  // Margins left and right of the image, as the "EOS 20D" has: both add to the black level.
  Grid raw = MakeGrid(4, 32, 12, 9);
  // Columns 0 to 3 and 28 to 31 are the masked ones; the constant 100 makes their mean known.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 32; ++c)
      if (c < 4 || c >= 28) raw.at(r, c) = 100;
  RawFile f(rawfix::EncodeLosslessJpeg(raw, 4, 32));
  Prepare(f.s(), TRawLoadRoutine::jpeg_lossless, {4, 24, 4, 32, 0, 4});
  run_load_routine(f.s());
  // 100 moved up by 2 bits, the same scale as the 12-bit samples below.
  EXPECT_EQ(f.s().black, 400);
  ExpectCells(f.s(), [&](int r, int c) { return uint32_t(raw.at(r, c + 4)) << 2; }, "margins");

  // KODAK files take the smallest value of the image, times 4.
  RawFile k(rawfix::EncodeLosslessJpeg(raw, 4, 32));
  Prepare(k.s(), TRawLoadRoutine::jpeg_lossless, {4, 24, 4, 32, 0, 4}, "KODAK", "DCS760C");
  run_load_routine(k.s());
  // Starts above the largest 12-bit value. The masked columns are left out of the search, as they
  // are of the image.
  int minimum = 4096;
  for (int r = 0; r < 4; ++r)
    for (int c = 4; c < 28; ++c) minimum = std::min<int>(minimum, raw.at(r, c));
  EXPECT_EQ(k.s().black, minimum * 4);
}

TEST(RawLoaders, MalformedLosslessJpegLoadsNothing) {
  const Grid raw = MakeGrid(4, 16, 12, 10);
  const Bytes good = rawfix::EncodeLosslessJpeg(raw, 4, 16);
  // Offsets in `good`: FFD8 at 0, FFC4 at 2 (length 62), FFC3 at 66 (length 8).
  auto load = [](Bytes b) {
    RawFile f(std::move(b));
    Prepare(f.s(), TRawLoadRoutine::jpeg_lossless, {4, 16, 4, 16});
    run_load_routine(f.s());
    int stored = 0;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 16; ++c) stored += Cell(f.s(), r, c) != 0;
    return stored;
  };
  // Shows that the undamaged file does load, without which the zeros below would prove nothing.
  // Half of the 64 cells is enough, since a sample may itself be 0.
  EXPECT_GT(load(good), 32);
  Bytes shortFrame = good;  // a frame header of 4 bytes
  // The length counts its own two bytes: 6 leaves a payload of 4. The two bytes erased at 74 and
  // 75 are the end of the frame header, so length and content still agree and only the header is
  // too short.
  shortFrame[69] = 6;
  shortFrame.erase(shortFrame.begin() + 74, shortFrame.begin() + 76);
  EXPECT_EQ(load(shortFrame), 0);
  Bytes shortTable = good;  // counts promising more symbols than the table holds
  // The sixteen counts lie at bytes 7 to 22, so this is the count for codes of length 15.
  shortTable[5 + 16] = 200;
  EXPECT_EQ(load(shortTable), 0);
  Bytes noStart = good;
  // FFD9 in place of FFD8: the file no longer opens with the start marker.
  noStart[1] = 0xD9;
  EXPECT_EQ(load(noStart), 0);
}

TEST(RawLoaders, LosslessJpegLengthAbove16EndsTheLoad) {
  // A table whose only symbol is 17: the first length read ends the load, nothing is stored.
  rawfix::Writer w(true);
  w.u16(0xFFD8);
  w.u16(0xFFC4);
  // Two length bytes, then one table byte, sixteen counts and one symbol.
  w.u16(2 + 18);
  w.u8(0);
  // A single code of length 1, which is "0".
  for (int l = 0; l < 16; ++l) w.u8(l == 0 ? 1 : 0);
  w.u8(17);
  w.u16(0xFFC3);
  w.u16(8);
  // Frame of 12 bits, 2 rows, 2 columns and 1 component.
  for (uint8_t v : {12, 0, 2, 0, 2, 1}) w.u8(v);
  w.u16(0xFFDA);
  w.u16(2);
  // 0x55 begins with a 0 bit, so the first code read is the one for 17.
  w.bytes.resize(w.bytes.size() + 16, 0x55);  // "0" is 17; a 17-bit difference would store values
  RawFile f(w.bytes);
  Prepare(f.s(), TRawLoadRoutine::jpeg_lossless, {3, 4, 3, 4});
  // Changed after Prepare, so the cells are still allocated for three rows while the raw height
  // agrees with the frame.
  f.s().raw_height = 2;
  run_load_routine(f.s());
  ExpectCells(f.s(), [](int, int) { return 0u; }, "length 17");
}

TEST(RawLoaders, ShortRawWidthsReadZerosForMissingWords) {
  using R = TRawLoadRoutine;
  // Raw widths narrower than the image (or than the fixed counts) once read past their buffers.
  const struct {
    R routine;
    Geometry geometry;
    Bytes data;
  } cases[] = {
      {R::unpacked_be16, {3, 16, 3, 8}, Bytes(3 * 16, 0x11)},
      {R::phase_one_masked, {3, 16, 8, 6, 4, 4}, Bytes(2000, 0x22)},
      {R::sony_f828, {3, 16, 3, 8}, Bytes(870000, 0x33)},
      {R::imacon, {3, 4100, 3, 4100}, Bytes(49384 + 3 * 8180, 0x44)},
      {R::bitpacked12, {3, 16, 3, 4}, Bytes(200, 0x55)},
      {R::eight_bit, {3, 16, 3, 8}, Bytes(100, 0x66)},
  };
  for (const auto& c : cases) {
    RawFile f(c.data);
    Prepare(f.s(), c.routine, c.geometry);
    // Only the absence of an exception is checked here; the values are looked at in the example
    // after the loop.
    EXPECT_NO_THROW(run_load_routine(f.s())) << int(c.routine);
  }
  // The words a short row does not hold read 0.
  RawFile f(rawfix::EncodeUnpacked(MakeGrid(3, 8, 16, 1), true));
  Prepare(f.s(), TRawLoadRoutine::unpacked_be16, {3, 16, 3, 8});
  run_load_routine(f.s());
  // The file row has 8 words, so column 12 has no word of its own. It must read 0 and not a word
  // of the following row.
  EXPECT_EQ(Cell(f.s(), 0, 12), 0u);
}

TEST(RawLoaders, EdgeCases) {
  // A Nikon "E" model below 5000 continues the odd rows from the middle of the file.
  {
    const Grid image = MakeGrid(4, 8, 12, 11);
    // even collects image rows 0 and 2, odd rows 1 and 3. Samples are stored row by row, so row r
    // starts at index 8 * r.
    Grid even = image, odd = image;
    even.height = odd.height = 2;
    even.v.assign(image.v.begin(), image.v.begin() + 8);
    even.v.insert(even.v.end(), image.v.begin() + 16, image.v.begin() + 24);
    odd.v.assign(image.v.begin() + 8, image.v.begin() + 16);
    odd.v.insert(odd.v.end(), image.v.begin() + 24, image.v.end());
    Bytes b = rawfix::EncodePacked12(even, false);
    // Two rows of eight 12-bit samples take 24 bytes. Padding to 64 here and to 128 below puts the
    // odd rows exactly at the middle of the file, where this layout expects them.
    b.resize(64, 0);
    const Bytes second = rawfix::EncodePacked12(odd, false);
    b.insert(b.end(), second.begin(), second.end());
    b.resize(128, 0);
    RawFile f(b);
    Prepare(f.s(), TRawLoadRoutine::nikon_plain, {4, 8, 4, 8}, "NIKON", "E995");
    run_load_routine(f.s());
    ExpectCells(f.s(), [&](int r, int c) { return uint32_t(image.at(r, c)) << 2; }, "E995");
  }
  // The PowerShot 600's black level: the mean of the extra samples, times 16.
  {
    Grid raw = MakeGrid(5, 896, 10, 12);
    int64_t sum = 0;
    for (int r = 0; r < 5; ++r)
      for (int c = 800; c < 896; ++c) sum += raw.at(r, c);
    RawFile f(rawfix::EncodePowerShot600(raw));
    Prepare(f.s(), TRawLoadRoutine::powershot600, {5, 800, 5, 896});
    run_load_routine(f.s());
    // The extra samples are columns 800 to 895 of 5 rows, 480 in all. Multiplying by 16 before
    // dividing keeps the fraction of the mean that a plain integer mean would lose.
    EXPECT_EQ(f.s().black, sum * 16 / (96 * 5));
  }
  // A Rollei file whose length is not a multiple of 10 ignores its last partial group.
  {
    const Grid raw = MakeGrid(2, 8, 10, 13);
    Bytes b = rawfix::EncodeRollei(raw);
    // 16 samples of 10 bits fill two groups of 10 bytes; with 19 bytes the second is incomplete.
    b.pop_back();
    RawFile f(b);
    Prepare(f.s(), TRawLoadRoutine::rollei_d530, {2, 8, 2, 8});
    run_load_routine(f.s());
    // Groups do not follow the rows: (0, 4) and (1, 2) come from the first group, (0, 5) and (1,
    // 5) from the second.
    EXPECT_EQ(Cell(f.s(), 0, 4), uint32_t(raw.at(0, 4)) << 4);
    EXPECT_EQ(Cell(f.s(), 1, 2), uint32_t(raw.at(1, 2)) << 4);
    EXPECT_EQ(Cell(f.s(), 0, 5), 0u);  // the second group is cut
    EXPECT_EQ(Cell(f.s(), 1, 5), 0u);
  }
  // A Kodak "DC25" has black 0 whatever its extra columns hold; a DCS keeps their mean.
  for (const char* model : {"DC25", "DCS460"}) {
    RawFile f(Bytes(4 * 24, 200));
    Prepare(f.s(), TRawLoadRoutine::kodak_easy, {4, 20, 4, 24}, "KODAK", model);
    run_load_routine(f.s());
    // The four extra columns hold 200, and 200 * 4 = 800 is on the scale of samples moved up by 2.
    EXPECT_EQ(f.s().black, std::string(model) == "DC25" ? 0 : 800) << model;
  }
  // Half size: the four samples of a 2 x 2 group land in one cell, one per channel.
  {
    const Grid raw = MakeGrid(4, 4, 16, 14);
    RawFile f(rawfix::EncodeUnpacked(raw, true));
    TCameraRawState& s = f.s();
    // Must come before Prepare, which allocates the cells; iwidth below confirms that the
    // allocation saw it.
    s.shrink = 1;
    Prepare(s, TRawLoadRoutine::unpacked_be16, {4, 4, 4, 4});
    s.filters = 0xb4b4b4b4;  // four colours in each 2 x 2 group
    run_load_routine(s);
    ASSERT_EQ(s.iwidth, 2);
    // Sample (3, 2) goes to cell 1 * 2 + 1 = 3, in the channel its colour selects. With four
    // colours in a group no sample overwrites another.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(s.image[(r / 2) * 2 + c / 2][filter_colour(s, r, c)], raw.at(r, c));
  }
  // Unpacked shifts: 0x03FF low 10 is 0x3FF0; 0x0FFF high 12 is 0x03FF.
  {
    RawFile f({0x03, 0xFF, 0x0F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
    Prepare(f.s(), TRawLoadRoutine::unpacked_be_low10, {3, 2, 3, 2});
    run_load_routine(f.s());
    EXPECT_EQ(Cell(f.s(), 0, 0), 0x3FF0u);
    RawFile g({0x0F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Prepare(g.s(), TRawLoadRoutine::unpacked_be_high12, {3, 2, 3, 2});
    run_load_routine(g.s());
    EXPECT_EQ(Cell(g.s(), 0, 0), 0x03FFu);
  }
}

TEST(RawLoaders, SonyDescrambleTwiceRestores) {
  uint32_t words[40], copy[40];
  for (int i = 0; i < 40; ++i) words[i] = copy[i] = uint32_t(i) * 0x9E3779B9u;
  RawFile f({});
  // Both calls get the same key and the same last argument, so they run through the same key
  // sequence and the second undoes the first.
  sony_descramble(f.s(), words, 40, 0xDEADBEEF, true);
  // Without this check a routine that changed nothing would also pass.
  EXPECT_NE(std::memcmp(words, copy, sizeof words), 0);
  sony_descramble(f.s(), words, 40, 0xDEADBEEF, true);
  EXPECT_EQ(std::memcmp(words, copy, sizeof words), 0);
}

TEST(RawLoaders, ProgressPerStoredRow) {
  RawFile f(Bytes(4 * 8, 1));
  std::vector<int> percents;
  f.s().progress.OnProgress = [&](void*, int32_t percent) { percents.push_back(percent); };
  Prepare(f.s(), TRawLoadRoutine::eight_bit, {4, 8, 4, 8});
  run_load_routine(f.s());
  // 50 * row / 4, rounded down: 0, 12.5, 25 and 37.5. Loading accounts for the first half of the
  // scale.
  EXPECT_EQ(percents, (std::vector<int>{0, 12, 25, 37}));
}

TEST(RawLoaders, KodakCurveLengthsFromTheFile) {
  // A curve of 5000 values fills the 4096 entries and no more; a length of 0 keeps the identity.
  for (const int length : {5000, 0}) {
    rawfix::Writer w(false);
    w.pad_to(12);
    w.u16(0);  // no directory entries at 12
    w.pad_to(100);
    for (int i = 0; i < 5000; ++i) w.u16(uint32_t(3000 + i));
    const size_t data = w.size();
    // The largest value is 31 * 7 = 217, so the samples fit a byte and stay distinct.
    for (int i = 0; i < 4 * 8; ++i) w.u8(uint32_t(i * 7));
    RawFile f(w.bytes);
    Prepare(f.s(), TRawLoadRoutine::kodak_easy, {4, 8, 4, 8}, "KODAK", "DCS460");
    f.s().curve_offset = 100;
    f.s().curve_length = length;
    f.s().data_offset = int64_t(data);
    run_load_routine(f.s());
    // With the curve, sample v becomes 3000 + v; with the identity it stays v. Either way it is
    // then moved up by 2.
    ExpectCells(f.s(), [&](int r, int c) { return uint32_t((length ? 3000 : 0) + (r * 8 + c) * 7) << 2; }, "curve");
    if (length) {
      // The top value comes from entry 4095, the last that fits, and not from entry 4999 of the
      // file.
      EXPECT_EQ(f.s().rgb_max, (3000 + 4095) << 2);
    }
  }
}

TEST(RawLoaders, LosslessFrameWithoutCodesLoadsNothing) {
  // 65535 x 131070 positions and no code to read them with: malformed, so nothing is loaded.
  for (const bool emptyTable : {false, true}) {
    // Two forms of the same defect: a table that defines no code, and no table at all.
    RawFile f(rawfix::LosslessFrameWithoutCodes(emptyTable));
    Prepare(f.s(), TRawLoadRoutine::jpeg_lossless, {64, 64, 64, 64}, "Canon", "EOS Test");
    run_load_routine(f.s());
    ExpectCells(f.s(), [](int, int) { return 0u; }, emptyTable ? "empty table" : "no table");
  }
}

TEST(RawLoaders, LosslessRowsEndBelowTheImage) {
  // 200 coded rows, of which the image takes rows 1 .. 6: reading stops after row 6.
  const Grid grid = MakeGrid(200, 32, 12, 9);
  RawFile f(rawfix::EncodeLosslessJpeg(grid, 200, 32));
  Prepare(f.s(), TRawLoadRoutine::jpeg_lossless, {6, 28, 8, 32, 1, 4});
  run_load_routine(f.s());
  ExpectCells(f.s(), [&](int r, int c) { return uint32_t(grid.at(r + 1, c + 4)) << 2; }, "first rows");
  // The image ends after 7 of 200 rows, about 3.5 percent of the data. A limit of one tenth leaves
  // room for bytes read ahead and still fails if the remaining rows are decoded.
  EXPECT_LT(raw_tell(f.s()), f.s().size / 10);
}
