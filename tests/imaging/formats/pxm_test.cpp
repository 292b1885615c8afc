/*
 * Checks the PXM, WBMP and raw pixel readers and writers, and the detection of metafiles, against
 * Netpbm and ImageMagick results, hand-built bytes and round trips. Small helpers wrap a memory
 * stream, parameters and a progress record around each call, and failure is read from the aborting
 * flag of that record. Parameters carry options into a call and header values out of it, so
 * options are set before the read. Pictures are mostly compared as RGBA bytes, which makes
 * different pixel formats comparable.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "imaging/core/bitmap.h"
#include "imaging/formats/metafile.h"
#include "imaging/formats/pxm.h"
#include "imaging/formats/raw_pixels.h"
#include "imaging/formats/wbmp.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "simple_formats_test_support.h"

namespace {

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// One read with its own bitmap, params and progress, which come from TReadCall and can be
// inspected afterwards. Tests use a fresh object per read so that comments or sizes from an
// earlier file cannot leak into the next.
struct TPxmRead : TReadCall {
  bool Read(const std::vector<uint8_t>& bytes, bool preview = false) {
    return Run(bytes, [&](TStream& s) { PXMReadStream(s, bitmap, params, progress.rec, preview); });
  }
};

// bps and spp are only a request: a kv1g bitmap saved with 8 and 3 still comes out as P4. Comments
// are passed in the order given, and an abort fails the running test.
std::vector<uint8_t> WrittenPxm(TKVBitmap& image, int bps, int spp, std::vector<std::string> comments = {}) {
  TIOParamsVals params{nullptr};
  params.BitsPerSample = bps;
  params.SamplesPerPixel = spp;
  for (const auto& c : comments) params.PXM_Comments.Add(c);
  TMemoryStream s;
  TTestProgress progress;
  PXMWriteStream(s, image, params, progress.rec);
  EXPECT_FALSE(progress.aborting);
  return StreamBytes(s);
}

bool TryPxm(const std::string& text) {
  TMemoryStream s;
  FillStream(s, Text(text));
  const bool ok = TryPXM(s);
  EXPECT_EQ(s.GetPosition(), 0);
  return ok;
}

// Largest channel difference from RGBA bytes; 256 for a size mismatch.
int WorstDifference(TKVBitmap& bitmap, const std::vector<uint8_t>& rgba) {
  const auto ours = ExpectedRGBA(bitmap);
  // 256 is above any possible byte difference, so a size mismatch exceeds every tolerance used
  // below.
  if (ours.size() != rgba.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(rgba[i])));
  return worst;
}

}  // namespace

TEST(PxmReader, NetpbmFixturesEqualPpmtoppm) {
  for (const std::string name : {"src.ppm", "grey.pgm", "bw.pbm", "plain.ppm", "plain.pgm", "plain.pbm",
                                 "depth1.ppm", "depth15.ppm", "depth1023.ppm", "depth65535.ppm", "depth1.pgm",
                                 "depth15.pgm", "depth1023.pgm", "depth65535.pgm", "comments.ppm"}) {
    for (bool native : {false, true}) {
      SCOPED_TRACE(name + (native ? " native" : ""));
      TPxmRead r;
      r.params.IsNativePixelFormat = native;
      ASSERT_TRUE(r.Read(ReadFixture("pxm/" + name)));
      int32_t w = 0, h = 0;
      const auto want = PpmAsRGBA(ReadFixture("pxm/" + name + ".expected.ppm"), w, h);
      // 1023 levels: samples are truncated where pamdepth rounds.
      const int tolerance = name.find("1023") != std::string::npos ? 1 : 0;
      // Only a native read of a deep pixmap may give 48 bits. The expected files are compared as
      // 8-bit RGBA, so a copy is reduced to 24 bits first, and r.bitmap keeps its samples.
      if (r.bitmap.GetPixelFormat() == kv48RGB) {  // compare the high bytes
        EXPECT_TRUE(native && name.find("ppm") != std::string::npos && name.find("depth") == 0);
        TKVBitmap low;
        low.Assign(&r.bitmap);
        low.ConvertToPixelFormat(kv24RGB);
        EXPECT_LE(WorstDifference(low, want), tolerance);
        continue;
      }
      EXPECT_LE(WorstDifference(r.bitmap, want), tolerance);
    }
  }
}

TEST(PxmReader, HeaderCommentsAndParameters) {
  TPxmRead r;
  ASSERT_TRUE(r.Read(ReadFixture("pxm/comments.ppm")));
  ASSERT_EQ(r.params.PXM_Comments.Count(), 3);
  EXPECT_EQ(r.params.PXM_Comments[0], "made by hand");
  EXPECT_EQ(r.params.PXM_Comments[1], "width");
  EXPECT_EQ(r.params.PXM_Comments[2], "height next");
  EXPECT_EQ(r.params.Width, 23);
  EXPECT_EQ(r.params.SamplesPerPixel, 3);
  TPxmRead end;
  EXPECT_FALSE(end.Read(Text("P2 4 # comment to the end")));

  // A "#" right after a token starts a comment, in the header and between plain samples.
  TPxmRead glued;
  // Only comments before the maxval are collected: "w" and "h" are kept, while "m" after 255 and
  // "x" between samples are skipped, hence the count of 2. The samples around them must still read
  // as 10, 20 and 30.
  ASSERT_TRUE(glued.Read(Text("P2\n3#w\n1#h\n255#m\n10 20#x\n30\n")));
  EXPECT_EQ(glued.params.Width, 3);
  EXPECT_EQ(glued.params.Height, 1);
  ASSERT_EQ(glued.params.PXM_Comments.Count(), 2);
  EXPECT_EQ(glued.params.PXM_Comments[0], "w");
  EXPECT_EQ(glued.params.PXM_Comments[1], "h");
  EXPECT_EQ(glued.bitmap.GetPixels_kv24RGB(1, 0).r, 20);
  EXPECT_EQ(glued.bitmap.GetPixels_kv24RGB(2, 0).r, 30);
  EXPECT_TRUE(TryPxm("P6 67#w\n45 255\n"));
  TPxmRead wide;
  ASSERT_TRUE(wide.Read(Text("P5 67#w\n45 255\n" + std::string(67 * 45, 'a')), true));
  EXPECT_EQ(wide.params.Width, 67);
  EXPECT_EQ(wide.params.Height, 45);
}

TEST(PxmReader, SamplesScaleByMaxval) {
  struct TCase { const char* file; uint8_t want0, want1; };
  // Samples become value * 255 / maxval, cut down: 7 of 15 gives 119, and 500 of 1000 (bytes 01
  // F4) gives 127. In plain files 99 is clamped to the maxval 15 and so gives 255, and the
  // unreadable "x" counts as 0. The strings pass through const char*, so a case must not contain a
  // zero byte.
  for (const TCase& c : {TCase{"P5 2 1 15\n\x0f\x07", 255, 119}, TCase{"P6 2 1 15\n\x0f\x0f\x0f\x07\x07\x07", 255, 119},
                         TCase{"P2 2 1 15 15 99", 255, 255}, TCase{"P3 1 2 255 1 2 3 x 5 6", 1, 0},
                         TCase{"P5 2 1 1000\n\x03\xe8\x01\xf4", 255, 127}}) {
    SCOPED_TRACE(c.file);
    TPxmRead r;
    ASSERT_TRUE(r.Read(Text(c.file)));
    uint8_t p0[4], p1[4];
    PixelRGBA(r.bitmap, 0, 0, p0);
    PixelRGBA(r.bitmap, r.bitmap.GetWidth() - 1, r.bitmap.GetHeight() - 1, p1);
    EXPECT_EQ(p0[0], c.want0);
    EXPECT_EQ(p1[0], c.want1);
  }
}

TEST(PxmReader, SixteenBitPixmapNativeOrNot) {
  // Two-byte samples are stored high byte first, so 12 34 is red 0x1234. Without the native flag
  // the same file is scaled to 8 bits: 4660 * 255 / 65535 gives 18.
  const std::string file = std::string("P6 1 1 65535\n") + "\x12\x34\x56\x78\x9a\xbc";
  TPxmRead wide;
  wide.params.IsNativePixelFormat = true;
  ASSERT_TRUE(wide.Read(Text(file)));
  ASSERT_EQ(wide.bitmap.GetPixelFormat(), kv48RGB);
  const TRGB48 p = wide.bitmap.GetPixels_kv48RGB(0, 0);
  EXPECT_EQ(p.r, 0x1234);
  EXPECT_EQ(p.g, 0x5678);
  EXPECT_EQ(p.b, 0x9abc);
  EXPECT_EQ(wide.params.BitsPerSample, 16);
  TPxmRead narrow;
  ASSERT_TRUE(narrow.Read(Text(file)));
  ASSERT_EQ(narrow.bitmap.GetPixelFormat(), kv24RGB);
  EXPECT_EQ(narrow.bitmap.GetPixels_kv24RGB(0, 0).r, 0x1234 * 255 / 65535);
}

TEST(PxmReader, BadHeadersFailBeforeAllocating) {
  // The cases are an unknown magic, a maxval of 0 and one past 16 bits, a width of 2^32 that would
  // wrap to 0 in 32 bits, two sizes far too large to allocate, and headers that stop early. A
  // width of 0 afterwards shows that the bitmap was left alone, in preview mode too.
  for (const std::string file : {"P7 10 10 255\n", "P5 4 4 0\n", "P6 2 2 65536\n",
                                 "P5 4294967296 2 255\n", "P6 65535 65535 255\n", "P4 268435455 268435455\n",
                                 "P1", ""}) {
    SCOPED_TRACE(file);
    for (bool preview : {false, true}) {
      TPxmRead r;
      EXPECT_FALSE(r.Read(Text(file), preview));
      EXPECT_EQ(r.bitmap.GetWidth(), 0);
    }
  }
  // A damaged copy may still be readable, so the result is ignored; the loop only asks that each
  // read returns.
  for (const std::string name : {"src.ppm", "plain.ppm", "bw.pbm", "plain.pbm", "depth65535.ppm", "comments.ppm"})
    for (const auto& damaged : DamagedCopies(ReadFixture("pxm/" + name))) {
      TPxmRead r;
      r.Read(damaged);
    }
}

TEST(PxmReader, CutFilesAbortWithAReasonOrGiveTheWholeImage) {
  for (const std::string name : {"src.ppm", "plain.ppm", "bw.pbm", "plain.pbm", "grey.pgm", "depth65535.ppm"}) {
    SCOPED_TRACE(name);
    TPxmRead whole;
    ASSERT_TRUE(whole.Read(ReadFixture("pxm/" + name)));
    const auto expected = ExpectedRGBA(whole.bitmap);
    for (const auto& cut : CutCopies(ReadFixture("pxm/" + name))) {
      TPxmRead r;
      // A cut may remove only bytes after the last sample, such as a final newline. Then the read
      // may succeed, but only with the full picture; a shorter one must abort and give a reason.
      if (r.Read(cut)) {
        EXPECT_EQ(ExpectedRGBA(r.bitmap), expected) << cut.size();
      } else {
        EXPECT_FALSE(r.progress.reason.empty()) << cut.size();
      }
    }
    TPxmRead half;
    auto bytes = ReadFixture("pxm/" + name);
    bytes.resize(bytes.size() / 2);
    EXPECT_FALSE(half.Read(bytes));
    EXPECT_EQ(half.progress.reason, "PNM data ends before the last row");
  }
}

TEST(PxmDetect, MagicWidthAndHeight) {
  // Detection needs the magic, a width and a height, but no maxval, and accepts comments before
  // and between them. The last case has a width of 2^31, one more than a signed 32-bit integer
  // holds.
  EXPECT_FALSE(TryPxm("P7 10 10"));
  EXPECT_TRUE(TryPxm("P3 0 5 7"));
  EXPECT_TRUE(TryPxm("# lead\nP1 # c\n3 4"));
  EXPECT_FALSE(TryPxm("P2 3"));
  EXPECT_FALSE(TryPxm("P5 x 4 255"));
  EXPECT_FALSE(TryPxm("P5 " + std::string(70000, '#') + "\n3 4 255"));  // past the scanned 64 KiB
  EXPECT_FALSE(TryPxm("P6 2147483648 2 255"));
}

TEST(PxmWriter, FormsAndHeaders) {
  TKVBitmap rgb(320, 200, kv24RGB);
  rgb.SetPixels_kv24RGB(0, 0, TRGB{3, 2, 1});
  const auto p6 = WrittenPxm(rgb, 8, 3, {"c"});
  const std::string head = "P6 \n# c\n320 200 255\n";
  ASSERT_EQ(std::string(p6.begin(), p6.begin() + head.size()), head);
  // TRGB lists blue first, so {3, 2, 1} has red 1, and red leads in the file. The size check that
  // follows shows that rows have no padding.
  EXPECT_EQ(p6[head.size()], 1);
  EXPECT_EQ(p6.size(), head.size() + 320 * 200 * 3);

  // Each line of a comment needs its own "# ": without it "b" would stand where the reader looks
  // for the width.
  const auto multi = WrittenPxm(rgb, 8, 3, {"a\nb", "c"});
  const std::string multiHead = "P6 \n# a\n# b\n\n# c\n320 200 255\n";
  EXPECT_EQ(std::string(multi.begin(), multi.begin() + multiHead.size()), multiHead);

  TKVBitmap bw(10, 2, kv1g);
  bw.SetPixels_kv1g(0, 0, true);
  const auto p4 = WrittenPxm(bw, 8, 3);
  EXPECT_EQ(std::string(p4.begin(), p4.begin() + 8), "P4 10 2\n");
  // Set pixels are white in kv1g, but a 1 bit is black in PBM, so the bits are inverted. With only
  // the first pixel set, the byte is 0111 1111.
  EXPECT_EQ(p4[8], 0x7F);

  // The 24-bit image is widened by 257, so that 255 becomes 65535 and red 1 becomes the bytes 01
  // 01. The header takes 16 characters and a newline, which puts the first sample at 17.
  const auto p6wide = WrittenPxm(rgb, 16, 3);
  EXPECT_EQ(std::string(p6wide.begin(), p6wide.begin() + 16), "P6 320 200 65535");
  EXPECT_EQ(p6wide[17], 1);
  EXPECT_EQ(p6wide[18], 1);  // red 1 as 257
}

TEST(PxmWriter, EveryFormReadsBack) {
  TKVBitmap image(23, 5, kv24RGB);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 23; ++x) image.SetPixels_kv24RGB(x, y, TRGB{uint8_t(x * 11), uint8_t(y * 50), uint8_t(x * y)});
  TKVBitmap wide(3, 2, kv48RGB);
  wide.SetPixels_kv48RGB(1, 1, TRGB48{0x0102, 0x0304, 0x0506});
  TKVBitmap converted;
  converted.Assign(&image);
  converted.ConvertToPixelFormat(kv1g);
  struct TCase { TKVBitmap* image; int bps, spp; TKVPixelFormat back; };
  // `back` is the format expected from the reader and also decides the native flag. The 24-bit
  // image saved with 16 bits must return unchanged, as v * 257 * 255 / 65535 is v again. The grey
  // case only checks that the channels are equal, at a pixel whose source channels differ (55,
  // 150, 15).
  for (const TCase& c : {TCase{&image, 8, 3, kv24RGB}, TCase{&image, 16, 3, kv24RGB}, TCase{&image, 1, 1, kv1g},
                         TCase{&image, 8, 1, kv24RGB}, TCase{&wide, 16, 3, kv48RGB}}) {
    TPxmRead r;
    r.params.IsNativePixelFormat = c.back == kv48RGB;
    ASSERT_TRUE(r.Read(WrittenPxm(*c.image, c.bps, c.spp)));
    ASSERT_EQ(r.bitmap.GetPixelFormat(), c.back);
    if (c.back == kv48RGB) {
      EXPECT_EQ(r.bitmap.GetPixels_kv48RGB(1, 1).b, 0x0506);
    } else if (c.back == kv1g) {
      EXPECT_EQ(FirstDifference(r.bitmap, ExpectedRGBA(converted)), -1);
    } else if (c.spp == 3) {
      EXPECT_EQ(FirstDifference(r.bitmap, ExpectedRGBA(image)), -1);
    } else {
      const TRGB p = r.bitmap.GetPixels_kv24RGB(5, 3);
      EXPECT_TRUE(p.r == p.g && p.g == p.b);
    }
  }
  TLimitedStream s(100);
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  PXMWriteStream(s, image, params, progress.rec);
  EXPECT_TRUE(progress.aborting);
}

namespace {

std::vector<uint8_t> WrittenWbmp(TKVBitmap& image, TProgressRec* progress = nullptr) {
  TMemoryStream s;
  TIOParamsVals params{nullptr};
  TTestProgress own;
  WBMPWriteStream(s, image, params, progress ? *progress : own.rec);
  return StreamBytes(s);
}

bool ReadWbmp(const std::vector<uint8_t>& bytes, TKVBitmap& bitmap, bool preview = false) {
  TMemoryStream s;
  FillStream(s, bytes);
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  WBMPReadStream(s, bitmap, params, progress.rec, preview);
  return !progress.aborting;
}

}  // namespace

TEST(Wbmp, CutFilesAbortOrGiveTheWholeImage) {
  const auto file = ReadFixture("pxm/bw.wbmp");
  TKVBitmap whole;
  ASSERT_TRUE(ReadWbmp(file, whole));
  int aborted = 0;
  for (const auto& cut : CutCopies(file)) {
    TKVBitmap b;
    if (ReadWbmp(cut, b)) EXPECT_EQ(ExpectedRGBA(b), ExpectedRGBA(whole)) << cut.size();
    else ++aborted;
  }
  // The exact number depends on both the fixture and the cuts made by CutCopies, so a change to
  // either needs a new count here.
  EXPECT_EQ(aborted, 15);
}

TEST(Wbmp, NetpbmFixtureAndWholeImageRoundTrip) {
  TKVBitmap fromFile;
  ASSERT_TRUE(ReadWbmp(ReadFixture("pxm/bw.wbmp"), fromFile));
  int32_t w = 0, h = 0;
  EXPECT_EQ(FirstDifference(fromFile, PpmAsRGBA(ReadFixture("pxm/bw.pbm.expected.ppm"), w, h)), -1);

  TKVBitmap wide(300, 20, kv1g);
  for (int x = 0; x < 300; x += 7) wide.SetPixels_kv1g(x, x % 20, true);
  const auto bytes = WrittenWbmp(wide);
  // After two zero bytes, sizes are stored in groups of 7 bits, high group first, with the top bit
  // set on all but the last. 300 = 2 * 128 + 44 gives 82 2C, and 20 fits one byte. The 200 below
  // is 1 * 128 + 72, so 81 48.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5), (std::vector<uint8_t>{0, 0, 0x82, 0x2C, 20}));
  TKVBitmap back;
  ASSERT_TRUE(ReadWbmp(bytes, back));
  EXPECT_EQ(FirstDifference(back, ExpectedRGBA(wide)), -1);
  TKVBitmap narrow(200, 1, kv24RGB);
  const auto b200 = WrittenWbmp(narrow);
  EXPECT_EQ(b200[2], 0x81);
  EXPECT_EQ(b200[3], 0x48);
  const std::string path = TempFile("written.wbmp");
  SaveBytes(path, bytes.data(), bytes.size());
  // Plain PBM text with blanks removed ends in one digit per pixel, so the last 300 * 20 = 6000
  // characters drop the header. In it 0 is white, which is a set pixel in kv1g.
  ASSERT_EQ(RunTool("wbmptopbm " + path + " | pnmtoplainpnm | tr -d ' \\n' | tail -c 6000 > " + path + ".txt"), 0);
  std::ifstream in(path + ".txt");
  const std::string plain((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(plain.size(), 6000u);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 300; ++x) ASSERT_EQ(plain[size_t(y) * 300 + x] == '0', wide.GetPixels_kv1g(x, y)) << x << "," << y;
}

TEST(Wbmp, BadHeadersAndShortWrites) {
  TKVBitmap b;
  // These are a wrong type byte, a width of 0, a width and height of 268435455 each (four groups
  // of 7 one bits), and a width whose continuation bit promises a byte that is not there.
  for (const auto& file : {std::vector<uint8_t>{1, 0, 2, 2}, std::vector<uint8_t>{0, 0, 0, 2},
                           std::vector<uint8_t>{0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0},
                           std::vector<uint8_t>{0, 0, 0x81}}) {
    EXPECT_FALSE(ReadWbmp(file, b));
    EXPECT_FALSE(ReadWbmp(file, b, true));
    EXPECT_EQ(b.GetWidth(), 0);
  }
  for (const auto& damaged : DamagedCopies(ReadFixture("pxm/bw.wbmp"))) ReadWbmp(damaged, b);
  TKVBitmap image(64, 64, kv1g);
  TLimitedStream s(100);
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  WBMPWriteStream(s, image, params, progress.rec);
  EXPECT_TRUE(progress.aborting);
}

namespace {

// A raw file does not describe itself, so the write and the read must be given the same layout.
// `align` is in bits: 8 packs the rows, 32 pads each to a multiple of 4 bytes.
struct TRawCase {
  TIOBMPRAWPlanes planes;
  TIOBMPRAWChannelOrder order;
  int32_t align;
};

std::vector<uint8_t> WrittenRaw(TKVBitmap& image, TRawCase c, bool* aborted = nullptr) {
  TIOParamsVals params{nullptr};
  params.BMPRAW_Planes = c.planes;
  params.BMPRAW_ChannelOrder = c.order;
  params.BMPRAW_RowAlign = c.align;
  TMemoryStream s;
  TTestProgress progress;
  KVRealRAWWriteStream(s, image, params, progress.rec);
  if (aborted) *aborted = progress.aborting;
  return StreamBytes(s);
}

// `into` must already have the size and pixel format of the data, since the stream holds neither.
// The first headerSize bytes are skipped.
bool ReadRaw(const std::vector<uint8_t>& bytes, TKVBitmap& into, TRawCase c, int32_t headerSize = 0) {
  TIOParamsVals params{nullptr};
  params.BMPRAW_Planes = c.planes;
  params.BMPRAW_ChannelOrder = c.order;
  params.BMPRAW_RowAlign = c.align;
  params.BMPRAW_HeaderSize = headerSize;
  TMemoryStream s;
  FillStream(s, bytes);
  TTestProgress progress;
  KVRealRAWReadStream(s, into, params, progress.rec);
  return !progress.aborting;
}

}  // namespace

TEST(RawPixels, RowsEqualImageMagickRgbAndBgr) {
  TKVBitmap image(5, 3, kv24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) image.SetPixels_kv24RGB(x, y, TRGB{uint8_t(x * 40), uint8_t(y * 60), uint8_t(x + y)});
  // The PPM is put together by hand, so the comparison with ImageMagick does not depend on the PXM
  // writer.
  const std::string ppm = TempFile("raw.ppm");
  std::string text = "P6 5 3 255\n";
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const TRGB p = image.GetPixels_kv24RGB(x, y);
      text += char(p.r), text += char(p.g), text += char(p.b);
    }
  SaveBytes(ppm, text.data(), text.size());
  const TKVBitmap* keep = &image;
  const auto before = ExpectedRGBA(image);
  for (auto order : {coRGB, coBGR}) {
    const std::string out = TempFile(order == coRGB ? "raw.rgb" : "raw.bgr");
    ASSERT_EQ(RunTool(std::string("convert ") + ppm + " -depth 8 " + (order == coRGB ? "rgb:" : "bgr:") + out), 0);
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(WrittenRaw(image, {plInterleaved, order, 8}), want);
    EXPECT_EQ(ExpectedRGBA(image), before);  // the caller's channels stay in place
    TKVBitmap back(5, 3, kv24RGB);
    ASSERT_TRUE(ReadRaw(want, back, {plInterleaved, order, 8}));
    EXPECT_EQ(FirstDifference(back, before), -1);
  }
  (void)keep;
}

TEST(RawPixels, RowAlignmentHeaderAndPlanes) {
  TKVBitmap image(3, 2, kv24RGB);
  for (int x = 0; x < 3; ++x) image.SetPixels_kv24RGB(x, 1, TRGB{1, 2, uint8_t(3 + x)});
  // A row has 3 * 3 = 9 bytes, padded to 12 for 32 bits: 24 for two rows against 18 when packed.
  EXPECT_EQ(WrittenRaw(image, {plInterleaved, coBGR, 32}).size(), 24u);
  EXPECT_EQ(WrittenRaw(image, {plInterleaved, coBGR, 8}).size(), 18u);
  auto withHeader = std::vector<uint8_t>(128, 0xEE);
  const auto rows = WrittenRaw(image, {plInterleaved, coRGB, 32});
  withHeader.insert(withHeader.end(), rows.begin(), rows.end());
  TKVBitmap back(3, 2, kv24RGB);
  ASSERT_TRUE(ReadRaw(withHeader, back, {plInterleaved, coRGB, 32}, 128));
  EXPECT_EQ(FirstDifference(back, ExpectedRGBA(image)), -1);

  // Each plane has 3 * 2 = 6 bytes, so index 3 within a plane is the first pixel of the second
  // row, the one set to blue 1, green 2, red 3.
  const auto planar = WrittenRaw(image, {plPlanar, coRGB, 8});
  ASSERT_EQ(planar.size(), 18u);
  EXPECT_EQ(planar[3], 3);  // red plane first
  EXPECT_EQ(planar[6 + 3], 2);
  EXPECT_EQ(planar[12 + 3], 1);
  TKVBitmap planarBack(3, 2, kv24RGB);
  ASSERT_TRUE(ReadRaw(planar, planarBack, {plPlanar, coRGB, 8}));
  EXPECT_EQ(FirstDifference(planarBack, ExpectedRGBA(image)), -1);

  TKVBitmap wide(2, 1, kv48RGB);
  wide.SetPixels_kv48RGB(0, 0, TRGB48{0x0102, 0x0304, 0x0506});
  EXPECT_EQ(WrittenRaw(wide, {plInterleaved, coRGB, 8}),
            (std::vector<uint8_t>{0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0}));
}

TEST(RawPixels, BadLayoutsFailCleanly) {
  TKVBitmap image(3, 2, kv24RGB);
  TKVBitmap back(3, 2, kv24RGB);
  EXPECT_FALSE(ReadRaw(std::vector<uint8_t>(30, 1), back, {plInterleaved, coRGB, 8}, -1));
  EXPECT_FALSE(ReadRaw(std::vector<uint8_t>(30, 1), back, {plInterleaved, coRGB, 0}));
  bool aborted = false;
  EXPECT_TRUE(WrittenRaw(image, {plInterleaved, coRGB, 0}, &aborted).empty());
  EXPECT_TRUE(aborted);
  TKVBitmap lab(2, 2, kvCIELab);
  EXPECT_FALSE(ReadRaw(std::vector<uint8_t>(30, 1), lab, {plInterleaved, coRGB, 8}));
  // A short stream keeps the rows read and leaves the rest as it was, with the abort flag.
  back.Fill(0);
  // 9 bytes are exactly the first of two packed rows. The Fill before the read gives the second
  // row a known value to keep.
  EXPECT_FALSE(ReadRaw(std::vector<uint8_t>(9, 7), back, {plInterleaved, coRGB, 8}));
  EXPECT_EQ(back.GetPixels_kv24RGB(2, 0).r, 7);
  EXPECT_EQ(back.GetPixels_kv24RGB(0, 1).r, 0);
}

TEST(MetafileDetect, HandBuiltHeaders) {
  // An EMF header starts with record type 1, has " EMF" at offset 40 and needs 100 bytes, so 99
  // must fail. The WMF header may stand alone or follow a 22 byte placeable prefix, and its count
  // at offset 16 must be 0.
  std::vector<uint8_t> emf(100, 0);
  emf[0] = 1;
  emf[40] = 0x20, emf[41] = 0x45, emf[42] = 0x4D, emf[43] = 0x46;
  std::vector<uint8_t> wmf{1, 0, 9, 0, 0, 3};
  wmf.resize(40, 0);
  std::vector<uint8_t> placeable{0xD7, 0xCD, 0xC6, 0x9A};
  placeable.resize(22, 0);
  placeable.insert(placeable.end(), wmf.begin(), wmf.end());
  auto badCount = wmf;
  badCount[16] = 1;
  struct TCase { const char* what; std::vector<uint8_t> file; bool emf, wmf; };
  for (const TCase& c : {TCase{"emf", emf, true, false}, TCase{"99-byte emf", std::vector<uint8_t>(emf.begin(), emf.end() - 1), false, false},
                         TCase{"wmf", wmf, false, true}, TCase{"placeable wmf", placeable, false, true},
                         TCase{"parameter count", badCount, false, false}}) {
    SCOPED_TRACE(c.what);
    TMemoryStream s;
    FillStream(s, c.file);
    EXPECT_EQ(KVEMFTryStream(s), c.emf);
    EXPECT_EQ(KVWMFTryStream(s), c.wmf);
    EXPECT_EQ(s.GetPosition(), 0);
  }
}

TEST(PxmWriter, SixteenBitImageSavesWithMaxval65535) {
  // Here the save goes through TKelvoraIO with no sample size set by the test, so the maxval has
  // to follow from the kv48RGB bitmap. The last six bytes are the second pixel, high byte first.
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(2, 1, kv48RGB);
  io.GetKVBitmap()->SetPixels_kv48RGB(1, 0, TRGB48{0x1234, 0x5678, 0x9ABC});
  TMemoryStream s;
  io.SaveToStreamPXM(s);
  ASSERT_FALSE(io.Aborting);
  const auto bytes = StreamBytes(s);
  const std::string head = "P6 2 1 65535\n";
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + head.size()), head);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 6, bytes.end()), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
}
