// Kept entries that would tell of the pixels or layout as they were read: the XMP packet's
// layout fields are made to tell the image written, and the thumbnails among the image resources
// go once the pixels change, the resources around them kept byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/formats/tiff_kept_tags.h"
#include "imaging/formats/tiff_writer_internal.h"
#include "imaging/params/io_params.h"

namespace {

TEST(TiffStaleEntries, XmpLayoutFieldsTellTheImageWritten) {
  struct TRow {
    std::string packet, expected;
  };
  const TRow rows[] = {
      {R"(<d tiff:Orientation="6" tiff:ImageWidth='40' tiff:ImageLength = " 30 "/>)",
       R"(<d tiff:Orientation="1" tiff:ImageWidth='300' tiff:ImageLength = " 200 "/>)"},
      {"<tiff:Orientation>8</tiff:Orientation><exif:PixelXDimension> 40 </exif:PixelXDimension>"
       "<exif:PixelYDimension>30</exif:PixelYDimension>",
       "<tiff:Orientation>1</tiff:Orientation><exif:PixelXDimension> 300 </exif:PixelXDimension>"
       "<exif:PixelYDimension>200</exif:PixelYDimension>"},
      // Not a number, quotes that do not match, another element's end, a longer name, a text: as they were.
      {R"(tiff:Orientation="x" tiff:ImageWidth="4' <tiff:ImageLength>3</tiff:Other> tiff:OrientationX="6" tiff:Orientation)",
       R"(tiff:Orientation="x" tiff:ImageWidth="4' <tiff:ImageLength>3</tiff:Other> tiff:OrientationX="6" tiff:Orientation)"},
      {"", ""},
  };
  for (const TRow& row : rows) EXPECT_EQ(KVXmpWithLayout(row.packet, 300, 200, 1), row.expected) << row.packet;
}

std::vector<uint8_t> Resource(uint16_t id, const std::string& name, const std::string& data) {
  std::vector<uint8_t> out = {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id), uint8_t(name.size())};
  out.insert(out.end(), name.begin(), name.end());
  if (out.size() % 2) out.push_back(0);
  const uint32_t size = uint32_t(data.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(size >> shift));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
  return out;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(TiffStaleEntries, ThumbnailsAndLayersGoTheOtherResourcesStay) {
  const auto flag = Resource(0x040A, "", "\1"), url = Resource(0x040B, "ab", "http://x");
  const auto thumb = Resource(0x040C, "t", "jpegdata"), old = Resource(0x0409, "", "old");
  TIOParamsVals params(nullptr);
  const auto kept = [](uint16_t tag, uint16_t type, const std::vector<uint8_t>& data) {
    TIOKeptTag t;
    t.Tag = tag, t.Type = type, t.Count = uint32_t(data.size()), t.Data = data;
    return t;
  };
  params.EXIF_KeptTags = {kept(34377, 7, Join({flag, thumb, url, old})), kept(37724, 7, {1, 2, 3}),
                          kept(315, 2, {'A', 0})};
  KVTiffDropPixelBoundEntries(params);
  ASSERT_EQ(params.EXIF_KeptTags.size(), 2u);
  EXPECT_EQ(params.EXIF_KeptTags[0].Data, Join({flag, url}));
  EXPECT_EQ(params.EXIF_KeptTags[0].Count, Join({flag, url}).size());
  EXPECT_EQ(params.EXIF_KeptTags[1].Tag, 315);
  // A block that cannot be walked (cut short) stays as it came; one of thumbnails alone goes.
  std::vector<uint8_t> cut = Join({flag, thumb});
  cut.pop_back();
  params.EXIF_KeptTags = {kept(34377, 1, cut)};
  KVTiffDropPixelBoundEntries(params);
  ASSERT_EQ(params.EXIF_KeptTags.size(), 1u);
  EXPECT_EQ(params.EXIF_KeptTags[0].Data, cut);
  params.EXIF_KeptTags = {kept(34377, 7, thumb)};
  KVTiffDropPixelBoundEntries(params);
  EXPECT_TRUE(params.EXIF_KeptTags.empty());
}

}  // namespace
