/*
 * Checks the fast Huffman decoder against libjpeg by decoding the same bytes twice, once with it
 * installed, and comparing rows, warnings and errors. MakeJpeg encodes the pictures that Cases
 * lists, and DamagedCopies spoils some of them. DecodeInto runs one decode and sorts its end into
 * finished, library error, or data the fast decoder gave up on. Given-up data are not compared
 * there; the damage test also runs every copy through the full reader, which has to match the
 * library in the end.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/formats/jpeg_fast_huffman.h"
#include "jpeg_test_support.h"

using namespace jpegtest;

namespace {

// pub has to stay the first member: libjpeg hands back only a pointer to it, which the callbacks
// cast to the whole struct.
struct LibraryError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int warnings;
};

// libjpeg requires that error_exit does not return, so control jumps to the setjmp in DecodeInto.
void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<LibraryError*>(cinfo->err)->jump, 1); }

// Level -1 marks a corrupt-data warning; trace messages, at level 0 and above, are dropped.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level == -1) ++reinterpret_cast<LibraryError*>(cinfo->err)->warnings;
}

// At the end of the data an EOI marker, without the warning of the library's memory source:
// the reader's source does the same.
boolean FakeEndOfImage(j_decompress_ptr cinfo) {
  // Static, because the source keeps pointing at these bytes after the call returns.
  static const JOCTET kEoi[2] = {0xFF, JPEG_EOI};
  cinfo->src->next_input_byte = kEoi;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}

struct Options {
  int width, height;
  int h0, v0;  // sampling of the first component
  bool grey;
  int quality;
  bool optimize;
  bool noisy;
  int restartInterval = 0;  // units
};

// A JPEG written by the library: noise (large coefficients, long codes) or smooth gradients.
std::string MakeJpeg(const Options& o) {
  jpeg_compress_struct cinfo{};
  LibraryError err{};
  cinfo.err = jpeg_std_error(&err.pub);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = o.width;
  cinfo.image_height = o.height;
  cinfo.input_components = o.grey ? 1 : 3;
  cinfo.in_color_space = o.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, o.quality, TRUE);
  cinfo.optimize_coding = o.optimize;
  cinfo.restart_interval = o.restartInterval;
  if (!o.grey) {
    cinfo.comp_info[0].h_samp_factor = o.h0;
    cinfo.comp_info[0].v_samp_factor = o.v0;
  }
  jpeg_start_compress(&cinfo, TRUE);
  // Seeded from the size alone, so the same options give the same file on every run.
  std::mt19937 random(o.width * 31 + o.height);
  std::vector<uint8_t> row(size_t(o.width) * cinfo.input_components);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The smooth case relies on integer division: i * 7 / row.size() gives 0 to 6, so a row climbs
    // in seven flat steps of 30, from 0 to 180, and each line adds 2, wrapping at 256.
    for (size_t i = 0; i < row.size(); ++i)
      row[i] = o.noisy ? uint8_t(random()) : uint8_t(i * 7 / row.size() * 30 + cinfo.next_scanline * 2);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string bytes(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&cinfo);
  // jpeg_mem_dest allocated this buffer and leaves it to the caller; destroying the compressor
  // does not release it.
  free(out);
  return bytes;
}

struct LibraryDecode {
  std::string rows;  // R, G, B
  int warnings = 0;
  bool error = false;
  bool installed = false;
  bool failed = false;  // the fast decoder left the data to the library
};

// The library's decode at 1/denominator, with the fast decoder in place of its own when asked.
// The result lives outside the frame that the library's errors jump back to.
void DecodeInto(const std::string& jpeg, int denominator, bool fast, LibraryDecode& result) {
  static KVJpegFastHuffman state;  // large; one test thread
  jpeg_decompress_struct cinfo{};
  LibraryError err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  // state is static and outlives the call, so a give-up left from an earlier decode must not be
  // read as this one's.
  state.failed = false;
  // Library errors and the fast decoder share this jump target, and only state.failed tells them
  // apart. Rows not reached by then stay zero from the resize, so partial results can still be
  // compared.
  if (setjmp(err.jump)) {
    result.failed = result.installed && state.failed;
    result.error = !result.failed;
    result.warnings = err.warnings;
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  // Replaced after jpeg_mem_src, which installs its own handler.
  cinfo.src->fill_input_buffer = FakeEndOfImage;
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = 1;
  cinfo.scale_denom = denominator;
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // jpeg_start_decompress chooses the library's entropy decoder, so the replacement can only go in
  // after it, and before the first row is read.
  if (fast) result.installed = KVJpegInstallFastHuffman(cinfo, state, err.jump);
  const size_t rowBytes = size_t(cinfo.output_width) * 3;
  result.rows.resize(rowBytes * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(result.rows.data() + rowBytes * cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // Finishing reads on to the EOI and can still warn, so the count is taken afterwards.
  jpeg_finish_decompress(&cinfo);
  result.warnings = err.warnings;
  jpeg_destroy_decompress(&cinfo);
}

LibraryDecode DecodeWithLibrary(const std::string& jpeg, int denominator, bool fast) {
  LibraryDecode result;
  DecodeInto(jpeg, denominator, fast, result);
  return result;
}

std::vector<Options> Cases() {
  std::vector<Options> cases;
  // From less than one block, through 17 x 9 that just overruns a 16-pixel unit, to 64 x 48, which
  // holds whole units in every sampling below, and a larger size that does not.
  const std::pair<int, int> sizes[] = {{1, 1}, {17, 9}, {64, 48}, {203, 151}};
  const std::pair<int, int> samplings[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 1}};
  for (auto [w, h] : sizes)
    for (int quality : {5, 90, 100})
      for (bool noisy : {false, true}) {
        for (auto [h0, v0] : samplings) cases.push_back({w, h, h0, v0, false, quality, quality == 90, noisy});
        cases.push_back({w, h, 1, 1, true, quality, false, noisy});
      }
  // An interval of 7 over the 12 units of 64 x 48 gives a single restart marker; a 1 x 1 picture
  // has one unit and so none.
  for (auto [w, h] : sizes)
    for (int interval : {1, 3, 7}) cases.push_back({w, h, 2, 2, false, 90, false, true, interval});
  return cases;
}

std::string Describe(const Options& o) {
  char text[120];
  std::snprintf(text, sizeof text, "%dx%d sampling %dx%d grey %d quality %d optimized %d noisy %d restart %d", o.width,
                o.height, o.h0, o.v0, o.grey, o.quality, o.optimize, o.noisy, o.restartInterval);
  return text;
}

TEST(JpegFastHuffman, DecodesEverySequentialImageAsTheLibraryDoes) {
  for (const Options& o : Cases()) {
    const std::string jpeg = MakeJpeg(o);
    // The scale sets how many samples a block yields: 8 x 8 at full size down to a single one at
    // 1/8, which needs only the DC coefficient.
    for (int denominator : {1, 2, 4, 8}) {
      const LibraryDecode library = DecodeWithLibrary(jpeg, denominator, false);
      const LibraryDecode fast = DecodeWithLibrary(jpeg, denominator, true);
      ASSERT_TRUE(fast.installed) << Describe(o);
      ASSERT_FALSE(fast.failed || fast.error) << Describe(o) << " 1/" << denominator;
      EXPECT_EQ(fast.rows, library.rows) << Describe(o) << " 1/" << denominator;
      EXPECT_EQ(fast.warnings, 0) << Describe(o);
    }
  }
}

TEST(JpegFastHuffman, LeavesOtherCodingsToTheLibrary) {
  for (const char* name : {"progressive.jpg", "arith.jpg"})
    EXPECT_FALSE(DecodeWithLibrary(ReadFile(name), 1, true).installed) << name;
}

// Damaged copies of a noisy image: cut, bytes changed, bytes or markers put into the data,
// restart markers renumbered.
std::vector<std::string> DamagedCopies(const std::string& jpeg) {
  std::vector<std::string> copies;
  std::mt19937 random(5);
  const size_t dataStart = jpeg.size() / 4;
  for (int i = 0; i < 40; ++i) {
    std::string copy = jpeg;
    // Damage starts a quarter into the file and stays clear of the closing two-byte EOI.
    const size_t at = dataStart + random() % (jpeg.size() - 2 - dataStart);
    const size_t restart = copy.find("\xFF\xD1", dataStart);
    switch (i % 6) {
      case 0: copy.resize(at); break;
      case 5:
        // The marker found is RST1, present only with restart intervals; without them the copy
        // stays intact. At i = 5 it becomes RST5, while at i = 17 it keeps its number, since 17 %
        // 8 is 1.
        if (restart != std::string::npos) copy[restart + 1] = char(0xD0 + i % 8);
        break;
      case 1: copy[at] = char(random()); break;
      // Setting the low bit keeps the filler from being zero.
      case 2: copy.insert(copy.size() - 2, std::string(1 + i % 9, char(random() | 1))); break;
      case 3: copy.insert(at, std::string{'\xFF', char(0xD0 + i % 8)}); break;
      default: copy.insert(at, std::string{'\xFF', '\xD9'}); break;
    }
    copies.push_back(copy);
  }
  copies.push_back(jpeg.substr(0, jpeg.size() - 2));  // no EOI
  for (size_t extra = 1; extra <= 12; ++extra)  // bytes between the data and the EOI
    copies.push_back(jpeg.substr(0, jpeg.size() - 2) + std::string(extra, char(0x40 + extra)) + "\xFF\xD9");
  return copies;
}

TEST(JpegFastHuffman, DamagedDataGivesTheLibrarysRowsAndWarnings) {
  int leftToLibrary = 0;
  std::vector<std::string> copies;
  for (auto [width, interval] : {std::pair{96, 0}, {40, 0}, {33, 0}, {96, 2}}) {
    const std::vector<std::string> more =
        DamagedCopies(MakeJpeg({width, 64, 2, 2, false, 90, false, true, interval}));
    copies.insert(copies.end(), more.begin(), more.end());
  }
  for (const std::string& copy : copies) {
    for (int denominator : {1, 8}) {
      const LibraryDecode library = DecodeWithLibrary(copy, denominator, false);
      const LibraryDecode fast = DecodeWithLibrary(copy, denominator, true);
      // A give-up stops the decode midway, so its rows mean nothing here; the reader check below
      // covers the copy.
      if (fast.failed) {
        ++leftToLibrary;
        continue;
      }
      EXPECT_EQ(fast.error, library.error);
      EXPECT_EQ(fast.rows, library.rows) << copy.size();
      EXPECT_EQ(fast.warnings, library.warnings) << copy.size();
    }
    // The reader decodes again with the library what the fast decoder left.
    Decoded d;
    ReadBytes(copy, d);
    const LibraryDecode library = DecodeWithLibrary(copy, 1, false);
    if (library.error) continue;
    EXPECT_EQ(RowsAsRGB(d.bitmap), library.rows) << copy.size();
    EXPECT_EQ(d.params.JPEG_WarningTot, library.warnings) << copy.size();
  }
  // Each of the four pictures gives 53 copies, read at two scales: 424 fast decodes. More than 80
  // must be given up, or the fallback would hardly be exercised.
  EXPECT_GT(leftToLibrary, 80);
}

}  // namespace
