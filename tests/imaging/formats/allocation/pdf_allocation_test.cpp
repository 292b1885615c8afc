// PDF pages under failing allocations: each allocation of a page is made to fail in turn. This
// executable replaces the global operator new, so it holds nothing else.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <regex>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/pdf.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"
#include "tests/support/failing_new.h"

namespace {

// rec points at the flag beside it, so both must live through the save. The flag is not cleared
// between saves, so each save gets a new TProgress.
struct TProgress {
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  TProgress() { rec.Aborting = &aborting; }
};

// Fills bytes, not pixels, so one loop serves both formats. Byte 2 of row 3 is 2 * 11 + 3 * 7 =
// 43; larger sums wrap at 256.
void Stripes(TKVBitmap& b, TKVPixelFormat format) {
  b.Allocate(24, 10, format);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t i = 0; i < b.GetRowLen(); ++i) b.GetScanLine(y)[i] = uint8_t(i * 11 + y * 7);
}

// Ends the document, so the handle is not used after this. The length is passed on because PDF
// data may hold zero bytes.
std::string Closed(TKVPDFHandle& document, TIOParamsVals& params) {
  TMemoryStream out;
  KVPDFClose(document, out, params);
  return std::string(static_cast<const char*>(out.Memory()), size_t(out.GetSize()));
}

// Gives the first group of the first match, or an empty string without a match: "/Size 12" gives
// "12".
std::string Field(const std::string& pdf, const char* pattern) {
  std::smatch m;
  return std::regex_search(pdf, m, std::regex(pattern)) ? m[1].str() : "";
}

// qpdf exits with 0 only when it has neither errors nor warnings, so a mere warning counts as a
// refusal too.
bool QpdfAccepts(const std::string& pdf) {
  const std::string path = testing::TempDir() + "kv_pdf_allocation.pdf";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(pdf.data(), 1, pdf.size(), f);
    std::fclose(f);
  }
  return std::system(("qpdf --check " + path + " >/dev/null 2>&1").c_str()) == 0;
}

// A second page whose n-th allocation fails: the document keeps exactly its first page, with
// no object left over, or takes the whole second page.
TEST(PdfPageAllocation, APageThatCannotBeMadeLeavesTheDocumentAsItWas) {
  const bool qpdf = std::system("command -v qpdf >/dev/null 2>&1") == 0;
  for (TKVPixelFormat format : {kv1g, kv24RGB})
    for (TIOPDFCompression compression : {ioPDF_UNCOMPRESSED, ioPDF_G4FAX}) {
      TKVBitmap first, second;
      Stripes(first, format);
      Stripes(second, format);
      TIOParamsVals params(nullptr);
      params.PDF_Compression = compression;
      TProgress one;
      // The one-page document to measure against. Its /Size grows with the number of objects, so
      // an object left by a failed page would show as a larger number.
      TKVPDFHandle reference = KVPDFCreate(params);
      KVPDFSave(reference, first, params, one.rec);
      const std::string onePage = Closed(reference, params);
      const std::string oneSize = Field(onePage, R"(/Size (\d+))");
      ASSERT_FALSE(oneSize.empty());

      int64_t failed = 0;
      std::string lastFailed, twoPages;
      // n = 0 fails the first allocation of the second page, n = 1 the next, and so on. The loop
      // ends at the first n that the save never reaches.
      for (int64_t n = 0;; ++n) {
        SCOPED_TRACE(std::to_string(int(format)) + " compression " + std::to_string(int(compression)) +
                     ", allocation " + std::to_string(n));
        TProgress a, b;
        TKVPDFHandle document = KVPDFCreate(params);
        KVPDFSave(document, first, params, a.rec);
        // Set only around the second save, so that the first page and the closing get their
        // memory.
        tAllocationsLeft = n;
        KVPDFSave(document, second, params, b.rec);
        // Read before the reset below, since -1 would itself look like a failure.
        const bool allocationFailed = tAllocationsLeft < 0;
        tAllocationsLeft = -1;
        const std::string pdf = Closed(document, params);
        if (!allocationFailed) {
          EXPECT_FALSE(b.aborting);
          EXPECT_EQ(Field(pdf, R"(/Count (\d+))"), "2");
          twoPages = pdf;
          break;
        }
        ++failed;
        ASSERT_TRUE(b.aborting);
        EXPECT_EQ(Field(pdf, R"(/Count (\d+))"), "1");
        EXPECT_EQ(Field(pdf, R"(/Size (\d+))"), oneSize);
        lastFailed = pdf;
      }
      // Guards against a loop that passes because hardly any allocation was counted.
      EXPECT_GT(failed, 10);  // the page's pieces were each made to fail
      if (qpdf) {
        EXPECT_TRUE(QpdfAccepts(lastFailed));
        EXPECT_TRUE(QpdfAccepts(twoPages));
      }
    }
  // Skipping comes last, so the page counts and sizes above are tested even without qpdf.
  if (!qpdf) GTEST_SKIP() << "qpdf missing: the documents were not checked by it";
}

}  // namespace
