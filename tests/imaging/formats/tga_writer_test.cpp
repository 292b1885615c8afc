/*
 * Paints small images, writes them as Targa files and checks the result at three levels: the raw
 * bytes, what the project's own reader makes of them, and what outside decoders make of them.
 * Paint, PaintGrey, PaintBits and Mask supply the pixels, TWritten runs the writer and keeps its
 * output, and the table of cases drives the tests that go over depths. The parameters must be
 * filled in before Write, which copies the stream once, after writing. The decoder tests run
 * command line tools and leave their files in a temporary directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_dates.h"
#include "simple_formats_test_support.h"
#include "tga_test_support.h"

namespace {

// A 13 x 7 image of 12 colours (some runs), and a 1-bit one.
void Paint(TKVBitmap& b) {
  // The colour index changes every third column and shifts by one per row, so a row is four runs
  // of three pixels and a single last one, which gives the run-length cases something to pack.
  b.Allocate(13, 7, kv24RGB);
  for (int32_t y = 0; y < 7; ++y) {
    uint8_t* row = b.GetScanLine(y);
    for (int32_t x = 0; x < 13; ++x) {
      const int c = (x / 3 + y) % 12;
      row[3 * x] = uint8_t(20 * c), row[3 * x + 1] = uint8_t(255 - 20 * c), row[3 * x + 2] = uint8_t(c * c);
    }
  }
}

// Starts from Paint and copies the first byte of each pixel over the other two, so the image stays
// 24-bit but a grey file can hold it without loss.
void PaintGrey(TKVBitmap& b) {
  Paint(b);
  for (int32_t y = 0; y < 7; ++y) {
    uint8_t* row = b.GetScanLine(y);
    for (int32_t x = 0; x < 13; ++x) row[3 * x + 1] = row[3 * x + 2] = row[3 * x];
  }
}

void PaintBits(TKVBitmap& b) {
  b.Allocate(13, 7, kv1g);
  for (int32_t y = 0; y < 7; ++y) {
    uint8_t* row = b.GetScanLine(y);
    row[0] = uint8_t(0x5A ^ y), row[1] = uint8_t(0x80 >> y);
  }
}

// The values wrap at 256: x = 12, y = 6 gives 480 + 42 = 522, stored as 10. The rows are written
// directly, so SyncRect runs after them and Full is cleared by hand.
std::unique_ptr<TKVMask> Mask(int32_t w, int32_t h) {
  auto m = std::make_unique<TKVMask>();
  m->AllocateBits(w, h, 8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) m->GetScanLine(y)[x] = uint8_t((x * 40 + y * 7) % 256);
  m->SyncRect();
  m->Full = false;
  return m;
}

struct TWritten {
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  TMemoryStream stream;
  std::vector<uint8_t> bytes;
  void Write(TKVBitmap& b, TKVMask* mask = nullptr) {
    // Writing starts at the stream's current position, but bytes takes the whole stream, so
    // anything put there earlier is part of it.
    WriteTGAStream(stream, b, params, progress.rec, mask);
    bytes = StreamBytes(stream);
  }
};

// The fields up to oneBit describe the input; the last five are header values expected for it.
struct TCase {
  const char* name;
  int32_t bits, samples;
  bool compressed, grey, mask, oneBit;
  uint8_t mapType, imageType, depth, descriptor;
  uint16_t mapLength;
};

// A compressed flag does not promise run-length output: the 1-bit, 4-bit and 32-bit rows ask for
// it and still expect types 3, 1 and 2, while 8 and 24 bits expect the type raised by 8, as 1 to 9
// or 2 to 10. The 32-bit row expects 0x28, top-left origin plus eight alpha bits.
const TCase kCases[] = {
    {"1bit", 1, 1, true, false, false, true, 0, 3, 1, 0x20, 0},
    {"1bit_from_24", 1, 1, false, false, false, false, 0, 3, 1, 0x20, 0},
    {"4bit", 4, 1, true, false, false, false, 1, 1, 4, 0x20, 16},
    {"8bit_map", 8, 1, false, false, false, false, 1, 1, 8, 0x20, 256},
    {"8bit_map_rle", 8, 1, true, false, false, false, 1, 9, 8, 0x20, 256},
    {"8bit_grey", 8, 1, false, true, false, false, 0, 3, 8, 0x20, 0},
    {"8bit_grey_rle", 8, 1, true, true, false, false, 0, 11, 8, 0x20, 0},
    {"24bit", 8, 3, false, false, false, false, 0, 2, 24, 0x20, 0},
    {"24bit_rle", 8, 3, true, false, false, false, 0, 10, 24, 0x20, 0},
    {"24bit_from_1", 8, 3, false, false, false, true, 0, 2, 24, 0x20, 0},
    {"32bit", 8, 3, true, false, true, false, 0, 2, 32, 0x28, 0},
    {"other_bits", 12, 1, true, false, false, false, 0, 10, 24, 0x20, 0},
};

// The image, mask and parameters of a case, written.
struct TCaseWritten : TWritten {
  TKVBitmap b;
  std::unique_ptr<TKVMask> mask;
  explicit TCaseWritten(const TCase& c) {
    if (c.oneBit) PaintBits(b);
    else if (c.grey) PaintGrey(b);
    else Paint(b);
    params.BitsPerSample = c.bits;
    params.SamplesPerPixel = c.samples;
    params.TGA_Compressed = c.compressed;
    params.TGA_GrayLevel = c.grey;
    params.TGA_Descriptor = "abc";
    params.TGA_XPos = 3;
    // 258 is 0x0102, so its two bytes differ and a swapped order would show in the header.
    params.TGA_YPos = 258;
    if (c.mask) mask = Mask(13, 7);
    Write(b, mask.get());
  }
};

TEST(TgaWriter, HeaderAndFooterOfEachDepth) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TCaseWritten w(c);
    ASSERT_FALSE(w.progress.aborting);
    const auto& o = w.bytes;
    ASSERT_GT(o.size(), 18u + 4 + 495 + 26);
    EXPECT_EQ(o[0], 4);
    EXPECT_EQ(o[1], c.mapType);
    EXPECT_EQ(o[2], c.imageType);
    EXPECT_EQ(o[3] | o[4] << 8, 0);
    EXPECT_EQ(o[5] | o[6] << 8, c.mapLength);
    EXPECT_EQ(o[7], c.mapType ? 24 : 0);
    EXPECT_EQ(o[8] | o[9] << 8, 3);
    EXPECT_EQ(o[10] | o[11] << 8, 258);
    EXPECT_EQ(o[12] | o[13] << 8, 13);
    EXPECT_EQ(o[14] | o[15] << 8, 7);
    EXPECT_EQ(o[16], c.depth);
    EXPECT_EQ(o[17], c.descriptor);
    EXPECT_EQ(std::string(o.begin() + 18, o.begin() + 22), std::string("abc\0", 4));
    const uint8_t* footer = &o[o.size() - 26];
    EXPECT_EQ(std::memcmp(footer + 8, "TRUEVISION-XFILE.", 18), 0);
    const uint32_t ext = footer[0] | footer[1] << 8 | footer[2] << 16 | uint32_t(footer[3]) << 24;
    // The extension area must end exactly where the footer begins, and its own first field repeats
    // its length of 495.
    EXPECT_EQ(ext, o.size() - 26 - 495);
    EXPECT_EQ(o[ext] | o[ext + 1] << 8, 495);
  }
}

TEST(TgaWriter, EachDepthReadsBackAsWritten) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TCaseWritten w(c);
    TTgaRead r(w.bytes);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.TGA_Descriptor, std::string("abc\0", 4));
    std::vector<uint8_t> alpha;
    if (w.mask)
      for (int32_t y = 0; y < 7; ++y) alpha.insert(alpha.end(), w.mask->GetScanLine(y), w.mask->GetScanLine(y) + 13);
    // Depths of 8 bits and more keep 12 colours exactly; 1 bit keeps a two-colour image.
    if (c.depth == 1 && !c.oneBit) continue;
    EXPECT_EQ(r.RGBA(), ExpectedRGBA(w.b, w.mask ? &alpha : nullptr));
  }
}

TEST(TgaWriter, RunLengthPackets) {
  TKVBitmap b;
  b.Allocate(6, 1, kv24RGB);
  const uint8_t values[6] = {1, 1, 1, 2, 3, 3};
  for (int x = 0; x < 6; ++x) std::memset(b.GetScanLine(0) + 3 * x, values[x], 3);
  TWritten w;
  w.Write(b);
  // The pixels start at 19: 18 header bytes and a one-byte identification. In a packet's first
  // byte the high bit marks a run and the low seven bits hold the count less one, so 0x82 is three
  // equal pixels, 0x00 a single literal one and 0x81 two equal ones.
  const std::vector<uint8_t> packets(w.bytes.begin() + 19, w.bytes.begin() + 31);
  EXPECT_EQ(packets, (std::vector<uint8_t>{0x82, 1, 1, 1, 0x00, 2, 2, 2, 0x81, 3, 3, 3}));

  // 128 different values: 127 and the last one as the 128th of the same packet.
  b.Allocate(128, 1, kv24RGB);
  for (int x = 0; x < 128; ++x) std::memset(b.GetScanLine(0) + 3 * x, x, 3);
  TWritten raw;
  raw.Write(b);
  EXPECT_EQ(raw.bytes[19], 0x7F);
  // A literal packet of 128 takes 1 + 384 bytes, so offset 404 is the first byte after the pixels,
  // the low byte of 495, which is 0x01EF.
  EXPECT_EQ(raw.bytes[19 + 1 + 128 * 3], 0xEF);  // the extension area follows
  // 130 equal values: a run of 128 and a run of 2.
  b.Allocate(130, 1, kv24RGB);
  std::memset(b.GetScanLine(0), 9, 390);
  TWritten run;
  run.Write(b);
  EXPECT_EQ(run.bytes[19], 0xFF);
  EXPECT_EQ(run.bytes[23], 0x81);
}

TEST(TgaWriter, ExtensionFieldsAndTheirLimits) {
  // Ratios are stored over 10000 while the numerator fits 16 bits. 7.0 would need 70000, so the
  // denominator drops to 9362 and 7 x 9362 = 65534 still gives the exact value. Zero, NaN and
  // negative values are stored as 0 / 0.
  const struct {
    double value;
    uint16_t num, den;
  } ratios[] = {{2.2, 22000, 10000}, {1.0, 10000, 10000}, {7.0, 65534, 9362}, {0, 0, 0}, {NAN, 0, 0}, {-1, 0, 0}};
  for (const auto& r : ratios) {
    TKVBitmap b;
    Paint(b);
    TWritten w;
    w.params.TGA_Gamma = r.value;
    w.params.TGA_AspectRatio = r.value;
    // The two-byte letter would straddle the limit of 40 bytes, so it is dropped whole and 39
    // letters come back.
    w.params.TGA_Author = std::string(39, 'a') + "\xC3\xA9" + "zz";  // e-acute across byte 40
    w.params.TGA_ImageName = "job";
    w.params.TGA_Background = TRGB{3, 2, 1};
    KVTryStrToDate("2023-07-04", w.params.TGA_Date);
    w.params.TGA_Date += (5 * 3600 + 6 * 60 + 7) / 86400.0;
    w.params.TGA_Descriptor = std::string(253, 'd') + "\xE2\x82\xAC";  // euro sign across byte 254
    w.Write(b);
    const auto& o = w.bytes;
    const size_t e = o.size() - 26 - 495;
    EXPECT_EQ(o[e + 478] | o[e + 479] << 8, r.num) << r.value;
    EXPECT_EQ(o[e + 480] | o[e + 481] << 8, r.den) << r.value;
    EXPECT_EQ(o[e + 474] | o[e + 475] << 8, r.num) << r.value;
    EXPECT_EQ(o[0], 254);  // 253 bytes and the zero
    TTgaRead back(o);
    EXPECT_EQ(back.params.TGA_Author, std::string(39, 'a'));
    EXPECT_EQ(back.params.TGA_ImageName, "job");
    EXPECT_EQ(back.params.TGA_Background, (TRGB{3, 2, 1}));
    EXPECT_EQ(KVDateToStr(back.params.TGA_Date), "2023-07-04");
    EXPECT_NEAR(back.params.TGA_Date, w.params.TGA_Date, 1e-6);
    // A zero numerator means no gamma was stored, and the reader then answers 2.2.
    if (r.num) EXPECT_NEAR(back.params.TGA_Gamma, r.value, 1e-3);
    else EXPECT_DOUBLE_EQ(back.params.TGA_Gamma, 2.2);
  }
}

TEST(TgaWriter, AtAStreamPosition) {
  TKVBitmap b;
  Paint(b);
  TWritten w;
  w.params.TGA_Author = "me";
  std::vector<uint8_t> junk(1000, 0xEE);
  w.stream.Write(junk.data(), 1000);
  w.Write(b);
  const auto& o = w.bytes;
  EXPECT_EQ(std::vector<uint8_t>(o.begin(), o.begin() + 1000), junk);
  const uint32_t ext = o[o.size() - 26] | o[o.size() - 25] << 8;
  // The offset in the footer counts from where the image began, not from the start of the stream,
  // hence the 1000 added.
  EXPECT_EQ(ext + 1000, o.size() - 26 - 495);
  w.stream.SetPosition(1000);
  TTgaRead r(w.stream);
  EXPECT_EQ(r.params.TGA_Author, "me");
  EXPECT_EQ(r.RGBA(), ExpectedRGBA(b));
}

TEST(TgaWriter, RefusesOtherFormatsAndReportsShortWrites) {
  TKVBitmap grey;
  grey.Allocate(4, 4, kv8g);
  TWritten w;
  w.Write(grey);
  EXPECT_TRUE(w.progress.aborting);
  EXPECT_TRUE(w.bytes.empty());

  TKVBitmap b;
  Paint(b);
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  // Extension area and footer alone need 521 bytes, so a stream limited to 100 must fail on the
  // way.
  TLimitedStream limited(100);
  WriteTGAStream(limited, b, params, progress.rec, nullptr);
  EXPECT_TRUE(progress.aborting);
}

// Pillow and ImageMagick read each written file as our reader does.
TEST(TgaWriter, OtherDecodersAgree) {
  const std::string dir = TempFile("tga_written");
  std::filesystem::create_directories(dir);
  for (const TCase& c : kCases) {
    if (c.depth == 4) continue;  // neither reads 4-bit files
    TCaseWritten w(c);
    SaveBytes(dir + "/" + c.name + ".tga", w.bytes.data(), w.bytes.size());
    TTgaRead r(w.bytes);
    const auto rgba = r.RGBA();
    SaveBytes(dir + "/" + c.name + ".rgba", rgba.data(), rgba.size());
    const std::string f = dir + "/" + c.name;
    // Python's sys.exit turns True into status 1, so 0 means the bytes are equal; the .rgba file
    // holds what our reader decoded.
    EXPECT_EQ(RunTool("/usr/bin/python3 -c \"import sys; from PIL import Image; sys.exit(Image.open('" + f +
                      ".tga').convert('RGBA').tobytes() != open('" + f + ".rgba','rb').read())\""),
              0)
        << c.name;
    if (c.depth == 1) continue;  // ImageMagick does not read 1-bit files
    EXPECT_EQ(RunTool("convert " + f + ".tga -auto-orient -depth 8 rgba:" + f + ".im && cmp " + f + ".im " + f + ".rgba"), 0)
        << c.name;
  }
}

// Targa has no 1-bit colour map: two colours other than black and white get 8 bits and a map of two.
TEST(TgaWriter, OneBitOfTwoColoursKeepsThem) {
  const TRGB orange{0, 165, 255}, navy{128, 0, 0};  // blue, green, red
  const std::string dir = TempFile("tga_two_colours");
  std::filesystem::create_directories(dir);
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "run-length" : "plain");
    TWritten w;
    TKVBitmap b(13, 7, kv24RGB);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 13; ++x) b.SetPixels_kv24RGB(x, y, (x * x + y) % 3 ? orange : navy);
    w.params.BitsPerSample = 1;
    w.params.SamplesPerPixel = 1;
    w.params.TGA_Compressed = compressed;
    w.params.AllocColorMap(2);
    w.params.ColorMap[0] = orange, w.params.ColorMap[1] = navy;  // the palette the image was read with
    w.Write(b);
    ASSERT_FALSE(w.progress.aborting);
    const auto& o = w.bytes;
    EXPECT_EQ(o[1], 1);
    EXPECT_EQ(o[2], compressed ? 9 : 1);
    EXPECT_EQ(o[5] | o[6] << 8, 2);
    // One bit was asked for, but the indexes are written as whole bytes.
    EXPECT_EQ(o[16], 8);
    const size_t map = 18 + o[0];
    EXPECT_EQ(std::vector<uint8_t>(o.begin() + long(map), o.begin() + long(map) + 6),
              (std::vector<uint8_t>{orange.b, orange.g, orange.r, navy.b, navy.g, navy.r}));  // the order kept
    TTgaRead r(o);
    ASSERT_FALSE(r.aborted);
    const auto rgba = r.RGBA();
    EXPECT_EQ(rgba, ExpectedRGBA(b));
    const std::string f = dir + (compressed ? "/rle" : "/plain");
    SaveBytes(f + ".tga", o.data(), o.size());
    SaveBytes(f + ".rgba", rgba.data(), rgba.size());
    EXPECT_EQ(RunTool("convert " + f + ".tga -auto-orient -depth 8 rgba:" + f + ".im && cmp " + f + ".im " + f + ".rgba"), 0);
    EXPECT_EQ(RunTool("tgatoppm " + f + ".tga > " + f + ".ppm 2>/dev/null"), 0);
    int32_t width = 0, height = 0;
    std::ifstream ppm(f + ".ppm", std::ios::binary);
    EXPECT_EQ(PpmAsRGBA(std::vector<uint8_t>(std::istreambuf_iterator<char>(ppm), {}), width, height), rgba);
  }
}

TEST(TgaWriter, RoundTripThroughTheIOComponent) {
  for (const char* ext : {".tga", ".win"}) {
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(std::string(ext) + (alpha ? " alpha" : ""));
      TKelvoraIO out;
      Paint(*out.GetKVBitmap());
      if (alpha) {
        // Asking for the alpha channel is what gives the bitmap one, so the plain pass must not
        // touch it.
        TKVBitmap* a = out.GetKVBitmap()->GetAlphaChannel();
        for (int32_t y = 0; y < 7; ++y)
          for (int32_t x = 0; x < 13; ++x) a->GetScanLine(y)[x] = uint8_t(x * 19 + y);
      }
      const std::string path = TempFile(std::string("io_round") + ext);
      out.SaveToFile(path);
      ASSERT_FALSE(out.Aborting);
      TKelvoraIO in;
      // Loading names the format outright, so a .win file is shown to hold Targa data whatever its
      // extension.
      in.LoadFromFileTGA(path);
      ASSERT_FALSE(in.Aborting);
      EXPECT_EQ(in.GetKVBitmap()->GetHasAlphaChannel(), alpha);
      EXPECT_EQ(FirstDifference(*in.GetKVBitmap(), ExpectedRGBA(*out.GetKVBitmap())), -1);
    }
  }
}

}  // namespace
