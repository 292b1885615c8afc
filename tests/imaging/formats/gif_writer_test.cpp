// The GIF writer: header and blocks, transparency, round trips, and its files in other decoders.
#include <gtest/gtest.h>

#include <fstream>

#include "imaging/core/mask.h"
#include "imaging/formats/gif.h"
#include "imaging/params/io_params.h"
#include "tests/imaging/formats/gif_test_support.h"
#include "tests/imaging/formats/png_bmp_test_support.h"

namespace {

// Runs the writer against a memory stream and hands back whatever bytes reached it, even when the
// writer aborted, so callers can look at partial output. The abort state comes from the progress
// record and is stored through the pointer when one is given. The parameters are passed by
// non-const reference because the writer reports back through them, as with GIF_Transparent in the
// alpha test.
std::vector<uint8_t> Write(TKVBitmap& bitmap, TIOParamsVals& params, bool* aborted = nullptr) {
  TMemoryStream stream;
  TTestProgress progress;
  WriteGIFStream(stream, bitmap, params, progress.rec);
  if (aborted) *aborted = progress.aborting;
  return StreamToBytes(stream);
}

// Decodes bytes through the reader and fails the calling test if the reader aborts. The mask is
// handed out through the reference: it stays null for an opaque picture, so callers start it at
// null, and a mask that does come back is theirs to delete.
void ReadBack(const std::vector<uint8_t>& bytes, TKVBitmap& bitmap, TIOParamsVals& params, TKVMask*& mask) {
  TMemoryStream stream;
  FillStream(stream, bytes);
  TTestProgress progress;
  int32_t count = 0;
  ReadGIFStream(stream, bitmap, count, params, progress.rec, false, mask, false);
  EXPECT_FALSE(progress.aborting);
}

// A kv24RGB picture of at most colours distinct colours.
void Picture(TKVBitmap& b, int32_t width, int32_t height, int32_t colours) {
  b.Allocate(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TRGB*>(b.GetScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      // The colour count must not be zero, as it is the divisor. All three channels depend on k
      // modulo 256 alone, so a count above 256 still gives no more than 256 distinct colours.
      const int32_t k = (x * 7 + y * 13) % colours;
      row[x] = TRGB{uint8_t(k * 37), uint8_t(255 - k), uint8_t(k * 11 + 3)};
    }
  }
}

// Offset of the first image descriptor in a file written by the writer.
size_t BlocksStart(const std::vector<uint8_t>& gif) { return 13 + 3 * (size_t(2) << (gif[10] & 7)); }

TEST(GifWriter, HeaderAndBlocks) {
  TKVBitmap b;
  Picture(b, 21, 9, 16);
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 4;
  // The header expected below holds 21 by 9 and a ratio byte of 0, so these three settings must
  // have no influence on the written file.
  p.GIF_WinWidth = 500, p.GIF_WinHeight = 400, p.GIF_Ratio = 49;
  // 258 and 300 both need a second byte, which pins the low-byte-first order: 258 is written as 2,
  // 1 and 300 as 44, 1.
  p.GIF_XPos = 3, p.GIF_YPos = 258, p.GIF_DelayTime = 300, p.GIF_Action = ioGIF_RestorePrev;
  const std::vector<uint8_t> gif = Write(b, p);
  // 13 header bytes, 16 table entries of 3 bytes, 8 for the control block and 10 for the image
  // descriptor. It is an assertion because the iterator ranges below would otherwise run past the
  // end.
  ASSERT_GT(gif.size(), 13u + 48 + 8 + 10);
  // The packed byte says a global table is present and has 2 << 3 = 16 entries. The background
  // index is compared with itself, so its value is left open.
  EXPECT_EQ(std::vector<uint8_t>(gif.begin(), gif.begin() + 13),
            (std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 21, 0, 9, 0, 0x80 | 3 << 4 | 3, gif[11], 0}));
  const size_t at = BlocksStart(gif);
  EXPECT_EQ(at, 13u + 48);
  // Restoring the previous picture is disposal 3, shifted over the two low flag bits. The
  // transparent flag is clear, so the index byte has no meaning here and is compared with itself.
  EXPECT_EQ(std::vector<uint8_t>(gif.begin() + int64_t(at), gif.begin() + int64_t(at + 8)),
            (std::vector<uint8_t>{0x21, 0xF9, 4, 3 << 2, 44, 1, gif[at + 6], 0}));
  EXPECT_EQ(std::vector<uint8_t>(gif.begin() + int64_t(at + 8), gif.begin() + int64_t(at + 18)),
            (std::vector<uint8_t>{0x2C, 3, 0, 2, 1, 21, 0, 9, 0, 0}));
  // The code stream starts after the 8 control bytes and the 10 descriptor bytes.
  const TSubBlocks code = ParseSubBlocks(gif, at + 18);
  EXPECT_EQ(code.minSize, 4);
  // no comments, no comment block
  EXPECT_EQ(std::vector<uint8_t>(gif.begin() + int64_t(code.end), gif.end()), (std::vector<uint8_t>{0x3B}));
}

TEST(GifWriter, CommentsAreSplitAndEmptyOnesSkipped) {
  TKVBitmap b;
  Picture(b, 4, 4, 2);
  TIOParamsVals p(nullptr);
  // One more sub-block than a length byte can describe: 300 characters must split into 255 and 45.
  const std::string longText(300, 'x');
  p.GIF_Comments.Add(longText);
  // A sub-block of length 0 would end the comment block early and cut off the text that follows,
  // so the writer has to leave this one out.
  p.GIF_Comments.Add("");
  p.GIF_Comments.Add("end");
  const std::vector<uint8_t> gif = Write(b, p);
  const size_t at = ParseSubBlocks(gif, BlocksStart(gif) + 18).end;
  std::vector<uint8_t> expected{0x21, 0xFE, 255};
  expected.insert(expected.end(), 255, 'x');
  expected.push_back(45);
  expected.insert(expected.end(), 45, 'x');
  expected.insert(expected.end(), {3, 'e', 'n', 'd', 0, 0x3B});
  EXPECT_EQ(std::vector<uint8_t>(gif.begin() + int64_t(at), gif.end()), expected);

  TKVBitmap back;
  TIOParamsVals q(nullptr);
  TKVMask* mask = nullptr;
  ReadBack(gif, back, q, mask);
  // The reader returns one string per sub-block, so the long text comes back as two pieces and
  // "end" is the third.
  ASSERT_EQ(q.GIF_Comments.Count(), 3);
  EXPECT_EQ(q.GIF_Comments[0] + q.GIF_Comments[1], longText);
  EXPECT_EQ(q.GIF_Comments[2], "end");
}

TEST(GifWriter, AlphaTakesTheLastEntry) {
  TKVBitmap b;
  Picture(b, 30, 20, 600);  // more opaque colours than the frame holds: quantised
  TKVBitmap* alpha = b.GetAlphaChannel();
  // Marks the diagonal pixel of each row, alternating alpha 254 and 0. Both must come out
  // transparent, so even the slightest translucency counts.
  for (int32_t y = 0; y < 20; ++y) alpha->GetScanLine(y)[y] = y % 2 ? 0 : 254;
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 8;
  const std::vector<uint8_t> gif = Write(b, p);
  EXPECT_TRUE(p.GIF_Transparent);
  // 0x80 | 7 << 4 | 7: a global table of 2 << 7 = 256 entries, which is the 768 bytes added below.
  EXPECT_EQ(gif[10], 0xF7);
  const size_t at = BlocksStart(gif);
  EXPECT_EQ(at, 13u + 768);
  EXPECT_EQ(gif[at + 3], 2 << 2 | 1);  // disposal by default, transparent flag
  EXPECT_EQ(gif[at + 6], 255);  // transparent index
  const TSubBlocks code = ParseSubBlocks(gif, at + 18);
  std::vector<uint8_t> indices(600, 0);
  int64_t position = 0;
  indices = Decode(std::vector<uint8_t>(gif.begin() + int64_t(at + 18), gif.begin() + int64_t(code.end)), 30, 20,
                   false, position);
  // Checks both directions: the diagonal pixels use entry 255, and no opaque pixel may be mapped
  // to it by the quantiser.
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(indices[size_t(y) * 30 + x] == 255, x == y) << x << "," << y;
}

TEST(GifWriter, OneBitWithAlphaKeepsWhiteOpaque) {
  TKVBitmap b;
  b.Allocate(10, 2, kv1g);
  // The leftmost pixel is the highest bit, so the ten pixels of row 0 are 1111000001 and those of
  // row 1 are 0000111110.
  b.GetScanLine(0)[0] = 0xF0, b.GetScanLine(0)[1] = 0x40;
  b.GetScanLine(1)[0] = 0x0F, b.GetScanLine(1)[1] = 0x80;
  b.GetAlphaChannel()->GetScanLine(0)[1] = 0;
  b.GetAlphaChannel()->GetScanLine(1)[5] = 100;
  TIOParamsVals p(nullptr);
  p.BitsPerSample = 1;
  const std::vector<uint8_t> gif = Write(b, p);
  // Two colours plus a transparent entry do not fit in one bit, so the table grows to 2 << 1 = 4
  // entries. Black and white keep indices 0 and 1, and the last entry, 3, becomes the transparent
  // one.
  EXPECT_EQ(gif[10], 0x80 | 1 << 4 | 1);
  EXPECT_EQ(std::vector<uint8_t>(gif.begin() + 13, gif.begin() + 25),
            (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0}));
  const size_t at = BlocksStart(gif);
  EXPECT_EQ(gif[at + 6], 3);
  TKVBitmap back;
  TIOParamsVals q(nullptr);
  // Keeps the palette indices in the scan lines, one byte per pixel, so that the transparent index
  // 3 can be told from black and white below.
  q.IsNativePixelFormat = true;
  TKVMask* mask = nullptr;
  ReadBack(gif, back, q, mask);
  ASSERT_NE(mask, nullptr);
  const std::vector<uint8_t> row0(back.GetScanLine(0), back.GetScanLine(0) + 10);
  const std::vector<uint8_t> row1(back.GetScanLine(1), back.GetScanLine(1) + 10);
  // The source bits unchanged except at x = 1, where alpha 0 turned a white pixel into index 3. In
  // row 1 the same happens at x = 5 with alpha 100.
  EXPECT_EQ(row0, (std::vector<uint8_t>{1, 3, 1, 1, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(row1, (std::vector<uint8_t>{0, 0, 0, 0, 1, 3, 1, 1, 1, 0}));
  EXPECT_EQ(mask->GetScanLine(0)[0], 255);
  EXPECT_EQ(mask->GetScanLine(0)[1], 0);
  delete mask;
}

// Each case has to survive without loss, so its colours must fit the bit depth it is written with.
// The comparison is made on colours rather than indices, because the palette order may differ
// after a round trip.
TEST(GifWriter, RoundTripsKeepPixels) {
  const struct {
    const char* name;
    TKVPixelFormat format;
    int32_t bits, colours;
    bool interlaced;
  } cases[] = {{"24-bit, 200 colours", kv24RGB, 8, 200, false}, {"24-bit interlaced", kv24RGB, 8, 200, true},
               {"palette", kv8p, 8, 200, false},                {"16 colours in 4 bits", kv24RGB, 4, 16, true},
               {"black and white", kv1g, 1, 200, false},        {"bits clamped to 8", kv24RGB, 12, 200, false},
               {"two colours in 1 bit", kv24RGB, 1, 2, false},  {"one colour in 1 bit", kv24RGB, 1, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKVBitmap b;
    Picture(b, 37, 23, c.colours);
    if (c.format == kv8p) {
      TKVBitmap p8;
      p8.Allocate(37, 23, kv8p);
      for (int32_t i = 0; i < 256; ++i) p8.SetPalette(i, TRGB{uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)});
      // The product wraps at 256, which spreads the indices over the palette.
      for (int32_t y = 0; y < 23; ++y)
        for (int32_t x = 0; x < 37; ++x) p8.GetScanLine(y)[x] = uint8_t(x * y + x);
      // Replaces the 24-bit picture made above, so this case starts from a bitmap that already has
      // a palette.
      b.Assign(&p8);
    }
    if (c.format == kv1g) b.SetPixelFormat(kv1g);
    TIOParamsVals p(nullptr);
    p.BitsPerSample = c.bits;
    p.GIF_Interlaced = c.interlaced;
    const std::vector<uint8_t> gif = Write(b, p);
    TKVBitmap back;
    TIOParamsVals q(nullptr);
    TKVMask* mask = nullptr;
    ReadBack(gif, back, q, mask);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(q.GIF_Interlaced, c.interlaced);
    // The reader reports the depth found in the file, so a request for 12 bits comes back as 8.
    EXPECT_EQ(q.BitsPerSample, std::min(c.bits, 8));
    // Without the native format setting, palette files are expanded to 24 bits, while black and
    // white stays at one bit.
    EXPECT_EQ(back.GetPixelFormat(), c.format == kv1g ? kv1g : kv24RGB);
    EXPECT_EQ(FirstDifference(back, ExpectedRGBA(b)), -1);
  }
}

TEST(GifWriter, EmptyImageGivesAnEmptyFrame) {
  for (TKVPixelFormat format : {kv24RGB, kv8p, kv1g}) {
    TKVBitmap b;
    b.Allocate(0, 0, format);
    TIOParamsVals p(nullptr);
    p.BitsPerSample = format == kv1g ? 1 : 8;
    // Starts as true so that the check below passes only if the run really reported no abort.
    bool aborted = true;
    const std::vector<uint8_t> gif = Write(b, p, &aborted);
    EXPECT_FALSE(aborted);
    TKVBitmap back;
    TIOParamsVals q(nullptr);
    TKVMask* mask = nullptr;
    ReadBack(gif, back, q, mask);
    EXPECT_TRUE(back.IsEmpty());
    EXPECT_EQ(q.GIF_ImageCount, 1);
  }
}

TEST(GifWriter, FailuresSetTheAbortFlag) {
  TKVBitmap b;
  Picture(b, 50, 50, 100);
  TIOParamsVals p(nullptr);
  // The coder is removed both from the parameters and from the global default, leaving the writer
  // nothing to fall back on.
  p.GIF_LZWCompress = nullptr;
  const TGIFLZWCompFunc installed = DefGIF_LZWCOMPFUNC;
  DefGIF_LZWCOMPFUNC = nullptr;
  bool aborted = false;
  const std::vector<uint8_t> partial = Write(b, p, &aborted);
  // The default is shared by the whole program, so it is put back before anything else runs. The
  // loop below also has to fail because of its stream, not for want of a coder.
  DefGIF_LZWCOMPFUNC = installed;
  EXPECT_TRUE(aborted);
  EXPECT_EQ(partial.size(), 13u + 768 + 8 + 10);  // what was written stays

  // The limits fall in different parts of the file: 5 inside the 13-byte header, 400 inside the
  // colour table, which ends at 781, and 900 beyond the 799 bytes that precede the code stream.
  for (int64_t limit : {5, 400, 900}) {
    TLimitedStream stream(limit);
    TTestProgress progress;
    TIOParamsVals q(nullptr);
    WriteGIFStream(stream, b, q, progress.rec);
    EXPECT_TRUE(progress.aborting) << limit;
  }
}

TEST(GifWriter, OtherDecodersReadOurFiles) {
  if (RunTool("command -v giftext && command -v gifbuild") != 0) GTEST_SKIP() << "giftext or gifbuild is missing";
  const struct {
    std::vector<std::string> comments;
    // Whether a comment block should appear. A list holding nothing but empty strings must give
    // none, just like an empty list.
    bool block;
  } rows[] = {{{}, false}, {{"", ""}, false}, {{"written here"}, true}, {{"", "second"}, true}};
  for (size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(k);
    TKVBitmap b;
    Picture(b, 61, 33, 180);
    TIOParamsVals p(nullptr);
    for (const std::string& c : rows[k].comments) p.GIF_Comments.Add(c);
    p.GIF_DelayTime = 12;
    p.GIF_Interlaced = true;
    const std::string file = TempFile("written" + std::to_string(k) + ".gif");
    const std::vector<uint8_t> gif = Write(b, p);
    SaveBytes(file, gif.data(), gif.size());

    const std::string text = TempFile("written.txt");
    ASSERT_EQ(RunTool("giftext " + file + " > " + text), 0);
    const std::vector<uint8_t> listing = ReadFixtureFile(text);
    const std::string s(listing.begin(), listing.end());
    for (const char* expected : {"Screen Size - Width = 61, Height = 33", "Has Global Color Map", "graphics control",
                                 "DelayTime: 12", "Image #1", "Image is Interlaced", "No Image Color Map",
                                 "GIF file terminated normally"})
      EXPECT_NE(s.find(expected), std::string::npos) << expected << "\n" << s;
    EXPECT_EQ(s.find("comment") != std::string::npos, rows[k].block) << s;
    EXPECT_EQ(RunTool("gifbuild -d " + file), 0);

    TKVBitmap back;
    TIOParamsVals q(nullptr);
    // Pillow returns palette indices, so our reader has to deliver indices too for the two to be
    // comparable.
    q.IsNativePixelFormat = true;
    TKVMask* mask = nullptr;
    ReadBack(gif, back, q, mask);
    std::vector<uint8_t> ours, pillow;
    // Copies exactly 61 bytes per row, so that whatever a scan line holds beyond the width stays
    // out of the comparison.
    for (int32_t y = 0; y < back.GetHeight(); ++y) ours.insert(ours.end(), back.GetScanLine(y), back.GetScanLine(y) + 61);
    ASSERT_TRUE(PillowIndices(file, pillow));
    EXPECT_EQ(pillow, ours);
  }
}

// Each row puts one field outside 0 to 65535. Both the writer and the insertion into an existing
// file must refuse before touching their stream, since a truncated field would give a well-formed
// file with wrong geometry.
TEST(GifWriter, SizesAndPositionsBeyondSixteenBitsAbortBeforeWriting) {
  const struct {
    int32_t width, height, x, y;
  } rows[] = {{70000, 2, 0, 0}, {2, 70000, 0, 0}, {4, 4, 70000, 0}, {4, 4, 0, 70000}, {4, 4, -1, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height << " at " << row.x << "," << row.y);
    TKVBitmap b(row.width, row.height, kv24RGB);
    TIOParamsVals p(nullptr);
    p.GIF_XPos = row.x, p.GIF_YPos = row.y;
    TMemoryStream written;
    TTestProgress progress;
    WriteGIFStream(written, b, p, progress.rec);
    EXPECT_TRUE(progress.aborting);
    EXPECT_FALSE(progress.reason.empty());
    EXPECT_EQ(written.GetSize(), 0);

    TKVBitmap small(3, 3, kv24RGB);
    TIOParamsVals q(nullptr);
    // A valid one-frame file to insert into. The refused insertion must return 0 and leave these
    // bytes exactly as they were.
    std::vector<uint8_t> host = Write(small, q);
    TMemoryStream stream;
    FillStream(stream, host);
    TTestProgress insertion;
    p.GIF_ImageIndex = 1;
    EXPECT_EQ(_InsertGIFImStream(stream, b, p, insertion.rec), 0);
    EXPECT_TRUE(insertion.aborting);
    EXPECT_EQ(StreamToBytes(stream), host);
  }
  // At the limit the fields hold the values.
  TKVBitmap edge(65535, 1, kv24RGB);
  TIOParamsVals p(nullptr);
  p.GIF_XPos = 65535;
  bool aborted = true;
  const std::vector<uint8_t> gif = Write(edge, p, &aborted);
  EXPECT_FALSE(aborted);
  // The screen width is stored low byte first at offset 6, and 65535 fills both bytes.
  EXPECT_EQ(gif[6] | gif[7] << 8, 65535);
}

TEST(GifWriter, RunLengthCoderFilesDecodeElsewhere) {
  // One colour, random indices and long runs, written with the run-length coder swapped in.
  std::vector<std::vector<uint8_t>> pictures{std::vector<uint8_t>(64 * 48, 9), RandomIndices(64 * 48, 8, 5), {}};
  // Alternates stretches of 300 pixels: odd ones are a solid run of 200, even ones cycle through 0
  // to 3 and change every 17 pixels. Pixel 299 is (299 / 17) % 4 = 1 and pixel 300 starts a run
  // that crosses several rows of 64.
  for (size_t i = 0; i < 64 * 48; ++i) pictures[2].push_back(uint8_t((i / 300) % 2 ? 200 : (i / 17) % 4));
  for (size_t k = 0; k < pictures.size(); ++k) {
    TKVBitmap b;
    b.Allocate(64, 48, kv8p);
    // Red equals the index, so no two entries share a colour and a wrong index always shows up as
    // a wrong colour in the giftopnm check.
    for (int32_t i = 0; i < 256; ++i) b.SetPalette(i, TRGB{uint8_t(i), uint8_t(i ^ 0x55), uint8_t(255 - i)});
    for (int32_t y = 0; y < 48; ++y) std::copy_n(&pictures[k][size_t(y) * 64], 64, b.GetScanLine(y));
    TIOParamsVals p(nullptr);
    p.GIF_LZWCompress = GIFNONLZWCompress;
    const std::vector<uint8_t> gif = Write(b, p);
    const std::string file = TempFile("runs" + std::to_string(k) + ".gif");
    SaveBytes(file, gif.data(), gif.size());
    std::vector<uint8_t> pillow;
    ASSERT_TRUE(PillowIndices(file, pillow));
    EXPECT_EQ(pillow, pictures[k]) << k;
    TKVBitmap back;
    TIOParamsVals q(nullptr);
    q.IsNativePixelFormat = true;
    TKVMask* mask = nullptr;
    ReadBack(gif, back, q, mask);
    std::vector<uint8_t> ours;
    for (int32_t y = 0; y < 48; ++y) ours.insert(ours.end(), back.GetScanLine(y), back.GetScanLine(y) + 64);
    EXPECT_EQ(ours, pictures[k]) << k;
    ASSERT_EQ(RunTool("giftopnm " + file + " > " + file + ".ppm"), 0);
    const TPnm ppm = ParsePnm(ReadFixtureFile(file + ".ppm"));
    // Three samples per pixel. A short or failed conversion stops here, before the loop indexes
    // the samples.
    ASSERT_EQ(ppm.samples.size(), size_t(64 * 48 * 3));
    for (size_t i = 0; i < pictures[k].size(); ++i) {
      const TRGB c = b.GetPalette(pictures[k][i]);
      // giftopnm delivers colours instead of indices, so this also covers the palette as written
      // to the file.
      ASSERT_TRUE(ppm.samples[i * 3] == c.r && ppm.samples[i * 3 + 1] == c.g && ppm.samples[i * 3 + 2] == c.b) << k << " " << i;
    }
  }
}

}  // namespace
