// Imaging annotations in TIFF tag 32932: written as BYTE data, seen by the outside tools, read
// back as the same marks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "imaging/formats/tiff_writer_internal.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/core/view_globals.h"
#include "tests/support/command_output.h"
#include "tiff_test_support.h"

namespace {

std::vector<uint8_t> WriteTiff(TKVBitmap& b, TIOParamsVals& p) {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TMemoryStream s;
  TIFFWriteStream(s, false, b, p, progress);
  EXPECT_FALSE(aborting);
  const auto* bytes = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(bytes, bytes + s.GetSize());
}

std::string SaveFile(const std::vector<uint8_t>& bytes, const std::string& name) {
  const std::string path = (std::filesystem::path(testing::TempDir()) / name).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

}  // namespace

TEST(TiffAnnot, TagIsWrittenCheckedAndReadBack) {
  const int32_t savedDpi = gSystemDPIY;
  gSystemDPIY = 96;
  TKVBitmap image(40, 30, kv24RGB);
  image.Fill(0xFFFFFF);
  TIOParamsVals params(nullptr);
  TKVImagingAnnot& annot = params.GetImagingAnnot();
  auto line = std::make_unique<TKVImagingObject>();
  line->SetInt(KVANNOT_TYPE, 3);
  line->SetBounds(TRect{2, 3, 30, 20});
  line->Points = {{0, 0}, {28, 17}};
  annot.AddObject(std::move(line));
  auto note = std::make_unique<TKVImagingObject>();
  note->SetInt(KVANNOT_TYPE, 10);
  note->SetInt(KVANNOT_FONT, -12);
  note->Text = "note";
  annot.AddObject(std::move(note));
  const std::vector<uint8_t> data = annot.SaveToStandardBuffer();
  const std::string path = SaveFile(WriteTiff(image, params), "annotated.tif");

  // tiffdump: "32932 (0x80a4) BYTE (1) <count><00 00 00 00 0x1 00 00 00 ...>"
  const std::string dump = CommandOutput("tiffdump " + path);
  const size_t at = dump.find("32932 (0x80a4) BYTE (1) " + std::to_string(data.size()) + "<");
  ASSERT_NE(at, std::string::npos) << dump;
  std::string shown;
  for (size_t i = 0; i < 8; ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, data[i] ? "%#x" : "00", data[i]);
    shown += std::string(byte) + (i < 7 ? " " : "");
  }
  EXPECT_EQ(dump.compare(dump.find('<', at) + 1, shown.size(), shown), 0);
  EXPECT_TRUE(TiffCheckerAccepts(path));

  TTiffRead r;
  r.ReadBytes(ReadBytes(path));
  ASSERT_FALSE(r.aborted);
  ASSERT_NE(r.params.ImagingAnnot, nullptr);
  EXPECT_EQ(r.params.ImagingAnnot->SaveToStandardBuffer(), data);

  // An empty list writes no tag.
  annot.Clear();
  const std::string plain = SaveFile(WriteTiff(image, params), "plain.tif");
  EXPECT_EQ(CommandOutput("tiffdump " + plain).find("32932"), std::string::npos);
  gSystemDPIY = savedDpi;
}
