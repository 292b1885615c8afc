// The GIF reader against giftopnm and Pillow decodes of tool-made files, its fields and its
// handling of odd and hostile input.
#include <gtest/gtest.h>

#include "imaging/core/mask.h"
#include "imaging/formats/gif.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/params/io_params.h"
#include "tests/imaging/formats/gif_test_support.h"
#include "tests/imaging/formats/png_bmp_test_support.h"
#include "tests/support/address_limit.h"
#include "tests/support/cpu_time.h"

namespace {

// Holds all that one read gives back. It owns the mask through a plain pointer, so results are
// handed on by reference: a copy would delete the same mask twice.
struct TReadResult {
  TKVBitmap bitmap;
  TIOParamsVals params{nullptr};
  TKVMask* mask = nullptr;
  // Starts at a value that no count can have, so a reader that never sets it is noticed.
  int32_t count = -1;
  bool aborted = false;
  ~TReadResult() { delete mask; }
};

void Read(const std::vector<uint8_t>& bytes, TReadResult& r, int32_t index = 0, bool preview = false,
          bool native = false) {
  TMemoryStream stream;
  FillStream(stream, bytes);
  // Only these two fields are set here. Whatever else a test has put in the parameters or the
  // bitmap before the call is still there when the reader starts.
  r.params.GIF_ImageIndex = index;
  r.params.IsNativePixelFormat = native;
  TTestProgress progress;
  ReadGIFStream(stream, r.bitmap, r.count, r.params, progress.rec, preview, r.mask, false);
  // The progress object ends with this function, so its flag is saved for the caller.
  r.aborted = progress.aborting;
}

// Pixels and transparency of the frame against giftopnm's picture and alpha output.
void ExpectSameAsGiftopnm(TReadResult& r, const std::string& base) {
  const TPnm ppm = ParsePnm(ReadFixture("gif/" + base + ".ppm"));
  ASSERT_EQ(r.bitmap.GetWidth(), ppm.width);
  ASSERT_EQ(r.bitmap.GetHeight(), ppm.height);
  const std::vector<uint8_t> alphaBytes = ReadFixture("gif/" + base + ".alpha.pgm");
  const TPnm alpha = ParsePnm(alphaBytes);
  // An empty alpha file stands for a frame without transparency, and the reader must then give no
  // mask at all instead of an opaque one.
  EXPECT_EQ(r.mask != nullptr, !alphaBytes.empty());
  for (int32_t y = 0; y < ppm.height; ++y)
    for (int32_t x = 0; x < ppm.width; ++x) {
      // Goes through RGBA, so the same comparison serves paletted and 24-bit bitmaps.
      uint8_t p[4];
      PixelRGBA(r.bitmap, x, y, p);
      // The samples are packed three to a pixel without row padding: in a picture 70 wide, pixel 2
      // of row 1 starts at (70 + 2) * 3 = 216.
      const uint8_t* want = &ppm.samples[(size_t(y) * ppm.width + x) * 3];
      ASSERT_TRUE(p[0] == want[0] && p[1] == want[1] && p[2] == want[2]) << base << " at " << x << "," << y;
      if (r.mask) {
        // The mask uses the same scale as giftopnm's alpha picture, 0 for transparent and 255 for
        // opaque, and is compared as it is.
        ASSERT_EQ(r.mask->GetScanLine(y)[x], alpha.samples[size_t(y) * ppm.width + x]) << base;
      }
    }
}

TEST(GifReader, FramesMatchGiftopnm) {
  const struct {
    const char* file;
    int32_t frames;
  } files[] = {{"pam_plain", 1},       {"pam_interlace", 1}, {"pam_comment", 1},
               {"pam_transparent", 1}, {"im_rose87", 1},     {"gs_anim", 3}};
  // Eight frames in all, each read once as 24-bit colour and once with its palette.
  for (const auto& f : files)
    for (int32_t frame = 0; frame < f.frames; ++frame)
      for (bool native : {false, true}) {
        SCOPED_TRACE(::testing::Message() << f.file << " frame " << frame << (native ? " kv8p" : " kv24RGB"));
        TReadResult r;
        Read(ReadFixture(std::string("gif/") + f.file + ".gif"), r, frame, false, native);
        EXPECT_FALSE(r.aborted);
        EXPECT_EQ(r.count, f.frames);
        EXPECT_EQ(r.params.GIF_ImageCount, f.frames);
        EXPECT_EQ(r.bitmap.GetPixelFormat(), native ? kv8p : kv24RGB);
        ExpectSameAsGiftopnm(r, std::string(f.file) + "." + std::to_string(frame));
      }
}

TEST(GifReader, FirstFramesMatchPillow) {
  for (const char* file : {"pam_plain", "pam_interlace", "pam_comment", "pam_transparent", "im_rose87"}) {
    TReadResult r;
    Read(ReadFixture(std::string("gif/") + file + ".gif"), r);
    std::vector<uint8_t> alpha;
    for (int32_t y = 0; y < r.bitmap.GetHeight(); ++y)
      for (int32_t x = 0; x < r.bitmap.GetWidth(); ++x) alpha.push_back(r.mask ? r.mask->GetScanLine(y)[x] : 255);
    EXPECT_EQ(ExpectedRGBA(r.bitmap, &alpha), ReadFixture(std::string("gif/") + file + ".pillow.rgba")) << file;
  }
}

TEST(GifReader, FieldsOfToolMadeFiles) {
  const struct {
    const char* file;
    int32_t frame;
    const char* version;
    int32_t x, y, delay;
    TKVGIFAction action;
    bool transparent, interlaced;
    int32_t bits;
  } cases[] = {
      {"pam_plain", 0, "GIF87a", 0, 0, 0, ioGIF_None, false, false, 6},
      {"pam_interlace", 0, "GIF87a", 0, 0, 0, ioGIF_None, false, true, 6},
      {"im_rose87", 0, "GIF87a", 0, 0, 0, ioGIF_None, false, false, 5},
      {"pam_transparent", 0, "GIF89a", 0, 0, 0, ioGIF_None, true, false, 2},
      {"gs_anim", 0, "GIF89a", 0, 0, 10, ioGIF_DrawBackground, false, false, 8},
      {"gs_anim", 1, "GIF89a", 5, 7, 25, ioGIF_RestorePrev, true, false, 8},
      {"gs_anim", 2, "GIF89a", 30, 20, 7, ioGIF_None, false, true, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " frame " << c.frame);
    const std::vector<uint8_t> bytes = ReadFixture(std::string("gif/") + c.file + ".gif");
    TReadResult r;
    // No case expects this value, so the reader has to overwrite it, also for the GIF87a files,
    // which have no control block to take an action from.
    r.params.GIF_Action = ioGIF_DontRemove;
    Read(bytes, r, c.frame);
    EXPECT_EQ(r.params.GIF_Version, c.version);
    EXPECT_EQ(r.params.GIF_XPos, c.x);
    EXPECT_EQ(r.params.GIF_YPos, c.y);
    EXPECT_EQ(r.params.GIF_DelayTime, c.delay);
    EXPECT_EQ(r.params.GIF_Action, c.action);
    EXPECT_EQ(r.params.GIF_Transparent, c.transparent);
    EXPECT_EQ(r.params.GIF_Interlaced, c.interlaced);
    EXPECT_EQ(r.params.BitsPerSample, c.bits);
    // The table length follows from the depth: 6 bits give 64 entries and 2 bits give 4.
    EXPECT_EQ(r.params.ColorMapCount, 1 << c.bits);
    EXPECT_EQ(r.params.Width, r.bitmap.GetWidth());
    // Bytes 6 to 9 of the header hold the size of the logical screen, low byte first. It can
    // differ from the size of the frame.
    EXPECT_EQ(r.params.GIF_WinWidth, int32_t(bytes[6] | bytes[7] << 8));
    EXPECT_EQ(r.params.GIF_WinHeight, int32_t(bytes[8] | bytes[9] << 8));
    EXPECT_EQ(r.params.SamplesPerPixel, 1);
    // Byte 11 is the background's index into the global table, which starts at byte 13 with three
    // bytes to a colour.
    const uint8_t* background = &bytes[13 + 3 * bytes[11]];
    // The file stores red first and TRGB takes blue first, hence the reversed order.
    EXPECT_EQ(r.params.GIF_Background, (TRGB{background[2], background[1], background[0]}));
  }
}

// A read through a filled frame index gives the comments of the whole file once, as a walk
// of the whole file does, and the frame asked for.
TEST(GifReader, IndexedReadKeepsEachCommentOnce) {
  // Each image has a comment in front of it, so a read that jumps straight to a frame could miss
  // comments and one that walks again could collect them twice.
  const std::vector<uint8_t> bytes = TGifBuilder("GIF89a", 1, 1, {0, 0xFFFFFF, 0xFF0000, 0x00FF00})
                                         .Raw({0x21, 0xFE, 3, 'o', 'n', 'e', 0})
                                         .Image(1, 1, {1}, false, {}, 0, 0, 2)
                                         .Raw({0x21, 0xFE, 3, 't', 'w', 'o', 0})
                                         .Image(1, 1, {2}, false, {}, 0, 0, 2)
                                         .Raw({0x21, 0xFE, 5, 't', 'h', 'r', 'e', 'e', 0})
                                         .Image(1, 1, {3}, false, {}, 0, 0, 2)
                                         .Trailer();
  TMemoryStream stream;
  FillStream(stream, bytes);
  // Shared by all the reads below: the first one fills it and the later ones find their frames
  // through it.
  TGIFFrameIndex index;
  // After the index is filled, the order goes forward to the last frame and then back, so both
  // directions are covered.
  for (int32_t frame : {0, 2, 1}) {
    TReadResult r;
    r.params.GIF_ImageIndex = frame;
    TTestProgress progress;
    // Each read has to start at the GIF's signature, with the index as much as without it.
    stream.SetPosition(0);
    ReadGIFStream(stream, r.bitmap, r.count, r.params, progress.rec, false, r.mask, false, &index);
    ASSERT_FALSE(progress.aborting) << frame;
    EXPECT_EQ(r.count, 3);
    // All three comments are expected even for frame 0, although two of them stand behind it in
    // the file.
    ASSERT_EQ(r.params.GIF_Comments.Count(), 3) << frame;
    EXPECT_EQ(r.params.GIF_Comments[0], "one");
    EXPECT_EQ(r.params.GIF_Comments[1], "two");
    EXPECT_EQ(r.params.GIF_Comments[2], "three");
    uint8_t p[4];
    PixelRGBA(r.bitmap, 0, 0, p);
    // Frame k holds the single index k + 1, so the rows are table entries 1, 2 and 3: white, red
    // and green.
    const uint8_t want[3][3] = {{0xFF, 0xFF, 0xFF}, {0xFF, 0, 0}, {0, 0xFF, 0}};
    EXPECT_TRUE(p[0] == want[frame][0] && p[1] == want[frame][1] && p[2] == want[frame][2]) << frame;
  }
  EXPECT_EQ(index.count, 3);
}

TEST(GifReader, CommentsOfEverySubBlock) {
  TReadResult r;
  Read(ReadFixture("gif/pam_comment.gif"), r);
  ASSERT_EQ(r.params.GIF_Comments.Count(), 1);
  EXPECT_EQ(r.params.GIF_Comments[0], "made by pamtogif");

  // "AB", "C", the terminator, then "D" as stray bytes between blocks.
  TReadResult s;
  Read(TGifBuilder("GIF89a", 1, 1, {0, 0xFFFFFF})
           .Raw({0x21, 0xFE, 2, 'A', 'B', 1, 'C', 0, 1, 'D'})
           .Image(1, 1, {1}, false, {}, 0, 0, 1)
           .Trailer(),
       s);
  // Each sub-block becomes a comment of its own, so "AB" and "C" are not joined. The stray bytes
  // after the terminator are skipped and give neither a comment nor a frame.
  ASSERT_EQ(s.params.GIF_Comments.Count(), 2);
  EXPECT_EQ(s.params.GIF_Comments[0], "AB");
  EXPECT_EQ(s.params.GIF_Comments[1], "C");
  EXPECT_EQ(s.count, 1);
}

TEST(GifReader, BlackAndWhiteTableGivesOneBitImages) {
  // Two rows of nine pixels, so each row needs a second byte for one last pixel.
  const std::vector<uint8_t> row{0, 1, 1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  TReadResult r;
  Read(TGifBuilder("GIF89a", 9, 2, {0x000000, 0xFFFFFF}).Image(9, 2, row, false, {}, 0, 0, 1).Trailer(), r);
  ASSERT_EQ(r.bitmap.GetPixelFormat(), kv1g);
  // The leftmost pixel is the highest bit: 0 1 1 0 1 0 0 0 is 0x68.
  EXPECT_EQ(r.bitmap.GetScanLine(0)[0], 0x68);
  EXPECT_EQ(r.bitmap.GetScanLine(0)[1], 0x80);  // the ninth pixel
  EXPECT_EQ(r.bitmap.GetScanLine(1)[1], 0x80);

  for (bool native : {false, true}) {
    TReadResult w;
    // With white first, the index bits no longer equal the brightness, so the one-bit grey form
    // does not fit and the usual formats are expected.
    Read(TGifBuilder("GIF89a", 9, 2, {0xFFFFFF, 0x000000}).Image(9, 2, row, false, {}, 0, 0, 1).Trailer(), w, 0,
         false, native);
    ASSERT_EQ(w.bitmap.GetPixelFormat(), native ? kv8p : kv24RGB);
    uint8_t p[4];
    // Pixel 8 has index 1, which is black in this table, and pixel 7 has index 0, which is white.
    PixelRGBA(w.bitmap, 8, 0, p);
    EXPECT_EQ(p[0], 0);
    PixelRGBA(w.bitmap, 7, 0, p);
    EXPECT_EQ(p[0], 255);
  }
}

TEST(GifReader, IndicesPastTheTableAreBlack) {
  // A 2-entry table (and none at all) with indices up to 255.
  const std::vector<uint8_t> indices{0, 1, 2, 255};
  for (bool withTable : {true, false})
    for (bool native : {false, true}) {
      TReadResult r;
      const std::vector<uint32_t> table = withTable ? std::vector<uint32_t>{0xFF0000, 0x00FF00} : std::vector<uint32_t>{};
      // The control block makes index 255 transparent, so the transparent colour too has to be
      // found for an index without a table entry.
      Read(TGifBuilder("GIF89a", 4, 1, table).Control(1, 0, 255).Image(4, 1, indices).Trailer(), r, 0, false, native);
      ASSERT_FALSE(r.aborted);
      std::vector<uint32_t> colours;
      for (int32_t x = 0; x < 4; ++x) {
        uint8_t p[4];
        PixelRGBA(r.bitmap, x, 0, p);
        colours.push_back(uint32_t(p[0]) << 16 | p[1] << 8 | p[2]);
      }
      // The table covers only the first two pixels; without a table all four are black.
      EXPECT_EQ(colours, withTable ? (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0, 0}) : std::vector<uint32_t>(4, 0));
      EXPECT_EQ(r.params.GIF_TranspColor, kBlackRGB);
      ASSERT_NE(r.mask, nullptr);
      // Transparency goes by index and not by colour: pixel 3 has index 255 and is masked although
      // no table entry exists for it.
      EXPECT_EQ(r.mask->GetScanLine(0)[3], 0);
    }
}

TEST(GifReader, MaskOnlyWhereTransparencyIsUsed) {
  const std::vector<uint8_t> indices{0, 1, 1, 0};
  // The first case has the transparency flag off although index 0 occurs. The second has it on for
  // index 2, which no pixel uses. Only the third sets the flag for an index in use.
  const struct {
    uint8_t packed, index;
    bool mask;
  } cases[] = {{0, 0, false}, {1, 2, false}, {1, 0, true}};
  for (const auto& c : cases) {
    TReadResult r;
    r.mask = new TKVMask;  // a caller's mask that turns out not to be needed is freed
    Read(TGifBuilder("GIF89a", 2, 2, {0x102030, 0x405060, 0x708090, 0}).Control(c.packed, 0, c.index).Image(2, 2, indices).Trailer(), r);
    ASSERT_EQ(r.mask != nullptr, c.mask) << int(c.packed) << " " << int(c.index);
    if (c.mask) {
      // The pixels are 0 1 over 1 0, so the two on the diagonal are transparent and the others
      // opaque.
      EXPECT_EQ(r.mask->GetScanLine(0)[0], 0);
      EXPECT_EQ(r.mask->GetScanLine(0)[1], 255);
      EXPECT_EQ(r.mask->GetScanLine(1)[1], 0);
    }
  }
}

TEST(GifReader, IndexPastTheFramesDecodesNothing) {
  TReadResult r;
  // A bitmap with its own size and format shows below whether the read touched it: with no frame
  // to decode, it must stay as it was.
  r.bitmap.Allocate(3, 3, kv8g);
  Read(ReadFixture("gif/gs_anim.gif"), r, 5);
  // Asking for a frame that does not exist is no failure; the caller learns the number of frames
  // from the count.
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.params.GIF_ImageCount, 3);
  EXPECT_EQ(r.bitmap.GetWidth(), 3);
  EXPECT_EQ(r.bitmap.GetPixelFormat(), kv8g);
}

TEST(GifReader, PreviewFillsTheFieldsWithoutPixels) {
  TReadResult r;
  Read(ReadFixture("gif/gs_anim.gif"), r, 2, true);
  EXPECT_FALSE(r.aborted);
  EXPECT_TRUE(r.bitmap.IsEmpty());
  EXPECT_EQ(r.mask, nullptr);
  EXPECT_EQ(r.params.Width, 35);
  EXPECT_EQ(r.params.Height, 23);
  EXPECT_EQ(r.params.BitsPerSample, 8);
  EXPECT_EQ(r.params.ColorMapCount, 256);
  EXPECT_EQ(r.count, 3);
  // The local table of frame 2 (bytes after its descriptor).
  TReadResult full;
  // The full read uses the native format, because the check of entry 5 needs the palette of the
  // bitmap.
  Read(ReadFixture("gif/gs_anim.gif"), full, 2, false, true);
  EXPECT_EQ(r.params.ColorMap, full.params.ColorMap);
  EXPECT_EQ(r.params.ColorMap[5], full.bitmap.GetPalette(5));
}

TEST(GifReader, RefusedInputSetsTheAbortFlag) {
  std::vector<uint8_t> notGif = ReadFixture("gif/pam_plain.gif");
  notGif[2] = 'X';
  // The descriptor of a 2 x 1 frame followed by the code size 1, which the decoder refuses, so its
  // refusal has to reach the caller as an abort.
  std::vector<uint8_t> badCodeSize = TGifBuilder("GIF89a", 2, 1, {0, 0xFFFFFF}).Raw({0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 1, 1, 0x44, 0, 0x3B}).bytes;
  // Ends right after the colour table, with neither a frame nor a trailer.
  std::vector<uint8_t> headerOnly = TGifBuilder("GIF89a", 2, 1, {0, 0xFFFFFF}).bytes;
  for (const auto* bytes : {&notGif, &badCodeSize, &headerOnly}) {
    TReadResult r;
    Read(*bytes, r);
    EXPECT_TRUE(r.aborted);
  }
}

TEST(GifReader, AFileWithoutAFrameFails) {
  for (bool preview : {false, true}) {
    TReadResult r;
    TMemoryStream stream;
    // The file is well formed to its trailer and even has a control block, but no image follows
    // it. A preview has to fail in the same way as a full read.
    FillStream(stream, TGifBuilder("GIF89a", 2, 1, {0, 0xFFFFFF}).Control(0, 0, 0).Trailer());
    // The read is done here and not through Read, because the reason text is needed and Read
    // passes on only the flag.
    TTestProgress progress;
    ReadGIFStream(stream, r.bitmap, r.count, r.params, progress.rec, preview, r.mask, false);
    EXPECT_TRUE(progress.aborting);
    EXPECT_EQ(progress.reason, "GIF file has no image");
    EXPECT_EQ(r.count, 0);
  }
}

// The process-wide raster ceiling bounds GIF frames as it bounds the other readers' images.
TEST(GifReader, TheRasterCeilingBoundsFrames) {
  const int64_t ceiling = KVRasterCeiling();
  // The ceiling becomes 1048576. The 2000 x 2000 frame has 4000000 pixels and exceeds it, while
  // 300 x 300 needs at most 270000 bytes at three to a pixel and stays below.
  KVSetRasterCeiling(int64_t(1) << 20);
  for (int32_t side : {2000, 300}) {
    TReadResult r;
    const std::vector<uint8_t> flat(size_t(side) * size_t(side), 1);
    Read(TGifBuilder("GIF89a", side, side, {0x102030, 0x405060}).Image(side, side, flat, false, {}, 0, 0, 1).Trailer(), r);
    EXPECT_EQ(r.aborted, side == 2000) << side;
    // A refused frame leaves the bitmap empty instead of partly set up.
    EXPECT_EQ(r.bitmap.GetWidth(), side == 2000 ? 0 : side);
  }
  // The ceiling holds for the whole process, so the old value has to return. The loop uses only
  // EXPECT checks, which never leave the test early.
  KVSetRasterCeiling(ceiling);
}

TEST(GifReader, HugeFrameInASmallFileIsRefusedBeforeAllocation) {
  // The descriptor asks for 65535 x 65535 pixels, over four billion, in a file that is brought to
  // 100 bytes below. Its size alone has to be enough for the refusal.
  std::vector<uint8_t> bytes = TGifBuilder("GIF89a", 65535, 65535, {0, 0xFFFFFF}).Raw({0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 8}).bytes;
  while (bytes.size() < 99) bytes.insert(bytes.end(), {0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  bytes.resize(100);
  TReadResult r;
  Read(bytes, r);
  EXPECT_TRUE(r.aborted);
  EXPECT_TRUE(r.bitmap.IsEmpty());
}

// A frame's own data pay for its pixels, not a comment after it: a 16000² frame of four bytes
// followed by a megabyte of comment is refused at once, under an address-space limit.
void ReadPaddedFrameUnderALimit(const std::vector<uint8_t>& bytes) {
  // Runs in a child process and reports through its exit code: 3 when the limit could not be set,
  // 4 when the frame was not refused, 5 when the refusal took over a second, and 0 when all is
  // well.
  if (!LimitAddressSpaceAbove(uint64_t(256) << 20)) _exit(3);
  // Processor time and not clock time, so that a busy machine does not fail the test.
  const double before = CpuSeconds();
  TReadResult r;
  Read(bytes, r);
  if (!r.aborted || !r.bitmap.IsEmpty()) _exit(4);
  _exit(CpuSeconds() - before <= 1 ? 0 : 5);
}

TEST(GifReader, AFrameIsPaidForByItsOwnData) {
  TGifBuilder padded("GIF89a", 16000, 16000, {0, 0xFFFFFF});
  // 0x80, 0x3E is 16000, low byte first, for both width and height. The frame's data are the code
  // size 2 and one sub-block of two bytes with its terminator; after that, 0x21, 0xFE opens a
  // comment.
  padded.Raw({0x2C, 0, 0, 0, 0, 0x80, 0x3E, 0x80, 0x3E, 0, 2, 2, 0x44, 0x01, 0, 0x21, 0xFE});
  // 4112 full sub-blocks of 255 characters make 1048560 bytes of comment. Weighing the frame
  // against the rest of the file would let it through.
  for (int block = 0; block < 4112; ++block) {
    padded.bytes.push_back(255);
    padded.bytes.insert(padded.bytes.end(), 255, 'x');
  }
  const std::vector<uint8_t> bytes = padded.Raw({0}).Trailer();
  // The limit stays on a process once it is set, so it is confined to the child that EXPECT_EXIT
  // starts.
  EXPECT_EXIT(ReadPaddedFrameUnderALimit(bytes), ::testing::ExitedWithCode(0), "");
  TTestProgress progress;
  TMemoryStream stream;
  FillStream(stream, bytes);
  TReadResult refused;
  // Read once more in this process, without the limit, because the child can hand back an exit
  // code but not the reason.
  ReadGIFStream(stream, refused.bitmap, refused.count, refused.params, progress.rec, false, refused.mask, false);
  EXPECT_EQ(progress.reason, "GIF frame is larger than its data");
  // a flat 2000 x 1500 frame in its few hundred bytes of codes loads
  const std::vector<uint8_t> flat(2000 * 1500, 1);
  // The opposite case: three million equal pixels compress to very little, so the rule on a
  // frame's data must leave room for the best that LZW can do.
  TReadResult page;
  Read(TGifBuilder("GIF89a", 2000, 1500, {0, 0xFFFFFF}).Image(2000, 1500, flat, false, {}, 0, 0, 1).Trailer(), page);
  EXPECT_FALSE(page.aborted);
  EXPECT_EQ(page.bitmap.GetHeight(), 1500);
}

TEST(GifReader, OddFramesEndCleanly) {
  // Zero-height interlaced frame, then a frame whose sub-blocks run past the end.
  std::vector<uint8_t> zero = TGifBuilder("GIF89a", 4, 4, {0, 0xFFFFFF})
                                  .Image(4, 0, {}, true)
                                  .Image(0, 3, {}, true)
                                  .Image(2, 2, {1, 0, 0, 1})
                                  .Trailer();
  for (int32_t frame : {0, 1}) {
    TReadResult empty;
    // The bitmap starts with a size of its own, so an empty frame has to clear it. This differs
    // from an index past the last frame, which leaves the bitmap alone.
    empty.bitmap.Allocate(5, 5, kv24RGB);
    Read(zero, empty, frame);
    EXPECT_FALSE(empty.aborted);
    EXPECT_TRUE(empty.bitmap.IsEmpty());
    EXPECT_EQ(empty.mask, nullptr);
  }
  TReadResult r;
  // The two empty frames still count, and the reader has to get past their data to find this one
  // at index 2.
  Read(zero, r, 2);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.bitmap.GetWidth(), 2);

  std::vector<uint8_t> cut = TGifBuilder("GIF89a", 4, 4, {0, 0xFFFFFF}).Image(4, 4, std::vector<uint8_t>(16, 1)).bytes;
  cut.resize(cut.size() - 2);
  cut.push_back(200);  // a sub-block length far past the end
  TReadResult s;
  Read(cut, s);
  // Only the count is checked: a frame whose descriptor was read is counted although its data are
  // cut.
  EXPECT_EQ(s.count, 1);
}

// A file that ends inside the wanted frame's data aborts; the rows decoded so far are kept. A
// frame whose data end with their terminator reads whole, trailer or not.
TEST(GifReader, FrameCutInItsDataAborts) {
  std::vector<uint8_t> noise(64 * 64);
  uint32_t seed = 7;
  // A small generator with a fixed seed, wrapping at 32 bits, gives the same four-colour noise on
  // every run. Noise compresses badly, so a cut in the middle of the file falls among the rows.
  for (uint8_t& v : noise) v = uint8_t((seed = seed * 1103515245 + 12345) >> 16 & 3);
  const std::vector<uint8_t> whole = TGifBuilder("GIF89a", 64, 64, {0, 0xFF0000, 0x00FF00, 0xFFFFFF}).Image(64, 64, noise).Trailer();
  TReadResult full;
  Read(whole, full);
  ASSERT_FALSE(full.aborted);
  // Reads the row as three-byte pixels, which fits because these reads ask for 24-bit colour and
  // the table is not plain black and white.
  const auto rowOf = [](TKVBitmap& b, int32_t y) {
    const auto* p = reinterpret_cast<const TRGB*>(b.GetScanLine(y));
    return std::vector<TRGB>(p, p + b.GetWidth());
  };
  struct TCut {
    size_t dropped;
    bool aborts;
  };
  // One byte less drops the trailer and the frame is still whole. Two bytes less also drop the
  // terminator, which aborts although all the codes are there. Half the file ends among the codes.
  for (const TCut cut : {TCut{1, false}, TCut{2, true}, TCut{whole.size() / 2, true}}) {
    SCOPED_TRACE(cut.dropped);
    TReadResult r;
    Read(std::vector<uint8_t>(whole.begin(), whole.end() - int64_t(cut.dropped)), r);
    EXPECT_EQ(r.aborted, cut.aborts);
    EXPECT_EQ(r.count, 1);
    ASSERT_EQ(r.bitmap.GetHeight(), 64);
    EXPECT_EQ(rowOf(r.bitmap, 0), rowOf(full.bitmap, 0));
    // The last row is complete in the first two cuts and must be missing in the third, so the
    // comparison itself is checked against the size of the cut.
    EXPECT_EQ(rowOf(r.bitmap, 63) == rowOf(full.bitmap, 63), cut.dropped < whole.size() / 2);
  }
}

TEST(GifReader, CutAndFlippedFilesFailCleanly) {
  for (const char* file : {"pam_plain", "pam_interlace", "pam_transparent", "im_rose87", "gs_anim"}) {
    const std::vector<uint8_t> bytes = ReadFixture(std::string("gif/") + file + ".gif");
    // Nothing is checked after the reads: the test passes if each of them returns. Part 0 is an
    // empty file and part 15 leaves out the last sixteenth.
    for (int32_t part = 0; part < 16; ++part)
      for (int32_t frame : {0, 2}) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + int64_t(bytes.size() * part / 16));
        TReadResult r;
        Read(cut, r, frame);
        std::vector<uint8_t> flipped = bytes;
        // Start, step and mask all change with the part: part 2 starts at 14 % 13 = 1, goes on by
        // 15 and flips with 0x5C. The mask is never 0, so each byte that is visited changes.
        for (size_t i = size_t(part) * 7 % 13; i < flipped.size(); i += 13 + part) flipped[i] ^= uint8_t(0x5A + part);
        TReadResult f;
        Read(flipped, f, frame);
      }
  }
}

}  // namespace

namespace {

// Inputs the fuzzer once broke the reader or the insertion with, read and edited as it does.
TEST(GifReader, KeptFuzzInputs) {
  int32_t replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FixturePath("fuzz/gif"))) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<uint8_t> bytes = ReadFixtureFile(entry.path().string());
    for (int32_t frame = 0; frame < 3; ++frame) {
      TReadResult preview;
      // The preview gives the size without decoding, so that the check below can decide whether
      // the full read is worth its time.
      Read(bytes, preview, frame, true);
      // Frames above 4194304 pixels are skipped to keep the test short. The product is taken in 64
      // bits, because 65535 x 65535 does not fit in 32 signed bits.
      if (int64_t(preview.params.Width) * preview.params.Height > (int64_t(1) << 22)) continue;
      TReadResult r;
      Read(bytes, r, frame, false, frame == 1);
      if (r.mask) {
        // A mask has to be as wide as its picture, even when the input is damaged.
        EXPECT_EQ(r.mask->GetWidth(), r.bitmap.GetWidth());
      }
    }
    TMemoryStream s;
    FillStream(s, bytes);
    TKVBitmap b(3, 2, kv24RGB);
    TIOParamsVals p(nullptr);
    TTestProgress progress;
    // The result is ignored, because some inputs may be accepted and others refused; what matters
    // is that the call returns.
    _InsertGIFImStream(s, b, p, progress.rec);
    ++replayed;
  }
  // Without this an empty directory would pass with nothing tested.
  EXPECT_GT(replayed, 0);
}

}  // namespace
