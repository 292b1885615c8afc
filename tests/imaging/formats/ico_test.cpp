/*
 * Runs the icon and cursor readers and writers against fixture files, byte streams built in memory
 * and external tools. The reader tests assemble a file with Icon or take a fixture, set params,
 * call TIconRead::Read and then inspect the bitmap, the transparency mask and the params the
 * reader filled in. The writer tests go the other way: they paint a bitmap, write it to a memory
 * stream and check the raw bytes, the directory entries or the result of reading the stream back.
 * Expected bytes follow the icon layout: a 6-byte header, 16 bytes per directory entry, then each
 * image as a 40-byte info header, palette, colour rows and mask rows.
 */
#include <cstdio>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/ico_layout.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/view/image_view.h"
#include "simple_formats_test_support.h"

namespace {

// Owns the mask that the reader hands back through the pointer and deletes it on destruction. Do
// not copy an instance that holds a mask: both copies would delete the same object.
struct TIconRead : TReadCall {
  TKVMask* mask = nullptr;
  ~TIconRead() { delete mask; }
  // Set the fields of params, such as ICO_ImageIndex, before calling: the lambda passes them to
  // the reader, which also reports its findings there. Preview is the third argument, so cursor
  // has to be spelled out to reach it.
  bool Read(const std::vector<uint8_t>& bytes, bool cursor = false, bool preview = false) {
    return Run(bytes, [&](TStream& s) {
      if (cursor) CURReadStream(s, bitmap, params, preview, progress.rec, mask, false);
      else ICOReadStream(s, bitmap, params, preview, progress.rec, mask, false);
    });
  }
  // A null mask means that the image is opaque, so it gives 255 everywhere. Coordinates are not
  // checked.
  uint8_t Alpha(int x, int y) { return mask ? mask->GetScanLine(y)[x] : 255; }
};

// Low byte first, as icon files store numbers; bits above the lowest 16 are dropped, which Put32
// relies on.
void Put16(std::vector<uint8_t>& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
// The low half goes first: 0x12345678 becomes 78 56 34 12.
void Put32(std::vector<uint8_t>& b, uint32_t v) { Put16(b, v), Put16(b, v >> 16); }

// One-image icon: directory entry fields, info header of headerW x headerH (twice the height
// given), bits, then the data as given.
std::vector<uint8_t> Icon(int type, uint8_t w, uint8_t h, uint8_t colours, int entryBits, int32_t headerW,
                          int32_t headerH, int headerBits, const std::vector<uint8_t>& data, int planes = 1) {
  // The finished vector holds 6 + 16 + 40 = 62 bytes before the data. Tests that patch a byte or
  // compute an offset depend on this layout.
  std::vector<uint8_t> b;
  Put16(b, 0), Put16(b, uint32_t(type)), Put16(b, 1);
  b.insert(b.end(), {w, h, colours, 0});
  // The entry's byte count covers the info header and the data, so 16 data bytes give 56. The
  // image offset is 22, right after the header and the single entry; it occupies bytes 18 to 21 of
  // the file.
  Put16(b, uint32_t(planes)), Put16(b, uint32_t(entryBits)), Put32(b, 40 + uint32_t(data.size())), Put32(b, 22);
  // The stored height counts the colour rows and the mask rows together, hence the doubling. It is
  // done unsigned so that INT32_MAX wraps to 0xFFFFFFFE instead of overflowing a signed integer.
  Put32(b, 40), Put32(b, uint32_t(headerW)), Put32(b, uint32_t(headerH) * 2), Put16(b, 1), Put16(b, uint32_t(headerBits));
  // The fields so far take 16 bytes; six zero words bring the info header to the 40 bytes it
  // declares.
  for (int i = 0; i < 6; ++i) Put32(b, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// Gives an empty vector when the file cannot be opened, so callers have to check the size before
// indexing.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The order of the parts matters: image data is palette, then colour rows, then mask rows.
std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(IcoReader, FixturesShowThePixelsAndTransparencyOfWinicontopamAndPillow) {
  for (const auto& name : FixtureNames("ico", ".rgba")) {
    SCOPED_TRACE(name);
    // Fixture names join the file and the image index with a dot: "bits32.1" stands for image 1 of
    // bits32.ico. The prefix "cursor" selects the cursor reader and the .cur extension.
    const std::string file = name.substr(0, name.find('.'));
    const int index = std::stoi(name.substr(name.find('.') + 1));
    const bool cursor = file.rfind("cursor", 0) == 0;
    TIconRead r;
    r.params.ICO_ImageIndex = index;
    ASSERT_TRUE(r.Read(ReadFixture("ico/" + file + (cursor ? ".cur" : ".ico")), cursor));
    const auto want = ReadFixture("ico/" + name + ".rgba");
    // Has to be an ASSERT: the loop below indexes want by the bitmap's size and would run past its
    // end if the sizes differed.
    ASSERT_EQ(size_t(r.bitmap.GetWidth()) * r.bitmap.GetHeight() * 4, want.size());
    int differ = 0;
    for (int y = 0; y < r.bitmap.GetHeight(); ++y)
      for (int x = 0; x < r.bitmap.GetWidth(); ++x) {
        uint8_t p[4];
        PixelRGBA(r.bitmap, x, y, p);
        const uint8_t* e = &want[(size_t(y) * r.bitmap.GetWidth() + x) * 4];
        const uint8_t alpha = r.Alpha(x, y);
        if (cursor) {  // Pillow gives the cursor no transparency
          if (alpha == 255 && std::memcmp(p, e, 3) != 0) ++differ;
          continue;
        }
        // The colour of a fully transparent pixel is not compared, since it cannot be seen and
        // decoders may differ in it.
        if (alpha != e[3] || (alpha != 0 && std::memcmp(p, e, 3) != 0)) ++differ;
      }
    EXPECT_EQ(differ, 0);
  }
}

TEST(IcoReader, DirectoryAndDepthParameters) {
  TIconRead r;
  // Loading image 1 still lists the sizes of the whole directory, with the first entry at index 0
  // and a zero size after the last one.
  r.params.ICO_ImageIndex = 1;
  ASSERT_TRUE(r.Read(ReadFixture("ico/bits32.ico")));
  EXPECT_EQ(r.params.ICO_Sizes[0], (TSize{48, 48}));
  EXPECT_EQ(r.params.ICO_Sizes[1], (TSize{16, 16}));
  EXPECT_EQ(r.params.ICO_Sizes[2], (TSize{0, 0}));
  EXPECT_EQ(r.params.ICO_BitCount[0], 32);
  EXPECT_EQ(r.params.BitsPerSample, 8);
  EXPECT_EQ(r.params.SamplesPerPixel, 4);
  TMemoryStream s;
  FillStream(s, ReadFixture("ico/bits32.ico"));
  EXPECT_EQ(_EnumICOImStream(s), 2);
  EXPECT_TRUE(ICOTryStream(s));
  EXPECT_FALSE(CURTryStream(s));
  // The count and both format probes ran on this stream without a rewind between them; the
  // position has to be back at the start so that a reader can follow.
  EXPECT_EQ(s.GetPosition(), 0);
}

TEST(IcoReader, TheImageCountIsLimitedToTheDirectoryTheFileHolds) {
  std::vector<uint8_t> bytes = ReadFixture("ico/bits32.ico");  // two entries
  // The number of whole 16-byte entries that fit after the 6-byte header, whatever those bytes
  // really contain. A 22-byte file gives (22 - 6) / 16 = 1.
  const int32_t held = int32_t((bytes.size() - 6) / 16);
  ASSERT_GT(held, 2);
  // The last claim, 17428, is 0x4414 and so puts a nonzero value in both bytes of the count. The
  // two cases around held check the limit exactly at its edge.
  const struct { int32_t claimed, expected; } cases[] = {{2, 2}, {held, held}, {held + 1, held}, {17428, held}};
  for (const auto& c : cases) {
    bytes[4] = uint8_t(c.claimed);
    bytes[5] = uint8_t(c.claimed >> 8);
    TMemoryStream s;
    FillStream(s, bytes);
    EXPECT_EQ(_EnumICOImStream(s), c.expected) << c.claimed;
    bytes.resize(22);  // header and one entry
    TMemoryStream cut;
    FillStream(cut, bytes);
    EXPECT_EQ(_EnumICOImStream(cut), 1) << c.claimed;
    // The resize above cut the vector to 22 bytes, so the next case needs the full file again.
    bytes = ReadFixture("ico/bits32.ico");
  }
}

TEST(IcoReader, ABitmapFileCountsAsOneImage) {
  std::vector<uint8_t> bytes = ReadFixture("bmp/im_bmp3.bmp");
  // The file must have room for more than one directory entry. Otherwise the limit set by the file
  // length could give 1 by itself and the test would prove nothing about bitmaps.
  ASSERT_GT(bytes.size(), 6 + 16 * 2u);
  bytes[4] = 5;  // the file size's high word, where an icon file keeps its count
  TMemoryStream s;
  FillStream(s, bytes);
  EXPECT_EQ(_EnumICOImStream(s), 1);
}

TEST(IcoReader, CursorHotSpotAndPalette) {
  TIconRead r;
  ASSERT_TRUE(r.Read(ReadFixture("ico/cursor.cur"), true));
  EXPECT_EQ(r.params.CUR_XHotSpot, 5);
  EXPECT_EQ(r.params.CUR_YHotSpot, 7);
  // A colour count of 255 reads 256 entries; no transparent pixel still gives a mask.
  std::vector<uint8_t> data = Bytes(256 * 4, 0);
  // Palette entries are stored blue, green, red, zero, so offset 2 is the red of the last entry,
  // the one a table cut to 255 entries would lose.
  data[255 * 4 + 2] = 200;
  auto pixels = Bytes(4 * 2, 255);  // two rows of 4 bytes: index 255
  auto mask = Bytes(4 * 2, 0);
  TIconRead c;
  ASSERT_TRUE(c.Read(Icon(2, 2, 2, 255, 0, 2, 2, 8, Concat({data, pixels, mask})), true));
  EXPECT_EQ(c.params.ColorMapCount, 256);
  EXPECT_EQ(c.bitmap.GetPixels_kv24RGB(1, 1).r, 200);
  ASSERT_NE(c.mask, nullptr);
  EXPECT_EQ(c.Alpha(0, 0), 255);
}

// The bitmap header's size wins over a directory entry that disagrees, for icons and cursors.
TEST(IcoReader, SizeFromEntryAndHeader) {
  // The entry's size comes first, then the header's, then the size wanted. An entry byte of 0
  // stands for 256, and a header of 0 x 0 falls back to the entry, as in the last case.
  struct TCase { uint8_t w, h; int32_t hw, hh; int32_t wantW, wantH; int type = 1; };
  for (const TCase& c : {TCase{0, 0, 256, 256, 256, 256}, TCase{32, 32, 48, 48, 48, 48}, TCase{5, 3, 5, 3, 5, 3},
                         TCase{32, 16, 32, 32, 32, 32}, TCase{7, 9, 5, 3, 5, 3, 2}, TCase{7, 9, 0, 0, 7, 9}}) {
    // Colour rows only, each padded to a multiple of 4 bytes, with no mask after them. A width of
    // 5 gives (120 + 31) / 32 = 4 words, so 16 bytes a row and 48 for 3 rows.
    const size_t rows = size_t(c.wantH) * 4 * ((c.wantW * 24 + 31) / 32);
    TIconRead r;
    ASSERT_TRUE(r.Read(Icon(c.type, c.w, c.h, 0, 24, c.hw, c.hh, 24, Bytes(rows, 9)), c.type == 2));
    EXPECT_EQ(r.bitmap.GetWidth(), c.wantW);
    EXPECT_EQ(r.bitmap.GetHeight(), c.wantH);
    if (c.type == 1) {
      EXPECT_EQ(r.mask, nullptr);  // a mask the file does not hold counts as opaque
    }
  }
}

TEST(IcoReader, IndexOutsideTheDirectoryFailsAndLeavesEverythingAlone) {
  TIconRead r;
  // The fixture has two entries, so 3 is past the end. The odd values below are markers: they
  // survive only if the reader checks the index before it writes to params.
  r.params.ICO_ImageIndex = 3;
  r.params.Width = 77;
  r.params.ICO_Sizes[0] = TSize{9, 9};
  EXPECT_FALSE(r.Read(ReadFixture("ico/bits32.ico")));
  EXPECT_EQ(r.progress.reason, "icon file has no image 3");
  EXPECT_EQ(r.params.Width, 77);
  EXPECT_EQ(r.params.ICO_Sizes[0], (TSize{9, 9}));
  EXPECT_EQ(r.bitmap.GetWidth(), 0);
}

// An icon file that yields no image fails its load: the picture loaded before is not reported
// as the icon's.
TEST(IcoReader, ALoadWithoutAnImageFails) {
  const struct {
    std::vector<uint8_t> file;
    int32_t index;
    const char* reason;
  } cases[] = {{{0, 0, 1, 0, 0, 0}, 0, "icon file has no image 0"},
               {ReadFixture("ico/bits32.ico"), 3, "icon file has no image 3"}};
  for (const auto& c : cases) {
    TKelvoraIO io;
    // A good picture is loaded first, so that a failed load has something it could wrongly pass
    // off as its result.
    io.LoadFromFile(FixturePath("ico/bits8.ico"));
    ASSERT_FALSE(io.Aborting);
    io.Params().ICO_ImageIndex = c.index;
    TMemoryStream s;
    s.WriteBuffer(c.file.data(), int64_t(c.file.size()));
    // Writing left the position at the end of the stream; the load has to start at the header.
    s.SetPosition(0);
    io.LoadFromStreamICO(s);
    EXPECT_TRUE(io.Aborting) << c.reason;
    EXPECT_EQ(io.GetAbortReason(), c.reason);
  }
}

TEST(IcoReader, FourBitOddWidthAndPaletteBounds) {
  std::vector<uint8_t> palette = Bytes(16 * 4, 0);
  palette[1 * 4 + 2] = 10, palette[2 * 4 + 2] = 20, palette[3 * 4 + 2] = 30;
  // The high half of a byte is the left pixel. Five pixels take 20 bits, so the low half of the
  // third byte is unused and the row is padded to 4 bytes.
  std::vector<uint8_t> row{0x12, 0x31, 0x20, 0};  // 5 pixels: 1 2 3 1 2
  TIconRead r;
  ASSERT_TRUE(r.Read(Icon(1, 5, 1, 16, 4, 5, 1, 4, Concat({palette, row, Bytes(4, 0)}))));
  ASSERT_EQ(r.bitmap.GetWidth(), 5);
  const int want[5] = {10, 20, 30, 10, 20};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(r.bitmap.GetPixels_kv24RGB(x, 0).r, want[x]);
}

TEST(IcoReader, OneBitMaskOnWhiteAndOnRed) {
  std::vector<uint8_t> palette{0, 0, 0, 0, 255, 255, 255, 0};
  std::vector<uint8_t> colour{0xA0, 0, 0, 0, 0xA0, 0, 0, 0};  // 4 x 2: pixels 0 and 2 set
  // Masks all four pixels in both rows. Both rows are alike in colour and mask, so the bottom-up
  // row order does not affect the result.
  std::vector<uint8_t> mask = Bytes(8, 0xF0);
  const auto file = Icon(1, 4, 2, 2, 1, 4, 2, 1, Concat({palette, colour, mask}));
  TIconRead white;
  ASSERT_TRUE(white.Read(file));
  // On the white background, masked pixels are inverted by their own colour: white ones (0 and 2)
  // turn black and black ones stay white, so 1010 becomes 0101. The low four bits are padding and
  // are left out.
  EXPECT_EQ(white.bitmap.GetScanLine(0)[0] & 0xF0, 0x50);
  EXPECT_EQ(white.Alpha(1, 0), 0);
  TIconRead red;
  // TRGB is blue, green, red, so this is red. A one-bit bitmap cannot show it, and the image keeps
  // its own bits, 0xA0.
  red.params.ICO_Background = TRGB{0, 0, 255};
  ASSERT_TRUE(red.Read(file));
  EXPECT_EQ(red.bitmap.GetScanLine(0)[0] & 0xF0, 0xA0);
  EXPECT_EQ(red.Alpha(1, 0), 0);
}

TEST(IcoReader, OneBitImagesKeepTheColoursOfTheirTable) {
  // 4 x 1: pixels 0 and 2 set; pixel 3 masked
  const std::vector<uint8_t> colour{0xA0, 0, 0, 0}, mask{0x10, 0, 0, 0};
  const struct {
    std::vector<uint8_t> palette;
    TKVPixelFormat format;
    // The initialisers fill TRGB blue first. In the third row {255, 0, 0} is therefore blue, the
    // table's entry 1, which pixels 0 and 2 select. A table that is not black and white makes the
    // result kv24RGB.
    TRGB pixels[4];  // pixel 3 masked, on a white background; red, green, blue
  } rows[] = {
      {{0, 0, 0, 0, 255, 255, 255, 0}, kv1g, {{255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {255, 255, 255}}},
      // masked white inverts what lies below: black on the white background
      {{255, 255, 255, 0, 0, 0, 0, 0}, kv1g, {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {0, 0, 0}}},
      {{0, 0, 255, 0, 255, 0, 0, 0}, kv24RGB, {{255, 0, 0}, {0, 0, 255}, {255, 0, 0}, {255, 255, 255}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(int(row.palette[0]));
    for (bool cursor : {false, true}) {
      TIconRead r;
      ASSERT_TRUE(r.Read(Icon(cursor ? 2 : 1, 4, 1, 2, 1, 4, 1, 1, Concat({row.palette, colour, mask})), cursor));
      EXPECT_EQ(r.bitmap.GetPixelFormat(), row.format);
      for (int x = 0; x < 4; ++x) {
        uint8_t p[4];
        PixelRGBA(r.bitmap, x, 0, p);
        // PixelRGBA gives red, green, blue; TRGB holds blue, green, red
        EXPECT_EQ(p[0], row.pixels[x].r) << x;
        EXPECT_EQ(p[1], row.pixels[x].g) << x;
        EXPECT_EQ(p[2], row.pixels[x].b) << x;
        EXPECT_EQ(r.Alpha(x, 0), x == 3 ? 0 : 255) << x;
      }
    }
  }
}

TEST(IcoReader, TwentyFourBitImagesApplyTheirMask) {
  // 2 x 1, row of 8 bytes; pixel 1 masked
  const std::vector<uint8_t> colour{1, 2, 3, 4, 5, 6, 0, 0}, mask{0x40, 0, 0, 0};
  TIconRead r;
  r.params.ICO_Background = TRGB{10, 20, 30};
  ASSERT_TRUE(r.Read(Icon(1, 2, 1, 0, 24, 2, 1, 24, Concat({colour, mask}))));
  EXPECT_EQ(r.Alpha(0, 0), 255);
  EXPECT_EQ(r.Alpha(1, 0), 0);
  EXPECT_EQ(r.bitmap.GetPixels_kv24RGB(0, 0), (TRGB{1, 2, 3}));
  EXPECT_EQ(r.bitmap.GetPixels_kv24RGB(1, 0), (TRGB{10, 20, 30}));
}

TEST(IcoReader, CursorParametersByDepth) {
  const struct {
    int bits, bitsPerSample, samples;
  } rows[] = {{1, 1, 1}, {4, 4, 1}, {8, 8, 1}, {24, 8, 3}, {32, 8, 4}};
  for (const auto& row : rows) {
    const int32_t colours = row.bits <= 8 ? 1 << row.bits : 0;
    // Two pixels a row, rounded up to 4 bytes: 24 bits give (48 + 31) / 32 * 4 = 8, and 1 bit
    // gives 4.
    const size_t rowBytes = size_t((2 * row.bits + 31) / 32 * 4);
    TIconRead r;
    // The entry's colour count and bits are both 0 here, so the depth has to come from the info
    // header. Above 8 bits the palette part is empty.
    ASSERT_TRUE(r.Read(Icon(2, 2, 2, 0, 0, 2, 2, row.bits, Concat({Bytes(size_t(colours) * 4, 0), Bytes(rowBytes * 2, 0), Bytes(8, 0)})), true));
    EXPECT_EQ(r.params.BitsPerSample, row.bitsPerSample) << row.bits;
    EXPECT_EQ(r.params.SamplesPerPixel, row.samples) << row.bits;
  }
}

TEST(IcoReader, ADeepCursorSavedAsBmpKeepsItsColours) {
  TKelvoraIO io;
  io.LoadFromFile(FixturePath("ico/cursor32.cur"));
  ASSERT_FALSE(io.Aborting);
  const std::string bmp = TempFile("cursor32.bmp");
  io.SaveToFile(bmp);
  ASSERT_FALSE(io.Aborting);
  TKelvoraIO back;
  back.LoadFromFile(bmp);
  ASSERT_FALSE(back.Aborting);
  // Alpha is dropped on both sides so that the comparison is about colours alone.
  back.GetKVBitmap()->RemoveAlphaChannel();
  io.GetKVBitmap()->RemoveAlphaChannel();
  EXPECT_EQ(ExpectedRGBA(*back.GetKVBitmap()), ExpectedRGBA(*io.GetKVBitmap()));
}

TEST(IcoReader, CutImagesAbortOrGiveTheWholeImage) {
  for (const std::string name : {"bits1.ico", "bits1rb.ico", "bits4.ico", "bits8.ico", "bits24mask.ico", "bits32.ico",
                                 "cursor.cur", "cursor32.cur"}) {
    SCOPED_TRACE(name);
    const bool cursor = name.rfind("cursor", 0) == 0;
    const auto file = ReadFixture("ico/" + name);
    TIconRead whole;
    ASSERT_TRUE(whole.Read(file, cursor));
    const auto expected = ExpectedRGBA(whole.bitmap);
    for (const auto& cut : CutCopies(file)) {
      TIconRead r;
      // A cut that misses nothing the reader needs may still succeed, but then the picture has to
      // equal the whole one; a partly filled bitmap is not accepted, nor is a failure without a
      // reason.
      if (r.Read(cut, cursor)) EXPECT_EQ(ExpectedRGBA(r.bitmap), expected) << cut.size();
      else EXPECT_FALSE(r.progress.reason.empty()) << cut.size();
    }
    // the colour data cut in the middle
    TIconRead half;
    // Dropping the last third removes colour data as well as the mask, so here failure is the one
    // accepted outcome.
    EXPECT_FALSE(half.Read(std::vector<uint8_t>(file.begin(), file.end() - int64_t(file.size() / 3)), cursor));
  }
}

TEST(IcoReader, OpaqueThirtyTwoBitsReturnsNoMask) {
  TIconRead r;
  // The data is just the 16 bytes of four opaque pixels. With each alpha at 255 there is no
  // transparency to report, so the mask stays null.
  ASSERT_TRUE(r.Read(Icon(1, 2, 2, 0, 32, 2, 2, 32, Bytes(16, 255))));
  EXPECT_EQ(r.mask, nullptr);
}

TEST(IcoReader, BmpStreamGoesToTheBmpReader) {
  TIconRead r;
  ASSERT_TRUE(r.Read(ReadFixture("bmp/" + FixtureNames("bmp", ".bmp").front() + ".bmp")));
  EXPECT_GT(r.bitmap.GetWidth(), 0);
}

TEST(IcoReader, HostileAndDamagedInputFailsCleanly) {
  std::vector<uint8_t> manyEntries;
  Put16(manyEntries, 0), Put16(manyEntries, 1), Put16(manyEntries, 65535);
  // 60 bytes hold (60 - 6) / 16 = 3 entries. Index 40 lies below the claimed count but beyond what
  // the file has.
  manyEntries.resize(60, 0);
  TIconRead many;
  many.params.ICO_ImageIndex = 40;
  EXPECT_FALSE(many.Read(manyEntries));
  // Width byte 0 with a PNG signature read as header: 0x0A1A0A0D... pixels wide, under 200 bytes.
  auto wide = Icon(1, 0, 0, 0, 32, 169478669, 1, 32, Bytes(100, 0));
  // Both modes have to refuse the size before the bitmap is allocated, which the width of 0 shows.
  for (bool preview : {false, true}) {
    TIconRead r;
    EXPECT_FALSE(r.Read(wide, false, preview));
    EXPECT_EQ(r.bitmap.GetWidth(), 0);
  }
  // A header of 2^31 - 1 by 2^31 - 1 pixels: its sizes are checked against the file before their product.
  TIconRead huge;
  EXPECT_FALSE(huge.Read(Icon(1, 0, 0, 0, 32, INT32_MAX, INT32_MAX, 32, Bytes(100, 0))));
  TIconRead sixteen;
  EXPECT_FALSE(sixteen.Read(Icon(1, 2, 2, 0, 16, 2, 2, 16, Bytes(16, 1))));
  TIconRead noDepth;
  EXPECT_FALSE(noDepth.Read(Icon(1, 2, 2, 0, 0, 2, 2, 0, Bytes(16, 1))));
  auto farOffset = Icon(1, 2, 2, 0, 24, 2, 2, 24, Bytes(16, 1));
  // Changes the image offset from 22 to 255, past the end of this 78-byte file.
  farOffset[18] = 0xFF;
  TIconRead far;
  EXPECT_FALSE(far.Read(farOffset));
  const auto png = ReadFixture("ico/png.ico");
  TIconRead cut;
  // The result is ignored on purpose: either outcome will do, as long as the call returns. The
  // same holds for the damaged copies below.
  cut.Read(std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2));
  for (const auto& name : {"bits1.ico", "bits4.ico", "bits8.ico", "bits32.ico", "png.ico", "cursor.cur"})
    for (const auto& damaged : DamagedCopies(ReadFixture(std::string("ico/") + name))) {
      TIconRead r;
      r.Read(damaged, std::string(name) == "cursor.cur");
    }
}

TEST(IcoDetect, HeadersAndDirectories) {
  std::vector<uint8_t> zeroCount{0, 0, 1, 0, 0, 0};
  // Padded to 40 bytes so that the count of 0, not a short file, is what gets it refused.
  zeroCount.resize(40, 0);
  auto good = Icon(1, 2, 2, 0, 24, 2, 2, 24, Bytes(16, 1));
  auto intoDirectory = good;
  // An offset of 10 falls inside the directory, which ends at 22, so no image can start there.
  intoDirectory[18] = 10;
  struct TCase { const char* what; std::vector<uint8_t> file; bool icon, cursor; };
  for (const TCase& c : {TCase{"count 0", zeroCount, false, false}, TCase{"22 bytes", Bytes(22, 0), false, false},
                         TCase{"offset into the directory", intoDirectory, false, false},
                         TCase{"icon", good, true, false},
                         TCase{"cursor", Icon(2, 2, 2, 0, 24, 2, 2, 24, Bytes(16, 1)), false, true}}) {
    SCOPED_TRACE(c.what);
    TMemoryStream s;
    FillStream(s, c.file);
    EXPECT_EQ(ICOTryStream(s), c.icon);
    EXPECT_EQ(CURTryStream(s), c.cursor);
  }
}

namespace {

struct TWrittenIcon {
  std::vector<uint8_t> bytes;
  // The bytes must begin at the icon header. The index is not checked; entry 1 starts at 6 + 16 =
  // 22.
  TIconEntry Entry(int i) const { return KVIconEntryOf(bytes.data() + 6 + 16 * i); }
};

TKVBitmap& Colourful(TKVBitmap& image, int w, int h) {
  image.Allocate(w, h, kv24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.SetPixels_kv24RGB(x, y, TRGB{uint8_t(x * 8), uint8_t(y * 8), uint8_t((x ^ y) * 4)});
  return image;
}

}  // namespace

TEST(IcoWriter, DirectoryOfResampledImagesAtAnOffset) {
  TKVBitmap image;
  Colourful(image, 40, 40);
  TIOParamsVals params{nullptr};
  params.DpiX = params.DpiY = 96;
  TMemoryStream s;
  // The icon starts 100 bytes into the stream. Image offsets count from the icon's own start, so
  // the test strips those bytes before it reads the directory.
  s.SetSize(100);
  s.SetPosition(100);
  TTestProgress progress;
  ICOWriteStream(s, image, params, progress.rec, {TSize{16, 16}, TSize{32, 32}}, {8, 32});
  ASSERT_FALSE(progress.aborting);
  const auto all = StreamBytes(s);
  TWrittenIcon icon{std::vector<uint8_t>(all.begin() + 100, all.end())};
  const TIconEntry a = icon.Entry(0), b = icon.Entry(1);
  EXPECT_EQ(a.width, 16);
  // 256 colours do not fit in the entry's single byte, so the writer stores 255 for an 8-bit
  // image; the reader takes that as 256.
  EXPECT_EQ(a.colours, 255);
  EXPECT_EQ(a.planes, 0);
  EXPECT_EQ(a.bits, 0);
  EXPECT_EQ(b.width, 32);
  EXPECT_EQ(b.colours, 0);
  EXPECT_EQ(b.planes, 1);
  EXPECT_EQ(b.bits, 32);
  // The first image follows the 6-byte header and two entries of 16 bytes. The checks after it
  // require the images to follow each other without gaps and to end with the file.
  EXPECT_EQ(a.offset, 6u + 32);
  EXPECT_EQ(b.offset, a.offset + a.bytes);
  EXPECT_EQ(b.offset + b.bytes, icon.bytes.size());
  EXPECT_EQ(params.ColorMapCount, 256);

  const std::string path = TempFile("written.ico");
  SaveBytes(path, icon.bytes.data(), icon.bytes.size());
  EXPECT_EQ(RunTool("icotool -l " + path + " | grep -c 'index=' | grep -qx 2"), 0);
  for (int index : {0, 1}) {
    TIconRead r;
    r.params.ICO_ImageIndex = index;
    ASSERT_TRUE(r.Read(icon.bytes));
    std::vector<uint8_t> rgb;
    const auto rgba = ExpectedRGBA(r.bitmap);
    // Keeps three of every four bytes, since the comparison with Pillow is on RGB alone.
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    SaveBytes(path + ".rgb", rgb.data(), rgb.size());
    // Pillow picks the image by the size set here, not by index. The script exits with 1 when the
    // pixels differ and 0 when they match.
    EXPECT_EQ(RunTool("/usr/bin/python3 -c \"from PIL import Image; import sys; im=Image.open('" + path + "'); im.size=(" +
                      std::to_string(r.bitmap.GetWidth()) + "," + std::to_string(r.bitmap.GetHeight()) +
                      "); sys.exit(im.convert('RGB').tobytes()!=open('" + path + ".rgb','rb').read())\""),
              0);
  }
}

TEST(IcoWriter, DepthFromParametersAndIndexPacking) {
  TKVBitmap image;
  Colourful(image, 8, 8);
  TIOParamsVals params{nullptr};
  params.SamplesPerPixel = 4, params.BitsPerSample = 8;
  TMemoryStream s;
  TTestProgress progress;
  // A depth of 0 leaves the choice to the params: 4 samples of 8 bits give 32.
  ICOWriteStream(s, image, params, progress.rec, {TSize{8, 8}}, {0});
  EXPECT_EQ(KVIconEntryOf(static_cast<uint8_t*>(s.Memory()) + 6).bits, 32);

  // 15 colours in the top row; the bottom row (written first) starts with the 4th and 10th.
  TKVBitmap two(16, 2, kv24RGB);
  for (int x = 0; x < 16; ++x) two.SetPixels_kv24RGB(x, 0, TRGB{uint8_t(x % 15 * 16), 0, 0});
  for (int x = 0; x < 16; ++x) two.SetPixels_kv24RGB(x, 1, TRGB{uint8_t((x == 1 ? 9 : 3) * 16), 0, 0});
  TMemoryStream four;
  ICOWriteStream(four, two, params, progress.rec, {TSize{16, 2}}, {4});
  const auto b = StreamBytes(four);
  // The first pixel byte follows the header and entry (22), the info header (40) and 16 palette
  // entries of 4 bytes (64). The left pixel is in the high half: index 4, then index 10.
  EXPECT_EQ(b[22 + 40 + 64], 0x4A);
}

TEST(IcoWriter, TwentyFourBitImagesWriteTheirMask) {
  TKVBitmap image;
  Colourful(image, 16, 16);
  TKVBitmap* alpha = image.GetAlphaChannel();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) alpha->GetScanLine(y)[x] = (x + y) % 3 ? 255 : 0;
  TIOParamsVals params{nullptr};
  TMemoryStream s;
  TTestProgress progress;
  ICOWriteStream(s, image, params, progress.rec, {TSize{16, 16}}, {24});
  ASSERT_FALSE(progress.aborting);
  TIconRead r;
  ASSERT_TRUE(r.Read(StreamBytes(s)));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(r.Alpha(x, y), (x + y) % 3 ? 255 : 0) << x << "," << y;
  // winicontopam shows the same transparency
  const std::string path = TempFile("mask24.ico");
  SaveBytes(path, static_cast<const uint8_t*>(s.Memory()), size_t(s.GetSize()));
  // Skips after the check with our own reader has run, so that part counts even without the tool.
  if (RunTool("command -v winicontopam") != 0) GTEST_SKIP() << "winicontopam is missing";
  EXPECT_EQ(RunTool("winicontopam " + path + " | pamchannel -tupletype=GRAYSCALE 3 | pamtopnm > " + path + ".pgm"), 0);
  const auto pgm = ReadFileBytes(path + ".pgm");
  ASSERT_GE(pgm.size(), 256u);
  // The samples are the last 256 bytes of the file, which avoids parsing the PGM header. For
  // sample i, x is i % 16 and y is i / 16.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(pgm[pgm.size() - 256 + size_t(i)], (i % 16 + i / 16) % 3 ? 255 : 0) << i;
}

// The transparency mask of a 32-bit image marks the pixels less than half opaque.
TEST(IcoWriter, TheMaskMarksPixelsBelowHalfOpacity) {
  TKVBitmap image;
  Colourful(image, 8, 8);
  // Both sides of the limit are covered: 127 is marked and 128 is not. A set bit means
  // transparent, so the eight values give 11000101. Each row is the same, which makes the
  // bottom-up order irrelevant.
  const uint8_t alphas[8] = {0, 127, 128, 254, 255, 1, 200, 126};
  for (int y = 0; y < 8; ++y) std::memcpy(image.GetAlphaChannel()->GetScanLine(y), alphas, 8);
  TIOParamsVals params{nullptr};
  TMemoryStream s;
  TTestProgress progress;
  ICOWriteStream(s, image, params, progress.rec, {TSize{8, 8}}, {32});
  ASSERT_FALSE(progress.aborting);
  const auto b = StreamBytes(s);
  // 22 + 40 + 256 = 318. The mask adds 8 rows of one byte padded to 4, for 350 bytes in all.
  const size_t mask = 22 + 40 + 8 * 8 * 4;
  ASSERT_EQ(b.size(), mask + 8 * 4);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(b[mask + 4 * size_t(y)], 0b11000101) << y;
}

TEST(IcoWriter, AnEmptySizeListWritesNothing) {
  TKVBitmap image;
  Colourful(image, 8, 8);
  TIOParamsVals params{nullptr};
  TMemoryStream s;
  TTestProgress progress;
  ICOWriteStream(s, image, params, progress.rec, {}, {});
  EXPECT_TRUE(progress.aborting);
  EXPECT_EQ(s.GetSize(), 0);
  TTestProgress views;
  ICOWriteStream2(s, {}, views.rec);
  EXPECT_TRUE(views.aborting);
  EXPECT_EQ(s.GetSize(), 0);

  const std::string target = TempFile("no_sizes.ico");
  // A file left by an earlier run would make the last check fail.
  std::remove(target.c_str());
  TKelvoraIO io;
  Colourful(*io.GetKVBitmap(), 8, 8);
  // Zero sizes end the list, so an array full of them asks for no image at all.
  io.Params().ICO_Sizes.fill(TSize{});
  io.SaveToFile(target);
  EXPECT_TRUE(io.Aborting);
  EXPECT_FALSE(std::ifstream(target).good());
}

TEST(IcoWriter, ShortWriteSetsTheAbortFlag) {
  TKVBitmap image;
  Colourful(image, 32, 32);
  TIOParamsVals params{nullptr};
  // The icon needs 22 + 40 + 32 * 96 + 32 * 4 = 3262 bytes, far more than the 500 given here, so a
  // write has to fall short.
  TLimitedStream s(500);
  TTestProgress progress;
  ICOWriteStream(s, image, params, progress.rec, {TSize{32, 32}}, {24});
  EXPECT_TRUE(progress.aborting);
}

TEST(IcoWriter, ViewsAreWrittenAtTheirOwnSizes) {
  TKelvoraView a, b;
  Colourful(*a.GetKVBitmap(), 20, 10);
  // 8 bits by 3 samples makes the first view a 24-bit image, while the second is a one-bit bitmap.
  // Each view is thus written at its own depth as well as its own size.
  a.GetKelvoraIO()->Params().BitsPerSample = 8, a.GetKelvoraIO()->Params().SamplesPerPixel = 3;
  b.GetKVBitmap()->Allocate(9, 7, kv1g);
  b.GetKVBitmap()->Fill(1);
  TMemoryStream s;
  TTestProgress progress;
  ICOWriteStream2(s, {&a, &b}, progress.rec);
  ASSERT_FALSE(progress.aborting);
  // Images follow the order of the view list, so index 0 is a and index 1 is b. A FirstDifference
  // of -1 means that the pixels are equal.
  for (int i : {0, 1}) {
    TIconRead r;
    r.params.ICO_ImageIndex = i;
    ASSERT_TRUE(r.Read(StreamBytes(s)));
    EXPECT_EQ(r.bitmap.GetWidth(), i ? 9 : 20);
    EXPECT_EQ(r.params.BitsPerSample, i ? 1 : 8);
    if (i == 0) {
      EXPECT_EQ(FirstDifference(r.bitmap, ExpectedRGBA(*a.GetKVBitmap())), -1);
    }
    if (i == 1) {
      EXPECT_EQ(FirstDifference(r.bitmap, ExpectedRGBA(*b.GetKVBitmap())), -1);
    }
  }
}
