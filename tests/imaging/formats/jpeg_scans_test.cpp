/*
 * Checks the functions that work on a JPEG's segments without decoding: finding the start,
 * measuring the length, estimating the quality and inserting a block. Inputs are pieced together
 * from fixture files by cutting and joining segments. For insertion, Inject runs one source
 * through a pair of streams and Layout reduces the result to its marker codes, so that placement
 * is compared as text; decoding the result then shows that the picture came through unchanged.
 */
#include <gtest/gtest.h>

#include "imaging/formats/jpeg_internal.h"
#include "jpeg_test_support.h"

using namespace jpegtest;

namespace {

TEST(JpegScans, TryStreamFindsSoiWithin100BytesAndRestoresPosition) {
  std::string jpeg = ReadFile("base.jpg");
  for (int lead : {0, 1, 99, 100, 150}) {
    TMemoryStream stream;
    // The lead consists of 0xFF, itself the first byte of a marker, so the search must not be
    // thrown off by a run of them before SOI.
    Fill(stream, std::string(5, 'h') + std::string(lead, '\xFF') + jpeg);
    stream.SetPosition(5);
    // The result is a position in the stream, not a distance from the caller: 99 leading bytes
    // after the 5 skipped ones give 104, and 100 give -1.
    EXPECT_EQ(JpegTryStream(stream), lead < 100 ? 5 + lead : -1) << lead;
    EXPECT_EQ(stream.GetPosition(), 5);
  }
  TMemoryStream shortStream;
  Fill(shortStream, "\xFF\xD8");
  // SOI alone, with nothing after it, does not count as a JPEG.
  EXPECT_EQ(JpegTryStream(shortStream), -1);
}

TEST(JpegScans, LengthEndsJustPastTheFirstEoi) {
  std::string jpeg = ReadFile("progressive.jpg");
  TMemoryStream stream;
  // Two EOI markers follow one another here; the length must stop after the first, and it counts
  // from the caller's position, not from the start of the stream.
  Fill(stream, "head" + jpeg + "\xFF\xD9 junk after");
  stream.SetPosition(4);
  EXPECT_EQ(KVGetJpegLength(stream), static_cast<int64_t>(jpeg.size()));
  EXPECT_EQ(stream.GetPosition(), 4);

  std::string cut = jpeg.substr(0, jpeg.size() - 2);  // no EOI: up to the end
  Fill(stream, cut);
  EXPECT_EQ(KVGetJpegLength(stream), static_cast<int64_t>(cut.size()));
}

// The file with its DQT segments merged into one (the way other encoders store them).
std::string MergedDqt(const std::string& jpeg) {
  std::string tables, rest = "\xFF\xD8";
  size_t at = 2;
  while (static_cast<uint8_t>(jpeg[at + 1]) != 0xDA) {
    size_t length = 2 + (static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]));
    if (static_cast<uint8_t>(jpeg[at + 1]) == 0xDB)
      tables += jpeg.substr(at + 4, length - 4);
    else
      rest += jpeg.substr(at, length);
    at += length;
  }
  // The joined tables get a single new header and move to the front, before even the APP0 segment.
  // The SOI that rest began with is dropped, and everything from SOS on is copied as it was.
  return "\xFF\xD8" + Segment(0xDB, tables) + rest.substr(2) + jpeg.substr(at);
}

TEST(JpegScans, QualityEstimatePerTableOfTheFirstDqt) {
  const std::pair<const char*, int> cases[] = {{"base.jpg", 75}, {"q100.jpg", 100}};
  for (auto [name, quality] : cases) {
    TMemoryStream stream;
    Fill(stream, ReadFile(name));
    std::vector<int32_t> estimates;
    ASSERT_EQ(KVGetJpegQuality(stream, estimates), 1) << name;  // one table per DQT segment
    // The vector has 15 entries although one table was counted, so the return value and not the
    // size tells how many estimates are meant.
    EXPECT_EQ(estimates.size(), 15u);
    EXPECT_EQ(estimates[0], quality) << name;
    Fill(stream, MergedDqt(ReadFile(name)));
    ASSERT_EQ(KVGetJpegQuality(stream, estimates), 2) << name;
    EXPECT_EQ(estimates[0], quality) << name;
    EXPECT_EQ(estimates[1], quality) << name;
  }
  // Below 50 the tables grow by 5000 / quality.
  TKVBitmap bitmap;
  bitmap.Allocate(16, 16, kv24RGB);
  TIOParamsVals params(nullptr);
  // 5000 / 30 gives 166 percent: a standard table entry of 16 becomes 27, and the estimate has to
  // lead back to 30.
  params.JPEG_Quality = 30;
  TMemoryStream stream;
  Fill(stream, MergedDqt(Write(bitmap, params)));
  std::vector<int32_t> estimates;
  ASSERT_EQ(KVGetJpegQuality(stream, estimates), 2);
  EXPECT_EQ(estimates[0], 30);
  EXPECT_EQ(estimates[1], 30);
  // 16-bit entries, all ones; table 2 is read and not counted.
  std::string table = std::string(1, '\x10');
  // The 0x10 before the entries means 16-bit values for table 0, high byte first; the explicit
  // length keeps the zero byte. The 0x02 of the next table means 8-bit values for table 2.
  for (int k = 0; k < 64; ++k) table += std::string("\x00\x01", 2);
  std::string other = std::string(1, '\x02') + std::string(64, '\x05');
  Fill(stream, "\xFF\xD8" + Segment(0xDB, table + other) + "\xFF\xD9");
  ASSERT_EQ(KVGetJpegQuality(stream, estimates), 1);
  EXPECT_EQ(estimates[0], 100);
  Fill(stream, "");
  EXPECT_EQ(KVGetJpegQuality(stream, estimates), 0);
}

struct Injected {
  bool ok;
  std::string bytes;
};

// Fresh streams for each call keep cases apart, and the output is returned on failure too, so a
// test can check that nothing was written.
Injected Inject(const std::string& source, uint8_t marker, const std::string& block) {
  TMemoryStream in, out;
  Fill(in, source);
  TProgressRec progress;
  Injected r;
  r.ok = KVJpegInjectBlock(in, out, marker, block, progress);
  r.bytes = Contents(out);
  return r;
}

// The marker codes of the segments before the first SOS.
std::string Layout(const std::string& jpeg) {
  std::string codes;
  size_t at = 2;
  // Marker and length need four bytes, so an empty or cut result ends the walk and is not read
  // past its end.
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at + 1]) != 0xDA) {
    char name[8];
    std::snprintf(name, sizeof name, "%02X ", static_cast<uint8_t>(jpeg[at + 1]));
    codes += name;
    at += 2 + (static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]));
  }
  return codes;
}

TEST(JpegInjection, BlocksGoWhereTheRulesSay) {
  std::string base = ReadFile("base.jpg");
  std::string body = base.substr(2 + 18);  // after SOI and JFIF
  std::string soi = "\xFF\xD8", jfif = base.substr(2, 18);
  // EXIF and XMP share the APP1 marker and differ only in their leading identifier. The explicit
  // lengths keep the zeros inside: 6 + 3 is 9 for EXIF, 29 + 12 is 41 for XMP.
  std::string app1 = Segment(0xE1, std::string("Exif\0\0old", 9));
  std::string xmp = Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
  std::string app13 = Segment(0xED, "iptc old");
  struct Case {
    std::string source;
    uint8_t marker;
    std::string layout;
  };
  const Case cases[] = {
      {soi + jfif + app1 + body, 0xED, "E0 ED E1 DB"},            // after APP0
      {soi + app1 + app13 + xmp + body, 0xED, "E1 ED E1 DB"},     // after the first APP1; APP13 goes, XMP stays
      {soi + app13 + app1 + body, 0xED, "ED E1 DB"},              // in place of APP13
      {soi + jfif + app13 + body, 0xE1, "E0 E1 ED DB"},           // EXIF after APP0
      {soi + app1 + xmp + app13 + body, 0xE1, "E1 E1 ED DB"},     // EXIF in place of the old EXIF; XMP stays
      {soi + xmp + app1 + body, 0xE1, "E1 E1 DB"},                // EXIF before XMP; the old EXIF goes
      {soi + app1 + app1 + body, 0xE1, "E1 DB"},                  // every old EXIF goes
  };
  for (const Case& c : cases) {
    Injected r = Inject(c.source, c.marker, "NEW");
    EXPECT_TRUE(r.ok) << c.layout;
    // Only the start is compared, up to the last code listed; the remaining header segments are
    // not part of the rule.
    EXPECT_EQ(Layout(r.bytes).substr(0, c.layout.size()), c.layout);
    int64_t placed = FindMarker(r.bytes, c.marker);
    ASSERT_GE(placed, 0);
    // Marker, length and "NEW" make 7 bytes. FindMarker gives the first segment with this code, so
    // the new block must stand before any other that shares its marker.
    EXPECT_EQ(r.bytes.substr(placed, 7), Segment(c.marker, "NEW"));
    EXPECT_EQ(c.source.find(xmp) != std::string::npos, r.bytes.find(xmp) != std::string::npos) << c.layout;
    // An old EXIF block may survive only when another kind of block is inserted; a new EXIF
    // replaces every old one.
    const bool exifKept = c.marker != 0xE1 && c.source.find(app1) != std::string::npos;
    EXPECT_EQ(r.bytes.find(app1) != std::string::npos, exifKept) << c.layout;
    Decoded d;
    ReadBytes(r.bytes, d);
    EXPECT_FALSE(d.aborted);
    EXPECT_EQ(RowsAsRGB(d.bitmap), ReadPnm("base.pnm").samples) << c.layout;
    std::string pnm = Djpeg(r.bytes);
    if (!pnm.empty()) {
      EXPECT_EQ(PnmSamples(pnm), ReadPnm("base.pnm").samples);
    }
  }
}

TEST(JpegInjection, FailuresReportFalse) {
  std::string base = ReadFile("base.jpg");
  EXPECT_FALSE(Inject("", 0xE1, "NEW").ok);
  EXPECT_FALSE(Inject("\xFF\xD8" + base.substr(20), 0xED, "NEW").ok);  // no APPn to place it at
  EXPECT_FALSE(Inject("\xFF\xD8\xFF\x05" + base.substr(2), 0xE1, "NEW").ok);  // reserved code
  // The 16-bit length includes its own two bytes, so 65535 leaves 65533 for the payload: 65534 is
  // one too many, and 65533 still fits and adds 4 bytes of marker and length.
  Injected tooLong = Inject(base, 0xE1, std::string(65534, 'x'));
  EXPECT_FALSE(tooLong.ok);
  EXPECT_EQ(tooLong.bytes, "");
  Injected longest = Inject(base, 0xE1, std::string(65533, 'x'));
  EXPECT_TRUE(longest.ok);
  EXPECT_EQ(longest.bytes.size(), base.size() + 65533 + 4);

  // An EXIF payload too big for a marker even without its thumbnail: Dest stays untouched.
  TMemoryStream in, out;
  Fill(in, base);
  TProgressRec progress;
  TIOParamsVals params(nullptr);
  // This text alone is longer than the 65533 bytes a marker can carry.
  params.EXIF_Software = std::string(70000, 's');
  EXPECT_FALSE(KVJpegInjectEXIF(in, out, params, progress));
  EXPECT_EQ(out.GetSize(), 0);
}

}  // namespace
