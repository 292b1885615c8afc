// Tag 32932 data: the marks' round trip, the wide-header layout, text heights by resolution and
// hostile buffers read within their bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"
#include "imaging/core/view_globals.h"
#include "../../support/allocation_watch.h"
#include "../../support/screen_dpi.h"

namespace {

using Bytes = std::vector<uint8_t>;


// Hand-made tag data.
struct Tag {
  Bytes b;
  bool wide = false;
  Tag& Int(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  Tag& Raw(const Bytes& bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // size: the stated data size, by default the data's own
  Tag& Block(int32_t record, const char* name, const Bytes& data, std::optional<int32_t> size = std::nullopt) {
    Int(record).Int(wide ? 16 : 12);
    char padded[8] = {};
    std::memcpy(padded, name, std::strlen(name));
    b.insert(b.end(), padded, padded + 8);
    Int(size.value_or(int32_t(data.size())));
    if (wide) Int(0);
    return Raw(data);
  }
  Tag& Mark(int32_t type, int32_t fontHeight = 0) {
    Int(5).Int(164);
    Bytes attributes(164, 0);
    std::memcpy(&attributes[0], &type, 4);
    std::memcpy(&attributes[48], &fontHeight, 4);
    return Raw(attributes);
  }
};

Bytes Ints(std::initializer_list<int32_t> values) {
  Tag t;
  for (int32_t v : values) t.Int(v);
  return t.b;
}

Bytes TextData(int32_t scale, const std::string& text, bool zero = true) {
  Bytes d = Ints({0, 1000, scale, int32_t(text.size())});
  d.insert(d.end(), text.begin(), text.end());
  if (zero) d.push_back(0);
  return d;
}

Tag Header(bool wide = false) {
  Tag t;
  t.wide = wide;
  return t.Int(0).Int(wide ? 0 : 1);
}

// A list parsed from an exactly sized heap copy, so that any read past it is caught.
void Parse(const Bytes& data, TKVImagingAnnot& annot) {
  Bytes copy(data);
  annot.LoadFromStandardBuffer(copy.data(), int64_t(copy.size()));
}

std::unique_ptr<TKVImagingObject> NewMark(int32_t type, uint8_t seed) {
  auto mark = std::make_unique<TKVImagingObject>();
  for (int i = 0; i < KVANNOT_ATTRSIZE; ++i) mark->Attributes[i] = uint8_t(seed * 31 + i * 7);
  mark->SetInt(KVANNOT_TYPE, type);
  return mark;
}

}  // namespace

TEST(ImagingAnnotBuffer, EveryMarkKeepsAttributesPointsTextsAndImages) {
  ScreenDpi dpi(96);
  TKVImagingAnnot annot;
  for (int32_t type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}) {
    auto mark = NewMark(type, uint8_t(type));
    if (type == 3 || type == 4) mark->Points = {{5, -7}, {type, 9}, {-2147483647, 2147483647}};
    if (type >= 7 && type <= 10) mark->Text = "line " + std::to_string(type) + "\r\n\xE9t\xE9";
    if (type == 1) {
      mark->Image = std::make_unique<TKVBitmap>(3, 2, kv24RGB);
      for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 9; ++x) mark->Image->GetScanLine(y)[x] = uint8_t(y * 40 + x * 3);
    }
    annot.AddObject(std::move(mark));
  }
  const Bytes data = annot.SaveToStandardBuffer();
  TKVImagingAnnot back;
  Parse(data, back);
  ASSERT_EQ(back.GetObjectsCount(), 11);
  for (int32_t i = 0; i < 11; ++i) {
    const TKVImagingObject &a = *annot.GetObject(i), &b = *back.GetObject(i);
    SCOPED_TRACE(a.GetMarkType());
    EXPECT_EQ(std::memcmp(a.Attributes, b.Attributes, KVANNOT_ATTRSIZE), 0);
    EXPECT_EQ(a.Points, b.Points);
    EXPECT_EQ(a.Text, b.Text);
    ASSERT_EQ(bool(a.Image), bool(b.Image));
    if (a.Image) {
      ASSERT_EQ(b.Image->GetWidth(), 3);
      ASSERT_EQ(b.Image->GetPixelFormat(), kv24RGB);
      for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(a.Image->GetScanLine(y), b.Image->GetScanLine(y), 9), 0);
    }
  }
}

TEST(ImagingAnnotBuffer, LayoutOfTheBuiltData) {
  ScreenDpi dpi(120);
  TKVImagingAnnot annot;
  annot.AddObject(NewMark(1, 1));  // an image mark without its image
  auto text = NewMark(7, 2);
  text->Text = "ab";
  annot.AddObject(std::move(text));
  const Bytes data = annot.SaveToStandardBuffer();
  const std::string s(data.begin(), data.end());
  EXPECT_EQ(s.find("OiDIB"), std::string::npos);
  // header, the two default blocks, then the first mark's record
  Tag expected = Header();
  expected.Block(2, "OiGroup", {'0', 0}).Block(2, "OiIndex", {'1', 0}).Int(5).Int(164);
  ASSERT_GE(data.size(), expected.b.size());
  EXPECT_EQ(Bytes(data.begin(), data.begin() + int64_t(expected.b.size())), expected.b);
  // the image mark's rotation block, then the text block with 72000 / 120 and the text length
  const size_t rotation = s.find("OiAnoDat");
  ASSERT_NE(rotation, std::string::npos);
  EXPECT_EQ(Bytes(data.begin() + int64_t(rotation) + 8, data.begin() + int64_t(rotation) + 36),
            Ints({56, 1, 1000, 120, 120, 120, 120}));
  const size_t at = s.find("OiAnText");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(Bytes(data.begin() + int64_t(at) + 8, data.begin() + int64_t(at) + 28), Ints({19, 0, 1000, 600, 2}));
  EXPECT_EQ(s.substr(at + 28, 3), std::string("ab\0", 3));
  EXPECT_NE(s.find(std::string("OiIndex\0\2\0\0\0" "1\0", 14), at), std::string::npos);  // second mark: index 1

  TKVImagingAnnot back;
  Parse(data, back);
  ASSERT_EQ(back.GetObjectsCount(), 2);
  EXPECT_EQ(back.GetObject(0)->Image, nullptr);
  EXPECT_TRUE(TKVImagingAnnot().SaveToStandardBuffer().empty());
}

TEST(ImagingAnnotBuffer, WideHeadersCarryFourMoreBytes) {
  Tag t = Header(true);
  t.Block(2, "OiGroup", {'0', 0}).Mark(3).Block(6, "OiAnoDat", Ints({2, 2, 80, 70, 0, 0}));
  t.Mark(7, -12).Block(6, "OiAnText", TextData(0, "hi"));
  TKVImagingAnnot annot;
  Parse(t.b, annot);
  ASSERT_EQ(annot.GetObjectsCount(), 2);
  EXPECT_EQ(annot.GetObject(0)->Points, (std::vector<TPoint>{{80, 70}, {0, 0}}));
  EXPECT_EQ(annot.GetObject(1)->Text, "hi");
}

TEST(ImagingAnnotBuffer, TextHeightsFollowTheCreationScale) {
  struct Case {
    int32_t dpi, scale, stored, read;
  } cases[] = {
      {96, 750, -12, -12}, {120, 600, -10, -10}, {96, 600, -10, -12},  // -12.5 rounds to even
      {120, 750, -15, -12}, {96, 0, -10, -10},                          // scale 0 keeps the height
  };
  for (const Case& c : cases) {
    ScreenDpi dpi(c.dpi);
    Tag t = Header();
    t.Mark(7, c.stored).Block(6, "OiAnText", TextData(c.scale, "x"));
    t.Mark(8, c.stored);  // no text block: height and text as stored
    TKVImagingAnnot annot;
    Parse(t.b, annot);
    ASSERT_EQ(annot.GetObjectsCount(), 2);
    EXPECT_EQ(annot.GetObject(0)->GetInt(KVANNOT_FONT), c.read) << c.dpi << " " << c.scale;
    EXPECT_EQ(annot.GetObject(1)->GetInt(KVANNOT_FONT), c.stored);
    EXPECT_FALSE(annot.GetObject(1)->Text.has_value());
  }
}

TEST(ImagingAnnotBuffer, HostileDataGivesAPartialList) {
  const Bytes line = Ints({2, 2, 1, 2, 3, 4});
  struct Case {
    const char* name;
    Tag tag;
    int32_t marks;
    size_t points;  // of the last mark
    std::string text = "";
    int32_t type = 0;  // of the last mark, when checked
  };
  auto withLine = [&] { return Header().Mark(3).Block(6, "OiAnoDat", line); };
  std::vector<Case> cases;
  cases.push_back({"negative block size", withLine().Mark(4).Block(6, "OiAnoDat", line, -8), 2, 0});
  cases.push_back({"huge block size", withLine().Mark(4).Block(6, "OiAnoDat", line, 0x7FFFFFFF), 2, 0});
  cases.push_back({"block one past the end", withLine().Mark(4).Block(6, "OiAnoDat", line, 25), 2, 0});
  cases.push_back({"2^31 - 1 points", Header().Mark(3).Block(6, "OiAnoDat", Ints({9, 0x7FFFFFFF, 1, 2, 3, 4, 5})), 1, 2});
  cases.push_back({"-2^31 points", Header().Mark(3).Block(6, "OiAnoDat", Ints({9, INT32_MIN, 1, 2})), 1, 0});
  cases.push_back({"short point block", Header().Mark(4).Block(6, "OiAnoDat", Ints({2})), 1, 0});
  cases.push_back({"text without its zero", Header().Mark(7).Block(6, "OiAnText", TextData(750, "abc", false)), 1, 0, "abc"});
  Bytes lying = Ints({0, 0, 750, 99});
  lying.push_back('a');
  cases.push_back({"text length lies", Header().Mark(7).Block(6, "OiAnText", lying), 1, 0, "a"});
  cases.push_back({"unknown record skipped", Header().Int(9).Int(8).Int(5).Int(164).Mark(3), 1, 0, "", 3});
  cases.push_back({"unknown record past the end", withLine().Int(9).Int(100).Int(0), 1, 2});
  cases.push_back({"unknown record negative", withLine().Int(9).Int(-20).Raw(Bytes(200, 5)), 1, 2});
  cases.push_back({"cut attribute record", withLine().Int(5).Int(164).Raw(Bytes(100, 3)), 1, 2});
  cases.push_back({"mark type 0 and below", Header().Mark(0).Mark(-1), 0, 0});
  Tag wide = Header(true);
  wide.Mark(3).Block(6, "OiAnoDat", line);
  wide.b.resize(wide.b.size() - 10);  // the block's header is whole, its data cut
  cases.push_back({"wide headers, cut block", wide, 1, 0});
  for (Case& c : cases) {
    TKVImagingAnnot annot;
    Parse(c.tag.b, annot);
    SCOPED_TRACE(c.name);
    ASSERT_EQ(annot.GetObjectsCount(), c.marks);
    if (c.marks == 0) continue;
    const TKVImagingObject& last = *annot.GetObject(c.marks - 1);
    EXPECT_EQ(last.Points.size(), c.points);
    if (!c.text.empty()) EXPECT_EQ(last.Text, c.text);
    if (c.type) EXPECT_EQ(last.GetMarkType(), c.type);
  }
  // every prefix of valid data, and data too short for its header
  ScreenDpi dpi(96);
  TKVImagingAnnot full;
  auto image = NewMark(1, 3);
  image->Image = std::make_unique<TKVBitmap>(5, 3, kv1g);
  full.AddObject(std::move(image));
  full.AddObject(NewMark(4, 4))->Points = {{1, 1}, {2, 2}};
  full.AddObject(NewMark(10, 5))->Text = "note";
  const Bytes data = full.SaveToStandardBuffer();
  for (size_t n = 0; n <= data.size(); ++n) {
    TKVImagingAnnot part;
    Parse(Bytes(data.begin(), data.begin() + int64_t(n)), part);
    EXPECT_LE(part.GetObjectsCount(), 3) << n;
  }
}

namespace {

// A packed DIB: the 40-byte header, a colour table of tableEntries, then the pixel data.
Bytes PackedDib(int32_t width, int32_t height, int16_t bits, int32_t compression, int32_t tableEntries,
                const Bytes& pixels) {
  Bytes d = Ints({40, width, height, 0, compression, int32_t(pixels.size()), 0, 0, tableEntries, 0});
  std::memcpy(&d[12], "\x01\x00", 2);
  std::memcpy(&d[14], &bits, 2);
  for (int32_t i = 0; i < tableEntries; ++i) d.insert(d.end(), {uint8_t(i * 60), uint8_t(i * 90), 200, 0});
  d.insert(d.end(), pixels.begin(), pixels.end());
  return d;
}

}  // namespace

// Run-length images of the marks share one allowance: 100 marks, each a 50-byte RLE8 image
// stating 2048 x 2048, give 100 marks of which the first two have images; two real 64 x 64
// images both stay.
TEST(ImagingAnnotBuffer, MarkImagesShareOneAllowance) {
  const Bytes rle = PackedDib(2048, 2048, 8, 1, 2, {0, 1});
  ASSERT_EQ(rle.size(), 50u);
  Tag tag = Header();
  for (int i = 0; i < 100; ++i) tag.Mark(1).Block(6, "OiDIB", rle);
  EXPECT_LT(tag.b.size(), 25000u);
  TKVImagingAnnot annot;
  {
    TAllocationWatch watch;
    Parse(tag.b, annot);
    if (watch.Available()) EXPECT_LT(watch.PeakHeld(), int64_t(100) << 20);
  }
  ASSERT_EQ(annot.GetObjectsCount(), 100);
  for (int32_t i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    const TKVImagingObject& mark = *annot.GetObject(i);
    EXPECT_EQ(mark.GetMarkType(), 1);
    ASSERT_EQ(bool(mark.Image), i < 2);
    if (mark.Image) EXPECT_EQ(mark.Image->GetWidth(), 2048);
  }

  Bytes rows;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64 * 3; ++x) rows.push_back(uint8_t(x + y * 5));
  Tag two = Header();
  for (int i = 0; i < 2; ++i) two.Mark(1).Block(6, "OiDIB", PackedDib(64, 64, 24, 0, 0, rows));
  TKVImagingAnnot photos;
  Parse(two.b, photos);
  ASSERT_EQ(photos.GetObjectsCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    const TKVImagingObject& mark = *photos.GetObject(i);
    ASSERT_TRUE(mark.Image) << i;
    EXPECT_EQ(mark.Image->GetWidth(), 64);
    EXPECT_EQ(mark.Image->GetScanLine(0)[5], uint8_t(5 + 63 * 5));  // bottom-up: the last row given is the top
  }
}

namespace {

// Point data of an "OiAnoDat" block: the maximum and the count, then the points.
Bytes PointData(int32_t count) {
  Tag t;
  t.Int(count).Int(count);
  for (int32_t i = 0; i < count; ++i) t.Int(i % 2 ? 1000 : 0).Int(i % 1000);
  return t.b;
}

struct Held {
  int64_t points = 0, characters = 0;
};

Held HeldBy(const TKVImagingAnnot& annot) {
  Held held;
  for (int32_t i = 0; i < annot.GetObjectsCount(); ++i) {
    held.points += annot.GetObject(i)->GetPointsCount();
    held.characters += int64_t(annot.GetObject(i)->Text.value_or("").size());
  }
  return held;
}

}  // namespace

// A default block of points or text taken by every mark is read once and held by all of them:
// 1,000 marks on a 65,536-point or a 1,000,000-character default all carry it, holding together
// about the tag's bytes; marks with blocks of their own keep theirs however many.
TEST(ImagingAnnotBuffer, DefaultBlocksAreHeldOnce) {
  struct Case {
    const char* name;
    int32_t type;
    Bytes block;
    const char* blockName;
    int64_t each;  // points or characters of one mark
  };
  const std::string million(1000000, 'w');
  const Case cases[] = {{"points", 4, PointData(65536), "OiAnoDat", 65536},
                        {"text", 7, TextData(750, million), "OiAnText", 1000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // (a default point list is kept only after a mark of a type that has one)
    Tag tag = Header();
    tag.Mark(c.type).Block(2, c.blockName, c.block);
    for (int i = 1; i < 1000; ++i) tag.Mark(c.type);
    TKVImagingAnnot annot;
    {
      TAllocationWatch watch;
      Parse(tag.b, annot);
      if (watch.Available()) EXPECT_LT(watch.PeakHeld(), 2 * int64_t(tag.b.size()) + (int64_t(1) << 20));
    }
    ASSERT_EQ(annot.GetObjectsCount(), 1000);
    const Held held = HeldBy(annot);
    EXPECT_EQ(c.type == 4 ? held.points : held.characters, 1000 * c.each);
    const TKVImagingObject &first = *annot.GetObject(0), &last = *annot.GetObject(999);
    EXPECT_TRUE(c.type == 4 ? first.Points.SameData(last.Points) : first.Text.SameData(last.Text));
    if (c.type == 4) EXPECT_EQ(last.Points[65535].x, 1000);
  }

  // Two defaults, one after the other: each mark takes the one in force.
  Tag both = Header();
  both.Mark(4).Block(2, "OiAnoDat", PointData(65536));
  for (int i = 0; i < 1000; ++i) both.Mark(4);
  both.Block(2, "OiAnText", TextData(750, "APPROVED")).Mark(9);
  TKVImagingAnnot stamped;
  Parse(both.b, stamped);
  ASSERT_EQ(stamped.GetObjectsCount(), 1002);
  EXPECT_EQ(stamped.GetObject(1000)->GetPointsCount(), 65536);
  EXPECT_EQ(stamped.GetObject(1001)->Text, "APPROVED");

  // Own blocks beside a default: each mark keeps its data.
  Tag mixed = Header();
  mixed.Mark(4).Block(6, "OiAnoDat", PointData(5)).Block(2, "OiAnoDat", PointData(3));
  mixed.Mark(7).Block(6, "OiAnText", TextData(750, "own")).Mark(4);
  TKVImagingAnnot three;
  Parse(mixed.b, three);
  ASSERT_EQ(three.GetObjectsCount(), 3);
  EXPECT_EQ(three.GetObject(0)->GetPointsCount(), 5);
  EXPECT_EQ(three.GetObject(1)->Text, "own");
  ASSERT_EQ(three.GetObject(2)->GetPointsCount(), 3);
  EXPECT_EQ(three.GetObject(2)->Points[1].x, 1000);

  // The largest ordinary pages: 40 marks of 65,536 points of their own, and 2,000 stamps taking
  // one short default text.
  Tag own = Header();
  const Bytes longStroke = PointData(65536);
  for (int i = 0; i < 40; ++i) own.Mark(4).Block(6, "OiAnoDat", longStroke);
  Tag stamps = Header();
  stamps.Block(2, "OiAnText", TextData(750, "APPROVED"));
  for (int i = 0; i < 2000; ++i) stamps.Mark(9);
  TKVImagingAnnot strokes, approved;
  Parse(own.b, strokes);
  Parse(stamps.b, approved);
  EXPECT_EQ(HeldBy(strokes).points, 40 * 65536);
  EXPECT_EQ(HeldBy(approved).characters, 2000 * 8);
}

TEST(ImagingAnnotBuffer, AssignCopiesDeeply) {
  TKVImagingAnnot source;
  auto mark = NewMark(1, 9);
  mark->Image = std::make_unique<TKVBitmap>(2, 2, kv24RGB);
  mark->Text = "t";
  source.AddObject(std::move(mark));
  source.AddObject(NewMark(3, 1))->Points = {{4, 5}};
  TKVImagingAnnot copy;
  copy.AddObject(NewMark(6, 6));
  copy.Assign(source);
  ASSERT_EQ(copy.GetObjectsCount(), 2);
  EXPECT_NE(copy.GetObject(0)->Image.get(), source.GetObject(0)->Image.get());
  EXPECT_EQ(copy.GetObject(0)->Image->GetWidth(), 2);
  EXPECT_EQ(copy.GetObject(0)->Text, "t");
  EXPECT_EQ(copy.GetObject(1)->Points, source.GetObject(1)->Points);
  EXPECT_EQ(std::memcmp(copy.GetObject(1)->Attributes, source.GetObject(1)->Attributes, KVANNOT_ATTRSIZE), 0);
  source.Clear();
  EXPECT_EQ(copy.GetObjectsCount(), 2);
}

TEST(ImagingAnnotBuffer, ParametersCopyTheirMarksButNeverStreamThem) {
  TIOParamsVals source(nullptr), target(nullptr);
  source.GetImagingAnnot().AddObject(NewMark(3, 1))->Points = {{1, 2}};
  target.Assign(source);
  ASSERT_NE(target.ImagingAnnot, nullptr);
  ASSERT_EQ(target.ImagingAnnot->GetObjectsCount(), 1);
  EXPECT_NE(target.ImagingAnnot->GetObject(0), source.ImagingAnnot->GetObject(0));
  EXPECT_EQ(target.ImagingAnnot->GetObject(0)->Points, source.ImagingAnnot->GetObject(0)->Points);

  TMemoryStream with, without;
  source.SaveToStream(with);
  source.GetImagingAnnot().Clear();
  source.SaveToStream(without);
  EXPECT_EQ(with.GetSize(), without.GetSize());
  TIOParamsVals read(nullptr);
  with.SetPosition(0);
  read.LoadFromStream(with);
  ASSERT_NE(read.ImagingAnnot, nullptr);
  EXPECT_EQ(read.ImagingAnnot->GetObjectsCount(), 0);
}

// Image marks taking one default image keep it through a save, written back once: a mark with an
// image of its own between them keeps its own, and a mark whose own block holds no image stays
// without one.
TEST(ImagingAnnotBuffer, DefaultImagesAreWrittenBackOnce) {
  Bytes rows, other;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64 * 3; ++x) rows.push_back(uint8_t(x + y * 5)), other.push_back(uint8_t(x * y));
  Tag tag = Header();
  for (int i = 0; i < 20; ++i) {
    tag.Mark(1);
    if (i == 0) tag.Block(2, "OiDIB", PackedDib(64, 64, 24, 0, 0, rows));
    if (i == 7) tag.Block(6, "OiDIB", PackedDib(64, 64, 24, 0, 0, other));
    if (i == 12) tag.Block(6, "OiDIB", {});
  }
  TKVImagingAnnot annot;
  Parse(tag.b, annot);
  const Bytes saved = annot.SaveToStandardBuffer();
  EXPECT_LE(saved.size(), tag.b.size() + 20 * 200);
  TKVImagingAnnot back;
  Parse(saved, back);
  ASSERT_EQ(back.GetObjectsCount(), 20);
  for (int32_t i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const TKVImagingObject& mark = *back.GetObject(i);
    ASSERT_EQ(bool(mark.Image), i != 12);
    if (i == 12) continue;
    EXPECT_EQ(mark.Image->GetScanLine(0)[5], i == 7 ? uint8_t(5 * 63) : uint8_t(5 + 63 * 5));
    EXPECT_EQ(mark.Image->GetScanLine(63)[100], i == 7 ? uint8_t(0) : uint8_t(100));
  }
}
