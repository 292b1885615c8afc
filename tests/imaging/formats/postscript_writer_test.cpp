// PostScript writer: the document text, every kind of page rendered by Ghostscript against its
// source, titles, dates, multi-page documents and failures.
#include <gtest/gtest.h>

#include <cstring>

#include "../../support/comma_locale.h"
#include "document_test_support.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/pdf_page_coding.h"
#include "imaging/formats/postscript.h"
#include "imaging/params/io_params.h"

namespace {

std::string Text(TMemoryStream& s) {
  auto b = StreamBytes(s);
  return std::string(b.begin(), b.end());
}

// Splits at CR LF and drops whatever follows the last one, so a test that cares about the ending
// checks the text itself. A lone LF stays inside its line, where a comparison will notice it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  return lines;
}

// Saves one page as a whole document. Without `aborted`, an abort fails the running test; with it,
// the flag goes to the caller, who can then expect the failure.
std::string OneStep(TKVBitmap& bitmap, TIOParamsVals& params, bool* aborted = nullptr) {
  TMemoryStream out;
  TTestProgress progress;
  KVPostScriptSaveOneStep(out, bitmap, params, progress.rec);
  if (aborted) *aborted = progress.aborting;
  else EXPECT_FALSE(progress.aborting);
  return Text(out);
}

// Renders with Ghostscript on paper of the given size at 72 dpi.
bool Render(const std::string& ps, int32_t width, int32_t height, TRgbImage& image, const std::string& name) {
  const std::string in = TempFile(name + ".ps"), out = TempFile(name + ".ppm");
  SaveBytes(in, ps.data(), ps.size());
  // Ghostscript's exit status is ignored, so a leftover image from an earlier run must go first;
  // otherwise a failed render would be judged by that old picture.
  std::remove(out.c_str());
  RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -dDEVICEWIDTHPOINTS=" + std::to_string(width) +
          " -dDEVICEHEIGHTPOINTS=" + std::to_string(height) + " -dFIXEDMEDIA -sDEVICE=ppmraw -sOutputFile=" + out +
          " " + in);
  return ReadPPM(out, image);
}

}  // namespace

TEST(PostScriptWriter, DefaultBilevelDocument) {
  TKVBitmap bitmap;
  FillTestCard(bitmap, 100, 50, kv1g);
  TIOParamsVals params{nullptr};
  std::string text = OneStep(bitmap, params);
  auto lines = Lines(text);
  // The lines up to "image" are read by fixed index: 4 at the head, 14 in `rest`, then %%BeginData
  // at 18 and "image" at 19. This bound must stay above them.
  ASSERT_GE(lines.size(), 27u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  const std::vector<std::string> head = {"%!PS-Adobe-3.0", "%%Creator: Kelvora by Glenmarrow", "%%Title: No Title"};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), head);
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("%%CreationDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                                    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                    "\\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}")))
      << lines[3];
  // The image is fitted to the 595 point paper width: 50 * 595 / 100 = 297.5, cut to 297. The
  // origin moves to the top edge, and the negative height makes rows run downwards. The spaces
  // after the page count leave room for a longer number in place.
  const std::vector<std::string> rest = {
      "%%DocumentData: Clean7Bit", "%%LanguageLevel: 2", "%%Pages: 1     ", "%%BoundingBox: 0 0 594 841",
      "%%EndComments", "%%BeginProlog", "10 dict begin", "%%EndProlog", "%%Page: 1 1", "0 842 translate",
      "595 -297 scale", "100 50 1", "[ 100 0 0 50 0 0 ]",
      "currentfile /ASCII85Decode filter << /K -1 /BlackIs1 true /Columns 100 /Rows 50 /EndOfLine false "
      "/Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.begin() + 4 + rest.size()), rest);
  const std::string& begin = lines[4 + rest.size()];
  ASSERT_EQ(begin.substr(0, 18), "%%BeginData:      ");
  ASSERT_EQ(begin.substr(begin.size() - 12), " ASCII Bytes");
  EXPECT_EQ(lines[5 + rest.size()], "image");
  // The count is the data characters of the block: no line breaks, no end marker.
  int64_t count = 0;
  size_t k = 6 + rest.size();
  for (; k < lines.size() && lines[k] != "%%EndData"; ++k)
    count += int64_t(lines[k].size()) - (lines[k].size() >= 2 && lines[k].substr(lines[k].size() - 2) == "~>" ? 2 : 0);
  EXPECT_EQ(std::to_string(count), begin.substr(18, begin.size() - 30));
  const std::vector<std::string> tail = {"%%EndData", "showpage", "%%Trailer", "end", "%%EOF"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + std::ptrdiff_t(k), lines.end()), tail);
}

TEST(PostScriptWriter, PageLayoutAndMultiPageDocuments) {
  TIOParamsVals params{nullptr};
  params.PS_Compression = ioPS_G4FAX;
  TKVBitmap big, narrow, bilevel;
  FillTestCard(big, 1190, 1684, kv24RGB);
  FillTestCard(narrow, 640, 10, kv24RGB);
  FillTestCard(bilevel, 30, 20, kv1g);
  TMemoryStream out;
  TTestProgress progress;
  int reports = 0, last = -1;
  progress.rec.OnProgress = [&](void*, int32_t percent) { ++reports, last = percent; };
  auto handle = KVPostScriptCreate(out, params);
  KVPostScriptSave(handle, out, big, params, progress.rec);
  // The writer reports once for each of the 1684 rows, and the last report is 100 percent.
  EXPECT_EQ(reports, 1684);
  EXPECT_EQ(last, 100);
  EXPECT_EQ(params.BitsPerSample, 8);
  EXPECT_EQ(params.SamplesPerPixel, 3);
  KVPostScriptSave(handle, out, narrow, params, progress.rec);
  KVPostScriptSave(handle, out, bilevel, params, progress.rec);
  EXPECT_EQ(params.BitsPerSample, 1);
  EXPECT_EQ(params.SamplesPerPixel, 1);
  KVPostScriptClose(handle, out);
  EXPECT_EQ(handle, nullptr);
  EXPECT_FALSE(progress.aborting);
  std::string text = Text(out);
  // The first page fits the paper exactly: 1684 * 595 / 1190 = 842. The 640 byte strings show that
  // a colour page is run-length coded even under ioPS_G4FAX, with one row-long string per channel,
  // and "true 3" tells colorimage to take three separate sources.
  for (const char* needle : {"\r\n%%Pages: 3     \r\n", "\r\n%%Page: 1 1\r\n0 842 translate\r\n595 -842 scale\r\n",
                             "\r\n%%Page: 2 2\r\n", "\r\n%%Page: 3 3\r\n", "\r\n/rstr 640 string def\r\n/gstr 640 "
                             "string def\r\n/bstr 640 string def\r\n{currentfile /ASCII85Decode filter "
                             "/RunLengthDecode filter rstr readstring pop}\r\n",
                             "true 3\r\n%%BeginData:"})
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  // A nil handle writes nothing.
  TKVPostScriptHandle none;
  TMemoryStream empty;
  KVPostScriptClose(none, empty);
  EXPECT_EQ(empty.GetSize(), 0);
}

TEST(PostScriptWriter, TitleStaysOneCommentLine) {
  TKVBitmap bitmap;
  FillTestCard(bitmap, 8, 8, kv1g);
  TIOParamsVals params{nullptr};
  // A raw newline would end the title comment and leave %%EOF on a line of its own. Such a title
  // is therefore written in parentheses with escapes: LF becomes \012, and the two UTF-8 bytes of
  // the accented letter become \303\251.
  params.PS_Title = "a\n%%EOF (\xC3\xA9)\\";
  auto lines = Lines(OneStep(bitmap, params));
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[2], "%%Title: (a\\012%%EOF \\(\\303\\251\\)\\\\)");
  EXPECT_EQ(lines[3].substr(0, 16), "%%CreationDate: ");
  params.PS_Title = "Plain (text)";
  EXPECT_EQ(Lines(OneStep(bitmap, params))[2], "%%Title: Plain (text)");
}

TEST(PostScriptWriter, DateIsEnglishInAnyLocale) {
  // Must come before the save, so that the date is formatted while this locale is active.
  ScopedCommaLocale comma;
  TKVBitmap bitmap;
  FillTestCard(bitmap, 8, 8, kv1g);
  TIOParamsVals params{nullptr};
  auto lines = Lines(OneStep(bitmap, params));
  EXPECT_TRUE(std::regex_match(lines.at(3), std::regex("%%CreationDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                                       "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) .*")))
      << lines[3];
}

struct TPsCase {
  const char* name;
  TKVPixelFormat format;
  TIOPSCompression compression;
  TIOJPEGColorspace jpegSpace;
};

TEST(PostScriptWriter, EveryPageKindRendersAsItsSource) {
  if (!HasTool("gs")) GTEST_SKIP() << "ghostscript is missing";
  const TPsCase cases[] = {
      {"rle1", kv1g, ioPS_RLE, ioJPEG_YCbCr},        {"g4", kv1g, ioPS_G4FAX, ioJPEG_YCbCr},
      {"g3", kv1g, ioPS_G3FAX2D, ioJPEG_YCbCr},      {"jpeg1", kv1g, ioPS_JPEG, ioJPEG_YCbCr},
      {"rle24", kv24RGB, ioPS_RLE, ioJPEG_YCbCr},    {"fax24", kv24RGB, ioPS_G4FAX, ioJPEG_YCbCr},
      {"ycc", kv24RGB, ioPS_JPEG, ioJPEG_YCbCr},     {"rgb", kv24RGB, ioPS_JPEG, ioJPEG_RGB},
      {"grey", kv24RGB, ioPS_JPEG, ioJPEG_GRAYLEV},  {"cmyk", kv24RGB, ioPS_JPEG, ioJPEG_CMYK},
      {"ycck", kv24RGB, ioPS_JPEG, ioJPEG_YCbCrK},
  };
  for (const TPsCase& c : cases) {
    TKVBitmap bitmap;
    // 101 is not a multiple of 8, so bilevel rows end in a partly used byte (12 full bytes and 5
    // bits). Paper of the same size at 72 dpi makes one image pixel one rendered pixel.
    FillTestCard(bitmap, 101, 37, c.format, 5);
    TIOParamsVals params{nullptr};
    params.PS_Compression = c.compression;
    params.JPEG_ColorSpace = c.jpegSpace;
    params.PS_PaperWidth = 101;
    params.PS_PaperHeight = 37;
    const std::string ps = OneStep(bitmap, params);
    EXPECT_EQ(params.JPEG_ColorSpace, c.jpegSpace) << c.name;
    TRgbImage image;
    ASSERT_TRUE(Render(ps, 101, 37, image, std::string("ps_") + c.name)) << c.name;
    // JPEG is lossy, so colour JPEG pages are held against a decode of the same data, with 3
    // levels allowed between the two decoders. The remaining pages must match the source exactly.
    if (c.format == kv24RGB && c.compression == ioPS_JPEG) {
      // Against our reader's decode of the same JPEG data.
      TKVBitmap decoded;
      ASSERT_TRUE(ReferenceJpegDecode(bitmap, params, decoded));
      EXPECT_LE(MaxDifference(image, decoded), 3) << c.name;
      // The operands are `false` for one interleaved source, then the channel count. The CMYK and
      // YCCK cases expect 3 as well, not 4.
      EXPECT_NE(ps.find(c.jpegSpace == ioJPEG_GRAYLEV ? "\r\nfalse 1\r\n" : "\r\nfalse 3\r\n"), std::string::npos)
          << c.name;
    } else {
      EXPECT_EQ(MaxDifference(image, bitmap), 0) << c.name;
    }
    // For a 1-bit image ioPS_JPEG gives fax rows of mixed one- and two-dimensional coding, which
    // is what a positive /K means.
    if (c.format == kv1g && c.compression == ioPS_JPEG) {
      EXPECT_NE(ps.find("<< /K 1 /BlackIs1 true"), std::string::npos);
    }
  }
}

TEST(PostScriptWriter, SmallImageFillsTheTopLeftOfDefaultPaper) {
  if (!HasTool("gs")) GTEST_SKIP() << "ghostscript is missing";
  TKVBitmap black;
  black.Allocate(100, 50, kv1g);
  for (int32_t y = 0; y < 50; ++y) std::memset(black.GetScanLine(y), 0, 13);
  TIOParamsVals params{nullptr};
  TRgbImage image;
  ASSERT_TRUE(Render(OneStep(black, params), 595, 842, image, "ps_black"));
  int64_t wrong = 0;
  // A pixel is wrong if its blackness disagrees with its row: the 50 source rows cover 297
  // rendered ones, and the paper below stays unpainted.
  for (int32_t y = 0; y < 842; ++y)
    for (int32_t x = 0; x < 595; ++x) wrong += (image.At(x, y)[0] == 0) != (y < 297);
  EXPECT_EQ(wrong, 0);
}

TEST(PostScriptWriter, FailuresSetTheAbortFlag) {
  TKVBitmap colour;
  FillTestCard(colour, 64, 40, kv24RGB);
  TIOParamsVals params{nullptr};
  params.PS_Compression = ioPS_RLE;
  const int64_t full = int64_t(OneStep(colour, params).size());
  ExpectEveryCutAborts(full, 97, [&](TStream& out, TProgressRec& progress) {
    KVPostScriptSaveOneStep(out, colour, params, progress);
  });
  TKVBitmap grey;
  grey.Allocate(4, 4, kv8g);
  bool aborted = false;
  OneStep(grey, params, &aborted);
  EXPECT_TRUE(aborted);
  // Page 100000 does not fit the count field: nothing is written.
  TMemoryStream out;
  auto handle = KVPostScriptCreate(out, params);
  const int64_t size = out.GetSize();
  // The count is overwritten in the stream, 9 characters on, past "%%Pages: ", and not in the
  // handle, so the save has to read it back from there to find the document full. The image itself
  // is a valid page, so only the count can cause the abort.
  out.Seek(handle->PageCountPosition + 9, soFromBeginning);
  out.WriteBuffer("99999", 5);
  TTestProgress progress;
  KVPostScriptSave(handle, out, colour, params, progress.rec);
  EXPECT_TRUE(progress.aborting);
  EXPECT_EQ(out.GetSize(), size);
}
