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
#include "tests/support/annot_tag.h"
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

namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Tag data of marks that each embed the DIB: an attribute record, then an "OiDIB" block.
std::vector<uint8_t> EmbeddedImageMarks(int32_t marks, const std::vector<uint8_t>& dib) {
  std::vector<uint8_t> b;
  Put32(b, 0), Put32(b, 1);
  for (int32_t i = 0; i < marks; ++i) {
    Put32(b, 5), Put32(b, 164);
    std::vector<uint8_t> attributes(164, 0);
    attributes[0] = kvmEmbeddedImage;
    b.insert(b.end(), attributes.begin(), attributes.end());
    Put32(b, 6), Put32(b, 12);
    const char name[8] = "OiDIB";
    b.insert(b.end(), name, name + 8);
    Put32(b, uint32_t(dib.size()));
    b.insert(b.end(), dib.begin(), dib.end());
  }
  return b;
}

// A packed RLE8 DIB of two colours whose runs are only the end code.
std::vector<uint8_t> EndCodeOnlyRle8(uint32_t width, uint32_t height) {
  std::vector<uint8_t> dib;
  for (uint32_t v : {40u, width, height, 1u | 8u << 16, 1u, 2u, 0u, 0u, 2u, 0u}) Put32(dib, v);
  Put32(dib, 0x00FF0000), Put32(dib, 0);  // red, black (blue, green, red, 0)
  dib.insert(dib.end(), {0, 1});
  return dib;
}

}  // namespace

// Ten marks whose images are 50-byte RLE8 DIBs stating 8192 x 8192: the runs cannot make that
// size, so the marks load without images; a DIB its runs can make still loads.
TEST(TiffAnnot, EmbeddedImagesAreBoundedByTheirData) {
  const std::vector<uint8_t> hostile = EndCodeOnlyRle8(8192, 8192);
  ASSERT_EQ(hostile.size(), 50u);
  for (const auto& [dib, image] : {std::pair{hostile, false}, std::pair{EndCodeOnlyRle8(64, 32), true}}) {
    TTiffBuilder b;
    b.Long(256, {1});
    b.Long(257, {1});
    b.Short(258, {8});
    b.Short(262, {1});
    const std::vector<uint8_t> tag = EmbeddedImageMarks(10, dib);
    b.Raw(32932, 1, uint32_t(tag.size()), tag);
    TTiffRead r;
    r.ReadBytes(b.Build({0}));
    ASSERT_FALSE(r.aborted) << r.reason;
    ASSERT_NE(r.params.ImagingAnnot, nullptr);
    ASSERT_EQ(r.params.ImagingAnnot->GetObjectsCount(), 10);
    for (int32_t i = 0; i < 10; ++i) {
      const TKVImagingObject& mark = *r.params.ImagingAnnot->GetObject(i);
      EXPECT_EQ(mark.GetMarkType(), kvmEmbeddedImage);
      ASSERT_EQ(bool(mark.Image), image) << i;
      if (!image) continue;
      EXPECT_EQ(mark.Image->GetWidth(), 64);
      EXPECT_EQ(mark.Image->GetScanLine(31)[2], 0xFF);  // entry 0, red, where no run reaches
    }
  }
}

namespace {

std::vector<uint8_t> IntData(const std::vector<int32_t>& values) {
  TAnnotBytes t;
  for (int32_t v : values) t.Int(v);
  return t.b;
}

}  // namespace

// Marks taking one default block keep it through a save, written back as one default block: 200
// typed-text marks on a 20,000-character default and 200 freehand marks on a 500-point default,
// loaded, saved to TIFF and loaded again, all carry their data, in a tag no larger than the one read.
TEST(TiffAnnot, SharedDefaultBlocksKeptThroughASave) {
  const int32_t savedDpi = gSystemDPIY;
  gSystemDPIY = 96;
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) text += "line " + std::to_string(i) + "\r\n";
  text.resize(20000);
  std::vector<uint8_t> textData = IntData({0, 1000, 750, 20000});
  textData.insert(textData.end(), text.begin(), text.end());
  textData.push_back(0);
  std::vector<int32_t> points = {500, 500};
  for (int32_t i = 0; i < 500; ++i) points.push_back(i % 2 ? 40 : 0), points.push_back(i);
  struct Case {
    const char* name;
    int32_t type;
    const char* blockName;
    std::vector<uint8_t> block;
  };
  const Case cases[] = {{"text", 7, "OiAnText", textData}, {"points", 4, "OiAnoDat", IntData(points)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // as document-imaging software writes it: default group and index blocks first
    TAnnotBytes tag = TAnnotBytes::Tag();
    tag.Block(2, "OiGroup", {'0', 0}).Block(2, "OiIndex", {'1', 0});
    for (int i = 0; i < 200; ++i) {
      tag.Mark(c.type, TRect{i * 3, i, i * 3 + 40, i + 500});
      if (i == 0) tag.Block(2, c.blockName, c.block);
      tag.OwnGroupAndIndex(i);
    }
    TIOParamsVals params(nullptr);
    params.GetImagingAnnot().LoadFromStandardBuffer(tag.b.data(), int64_t(tag.b.size()));
    TKVBitmap image(700, 700, kv24RGB);
    image.Fill(0xFFFFFF);
    const std::string path = SaveFile(WriteTiff(image, params), std::string("shared-") + c.name + ".tif");
    TTiffRead r;
    r.ReadBytes(ReadBytes(path));
    ASSERT_FALSE(r.aborted);
    ASSERT_NE(r.params.ImagingAnnot, nullptr);
    const TKVImagingAnnot& saved = *r.params.ImagingAnnot;
    ASSERT_EQ(saved.GetObjectsCount(), 200);
    for (int32_t i = 0; i < 200; ++i) {
      const TKVImagingObject& mark = *saved.GetObject(i);
      SCOPED_TRACE(i);
      EXPECT_EQ(mark.GetBounds().Left, i * 3);
      if (c.type == 7) {
        ASSERT_EQ(mark.Text, text);
        EXPECT_EQ(mark.GetInt(KVANNOT_FONT), -12);
      } else {
        ASSERT_EQ(mark.GetPointsCount(), 500);
        EXPECT_EQ(mark.Points[499].y, 499);
        EXPECT_EQ(mark.Points[499].x, 40);
      }
    }
    const std::vector<uint8_t> written = saved.SaveToStandardBuffer();
    EXPECT_LE(written.size(), tag.b.size() + 300);
    EXPECT_EQ(params.GetImagingAnnot().SaveToStandardBuffer(), written);
  }
  gSystemDPIY = savedDpi;
}
