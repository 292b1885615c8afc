// PNG writer: colour type, depth and chunks for each kind of source, outputs checked by
// pngcheck and Pillow, round trips through the reader, failures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "imaging/core/mask.h"
#include "imaging/formats/png.h"
#include "imaging/params/io_params.h"
#include "platform/exceptions.h"
#include <zlib.h>
#include "png_bmp_test_support.h"
#include "tests/support/png_chunk.h"

namespace {

// Builds small pictures in memory, passes them to WritePNGStream under chosen sample counts,
// depths and masks, and checks the bytes that come out. The table kCases pairs each request with
// the header and palette it should give; Write runs a case and splits the result into chunks,
// while Expected works out the pixels a decoder should see. The files go to pngcheck and Pillow,
// and some cases go back through ReadPNGStream. Separate tests cover texts, a fully opaque mask, a
// libpng error, a stream that fills up and an abort. A width of 13 leaves the last byte of 1-, 2-
// and 4-bit rows partly used.
constexpr int32_t kW = 13, kH = 11;

struct TChunk {
  std::string type;
  std::vector<uint8_t> data;
};

// Walks the file from byte 8, just past the signature. A chunk takes 12 bytes besides its data
// (length, type, CRC), so IHDR with 13 data bytes at 8 puts the next chunk at 33. CRCs are not
// compared here; pngcheck does that for the table's files.
std::vector<TChunk> Chunks(const std::vector<uint8_t>& png) {
  std::vector<TChunk> out;
  for (size_t at = 8; at + 12 <= png.size();) {
    // Lengths are stored high byte first. The top byte is widened to unsigned before the shift,
    // since 128 or more shifted by 24 does not fit a signed int.
    const uint32_t n = uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    // A chunk cut off by the end of the data is left out, so a file from an aborted write gives
    // only its whole chunks.
    if (at + 12 + n > png.size()) break;
    out.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                   std::vector<uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + n)});
    at += 12 + n;
  }
  return out;
}

// Gives the first chunk of that type, or null. The pointer leads into the caller's vector and is
// good only while that vector lives unchanged.
const TChunk* Find(const std::vector<TChunk>& chunks, const char* type) {
  for (const TChunk& c : chunks)
    if (c.type == type) return &c;
  return nullptr;
}

// Sources with few colours, so that every palette depth holds them exactly.
TRGB Colour16(int32_t x, int32_t y) {
  // The index runs through all 16 values within the picture, and the first channel, a multiple of
  // 16 up to 240, is different for each.
  const int i = (x + 2 * y) % 16;
  return TRGB{uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 40 % 256)};
}
// All four colours appear in row 0 already, where the index is x % 4. Three of them are not grey,
// so a one-sample file needs a palette.
TRGB Colour4(int32_t x, int32_t y) {
  static const TRGB c[4] = {{0, 0, 255}, {0, 200, 0}, {90, 0, 0}, {30, 30, 30}};
  return c[(x * y + x) % 4];
}
// Steps of 17 run from 0 to 15 * 17 = 255, which are exactly the levels 4-bit grey can hold, so
// the 4-bit cases lose nothing.
TRGB Grey16(int32_t x, int32_t y) {
  const uint8_t v = uint8_t(((x + y) % 16) * 17);
  return TRGB{v, v, v};
}
// Steps of 85 give 0, 85, 170 and 255, the four levels of 2-bit grey.
TRGB Grey4(int32_t x, int32_t y) {
  const uint8_t v = uint8_t(((x + 3 * y) % 4) * 85);
  return TRGB{v, v, v};
}
// Neither colour is black, white or grey, so one bit a pixel can hold them only through a palette.
TRGB Two(int32_t x, int32_t y) { return (x + y) % 3 ? TRGB{200, 10, 10} : TRGB{10, 10, 90}; }

std::unique_ptr<TKVBitmap> Rgb(TRGB (*colour)(int32_t, int32_t)) {
  auto b = std::make_unique<TKVBitmap>(kW, kH, kv24RGB);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) reinterpret_cast<TRGB*>(b->GetScanLine(y))[x] = colour(x, y);
  return b;
}

// Shows the same picture as Rgb(Colour16), but by index: entry i is Colour16(i, 0), whose own
// index is i, and the pixels use the same formula (x + 2 * y) % 16. Entries from 16 up are filled
// with zeros and no pixel refers to them.
std::unique_ptr<TKVBitmap> Palette16() {
  auto b = std::make_unique<TKVBitmap>(kW, kH, kv8p);
  for (int i = 0; i < 256; ++i) b->SetPalette(i, i < 16 ? Colour16(i, 0) : TRGB{});
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) b->GetScanLine(y)[x] = uint8_t((x + 2 * y) % 16);
  return b;
}

// Values spread over the whole byte range; the last pixel, 12 * 19 + 10 * 3 = 258, wraps to 2.
std::unique_ptr<TKVBitmap> Grey8Bitmap() {
  auto b = std::make_unique<TKVBitmap>(kW, kH, kv8g);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) b->GetScanLine(y)[x] = uint8_t(x * 19 + y * 3);
  return b;
}

// The first pixel is 65535, the top of the range. The others reach at most 12 * 5003 + 10 * 97 =
// 61006, so none wraps, and most have differing high and low bytes, which shows up a swapped byte
// order.
std::unique_ptr<TKVBitmap> Grey16Bitmap() {
  auto b = std::make_unique<TKVBitmap>(kW, kH, kv16g);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      reinterpret_cast<uint16_t*>(b->GetScanLine(y))[x] = uint16_t(x * 5003 + y * 97 + (x == 0 && y == 0) * 65535);
  return b;
}

// A row takes (13 + 7) / 8 = 2 bytes, of which 3 bits lie past the picture. The pattern sets some
// of those too, so they must not reach the comparison.
std::unique_ptr<TKVBitmap> OneBit() {
  auto b = std::make_unique<TKVBitmap>(kW, kH, kv1g);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t i = 0; i < (kW + 7) / 8; ++i) b->GetScanLine(y)[i] = uint8_t(0x5A ^ (y * 37));
  return b;
}

// Alpha values of the mask used below: transparent, opaque and partial pixels.
uint8_t AlphaAt(int32_t x, int32_t y) {
  // For example (0, 0) gives 0, (0, 1) gives 128 and (1, 0) gives 255.
  const int v = (x * 3 + y) % 5;
  return v == 0 ? 0 : v == 1 ? 128 : 255;
}

std::unique_ptr<TKVMask> MakeMask() {
  auto m = std::make_unique<TKVMask>();
  m->AllocateBits(kW, kH, 8);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) m->GetScanLine(y)[x] = AlphaAt(x, y);
  m->SyncRect();
  return m;
}

// One request and its outcome: samples, bits, mask and interlaced go in, while colorType, depth
// and plteEntries are what the file must show. The name also serves as file name and as the key
// RoundTripsThroughTheReader looks up, so it has to be unique.
struct TWriterCase {
  const char* name;
  // Called anew by each test that uses the case, and the caller owns the bitmap it gets.
  std::function<std::unique_ptr<TKVBitmap>()> source;
  int32_t samples;
  int32_t bits;
  bool mask;
  bool interlaced;
  // As numbered in IHDR: 0 grey, 2 RGB, 3 palette, 6 RGB with alpha.
  int colorType;
  int depth;
  int plteEntries;  // 0: no PLTE; -N: at most N
};

// With one sample, grey sources become grey files and coloured or masked ones palette files.
// Depths between the PNG ones go up (3 to 4, 6 to 8), and a palette stops at 8 even when 16 is
// asked for. With three samples the depth is 8 here, even for a request of 1.
const TWriterCase kCases[] = {
    {"rgb8", [] { return Rgb(Colour16); }, 3, 8, false, false, 2, 8, 0},
    {"rgba8_i", [] { return Rgb(Colour16); }, 3, 8, true, true, 6, 8, 0},
    {"pal8_mask", [] { return Rgb(Colour16); }, 1, 8, true, false, 3, 8, 256},
    {"pal8_kv8p_mask", Palette16, 1, 8, true, true, 3, 8, 256},
    {"grey8_from_rgb", [] { return Rgb(Grey16); }, 1, 8, false, false, 0, 8, 0},
    {"grey4_from_rgb", [] { return Rgb(Grey16); }, 1, 4, false, true, 0, 4, 0},
    {"grey3_rounds_to_4", [] { return Rgb(Grey16); }, 1, 3, false, false, 0, 4, 0},
    {"grey2_from_rgb", [] { return Rgb(Grey4); }, 1, 2, false, false, 0, 2, 0},
    {"grey8_kv8g", Grey8Bitmap, 1, 8, false, false, 0, 8, 0},
    {"grey16_kv8g", Grey8Bitmap, 1, 16, false, false, 0, 16, 0},
    {"grey16_kv16g", Grey16Bitmap, 1, 16, false, true, 0, 16, 0},
    {"pal4", [] { return Rgb(Colour16); }, 1, 4, false, false, 3, 4, -16},
    {"pal2_i", [] { return Rgb(Colour4); }, 1, 2, false, true, 3, 2, -4},
    {"pal6_rounds_to_8", [] { return Rgb(Colour16); }, 1, 6, false, false, 3, 8, 256},
    {"pal16_rounds_to_8", [] { return Rgb(Colour16); }, 1, 16, false, false, 3, 8, 256},
    {"pal8_kv8p", Palette16, 1, 8, false, false, 3, 8, 256},
    {"pal4_kv8p", Palette16, 1, 4, false, false, 3, 4, -16},
    {"grey1_kv1g", OneBit, 1, 1, false, true, 0, 1, 0},
    {"pal1_two_colours", [] { return Rgb(Two); }, 1, 1, false, false, 3, 1, 2},
    {"rgb8_from_kv1g", OneBit, 3, 8, false, false, 2, 8, 0},
    {"rgb8_from_kv8p", Palette16, 3, 8, false, false, 2, 8, 0},
    {"rgb1_two_colours", [] { return Rgb(Two); }, 3, 1, false, false, 2, 8, 0},
};

// What a decoder should see: RGBA bytes, or 16-bit grey values.
std::vector<uint8_t> Expected(const TWriterCase& c, TKVBitmap& source) {
  if (c.colorType == 0 && c.depth == 16) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        // Multiplying by 257 repeats the byte in both halves, so 19 becomes 0x1313 and 255 becomes
        // 65535, the full 16-bit range.
        const uint16_t v = source.GetPixelFormat() == kv16g ? reinterpret_cast<uint16_t*>(source.GetScanLine(y))[x]
                                                            : uint16_t(source.GetScanLine(y)[x] * 257);
        // Low byte first, the reverse of how PNG stores samples: 5003 (0x138B) gives 0x8B, 0x13.
        out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8));
      }
    return out;
  }
  // Stays 255 throughout for a case without a mask, which makes its picture fully opaque.
  std::vector<uint8_t> alpha(size_t(kW) * kH, 255);
  if (c.mask)
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) alpha[size_t(y) * kW + x] = AlphaAt(x, y);
  std::vector<uint8_t> rgba = ExpectedRGBA(source, &alpha);
  // The 7, 8, 9 below is the background that Write sets, so the two must change together.
  // Half-transparent pixels (128) end up fully transparent as well.
  if (c.colorType == 3 && c.mask)  // only opaque pixels keep their colour; the rest is entry 0
    for (size_t i = 0; i < rgba.size(); i += 4)
      if (rgba[i + 3] != 255) rgba[i] = 7, rgba[i + 1] = 8, rgba[i + 2] = 9, rgba[i + 3] = 0;
  return rgba;
}

struct TWritten {
  std::vector<uint8_t> png;
  std::vector<TChunk> chunks;
};

// Overwrites the request fields in the caller's params and leaves its other fields, such as texts,
// as they are. The two resolutions differ so that swapped axes would be noticed, and the three
// background channels differ for the same reason.
TWritten Write(const TWriterCase& c, TKVBitmap& source, TIOParamsVals& params) {
  params.SamplesPerPixel = c.samples;
  params.BitsPerSample = c.bits;
  params.PNG_Interlaced = c.interlaced;
  params.PNG_Background = TRGB{9, 8, 7};  // red 7, green 8, blue 9
  params.DpiX = 96;
  params.DpiY = 300;
  // Held here until WritePNGStream returns, since the writer is given only a bare pointer; null
  // stands for no mask.
  std::unique_ptr<TKVMask> mask = c.mask ? MakeMask() : nullptr;
  TMemoryStream stream;
  TTestProgress progress;
  WritePNGStream(stream, source, params, progress.rec, mask.get());
  EXPECT_FALSE(progress.aborting);
  TWritten w;
  w.png = StreamBytes(stream);
  w.chunks = Chunks(w.png);
  return w;
}

TEST(PngWriter, ColourTypesDepthsAndChunks) {
  const std::string folder = TempFile("png_writer");
  std::filesystem::create_directories(folder);
  for (const TWriterCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TKVBitmap> source = c.source();
    TIOParamsVals params{nullptr};
    const TWritten w = Write(c, *source, params);
    const TChunk* ihdr = Find(w.chunks, "IHDR");
    ASSERT_TRUE(ihdr);
    // IHDR holds width and height in bytes 0 to 7, then depth at 8, colour type at 9 and
    // interlacing at 12.
    EXPECT_EQ(ihdr->data[8], c.depth);
    EXPECT_EQ(ihdr->data[9], c.colorType);
    EXPECT_EQ(ihdr->data[12], c.interlaced ? 1 : 0);
    const TChunk* plte = Find(w.chunks, "PLTE");
    if (c.plteEntries == 0) { EXPECT_FALSE(plte); }
    if (c.plteEntries > 0) { EXPECT_EQ(plte ? int(plte->data.size() / 3) : 0, c.plteEntries); }
    // A missing PLTE counts as 999 entries and so fails the upper limit; in the exact check above
    // it counts as 0, which fails too.
    if (c.plteEntries < 0) { EXPECT_LE(plte ? int(plte->data.size() / 3) : 999, -c.plteEntries); }
    const TChunk* trns = Find(w.chunks, "tRNS");
    // RGBA files carry alpha in their pixels and need no tRNS.
    EXPECT_EQ(trns != nullptr, c.colorType == 3 && c.mask);
    const TChunk* bkgd = Find(w.chunks, "bKGD");
    ASSERT_TRUE(bkgd);
    // Entry 0 is set aside for the background and is the only transparent one. A tRNS of a single
    // byte is enough, because PNG treats palette entries past its end as opaque.
    if (c.colorType == 3 && c.mask) {
      EXPECT_EQ(bkgd->data, std::vector<uint8_t>{0});
      EXPECT_EQ(std::vector<uint8_t>(plte->data.begin(), plte->data.begin() + 3), (std::vector<uint8_t>{7, 8, 9}));
      EXPECT_EQ(trns->data, std::vector<uint8_t>{0});
    }
    // Outside palette files bKGD takes two bytes a channel, high byte first, even at depth 8.
    if (c.colorType == 2 || c.colorType == 6) { EXPECT_EQ(bkgd->data, (std::vector<uint8_t>{0, 7, 0, 8, 0, 9})); }
    // Grey level 7 widened to 16 bits is 7 * 257 = 1799, the bytes 7 and 7.
    if (c.colorType == 0 && c.depth == 16) { EXPECT_EQ(bkgd->data, (std::vector<uint8_t>{7, 7})); }
    const TChunk* phys = Find(w.chunks, "pHYs");
    ASSERT_TRUE(phys);
    // PNG counts pixels per metre: 96 / 0.0254 = 3779.5 rounds to 3780 (0x0EC4), and 300 / 0.0254
    // rounds to 11811 (0x2E23). The final 1 says the unit is the metre.
    EXPECT_EQ(phys->data, (std::vector<uint8_t>{0, 0, 0x0E, 0xC4, 0, 0, 0x2E, 0x23, 1}));  // 3780, 11811
    SaveBytes(folder + "/" + c.name + ".png", w.png.data(), w.png.size());
    const std::vector<uint8_t> expected = Expected(c, *source);
    const bool wide = c.colorType == 0 && c.depth == 16;
    // The extension tells the two layouts apart: 143 pixels take 286 bytes as .g16 and 572 as
    // .rgba.
    SaveBytes(folder + "/" + c.name + (wide ? ".g16" : ".rgba"), expected.data(), expected.size());
  }
  for (const TWriterCase& c : kCases)
    EXPECT_EQ(RunTool("pngcheck -v " + folder + "/" + c.name + ".png"), 0) << c.name;
  EXPECT_EQ(PillowCompare(folder), 0);
}

TEST(PngWriter, RoundTripsThroughTheReader) {
  for (const char* name : {"rgba8_i", "pal8_mask", "pal4", "grey8_kv8g", "rgb8_from_kv8p"}) {
    SCOPED_TRACE(name);
    // The result is dereferenced unchecked, so every name in the list above must be in kCases.
    const TWriterCase& c = *std::find_if(std::begin(kCases), std::end(kCases),
                                         [&](const TWriterCase& k) { return !strcmp(k.name, name); });
    std::unique_ptr<TKVBitmap> source = c.source();
    TIOParamsVals params{nullptr};
    const TWritten w = Write(c, *source, params);
    TMemoryStream stream;
    FillStream(stream, w.png);
    TKVBitmap back;
    TIOParamsVals backParams{nullptr};
    TTestProgress progress;
    ReadPNGStream(stream, back, backParams, progress.rec, false);
    ASSERT_FALSE(progress.aborting);
    EXPECT_EQ(FirstDifference(back, Expected(c, *source)), -1);
    // The stored 3780 pixels per metre come back as 96.01 dpi, which rounds to 96.
    EXPECT_EQ(backParams.DpiX, 96);
    EXPECT_EQ(backParams.PNG_Interlaced, c.interlaced);
  }
}

TEST(PngWriter, TextPairsUpToTheShorterList) {
  TKVBitmap bitmap(3, 2, kv24RGB);
  TIOParamsVals params{nullptr};
  params.SamplesPerPixel = 3;
  // Three keys meet two values, so "Orphan" has no partner and must produce no chunk.
  for (const char* key : {"Title", "Author", "Orphan"}) params.PNG_TextKeys.Add(key);
  for (const char* value : {"first", "second"}) params.PNG_TextValues.Add(value);
  TMemoryStream stream;
  TTestProgress progress;
  WritePNGStream(stream, bitmap, params, progress.rec, nullptr);
  int texts = 0;
  for (const TChunk& c : Chunks(StreamBytes(stream))) texts += c.type == "tEXt";
  EXPECT_EQ(texts, 2);
  // Writing left the position at the end, and the reader starts from wherever the stream stands.
  stream.SetPosition(0);
  TKVBitmap back;
  TIOParamsVals read{nullptr};
  ReadPNGStream(stream, back, read, progress.rec, false);
  ASSERT_EQ(read.PNG_TextKeys.Count(), 2);
  EXPECT_EQ(read.PNG_TextKeys[1], "Author");
  EXPECT_EQ(read.PNG_TextValues[1], "second");
}

// Log lines that compress about 440 to 1.
std::string LogLines(size_t bytes) {
  // The text depends on the size alone, so a second call with the same size can serve as the
  // expected value.
  std::string log;
  for (int line = 0; log.size() < bytes; ++line)
    log += line % 1000 == 0 ? "-- batch " + std::to_string(line / 1000) + " --\n" : "tile written\n";
  // Cuts the last line short to give exactly the size asked for.
  log.resize(bytes);
  return log;
}

std::vector<uint8_t> Deflated(const std::string& text) {
  // compressBound gives the worst-case size; compress2 then sets length to what it used, and the
  // vector shrinks to that.
  std::vector<uint8_t> packed(compressBound(uLong(text.size())));
  uLongf length = packed.size();
  EXPECT_EQ(compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9), Z_OK);
  packed.resize(length);
  return packed;
}

std::string Inflated(const std::vector<uint8_t>& packed, size_t size) {
  // The spare byte lets a text one byte too long come out longer than expected instead of being
  // cut to fit; anything beyond that makes uncompress fail.
  std::string text(size + 1, '\0');
  uLongf length = text.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(text.data()), &length, packed.data(), uLong(packed.size())), Z_OK);
  text.resize(length);
  return text;
}

// The PNG with a chunk added after its IHDR.
std::vector<uint8_t> WithChunk(std::vector<uint8_t> png, const std::string& type, const std::vector<uint8_t>& data) {
  const std::vector<uint8_t> chunk = PngChunk(type, data);
  // 33 is the 8-byte signature plus the 25 bytes of IHDR (13 of data, 12 around it). The png is a
  // copy, so the caller's bytes stay as they were.
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

struct TReadBack {
  std::vector<std::string> keys, values;
  std::vector<TIOPngStoredText> stored;
  // Compares all three lists by content and order, so a text that moved from values to stored
  // counts as a difference.
  bool operator==(const TReadBack&) const = default;
};

TReadBack ReadTexts(const std::vector<uint8_t>& png, TKVBitmap& bitmap, TIOParamsVals& params) {
  TMemoryStream stream;
  FillStream(stream, png);
  TTestProgress progress;
  ReadPNGStream(stream, bitmap, params, progress.rec, false);
  EXPECT_FALSE(progress.aborting);
  // Keys and values are gathered in separate loops, so lists of unequal length are seen as they
  // are.
  TReadBack r;
  for (int32_t i = 0; i < params.PNG_TextKeys.Count(); ++i) r.keys.push_back(params.PNG_TextKeys[i]);
  for (int32_t i = 0; i < params.PNG_TextValues.Count(); ++i) r.values.push_back(params.PNG_TextValues[i]);
  r.stored = params.PNG_StoredTexts;
  return r;
}

// A save keeps every text the reader found: those after the image data, and a compressed text
// too large to inflate within the texts' budget, which goes back as it was stored.
TEST(PngWriter, ASaveKeepsEveryTextOfTheFileLoaded) {
  const std::string log = LogLines(7200000);
  // The keyword, its closing zero and compression method 0; the deflated text follows.
  std::vector<uint8_t> logText = {'l', 'o', 'g', 0, 0};
  const std::vector<uint8_t> packedLog = Deflated(log);
  logText.insert(logText.end(), packedLog.begin(), packedLog.end());
  TKVBitmap plain(3, 2, kv24RGB);
  TIOParamsVals plainParams{nullptr};
  TMemoryStream plainStream;
  TTestProgress progress;
  WritePNGStream(plainStream, plain, plainParams, progress.rec, nullptr);
  const std::vector<uint8_t> logPng = WithChunk(StreamBytes(plainStream), "zTXt", logText);
  // Keeps the text out of proportion to its file: by the reader test's limit of 16 bytes a file
  // byte plus 4 MiB, 20,000 bytes allow about 4.5 million, well short of 7.2 million.
  ASSERT_LT(logPng.size(), 20000u);
  const struct {
    const char* name;
    std::vector<uint8_t> png;
  } files[] = {{"texts after the image", ReadFixture("png/texts_after_image.png")}, {"log", logPng}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    TKVBitmap bitmap;
    TIOParamsVals params{nullptr};
    const TReadBack loaded = ReadTexts(file.png, bitmap, params);
    TMemoryStream saved;
    // The params filled by the load go straight into the save; they carry both the readable texts
    // and the stored ones.
    WritePNGStream(saved, bitmap, params, progress.rec, nullptr);
    const std::vector<uint8_t> savedPng = StreamBytes(saved);
    TKVBitmap back;
    TIOParamsVals backParams{nullptr};
    EXPECT_EQ(ReadTexts(savedPng, back, backParams), loaded);
    if (file.png == logPng) {
      EXPECT_TRUE(loaded.keys.empty());
      ASSERT_EQ(loaded.stored.size(), 1u);
      EXPECT_EQ(loaded.stored[0].Type, "zTXt");
      // Holds only if the text was never written out inflated.
      EXPECT_LT(savedPng.size(), 20000u);
      const std::vector<TChunk> chunks = Chunks(savedPng);
      const TChunk* text = Find(chunks, "zTXt");
      ASSERT_TRUE(text);
      // The length is given because the literal contains zeros, which would otherwise end it at
      // "log". Stopping here on a mismatch also protects the offset of 5 below.
      ASSERT_EQ(std::string(text->data.begin(), text->data.begin() + 5), std::string("log\0\0", 5));
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of log.
      EXPECT_TRUE(Inflated({text->data.begin() + 5, text->data.end()}, log.size()) == log);
    } else {
      EXPECT_EQ(loaded.keys, (std::vector<std::string>{"comment", "date:create", "date:modify"}));
      EXPECT_EQ(loaded.values[0], "kept note");
    }
  }
}

// A text with characters past ASCII (UTF-8, as an iTXt chunk is read) is written back as iTXt,
// whose text is UTF-8; a Latin-1 one stays tEXt.
TEST(PngWriter, InternationalTextsAreWrittenAsInternational) {
  TKVBitmap bitmap(3, 2, kv24RGB);
  TIOParamsVals params{nullptr};
  // The literal is split because a hex escape takes in every hex digit after it, and the "e" would
  // become part of \x9F.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e aus \xE6\x9D\xB1\xE4\xBA\xAC";
  params.PNG_TextKeys.Add("Title");
  params.PNG_TextValues.Add(utf8);
  params.PNG_TextKeys.Add("Comment");
  // A lone 0xE9 opens a three-byte sequence in UTF-8, so this value is not valid UTF-8 and can
  // only be taken as Latin-1.
  params.PNG_TextValues.Add("caf\xE9");
  TMemoryStream stream;
  TTestProgress progress;
  WritePNGStream(stream, bitmap, params, progress.rec, nullptr);
  const std::vector<uint8_t> png = StreamBytes(stream);
  const std::vector<TChunk> chunks = Chunks(png);
  const TChunk* international = Find(chunks, "iTXt");
  ASSERT_TRUE(international);
  // keyword, no compression (flag and method 0), no language, no translated keyword, the text
  EXPECT_EQ(std::string(international->data.begin(), international->data.end()), std::string("Title\0\0\0\0\0", 10) + utf8);
  const TChunk* plain = Find(chunks, "tEXt");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->data.begin(), plain->data.end()), std::string("Comment\0caf\xE9", 12));
  TKVBitmap back;
  TIOParamsVals read{nullptr};
  EXPECT_EQ(ReadTexts(png, back, read).values, (std::vector<std::string>{utf8, "caf\xE9"}));
}

// A long text is written compressed, a short one as it is.
TEST(PngWriter, LongTextsAreWrittenCompressed) {
  TKVBitmap bitmap(3, 2, kv24RGB);
  TIOParamsVals params{nullptr};
  params.PNG_TextKeys.Add("short");
  params.PNG_TextValues.Add("a note");
  params.PNG_TextKeys.Add("long");
  params.PNG_TextValues.Add(LogLines(2000000));
  TMemoryStream stream;
  TTestProgress progress;
  WritePNGStream(stream, bitmap, params, progress.rec, nullptr);
  const std::vector<uint8_t> png = StreamBytes(stream);
  // Two million bytes at about 440 to 1 come to some 4,500, so the limit is met only if the long
  // text was compressed.
  EXPECT_LT(png.size(), 10000u);
  const std::vector<TChunk> chunks = Chunks(png);
  const TChunk* plain = Find(chunks, "tEXt");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->data.begin(), plain->data.end()), std::string("short\0a note", 12));
  EXPECT_TRUE(Find(chunks, "zTXt"));
  TKVBitmap back;
  TIOParamsVals read{nullptr};
  EXPECT_EQ(ReadTexts(png, back, read).values, (std::vector<std::string>{"a note", LogLines(2000000)}));
}

TEST(PngWriter, FullMaskCountsAsNone) {
  std::unique_ptr<TKVBitmap> source = Rgb(Colour16);
  auto mask = std::make_unique<TKVMask>();
  mask->AllocateBits(kW, kH, 8);
  // Every pixel is opaque, so alpha would add nothing and the file should be plain RGB (2) instead
  // of RGBA (6).
  mask->Fill(255);
  TIOParamsVals params{nullptr};
  params.SamplesPerPixel = 3;
  TMemoryStream stream;
  TTestProgress progress;
  WritePNGStream(stream, *source, params, progress.rec, mask.get());
  // The temporary chunk list lives until the end of the whole expression, so the pointer from Find
  // is still good when data[9] is read.
  EXPECT_EQ(Find(Chunks(StreamBytes(stream)), "IHDR")->data[9], 2);
}

TEST(PngWriter, LibraryErrorRaisesInvalidGraphic) {
  TKVBitmap bitmap(3, 2, kv24RGB);
  TIOParamsVals params{nullptr};
  params.SamplesPerPixel = 3;
  params.PNG_TextKeys.Add("");  // an empty keyword is refused by libpng
  params.PNG_TextValues.Add("value");
  TMemoryStream stream;
  TTestProgress progress;
  try {
    WritePNGStream(stream, bitmap, params, progress.rec, nullptr);
    // Reached only when the writer returns normally. An exception of another type passes the
    // handler below and fails the test as well.
    FAIL() << "no exception";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Error on creating PNG");
  }
}

TEST(PngWriter, ShortWriteSetsTheFlag) {
  std::unique_ptr<TKVBitmap> source = Rgb(Colour16);
  TIOParamsVals params{nullptr};
  params.SamplesPerPixel = 3;
  // Signature and IHDR take 33 bytes, so the stream fills up 27 bytes later, in the middle of
  // writing. This failure is reported through the flag and not by an exception, unlike a libpng
  // error.
  TLimitedStream stream(60);
  TTestProgress progress;
  WritePNGStream(stream, *source, params, progress.rec, nullptr);
  EXPECT_TRUE(progress.aborting);
  EXPECT_EQ(stream.GetSize(), 60);
}

TEST(PngWriter, AbortStopsBeforeTheEnd) {
  std::unique_ptr<TKVBitmap> source = Rgb(Colour16);
  TIOParamsVals params{nullptr};
  params.SamplesPerPixel = 3;
  TMemoryStream stream;
  TTestProgress progress;
  int32_t calls = 0, last = -1;
  progress.rec.OnProgress = [&](void*, int32_t percent) {
    last = percent;
    // Set from inside the callback; the writer must notice it before the next row, or the count
    // would go past 5.
    if (++calls == 5) progress.aborting = true;
  };
  WritePNGStream(stream, *source, params, progress.rec, nullptr);
  EXPECT_EQ(calls, 5);
  // Progress is the share of rows done, rounded down: 500 / 11 gives 45.
  EXPECT_EQ(last, 5 * 100 / kH);
  EXPECT_FALSE(Find(Chunks(StreamBytes(stream)), "IEND"));
}

}  // namespace
