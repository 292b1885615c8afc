// What a JPEG's coded data pay for: pixels, coefficient buffers and scans, bought only by the
// bytes of its entropy-coded segments above a fixed allowance.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "jpeg_test_support.h"
#include "tests/support/address_limit.h"

using namespace jpegtest;

namespace {

// Where the entropy-coded data that starts at from end (the next marker that is no stuffing or
// restart marker).
size_t DataEnd(const std::string& jpeg, size_t from) {
  size_t end = from;
  while ((end = jpeg.find('\xFF', end)) != std::string::npos &&
         (jpeg[end + 1] == 0 || (uint8_t(jpeg[end + 1]) & 0xF8) == 0xD0))
    end += 2;
  return end == std::string::npos ? jpeg.size() : end;
}

// The file with its last scan (with the tables written before it) repeated until it holds
// scans scans.
std::string WithLastScanRepeated(const std::string& jpeg, int scans) {
  size_t from = 0, last = 0, have = 0;
  for (size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos; at = jpeg.find("\xFF\xDA", at + 2), ++have) {
    const size_t end = DataEnd(jpeg, at + 2 + size_t(uint8_t(jpeg[at + 2]) << 8 | uint8_t(jpeg[at + 3])));
    last = from;
    from = end;
  }
  std::string out = jpeg.substr(0, from);
  for (size_t i = have; i < size_t(scans); ++i) out += jpeg.substr(last, from - last);
  return out + "\xFF\xD9";
}

struct TEncoding {
  bool arithmetic = false;
  std::vector<std::pair<int, int>> bands;  // progressive scans of one grey component; none: sequential
  int scans = 0;                           // the last scan repeated up to this many
  bool simpleProgression = false;          // libjpeg's own progression in place of bands
  bool blank = false;                      // white in place of the gradient
  bool letter = false;                     // seven lines of dark strokes on white
};

// A letter scanned at 1200 dpi: seven lines of glyph-like strokes, about 60 of them a line, on
// white; grey at x, y.
JSAMPLE LetterSample(int x, int y) {
  const int line = (y - 1500) / 260, inLine = (y - 1500) % 260;
  if (y < 1500 || line >= 7 || inLine >= 110) return 255;
  const int glyph = (x - 1200) / 70, inGlyph = (x - 1200) % 70;
  if (x < 1200 || glyph >= (line == 6 ? 23 : 55 + line % 3) || inGlyph >= 56) return 255;
  const unsigned strokes = unsigned(line * 131 + glyph * 71) * 2654435761u >> 27;  // five of them
  const bool ink = ((strokes & 1) && inGlyph < 12) || ((strokes & 2) && inGlyph >= 44) ||
                   ((strokes & 4) && inLine < 12) || ((strokes & 8) && inLine >= 50 && inLine < 62) ||
                   ((strokes & 16 || strokes == 0) && inLine >= 98);
  return ink ? 20 : 255;
}

// A grey JPEG of width x height from libjpeg's encoder: a gradient from top to bottom, raised by
// 32 every 2048 columns (or white).
std::string GreyGradient(int width, int height, const TEncoding& e) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  c.arith_code = e.arithmetic ? TRUE : FALSE;
  std::vector<jpeg_scan_info> script;
  for (const auto& [ss, se] : e.bands) script.push_back(jpeg_scan_info{1, {0}, ss, se, 0, 0});
  if (!script.empty()) {
    c.scan_info = script.data();
    c.num_scans = int(script.size());
  }
  if (e.simpleProgression) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width));
  JSAMPROW rows[1] = {row.data()};
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < width; ++x)
      row[size_t(x)] = e.blank    ? 255
                       : e.letter ? LetterSample(x, int(c.next_scanline))
                                  : JSAMPLE((int64_t(c.next_scanline) * 256 / height + x / 2048 * 32) % 256);
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string jpeg(reinterpret_cast<char*>(out), size);
  free(out);
  return e.scans > 0 ? WithLastScanRepeated(jpeg, e.scans) : jpeg;
}

// The same, kept between runs: the largest take seconds to encode.
std::string CachedGreyGradient(const std::string& name, int width, int height, const TEncoding& e) {
  const std::string path = std::string(BRELLWICK_TEST_CACHE) + "/jpeg_allowance/" + name + ".jpg";
  if (std::ifstream in{path, std::ios::binary}) return std::string(std::istreambuf_iterator<char>(in), {});
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string jpeg = GreyGradient(width, height, e);
  std::ofstream(path + ".part", std::ios::binary).write(jpeg.data(), std::streamsize(jpeg.size()));
  std::filesystem::rename(path + ".part", path);
  return jpeg;
}

// The JPEG with its frame declaring width x height and count COM segments of 65,533 zero bytes
// after the SOI.
std::string PaddedWithSize(std::string jpeg, int width, int height, int count) {
  const size_t sof = jpeg.find("\xFF\xC0");
  jpeg[sof + 5] = char(height >> 8), jpeg[sof + 6] = char(height);
  jpeg[sof + 7] = char(width >> 8), jpeg[sof + 8] = char(width);
  std::string padding;
  for (int i = 0; i < count; ++i) padding += Segment(0xFE, std::string(65533, '\0'));
  return jpeg.insert(2, padding);
}

// The JPEG with its frame declaring width x height and, before its EOI, a copy of its scan
// header followed by bytes bytes of data: a second scan that a decoder of a one-scan file never
// reads.
std::string WithUnreadSecondScan(std::string jpeg, int width, int height, size_t bytes) {
  jpeg = PaddedWithSize(jpeg, width, height, 0);
  const size_t sos = jpeg.find("\xFF\xDA");
  const std::string header = jpeg.substr(sos, 2 + size_t(uint8_t(jpeg[sos + 2]) << 8 | uint8_t(jpeg[sos + 3])));
  return jpeg.insert(jpeg.size() - 2, header + std::string(bytes, '\x55'));
}

// The JPEG with bytes bytes of fill after the data of its first scan, before the marker that ends
// it: what a decoder passes over once it has the scan's last block.
std::string WithFirstScanPadded(std::string jpeg, size_t bytes, char fill) {
  const size_t sos = jpeg.find("\xFF\xDA");
  const size_t end = DataEnd(jpeg, sos + 2 + size_t(uint8_t(jpeg[sos + 2]) << 8 | uint8_t(jpeg[sos + 3])));
  return jpeg.insert(end, std::string(bytes, fill));
}

// Where the file's scan-th scan header starts (1 the first), or its size.
size_t ScanStart(const std::string& jpeg, int scan) {
  size_t at = jpeg.find("\xFF\xDA");
  for (int i = 1; i < scan && at != std::string::npos; ++i) at = jpeg.find("\xFF\xDA", at + 2);
  return at == std::string::npos ? jpeg.size() : at;
}

struct TRefused {
  const char* name;
  std::string file;
  const char* reason;
};

// Exits 0 when every file is refused with its reason before the decoder takes in any data of its
// scans (the stream left within the first scan header), under an address space of limitMiB above
// what the process holds; with afterFirstScan the refusal may come once the first scan is read.
void ReadRefusedWithinLimits(const std::vector<TRefused>& files, uint64_t limitMiB = 256, bool afterFirstScan = false) {
  if (!LimitAddressSpaceAbove(limitMiB << 20)) _exit(3);
  for (size_t i = 0; i < files.size(); ++i) {
    TMemoryStream stream;
    Fill(stream, files[i].file);
    TKVBitmap bitmap;
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborted{false};
    std::string reason;
    TProgressRec progress;
    progress.Aborting = &aborted;
    progress.AbortReason = &reason;
    ReadJPegStream(stream, nullptr, bitmap, params, progress, false, false, true, false, true);
    const int64_t taken = stream.GetPosition();
    fprintf(stderr, "%s (%zu bytes): %s, %lld bytes taken\n", files[i].name, files[i].file.size(),
            aborted ? reason.c_str() : "loaded", (long long)taken);
    if (!aborted || reason != files[i].reason) _exit(int(4 + i));
    if (taken > int64_t(ScanStart(files[i].file, afterFirstScan ? 3 : 2))) _exit(int(40 + i));
  }
  _exit(0);
}

// Arithmetic-coded images are held to the Huffman ratio above the fixed allowance, a progressive
// file pays for its coefficients too, padding pays for nothing, and a scan costs at least a
// sixteenth of a full one for every block it visits.
TEST(JpegAllowance, ImagesTheirCodedDataCannotPayForAreRefused) {
  const char* tooShort = "JPEG data are too short for their image size";
  const TEncoding arithmetic{true, {}, 0};
  const TEncoding progressive{true, {{0, 0}, {1, 1}}, 0};
  const TEncoding repeated{true, {{0, 0}, {1, 1}}, 254};
  const std::vector<TRefused> files = {
      {"arithmetic 16000 x 16000", CachedGreyGradient("arith16000", 16000, 16000, arithmetic), tooShort},
      {"arithmetic 30000 x 30000", CachedGreyGradient("arith30000", 30000, 30000, arithmetic), tooShort},
      {"arithmetic progressive 16384 x 16384", CachedGreyGradient("prog16384", 16384, 16384, progressive), tooShort},
      {"the same, its AC scan 253 times", CachedGreyGradient("prog16384x253", 16384, 16384, repeated), tooShort},
      {"the same, its DC scan followed by 960 KB of zeros",
       WithFirstScanPadded(CachedGreyGradient("prog16384", 16384, 16384, progressive), 960 << 10, 0), tooShort},
      {"Huffman 20000 x 20000 of 64 x 64 and 1 MB of COM padding",
       PaddedWithSize(GreyGradient(64, 64, {}), 20000, 20000, 16), tooShort},
      {"the same with 1 MB in a second scan of its one-scan frame",
       WithUnreadSecondScan(GreyGradient(64, 64, {}), 20000, 20000, 1 << 20), tooShort},
      // 8 + 62 + 248 x 8 coefficients a block, past 16 passes of 64
      {"Huffman progressive 4000 x 4000, a full band and 248 scans of one coefficient",
       GreyGradient(4000, 4000, {false, {{0, 0}, {2, 63}, {1, 1}}, 250}), "JPEG file has too many scans"},
  };
  // small files, yet above the 65,536 pixels a byte once allowed to arithmetic coding; the
  // padding alone above 512 pixels a byte
  for (size_t i = 0; i < 4; ++i) EXPECT_LT(files[i].file.size(), 200000u) << files[i].name;
  EXPECT_GT(files[4].file.size(), (2 * 16384 * 16384 - 2 * 10200 * 16800) / 512);
  EXPECT_GT(files[5].file.size(), 20000u * 20000u / 512);
  EXPECT_GT(files[6].file.size(), 20000u * 20000u / 512);
  EXPECT_EXIT(ReadRefusedWithinLimits(files), ::testing::ExitedWithCode(0), "");
}

// A private file name in the temporary folder.
std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("kvjpeg_" + std::to_string(getpid()) + "_" + name)).string();
}

// A 7000 x 7000 grey picture made by cjpeg with a script of a DC scan and one AC scan, that scan
// then repeated until the file holds scans scans; "" without the tool.
std::string ScriptedPicture(int scans) {
  if (!std::filesystem::exists("/usr/bin/cjpeg")) return "";
  const std::string pgm = TempPath("picture.pgm"), script = TempPath("scans.txt"), jpeg = TempPath("scans.jpg");
  {
    std::ofstream out(pgm, std::ios::binary);
    out << "P5 7000 7000 255\n";
    std::string row(7000, '\0');
    for (int y = 0; y < 7000; ++y) {
      for (int x = 0; x < 7000; ++x) row[size_t(x)] = char((x + y) / 55);
      out.write(row.data(), 7000);
    }
  }
  std::ofstream(script) << "0: 0 0 0 0;\n0: 1 63 0 0;\n";
  const int status = system(("/usr/bin/cjpeg -grayscale -scans " + script + " -outfile " + jpeg + " " + pgm).c_str());
  std::ifstream in(jpeg, std::ios::binary);
  std::string file(std::istreambuf_iterator<char>(in), {});
  for (const std::string& path : {pgm, script, jpeg}) std::filesystem::remove(path);
  return status == 0 && !file.empty() ? WithLastScanRepeated(file, scans) : "";
}

// The scans are counted from their headers before any is decoded, each at least 8 coefficients a
// block it visits: 253 scans of one coefficient over a 16384 x 16384 picture whose DC scan is
// followed by 960 KB of fill (which the byte count takes as data), and a cjpeg file whose AC scan
// comes 20 times, are refused before the decoder takes in their data.
TEST(JpegAllowance, RepeatedScansAreRefusedBeforeAnyIsDecoded) {
  const char* tooMany = "JPEG file has too many scans";
  const TEncoding repeated{true, {{0, 0}, {1, 1}}, 254};
  std::vector<TRefused> files = {
      {"arithmetic 16384 x 16384, a DC scan, 960 KB of fill and 253 scans of one coefficient",
       WithFirstScanPadded(CachedGreyGradient("prog16384x253", 16384, 16384, repeated), 960 << 10, 0x55), tooMany},
  };
  const std::string scripted = ScriptedPicture(21);
  if (!scripted.empty()) files.push_back({"cjpeg 7000 x 7000, its AC scan 20 times", scripted, tooMany});
  EXPECT_EXIT(ReadRefusedWithinLimits(files), ::testing::ExitedWithCode(0), "");
  if (scripted.empty()) GTEST_SKIP() << "cjpeg is not installed";
  // with the AC scan 15 times (8 + 15 x 63 coefficients a block) it loads as djpeg decodes it
  const std::string fewer = ScriptedPicture(16);
  Decoded d;
  d.params.IsNativePixelFormat = true;
  ReadBytes(fewer, d);
  ASSERT_FALSE(d.aborted);
  EXPECT_TRUE(RowsAsRGB(d.bitmap) == PnmSamples(Djpeg(fewer)));
}

// Fill a decoder passes over after a scan's last block is no data, whatever its bytes: a
// 14000 x 14000 arithmetic-coded progressive picture whose DC scan is followed by 700 KB of fill
// stops before its second scan.
TEST(JpegAllowance, FillAfterAScanIsNoData) {
  const TEncoding progressive{true, {{0, 0}, {1, 1}}, 0};
  const std::vector<TRefused> files = {
      {"arithmetic progressive 14000 x 14000 and 700 KB of fill after its DC scan",
       WithFirstScanPadded(CachedGreyGradient("prog14000", 14000, 14000, progressive), 700 << 10, 0x55),
       "JPEG data are too short for their image size"},
  };
  // its coefficients (392 MB) are held while the first scan is read
  EXPECT_EXIT(ReadRefusedWithinLimits(files, 1024, true), ::testing::ExitedWithCode(0), "");
}

// A photo-like picture with a mild texture.
void PaintPhotoLike(TKVBitmap& bitmap, int32_t width, int32_t height) {
  bitmap.Allocate(width, height, kv24RGB);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap.GetScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = int(seed >> 28) - 8;
      row[x * 3] = uint8_t(std::clamp(x * 255 / width + noise, 0, 255));
      row[x * 3 + 1] = uint8_t(std::clamp((x + y) * 255 / (width + height) + noise, 0, 255));
      row[x * 3 + 2] = uint8_t(std::clamp(y * 255 / height + noise, 0, 255));
    }
  }
}

// A colour picture arithmetic-coded by libjpeg, sequential or with its simple progression.
std::string ArithmeticPhoto(TKVBitmap& picture, bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(picture.GetWidth());
  c.image_height = JDIMENSION(picture.GetHeight());
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  c.arith_code = TRUE;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = picture.GetScanLine(int32_t(c.next_scanline));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string jpeg(reinterpret_cast<char*>(out), size);
  free(out);
  return jpeg;
}

// An arithmetic-coded 2000 x 1500 photograph, sequential and progressive, decodes as djpeg does.
TEST(JpegAllowance, ArithmeticCodedPhotographsEqualTheReference) {
  TKVBitmap picture;
  PaintPhotoLike(picture, 2000, 1500);
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "sequential");
    const std::string jpeg = ArithmeticPhoto(picture, progressive);
    Decoded d;
    ReadBytes(jpeg, d);
    ASSERT_FALSE(d.aborted);
    ASSERT_EQ(d.bitmap.GetWidth(), 2000);
    const std::string reference = Djpeg(jpeg);
    if (reference.empty()) GTEST_SKIP() << "djpeg is not installed";
    EXPECT_TRUE(RowsAsRGB(d.bitmap) == PnmSamples(reference));
  }
}

// A page scanned at 1200 dpi loads whatever its data: a blank 10200 x 13200 page (127 bytes) and
// a letter of seven lines, arithmetic-coded, sequential and progressive, as djpeg decodes them.
TEST(JpegAllowance, PagesScannedAt1200DpiLoadFromAnyData) {
  struct TPage {
    const char* name;
    TEncoding encoding;
  };
  const std::vector<TPage> pages = {
      {"blank1200s", {true, {}, 0, false, true}},
      {"letter1200s", {true, {}, 0, false, false, true}},
      {"letter1200p", {true, {}, 0, true, false, true}},
  };
  for (const TPage& page : pages) {
    SCOPED_TRACE(page.name);
    const std::string jpeg = CachedGreyGradient(page.name, 10200, 13200, page.encoding);
    if (!page.encoding.simpleProgression) EXPECT_LT(jpeg.size(), 10200u * 13200u / 512);  // what the pixels need
    Decoded d;
    d.params.IsNativePixelFormat = true;
    ReadBytes(jpeg, d);
    ASSERT_FALSE(d.aborted);
    ASSERT_EQ(d.bitmap.GetWidth(), 10200);
    ASSERT_EQ(d.bitmap.GetHeight(), 13200);
    const std::string reference = Djpeg(jpeg);
    if (reference.empty()) GTEST_SKIP() << "djpeg is not installed";
    EXPECT_TRUE(EqualsPnm(d.bitmap, reference));
  }
}

// A blank A4 page scanned at 600 dpi, arithmetic-coded: its data are next to nothing (127 bytes)
// or, progressive, a bit a block (68 KB for the 35 MP page and its coefficients): the fixed
// allowance holds it, and it loads white.
TEST(JpegAllowance, BlankArithmeticCodedPagesLoad) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "sequential");
    Decoded d;
    const TEncoding blank{true, {}, 0, progressive, true};
    ReadBytes(CachedGreyGradient(progressive ? "blank4960x7016p" : "blank4960x7016s", 4960, 7016, blank), d);
    ASSERT_FALSE(d.aborted);
    ASSERT_EQ(d.bitmap.GetWidth(), 4960);
    ASSERT_EQ(d.bitmap.GetHeight(), 7016);
    for (const int32_t y : {0, 3508, 7015}) {
      const uint8_t* row = d.bitmap.GetScanLine(y);
      const size_t rowBytes = size_t(4960) * (d.bitmap.GetPixelFormat() == kv8g ? 1 : 3);
      EXPECT_EQ(std::count(row, row + rowBytes, uint8_t(255)), std::ptrdiff_t(rowBytes)) << y;
    }
  }
}

}  // namespace
