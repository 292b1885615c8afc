// PDF writer: document structure, every encoding rendered by pdftoppm and Ghostscript against its
// source, information strings, qpdf and poppler checks, and failures.
#include <gtest/gtest.h>

#include <cstring>

#include "document_test_support.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/pdf_page_coding.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"

namespace {

std::string Text(TMemoryStream& s) {
  auto b = StreamBytes(s);
  return std::string(b.begin(), b.end());
}

// Without the aborted pointer an abort fails the test, so a caller that expects one has to pass
// it.
std::string OneStep(TKVBitmap& bitmap, TIOParamsVals& params, bool* aborted = nullptr) {
  TMemoryStream out;
  TTestProgress progress;
  KVPDFSaveOneStep(out, bitmap, params, progress.rec);
  if (aborted) *aborted = progress.aborting;
  else EXPECT_FALSE(progress.aborting);
  return Text(out);
}

std::string SaveTemp(const std::string& pdf, const std::string& name) {
  const std::string path = TempFile(name + ".pdf");
  SaveBytes(path, pdf.data(), pdf.size());
  return path;
}

// Standard output of a shell command.
std::string Output(const std::string& command) {
  // Stays empty when the command cannot be started; error output is dropped, so only the text the
  // tool prints is compared.
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof(buf), pipe)) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

TRgbImage Subsample(const TRgbImage& image, int32_t factor) {
  TRgbImage out;
  out.width = image.width / factor;
  out.height = image.height / factor;
  for (int32_t y = 0; y < out.height; ++y)
    for (int32_t x = 0; x < out.width; ++x) {
      // Takes the pixel at the middle of each block, for factor 4 the one at offset 2, away from
      // the edges where neighbouring pixels could mix.
      const uint8_t* p = image.At(x * factor + factor / 2, y * factor + factor / 2);
      out.rgb.insert(out.rgb.end(), p, p + 3);
    }
  return out;
}

bool HasPdfTools() { return HasTool("qpdf") && HasTool("pdftoppm") && HasTool("pdfinfo") && HasTool("gs"); }

}  // namespace

TEST(PDFWriter, OnePageStructure) {
  TKVBitmap bitmap;
  FillTestCard(bitmap, 100, 50, kv1g);
  TIOParamsVals params{nullptr};
  std::string pdf = OneStep(bitmap, params);
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
  // The line break in front keeps "1 0 obj" from matching inside a number such as 11.
  for (int i = 1; i <= 7; ++i) EXPECT_NE(pdf.find("\n" + std::to_string(i) + " 0 obj\n"), std::string::npos) << i;
  EXPECT_EQ(pdf.find("\n8 0 obj\n"), std::string::npos);
  // The default paper is 595 x 842 points. The image fills the width and keeps its shape: 595 * 50
  // / 100 gives 297 after the fraction is cut, and 842 - 297 = 545 puts it at the top. /K -1 marks
  // Group 4 coding.
  for (const char* needle :
       {"<< /Type /Catalog\n/Pages 6 0 R\n>>", "<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n>>\n>>",
        "3 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Length ",
        "\n/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n/BlackIs1 true\n/Columns 100\n/Rows 50\n/EndOfLine false\n"
        "/Uncompressed true\n/EncodedByteAlign false\n/EndOfBlock false\n>>\n/ColorSpace /DeviceGray\n"
        "/BitsPerComponent 1\n/Width 100\n/Height 50\n>>\nstream\n",
        "stream\nq\n595 0 0 297 0 545 cm\n/lm1 Do\nQ\nendstream\nendobj\n",
        "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n/Parent 6 0 R\n>>",
        "<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>", "/Size 8\n/Root 1 0 R\n/Info 7 0 R\n"})
    EXPECT_NE(pdf.find(needle), std::string::npos) << needle;
  // The date changes with each run, so only its form of 14 digits is checked. Title, author and
  // producer are not set and leave no entry.
  EXPECT_TRUE(std::regex_search(pdf, std::regex("7 0 obj\n<< /CreationDate \\(D:\\d{14}\\)\n>>\n")));
  if (!HasTool("qpdf")) GTEST_SKIP() << "qpdf is missing";
  EXPECT_EQ(RunTool("qpdf --check " + SaveTemp(pdf, "pdf_one")), 0);
}

TEST(PDFWriter, PagesShareTheResourcesAndKeepTheirEncoding) {
  TKVBitmap bilevel, colour;
  FillTestCard(bilevel, 40, 30, kv1g);
  FillTestCard(colour, 40, 30, kv24RGB);
  TIOParamsVals params{nullptr};
  // JPEG does not suit a 1-bit page, so the first page comes out as two-dimensional Group 3 (/K
  // 1), while the colour page after it is a real JPEG.
  params.PDF_Compression = ioPDF_JPEG;
  params.PDF_Title = "Only a title";
  TTestProgress progress;
  auto handle = KVPDFCreate(params);
  KVPDFSave(handle, bilevel, params, progress.rec);
  EXPECT_EQ(params.PDF_Compression, ioPDF_JPEG);  // substituted for that page only
  KVPDFSave(handle, colour, params, progress.rec);
  // Fax coding needs 1-bit pixels. The colour page falls back to raw data without a /Filter: 40 *
  // 30 * 3 = 3600 bytes.
  params.PDF_Compression = ioPDF_G4FAX;
  KVPDFSave(handle, colour, params, progress.rec);
  TMemoryStream out;
  // The pages only reach the target stream here. Closing also sets the handle to null, so it
  // cannot be used again.
  KVPDFClose(handle, out, params);
  EXPECT_EQ(handle, nullptr);
  EXPECT_FALSE(progress.aborting);
  std::string pdf = Text(out);
  size_t k1 = pdf.find("/DecodeParms << /K 1\n"), dct = pdf.find("/Filter /DCTDecode\n/ColorSpace /DeviceRGB\n");
  EXPECT_NE(k1, std::string::npos);
  EXPECT_NE(dct, std::string::npos);
  // File order follows the order of the KVPDFSave calls, so the fax page stands before the JPEG
  // page.
  EXPECT_LT(k1, dct);
  EXPECT_NE(pdf.find("9 0 obj\n<< /Type /XObject\n/Subtype /Image\n/Length 3600\n/ColorSpace /DeviceRGB\n"),
            std::string::npos);
  EXPECT_NE(pdf.find("/XObject << /lm1 3 0 R\n/lm2 6 0 R\n/lm3 9 0 R\n>>"), std::string::npos);
  // Catalog and resources are 1 and 2, then each page adds image, content and page object: 3 to 5,
  // 6 to 8, 9 to 11. The tree follows as 12 and the information as 13.
  EXPECT_NE(pdf.find("12 0 obj\n<< /Type /Pages\n/Kids [5 0 R 8 0 R 11 0 R ]\n/Count 3\n>>"), std::string::npos);
  EXPECT_NE(pdf.find("/lm3 Do"), std::string::npos);
  EXPECT_TRUE(std::regex_search(pdf, std::regex("13 0 obj\n<< /Title \\(Only a title\\)\n/CreationDate \\(D:\\d{14}\\)\n>>")));
  EXPECT_NE(pdf.find("/Size 14\n/Root 1 0 R\n/Info 13 0 R"), std::string::npos);
  // A grey JPEG page says so.
  params.PDF_Compression = ioPDF_JPEG;
  params.JPEG_ColorSpace = ioJPEG_GRAYLEV;
  EXPECT_NE(OneStep(colour, params).find("/Filter /DCTDecode\n/ColorSpace /DeviceGray\n/BitsPerComponent 8\n"),
            std::string::npos);
  if (!HasTool("qpdf")) GTEST_SKIP() << "qpdf is missing";
  EXPECT_EQ(RunTool("qpdf --check " + SaveTemp(pdf, "pdf_three")), 0);
}

// One row of the rendering test. The name also goes into the temporary file names, so it has to be
// unique; the last two fields are the words pdfimages is expected to print.
struct TPdfCase {
  const char* name;
  TKVPixelFormat format;
  TIOPDFCompression compression;
  TIOJPEGColorspace jpegSpace;
  const char* encoding;  // pdfimages -list
  const char* colour;
};

TEST(PDFWriter, EveryEncodingRendersAsItsSource) {
  if (!HasPdfTools()) GTEST_SKIP() << "qpdf, poppler-utils or ghostscript is missing";
  // pdfimages says "image" for raw, run-length and LZW data alike. The bilevel JPEG case expects
  // "ccitt" because of the substituted coding, and the CMYK setting is expected to give an rgb
  // image.
  const TPdfCase cases[] = {
      {"raw1", kv1g, ioPDF_UNCOMPRESSED, ioJPEG_YCbCr, "image", "gray"},
      {"rle1", kv1g, ioPDF_RLE, ioJPEG_YCbCr, "image", "gray"},
      {"g4", kv1g, ioPDF_G4FAX, ioJPEG_YCbCr, "ccitt", "gray"},
      {"g3", kv1g, ioPDF_G3FAX2D, ioJPEG_YCbCr, "ccitt", "gray"},
      {"jpeg1", kv1g, ioPDF_JPEG, ioJPEG_YCbCr, "ccitt", "gray"},
      {"lzw1", kv1g, ioPDF_LZW, ioJPEG_YCbCr, "image", "gray"},
      {"lzw24", kv24RGB, ioPDF_LZW, ioJPEG_YCbCr, "image", "rgb"},
      {"raw24", kv24RGB, ioPDF_UNCOMPRESSED, ioJPEG_YCbCr, "image", "rgb"},
      {"rle24", kv24RGB, ioPDF_RLE, ioJPEG_YCbCr, "image", "rgb"},
      {"ycc", kv24RGB, ioPDF_JPEG, ioJPEG_YCbCr, "jpeg", "rgb"},
      {"rgb", kv24RGB, ioPDF_JPEG, ioJPEG_RGB, "jpeg", "rgb"},
      {"grey", kv24RGB, ioPDF_JPEG, ioJPEG_GRAYLEV, "jpeg", "gray"},
      {"cmyk", kv24RGB, ioPDF_JPEG, ioJPEG_CMYK, "jpeg", "rgb"},
  };
  for (const TPdfCase& c : cases) {
    TKVBitmap bitmap;
    // A width of 101 is no multiple of eight, so 1-bit rows take 13 bytes and end in three unused
    // bits.
    FillTestCard(bitmap, 101, 37, c.format, 9);
    TIOParamsVals params{nullptr};
    params.PDF_Compression = c.compression;
    params.JPEG_ColorSpace = c.jpegSpace;
    // Paper of the same size as the image makes one pixel one point, so a rendering at 72 dpi
    // matches the bitmap pixel for pixel.
    params.PDF_PaperWidth = 101;
    params.PDF_PaperHeight = 37;
    const std::string path = SaveTemp(OneStep(bitmap, params), std::string("pdf_") + c.name);
    EXPECT_EQ(RunTool("qpdf --check " + path), 0) << c.name;
    const std::string list = Output("pdfimages -list " + path);
    EXPECT_TRUE(std::regex_search(list, std::regex(std::string("\\s+101\\s+37\\s+") + c.colour + "\\s+\\d\\s+" +
                                                   (c.format == kv1g ? "1" : "8") + "\\s+" + c.encoding + "\\s")))
        << c.name << "\n" << list;
    TKVBitmap expected;
    TKVBitmap* reference = &bitmap;
    // JPEG loses detail, so its pages are compared with a reference decoding of the same bitmap
    // and settings. The bilevel JPEG case is left out, being fax coded without loss.
    if (c.format == kv24RGB && c.compression == ioPDF_JPEG) {
      ASSERT_TRUE(ReferenceJpegDecode(bitmap, params, expected));
      reference = &expected;
    }
    // Decoders may round differently, which is allowed for with 3 levels; the lossless encodings
    // must match exactly.
    const int32_t tolerance = reference == &expected ? 3 : 0;
    TRgbImage image;
    // Poppler smooths images drawn 1:1, so it renders at 4x (no smoothing) and the pixel centres
    // are compared.
    RunTool("pdftoppm -r 288 -singlefile " + path + " " + path + "_poppler");
    // The exit status of the renderer is not looked at; a missing or unreadable picture stops the
    // test here.
    ASSERT_TRUE(ReadPPM(path + "_poppler.ppm", image)) << c.name;
    EXPECT_LE(MaxDifference(Subsample(image, 4), *reference), tolerance) << c.name << " pdftoppm";
    // At 72 dpi Ghostscript gives one pixel per point, so its picture is compared without
    // subsampling.
    RunTool("gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=" + path + "_gs.ppm " + path);
    ASSERT_TRUE(ReadPPM(path + "_gs.ppm", image)) << c.name;
    EXPECT_LE(MaxDifference(image, *reference), tolerance) << c.name << " gs";
  }
}

TEST(PDFWriter, InformationAsTyped) {
  if (!HasPdfTools()) GTEST_SKIP() << "qpdf, poppler-utils or ghostscript is missing";
  TKVBitmap bitmap;
  FillTestCard(bitmap, 20, 10, kv1g);
  TIOParamsVals params{nullptr};
  params.PDF_Title = "\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
  // Parentheses and backslashes delimit and escape PDF strings, so unescaped they would cut the
  // text short or change it.
  params.PDF_Author = "A (B) \\ C";
  // The first character lies above U+FFFF and takes two units in UTF-16, a case the title does not
  // cover.
  params.PDF_Producer = "\xF0\x9F\x98\x80 x";
  const std::string path = SaveTemp(OneStep(bitmap, params), "pdf_info");
  EXPECT_EQ(RunTool("qpdf --check " + path), 0);
  const std::string info = Output("pdfinfo " + path);
  EXPECT_NE(info.find("Title:           \xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Author:          A (B) \\ C\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Producer:        \xF0\x9F\x98\x80 x\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       595 x 842 pts"), std::string::npos) << info;
}

TEST(PDFWriter, FailuresSetTheAbortFlagAndKeepTheTarget) {
  TKVBitmap colour;
  FillTestCard(colour, 30, 20, kv24RGB);
  TIOParamsVals params{nullptr};
  params.PDF_Compression = ioPDF_RLE;
  // The length of a complete save serves as the upper end for the cuts. It stays the same between
  // saves because the date has a fixed number of digits.
  const int64_t full = int64_t(OneStep(colour, params).size());
  ExpectEveryCutAborts(full, 37, [&](TStream& out, TProgressRec& progress) {
    KVPDFSaveOneStep(out, colour, params, progress);
  });
  TMemoryStream out;
  // Even a document without pages has a header, a catalog and a trailer, which do not fit in 100
  // bytes.
  auto handle = KVPDFCreate(params);
  TLimitedStream cut(100);
  EXPECT_THROW(KVPDFClose(handle, cut, params), EWriteError);
  // The handle is cleared although the close raised, so a caller must not try to close it a second
  // time.
  EXPECT_EQ(handle, nullptr);

  // No LZW coder: no page, and the I/O component keeps the file.
  params.PDF_Compression = ioPDF_LZW;
  // PDF takes its LZW coder from the TIFF parameter. With none set, the save must abort before the
  // first byte instead of leaving half a file.
  params.TIFF_LZWCompress = nullptr;
  bool aborted = false;
  EXPECT_EQ(OneStep(colour, params, &aborted), "");
  EXPECT_TRUE(aborted);
  const std::string target = TempFile("keep.pdf");
  SaveBytes(target, "old", 3);
  TKelvoraIO io;
  io.SetAttachedKVBitmap(&colour);
  // The component has its own parameters, so the settings made on params above have to be repeated
  // here.
  io.Params().PDF_Compression = ioPDF_LZW;
  io.Params().TIFF_LZWCompress = nullptr;
  io.SaveToFile(target);
  EXPECT_TRUE(io.Aborting);
  // The old three bytes must still be there: a failed save may not replace or empty an existing
  // file.
  EXPECT_EQ(FileBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // The same component saves again, which shows that the abort flag is reset for a new save. The
  // 24-bit bitmap falls back to raw data, 30 * 20 * 3 = 1800 bytes, well above the 500 asked for.
  io.Params().PDF_Compression = ioPDF_G4FAX;
  io.SaveToFile(target);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(FileBytes(target).size() > 500, true);
}
