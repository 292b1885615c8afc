/*
 * Checks the Targa reader against stored reference pixels, hand-built files and damaged input. A
 * typical case sets fields of a TTgaHeader, turns them into file bytes with TgaBytes and passes
 * these to TTgaRead, whose constructor runs the reader at once. The results are then read from its
 * bitmap, mask, params and aborted members. TryTGA, the header check, is tested separately on
 * streams. Pixel expectations are red, green, blue, alpha, while the hand-built bodies store blue
 * first, so {1, 2, 3} in a body is expected as {3, 2, 1, 255}.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "imaging/params/io_dates.h"
#include "imaging/core/view_globals.h"
#include "tga_test_support.h"

namespace {

// Pixels of a fixture whose alpha is unused compare without it.
bool HasAlpha(const std::string& name) {
  // The decision rests on the file name alone, so a new fixture with alpha has to carry one of
  // these two marks. "pil_la" matches, "pil_l_rle" does not.
  return name.find("rgba") != std::string::npos || name.find("_la") != std::string::npos;
}

TEST(TgaReader, FixturesEqualTheirReferences) {
  const auto names = FixtureNames("tga", ".tga");
  // Without a minimum count, a missing or empty fixture folder would let the loop pass without
  // comparing anything.
  ASSERT_GE(names.size(), 36u);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    TTgaRead r(ReadFixture("tga/" + name + ".tga"));
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.GetWidth(), 23);
    EXPECT_EQ(r.bitmap.GetHeight(), 15);
    EXPECT_EQ(r.mask != nullptr, HasAlpha(name));
    auto ours = r.RGBA(), reference = ReadFixture("tga/" + name + ".rgba");
    // Dropping the low three bits of both sides compares the 5-bit values themselves. A full 31 is
    // 248 in our output and may be 255 in a reference; both shift down to 31. Alpha 255 is shifted
    // alike on both sides.
    if (name.find("cmap16") != std::string::npos) {  // 5-bit values: ours v x 8
      for (auto* v : {&ours, &reference})
        for (auto& b : *v) b = uint8_t(b >> 3);
    }
    EXPECT_EQ(ours, reference);
  }
}

TEST(TgaReader, FixtureParameters) {
  // Expected parameters per fixture. BitsPerSample counts one channel, so three- and four-channel
  // files still say 8. Grey with alpha ("pil_la") reports one sample and a false TGA_GrayLevel,
  // unlike plain 8-bit grey.
  const struct {
    const char* name;
    int32_t bits, samples;
    bool compressed, grey;
    int32_t mapCount;
  } cases[] = {{"pil_1", 1, 1, false, false, 0},       {"pil_l_rle", 8, 1, true, true, 0},
               {"pil_la", 8, 1, false, false, 0},      {"pil_p_rle_top", 8, 1, true, false, 256},
               {"im_rgb_rle", 8, 3, true, false, 0},   {"pil_rgba", 8, 4, false, false, 0},
               {"ppm_cmap", 8, 1, false, false, 193}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTgaRead r(ReadFixture(std::string("tga/") + c.name + ".tga"));
    EXPECT_EQ(r.params.BitsPerSample, c.bits);
    EXPECT_EQ(r.params.SamplesPerPixel, c.samples);
    EXPECT_EQ(r.params.TGA_Compressed, c.compressed);
    EXPECT_EQ(r.params.TGA_GrayLevel, c.grey);
    EXPECT_EQ(r.params.ColorMapCount, c.mapCount);
    EXPECT_EQ(r.params.Width, 23);
    // The Targa header has no resolution field, so the process-wide default is expected.
    EXPECT_EQ(r.params.DpiX, gDefaultDPIX);
  }
}

TEST(TgaReader, DetectsOnlyPlausibleHeaders) {
  // A bare 18-byte header for a 1 x 1 image: detection has to succeed without any pixel data.
  const auto valid = TgaBytes(TTgaHeader{}, {});
  TMemoryStream s;
  FillStream(s, valid);
  EXPECT_TRUE(TryTGA(s));
  // Each case overwrites one header byte of the valid file: 1 is the map type, 2 the image type,
  // 12 and 14 the low bytes of width and height, 16 the depth. Width and height are 1, so clearing
  // the low byte makes them zero. Fields are judged singly: image type 1 passes here although the
  // map type is still 0.
  const struct {
    int offset;
    uint8_t value;
    bool ok;
  } cases[] = {{2, 1, true},   {2, 3, true},  {2, 9, true},  {2, 11, true}, {2, 0, false}, {2, 4, false},
               {2, 8, false},  {2, 12, false}, {16, 1, true}, {16, 4, true}, {16, 16, true}, {16, 32, true},
               {16, 15, false}, {16, 2, false}, {16, 0, false}, {1, 1, true}, {1, 2, false}, {12, 0, false},
               {14, 0, false}};
  for (const auto& c : cases) {
    auto b = valid;
    b[size_t(c.offset)] = c.value;
    FillStream(s, b);
    s.SetPosition(0);
    EXPECT_EQ(TryTGA(s), c.ok) << c.offset << " " << int(c.value);
    // Detection must put the stream back where it was, whatever the answer, so that the caller can
    // read or probe from the same place.
    EXPECT_EQ(s.GetPosition(), 0);
  }
  // One byte short of a complete header.
  FillStream(s, std::vector<uint8_t>(valid.begin(), valid.begin() + 17));
  EXPECT_FALSE(TryTGA(s));
}

TEST(TgaReader, NoOtherFixtureLooksLikeTarga) {
  int checked = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(FixturePath(""))) {
    const std::string path = e.path().string(), ext = e.path().extension().string();
    // The path test leaves out the Targa fixtures and also the kept inputs under fuzz/tga, which
    // may well have plausible headers.
    if (!e.is_regular_file() || path.find("/tga") != std::string::npos) continue;
    if (ext != ".png" && ext != ".bmp" && ext != ".jpg" && ext != ".jp2" && ext != ".j2k" && ext != ".pbm" &&
        ext != ".pgm" && ext != ".ppm" && ext != ".dib" && ext != ".gif" && ext != ".pgx")
      continue;
    TFileStream f(path, fmOpenRead);
    EXPECT_FALSE(TryTGA(f)) << path;
    ++checked;
  }
  // Guards against a pass with few or no files visited.
  EXPECT_GT(checked, 20);
}

TEST(TgaReader, RowOrderAndMirroring) {
  // 2 x 2, stored rows: (1,2) then (3,4), values in blue.
  const std::vector<uint8_t> body = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
  // Descriptor bit 0x20 means the first stored row is the top one, bit 0x10 that pixels run right
  // to left. With 0x10 alone the rows are bottom-up and mirrored, so the top row shows 4, 3 and
  // the bottom row 2, 1.
  const struct {
    uint8_t descriptor;
    uint8_t topLeft, topRight, bottomLeft;
  } cases[] = {{0x00, 3, 4, 1}, {0x20, 1, 2, 3}, {0x10, 4, 3, 2}, {0x30, 2, 1, 4}};
  for (const auto& c : cases) {
    TTgaHeader h;
    h.width = h.height = 2;
    h.descriptor = c.descriptor;
    TTgaRead r(TgaBytes(h, body));
    EXPECT_EQ(r.At(0, 0)[2], c.topLeft) << int(c.descriptor);
    EXPECT_EQ(r.At(1, 0)[2], c.topRight) << int(c.descriptor);
    EXPECT_EQ(r.At(0, 1)[2], c.bottomLeft) << int(c.descriptor);
  }
}

TEST(TgaReader, RightToLeftMirrorsOneBitRowsAndAlpha) {
  TTgaHeader h;
  // Ten pixels take two bytes, leaving six padding bits in the second. Mirroring has to work on
  // the ten pixels, not on whole bytes: stored pixels 0, 1 and 9 land at 9, 8 and 0.
  h.imageType = 3, h.depth = 1, h.width = 10, h.descriptor = 0x30;
  TTgaRead bits(TgaBytes(h, {0xC0, 0x40}));  // pixels 0, 1 and 9 set
  const std::vector<int> expected = {1, 0, 0, 0, 0, 0, 0, 0, 1, 1};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(bits.At(x, 0)[0] != 0, expected[size_t(x)] != 0) << x;

  h = TTgaHeader{};
  // 0x38 is 0x30 plus a count of 8 alpha bits. Alpha has to be mirrored together with its colour,
  // so the last stored pixel, blue 3 with alpha 30, comes first.
  h.depth = 32, h.width = 3, h.descriptor = 0x38;
  TTgaRead rgba(TgaBytes(h, {1, 0, 0, 10, 2, 0, 0, 20, 3, 0, 0, 30}));
  ASSERT_TRUE(rgba.mask);
  EXPECT_EQ(rgba.At(0, 0), (std::vector<uint8_t>{0, 0, 3, 30}));
  EXPECT_EQ(rgba.At(2, 0), (std::vector<uint8_t>{0, 0, 1, 10}));
}

// A mask is expected when the descriptor's low bits declare alpha, the caller does not ask to
// ignore it, and at least one alpha value is nonzero. Otherwise the pixels count as opaque, so a
// file that leaves its fourth byte at zero does not turn invisible.
TEST(TgaReader, AlphaMaskRules) {
  TTgaHeader h;
  h.depth = 32, h.width = 2, h.descriptor = 0x28;
  const std::vector<uint8_t> body = {1, 2, 3, 0, 4, 5, 6, 128};
  EXPECT_TRUE(TTgaRead(TgaBytes(h, body)).mask);
  EXPECT_FALSE(TTgaRead(TgaBytes(h, body), false, true).mask);
  h.descriptor = 0x20;
  TTgaRead noBits(TgaBytes(h, body));
  EXPECT_FALSE(noBits.mask);
  EXPECT_EQ(noBits.At(1, 0), (std::vector<uint8_t>{6, 5, 4, 255}));
  h.descriptor = 0x28;
  EXPECT_FALSE(TTgaRead(TgaBytes(h, {1, 2, 3, 0, 4, 5, 6, 0})).mask);  // all transparent
}

TEST(TgaReader, GreyWithAlphaHoldsGreyAndAlphaBytes) {
  TTgaHeader h;
  h.imageType = 11, h.depth = 16, h.width = 3, h.descriptor = 0x28;
  TTgaRead r(TgaBytes(h, {0x82, 200, 7}));  // run of 3: grey 200, alpha 7
  ASSERT_FALSE(r.aborted);
  ASSERT_TRUE(r.mask);
  EXPECT_EQ(r.At(2, 0), (std::vector<uint8_t>{200, 200, 200, 7}));
  EXPECT_EQ(r.params.BitsPerSample, 8);
  // Alpha goes to the mask and is not counted as a sample.
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  h.descriptor = 0x20;
  TTgaRead noMask(TgaBytes(h, {0x82, 200, 7}));
  EXPECT_FALSE(noMask.mask);
  EXPECT_EQ(noMask.At(0, 0), (std::vector<uint8_t>{200, 200, 200, 255}));
}

TEST(TgaReader, SixteenBitColoursAndColourMaps) {
  TTgaHeader h;
  h.depth = 16, h.width = 3;
  // Little-endian words with five bits a channel, red highest: 0x7C00, 0x03E0 and 0x801F. Each
  // full channel of 31 becomes 31 x 8 = 248.
  TTgaRead direct(TgaBytes(h, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x80}));  // bit 15 ignored
  EXPECT_EQ(direct.At(0, 0), (std::vector<uint8_t>{248, 0, 0, 255}));
  EXPECT_EQ(direct.At(1, 0), (std::vector<uint8_t>{0, 248, 0, 255}));
  EXPECT_EQ(direct.At(2, 0), (std::vector<uint8_t>{0, 0, 248, 255}));

  h = TTgaHeader{};
  // With mapFirst 1 the two entries belong to pixel values 1 and 2. The four pixels 0, 1, 2 and
  // 255 thus test both sides of the map's range as well as the map itself.
  h.mapType = 1, h.imageType = 1, h.depth = 8, h.width = 4, h.mapFirst = 1, h.mapLength = 2, h.mapEntrySize = 15;
  TTgaRead map15(TgaBytes(h, {0x00, 0x7C, 0x1F, 0x00, 0, 1, 2, 255}));
  EXPECT_EQ(map15.At(1, 0), (std::vector<uint8_t>{248, 0, 0, 255}));
  EXPECT_EQ(map15.At(2, 0), (std::vector<uint8_t>{0, 0, 248, 255}));
  // Positions outside the map keep the default palette: entry 0 and entry 255.
  EXPECT_EQ(map15.At(0, 0), (std::vector<uint8_t>{28, 28, 60, 255}));
  EXPECT_EQ(map15.At(3, 0), (std::vector<uint8_t>{252, 252, 252, 255}));
  ASSERT_EQ(map15.params.ColorMapCount, 2);
  // The parameter copy is not shifted by mapFirst: the entry for pixel value 2 is found at index
  // 1.
  EXPECT_EQ(map15.params.ColorMap[1], (TRGB{0, 0, 248}));  // positions 0 .. length - 1

  // The descriptor still declares no alpha bits; here the mask comes from the fourth byte of the
  // 32-bit map entries.
  h.mapFirst = 0, h.mapEntrySize = 32, h.width = 2;
  TTgaRead map32(TgaBytes(h, {1, 2, 3, 40, 4, 5, 6, 0, 0, 1}));
  ASSERT_TRUE(map32.mask);
  EXPECT_EQ(map32.At(0, 0), (std::vector<uint8_t>{3, 2, 1, 40}));
  EXPECT_EQ(map32.At(1, 0), (std::vector<uint8_t>{6, 5, 4, 0}));

  // An unsupported entry size is rounded up to whole bytes and its map passed over, 2 x 2 = 4
  // bytes here. If they were not consumed, the pixels would be read as 9, 9 instead of 0, 1. Entry
  // 1 of the default palette shows that the map was not used.
  h.mapEntrySize = 12;  // 2 bytes an entry, skipped
  TTgaRead odd(TgaBytes(h, {9, 9, 9, 9, 0, 1}));
  ASSERT_FALSE(odd.aborted);
  EXPECT_EQ(odd.At(1, 0), (std::vector<uint8_t>{28, 28, 124, 255}));
}

// A 1-bit image with a colour map shows the map's two colours, right to left as well.
TEST(TgaReader, OneBitColourMapGivesItsColours) {
  struct TCase { std::vector<uint8_t> map; TKVPixelFormat format; std::vector<uint8_t> shown0, shown1; };
  const std::vector<uint8_t> black{0, 0, 0, 255}, white{255, 255, 255, 255}, orange{255, 165, 0, 255},
      navy{0, 0, 128, 255};
  // A black and white map keeps the one-bit format in either order, while other colours need a
  // 24-bit bitmap. BitsPerSample stays 1 in both, as it describes the file.
  const TCase cases[] = {
      {{}, kv1g, black, white},  // no map
      {{0, 0, 0, 255, 255, 255}, kv1g, black, white},
      {{255, 255, 255, 0, 0, 0}, kv1g, white, black},
      {{0, 165, 255, 128, 0, 0}, kv24RGB, orange, navy},  // blue, green, red entries
  };
  for (const TCase& c : cases) {
    for (uint8_t descriptor : {0x20, 0x30}) {
      SCOPED_TRACE(testing::Message() << c.map.size() << " map bytes, descriptor " << int(descriptor));
      TTgaHeader h;
      h.imageType = c.map.empty() ? 3 : 1, h.depth = 1, h.width = 10, h.descriptor = descriptor;
      if (!c.map.empty()) h.mapType = 1, h.mapLength = 2, h.mapEntrySize = 24;
      std::vector<uint8_t> body = c.map;
      body.insert(body.end(), {0xC0, 0x40});  // pixels 0, 1 and 9 set
      TTgaRead r(TgaBytes(h, body));
      ASSERT_FALSE(r.aborted);
      EXPECT_EQ(r.bitmap.GetPixelFormat(), c.format);
      EXPECT_EQ(r.params.BitsPerSample, 1);
      for (int x = 0; x < 10; ++x) {
        // With 0x30 the row is mirrored, so shown pixel x holds stored pixel 9 - x.
        const int stored = descriptor == 0x30 ? 9 - x : x;
        EXPECT_EQ(r.At(x, 0), stored <= 1 || stored == 9 ? c.shown1 : c.shown0) << x;
      }
    }
  }
}

TEST(TgaReader, FourBitRowsHighNibbleFirst) {
  TTgaHeader h;
  h.mapType = 1, h.imageType = 1, h.depth = 4, h.width = 3, h.mapLength = 16, h.mapEntrySize = 24;
  std::vector<uint8_t> body;
  // Entry i is the grey (i, i, i), so the red value of a shown pixel is its index.
  for (int i = 0; i < 16; ++i) body.insert(body.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
  // Three pixels need one and a half bytes: 5, 10 and 3, with the last low nibble as padding.
  body.insert(body.end(), {0x5A, 0x30});
  TTgaRead r(TgaBytes(h, body));
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.At(0, 0)[0], 5);
  EXPECT_EQ(r.At(1, 0)[0], 10);
  EXPECT_EQ(r.At(2, 0)[0], 3);
  h.imageType = 9;
  EXPECT_TRUE(TTgaRead(TgaBytes(h, body)).aborted);
  h = TTgaHeader{};
  h.imageType = 11, h.depth = 1;
  // 0x80, 0xFF is a complete run of one pixel, so the abort comes from combining packets with
  // pixels smaller than a byte, not from missing data.
  EXPECT_TRUE(TTgaRead(TgaBytes(h, {0x80, 0xFF})).aborted);
}

TEST(TgaReader, PacketsCrossRowsLikePlainRows) {
  TTgaHeader h;
  h.mapType = 1, h.imageType = 9, h.depth = 8, h.width = 3, h.height = 3, h.mapLength = 4, h.mapEntrySize = 24;
  const std::vector<uint8_t> map = {0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  auto rle = map;
  // The packets hold 4 + 4 + 1 = 9 pixels for three rows of three. The first run ends one pixel
  // into the second row and the raw packet one pixel before the end of the third, so a decoder
  // that restarted packets at each row would differ from the plain file.
  rle.insert(rle.end(), {0x83, 1, 0x03, 2, 3, 0, 1, 0x80, 2});  // run of 4, raw of 4 across rows
  auto plain = map;
  plain.insert(plain.end(), {1, 1, 1, 1, 2, 3, 0, 1, 2});
  TTgaRead a(TgaBytes(h, rle));
  h.imageType = 1;
  TTgaRead b(TgaBytes(h, plain));
  ASSERT_FALSE(a.aborted);
  EXPECT_EQ(a.RGBA(), b.RGBA());
  EXPECT_EQ(a.At(1, 1), (std::vector<uint8_t>{60, 50, 40, 255}));  // index 2 in the second row
}

// Appends an optional 495-byte extension area and the 26-byte footer. The offset is written as
// given, not worked out from the file, so that tests can pass wrong ones; a correct one counts
// from the first byte of the Targa file.
std::vector<uint8_t> WithExtension(std::vector<uint8_t> file, uint32_t offset, bool area) {
  if (area) {
    std::vector<uint8_t> e(495, 0);
    // The area starts with its own size, 0x01EF = 495, low byte first.
    e[0] = 0xEF, e[1] = 0x01;
    std::memcpy(&e[2], "Ann", 3);
    // Month, day, year, hour, minute, second, as 16-bit little-endian words.
    const uint16_t date[6] = {2, 29, 2024, 13, 45, 30};
    for (int i = 0; i < 6; ++i) e[size_t(367 + 2 * i)] = uint8_t(date[i]), e[size_t(368 + 2 * i)] = uint8_t(date[i] >> 8);
    std::memcpy(&e[379], "Job", 3);
    e[471] = 10, e[472] = 20, e[473] = 30;
    e[474] = 3, e[476] = 2;              // aspect 3 / 2
    e[478] = 0x10, e[479] = 0x27;        // gamma 10000 / 0: ignored
    file.insert(file.end(), e.begin(), e.end());
  }
  std::vector<uint8_t> footer(26, 0);
  for (int i = 0; i < 4; ++i) footer[size_t(i)] = uint8_t(offset >> (8 * i));
  // 17 characters and the terminating zero fill bytes 8 to 25 of the footer.
  std::memcpy(&footer[8], "TRUEVISION-XFILE.", 18);
  file.insert(file.end(), footer.begin(), footer.end());
  return file;
}

TEST(TgaReader, ExtensionAreaAndItsAbsence) {
  const auto base = TgaBytes(TTgaHeader{}, {1, 2, 3}, "abc");
  TTgaRead r(WithExtension(base, uint32_t(base.size()), true));
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params.TGA_Descriptor, "abc");
  EXPECT_EQ(r.params.TGA_Author, "Ann");
  EXPECT_EQ(r.params.TGA_ImageName, "Job");
  EXPECT_EQ(KVDateToStr(r.params.TGA_Date), "2024-02-29");
  // The fraction of TGA_Date is the time of day: 13:45:30 is 49530 of 86400 seconds, about 0.573.
  EXPECT_NEAR(r.params.TGA_Date - std::trunc(r.params.TGA_Date), (13 * 3600 + 45 * 60 + 30) / 86400.0, 1e-9);
  EXPECT_EQ(r.params.TGA_Background, (TRGB{30, 20, 10}));
  EXPECT_DOUBLE_EQ(r.params.TGA_AspectRatio, 1.5);
  // The stored gamma has a zero denominator, so the default stays.
  EXPECT_DOUBLE_EQ(r.params.TGA_Gamma, 2.2);
  // Three offsets that give no area: zero, one past the end of the file, and one a byte too far,
  // where the size field no longer reads 495. The parameters then keep their defaults.
  for (uint32_t offset : {0u, 100000u, uint32_t(base.size() + 1)}) {
    TTgaRead other(WithExtension(base, offset, true));
    const TIOParamsVals& p = other.params;
    EXPECT_EQ(p.TGA_Author, "") << offset;
    EXPECT_EQ(p.TGA_Date, KVDateToday()) << offset;
    EXPECT_DOUBLE_EQ(p.TGA_AspectRatio, 1.0) << offset;
  }
}

TEST(TgaReader, StartsAtTheStreamPosition) {
  // 18 header bytes and 3 pixel bytes put the area at 21. The offset has to be added to the
  // position where the image starts, 1000; taken from the start of the stream it would point into
  // the junk.
  const auto file = WithExtension(TgaBytes(TTgaHeader{}, {1, 2, 3}), 21, true);
  TMemoryStream s;
  std::vector<uint8_t> junk(1000, 0xAB);
  s.Write(junk.data(), 1000);
  s.Write(file.data(), int64_t(file.size()));
  s.SetPosition(1000);
  TTgaRead r(s);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.params.TGA_Author, "Ann");
  EXPECT_EQ(r.At(0, 0), (std::vector<uint8_t>{3, 2, 1, 255}));
}

TEST(TgaReader, PreviewSetsParametersOnly) {
  TTgaHeader h;
  h.width = 7, h.height = 5;
  // 7 x 5 x 3 = 105 bytes, a complete image, so the empty bitmap is due to the preview flag and
  // not to missing pixels.
  TTgaRead r(TgaBytes(h, std::vector<uint8_t>(105, 9)), true);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.params.Width, 7);
  EXPECT_EQ(r.params.Height, 5);
  EXPECT_EQ(r.bitmap.GetWidth(), 0);
}

TEST(TgaReader, HostileAndShortInput) {
  TTgaHeader h;
  h.width = h.height = 65535;
  // The header asks for about 12.9 GB of pixels while 82 bytes follow. The width of 0 shows that
  // the reader gave up before sizing the bitmap.
  TTgaRead huge(TgaBytes(h, std::vector<uint8_t>(82, 0)));
  EXPECT_TRUE(huge.aborted);
  EXPECT_EQ(huge.bitmap.GetWidth(), 0);

  h = TTgaHeader{};
  h.mapType = 1, h.imageType = 1, h.depth = 8, h.mapFirst = 65000, h.mapLength = 65535, h.mapEntrySize = 24;
  EXPECT_TRUE(TTgaRead(TgaBytes(h, std::vector<uint8_t>(64, 0))).aborted);
  // Now the whole map of 65535 three-byte entries is present, plus one pixel. The reader has to
  // get past all of it, yet report no more than the 256 colours an 8-bit pixel can select.
  std::vector<uint8_t> map(65535 * 3 + 1, 7);
  TTgaRead wide(TgaBytes(h, map));
  EXPECT_FALSE(wide.aborted);
  EXPECT_EQ(wide.params.ColorMapCount, 256);

  EXPECT_TRUE(TTgaRead(std::vector<uint8_t>(20, 0)).aborted);

  h = TTgaHeader{};
  h.width = 2, h.height = 3, h.descriptor = 0x20;
  TTgaRead cut(TgaBytes(h, {9, 9, 9, 9, 9, 9, 9, 9, 9}));  // one and a half rows
  EXPECT_TRUE(cut.aborted);
  // Rows read before the data ran out stay in the bitmap although the call aborts, and the last
  // row, which got no data, is black.
  EXPECT_EQ(cut.At(1, 0), (std::vector<uint8_t>{9, 9, 9, 255}));
  EXPECT_EQ(cut.At(0, 2), (std::vector<uint8_t>{0, 0, 0, 255}));
}

TEST(TgaReader, CutAndFlippedFixturesFailCleanly) {
  for (const auto& name : FixtureNames("tga", ".tga")) {
    const auto bytes = ReadFixture("tga/" + name + ".tga");
    // There are no expectations: the test passes if each read returns without a crash or an
    // escaping exception. Cut 0 is an empty file. The flips start at byte k, below 16, so each
    // damaged copy has at least one header byte changed, then every 37th byte after it.
    for (int k = 0; k < 16; ++k) {
      TTgaRead r(std::vector<uint8_t>(bytes.begin(), bytes.begin() + int64_t(bytes.size() * k / 16)));
      auto flipped = bytes;
      for (size_t i = size_t(k); i < flipped.size(); i += 37) flipped[i] ^= uint8_t(0x5A + k);
      TTgaRead f(flipped);
    }
  }
}

}  // namespace

namespace {

// Inputs the fuzzer kept: each fails or loads without touching memory it does not own.
TEST(TgaReader, KeptFuzzInputs) {
  const std::string dir = FixturePath("fuzz/tga");
  // The folder is optional, so its absence skips the test instead of failing it.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no kept inputs";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    TFileStream f(e.path().string(), fmOpenRead);
    TTgaRead r(f);
    // Either outcome is accepted, but a read that reports success must have a bitmap as wide as
    // its parameters say.
    if (!r.aborted) {
      EXPECT_EQ(r.bitmap.GetWidth(), r.params.Width) << e.path();
    }
  }
}

}  // namespace
