#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "imaging/io/kelvora_io.h"
#include "io_test_support.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

// The "Pages:" line of pdfinfo, blanks squeezed.
std::string PagesLine(const std::string& pdf) {
  const std::string info = RunTool("pdfinfo " + pdf);
  const size_t at = info.find("Pages:");
  if (at == std::string::npos) return info;
  std::string line;
  for (size_t i = at; i < info.size() && info[i] != '\n'; ++i)
    if (info[i] != ' ' || line.back() != ' ') line += info[i];
  return line;
}

// Three pages of different sizes and formats; the old target's bytes stay until the close.
void WriteThreePages(TKelvoraIO& io, bool pdf, const std::string& target, const std::vector<uint8_t>& old) {
  if (pdf)
    io.CreatePDFFile(target);
  else
    io.CreatePSFile(target);
  ASSERT_FALSE(io.Aborting);
  const TKVPixelFormat formats[] = {kv24RGB, kv1g, kv8g};
  for (int32_t page = 0; page < 3; ++page) {
    io.GetKVBitmap()->Allocate(20 + page * 10, 15, formats[page]);
    io.GetKVBitmap()->Fill(page * 60);
    if (pdf)
      io.SaveToPDF();
    else
      io.SaveToPS();
    EXPECT_FALSE(io.Aborting) << page;
    EXPECT_EQ(ReadFile(target), old) << page;
  }
}

TEST(KelvoraIODocuments, ThreePagePDFAppearsOnlyAtTheClose) {
  const std::string dir = FreshDir("pdf3");
  const std::string target = dir + "/doc.pdf";
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteFile(target, old);
  TKelvoraIO io;
  WriteThreePages(io, true, target, old);
  io.ClosePDFFile();
  EXPECT_NE(RunTool("qpdf --check " + target).find("No syntax or stream encoding errors"), std::string::npos);
  EXPECT_EQ(PagesLine(target), "Pages: 3");
  EXPECT_EQ(FilesIn(dir), 1u);
}

TEST(KelvoraIODocuments, ThreePagePostScriptConvertsToThreePages) {
  const std::string dir = FreshDir("ps3");
  const std::string target = dir + "/doc.ps";
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteFile(target, old);
  {
    TKelvoraIO io;
    WriteThreePages(io, false, target, old);
  }  // the destructor finishes the document
  RunTool("ps2pdf " + target + " " + dir + "/doc.pdf");
  EXPECT_EQ(PagesLine(dir + "/doc.pdf"), "Pages: 3");
  EXPECT_EQ(FilesIn(dir), 2u);
}

TEST(KelvoraIODocuments, SavesWithoutADocumentFailAndCreateAgainFinishesTheFirst) {
  const std::string dir = FreshDir("pdf_again");
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(8, 8, kv24RGB);
  io.SaveToPDF();
  EXPECT_TRUE(io.Aborting);
  io.SaveToPS();
  EXPECT_TRUE(io.Aborting);
  io.ClosePDFFile();  // nothing open: nothing happens
  io.CreatePDFFile(dir + "/first.pdf");
  io.SaveToPDF();
  io.CreatePDFFile(dir + "/second.pdf");
  EXPECT_EQ(PagesLine(dir + "/first.pdf"), "Pages: 1");
  EXPECT_FALSE(fs::exists(dir + "/second.pdf"));
  io.ClosePDFFile();
  EXPECT_TRUE(fs::exists(dir + "/second.pdf"));  // a document of no pages
}

}  // namespace

namespace {

// A PostScript close that fails (its folder is gone, so the finished file cannot be put in place)
// does not keep the destructor from finishing the open PDF.
TEST(KelvoraIODocuments, AFailingPostScriptCloseStillFinishesThePDF) {
  const std::string dir = FreshDir("both_documents");
  const std::string gone = dir + "/gone";
  fs::create_directory(gone);
  const std::string pdf = dir + "/doc.pdf";
  {
    TKelvoraIO lone;  // such a close raises
    lone.CreatePSFile(gone + "/lone.ps");
    fs::remove_all(gone);
    EXPECT_ANY_THROW(lone.ClosePSFile());
    fs::create_directory(gone);
  }
  {
    TKelvoraIO io;
    io.CreatePSFile(gone + "/doc.ps");
    io.CreatePDFFile(pdf);
    ASSERT_FALSE(io.Aborting);
    io.GetKVBitmap()->Allocate(20, 15, kv24RGB);
    io.SaveToPS();
    io.SaveToPDF();
    fs::remove_all(gone);
  }
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_NE(RunTool("qpdf --check " + pdf).find("No syntax or stream encoding errors"), std::string::npos);
  EXPECT_EQ(PagesLine(pdf), "Pages: 1");
}

}  // namespace
