// A PNG loaded, turned and saved keeps its texts as they were stored (chunk, language, translated
// keyword, bytes), its background chunk and its colour profile as they came; a file without one
// gets none.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/processing/flip_rotate90.h"
#include "tests/support/png_chunk.h"
#include "tool_run.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Deflated(const std::string& text) {
  std::vector<uint8_t> packed(compressBound(uLong(text.size())));
  uLongf length = packed.size();
  compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9);
  packed.resize(length);
  return packed;
}

std::string Inflated(const uint8_t* packed, size_t size) {
  std::string text(1 << 16, '\0');
  uLongf length = text.size();
  if (uncompress(reinterpret_cast<Bytef*>(text.data()), &length, packed, uLong(size)) != Z_OK) return "(bad data)";
  text.resize(length);
  return text;
}

// The chunks of a PNG from its signature on, with their data.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Chunks(const std::vector<uint8_t>& png) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t n = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
    if (at + 12 + n > png.size()) break;
    out.emplace_back(std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                     std::vector<uint8_t>(png.begin() + long(at) + 8, png.begin() + long(at + 8 + n)));
    at += 12 + n;
  }
  return out;
}

// A text chunk as stored: kind, keyword, compression, language, translated keyword, text bytes.
struct TText {
  std::string kind, keyword;
  bool compressed = false;
  std::string language, translated, text;
  bool operator==(const TText&) const = default;
};

void PrintTo(const TText& t, std::ostream* os) {
  *os << t.kind << " " << t.keyword << (t.compressed ? " compressed" : "") << " [" << t.language << "] ["
      << t.translated << "] " << t.text;
}

std::vector<TText> Texts(const std::vector<uint8_t>& png) {
  std::vector<TText> texts;
  for (const auto& [type, data] : Chunks(png)) {
    if (type != "tEXt" && type != "zTXt" && type != "iTXt") continue;
    const std::string all(data.begin(), data.end());
    TText t{type, all.substr(0, all.find('\0'))};
    size_t at = t.keyword.size() + 1;
    if (type == "tEXt") {
      t.text = all.substr(at);
    } else if (type == "zTXt") {
      t.compressed = true;
      t.text = Inflated(data.data() + at + 1, data.size() - at - 1);
    } else {
      t.compressed = data[at] == 1;
      at += 2;
      t.language = all.substr(at, all.find('\0', at) - at);
      at += t.language.size() + 1;
      t.translated = all.substr(at, all.find('\0', at) - at);
      at += t.translated.size() + 1;
      t.text = t.compressed ? Inflated(data.data() + at, data.size() - at) : all.substr(at);
    }
    texts.push_back(t);
  }
  return texts;
}

// The file loaded, flipped and saved as a PNG by the I/O component.
std::vector<uint8_t> SavedAfterFlip(const std::string& dir, const std::vector<uint8_t>& png) {
  WriteFile(dir + "/in.png", png);
  TKelvoraIO io;
  io.LoadFromFile(dir + "/in.png");
  EXPECT_FALSE(io.Aborting);
  _FlipEx(io.GetKVBitmap(), fdHorizontal);
  io.SaveToFile(dir + "/out.png");
  EXPECT_FALSE(io.Aborting);
  EXPECT_NE(RunTool("pngcheck " + dir + "/out.png").find("OK:"), std::string::npos) << RunTool("pngcheck -v " + dir + "/out.png");
  return ReadFile(dir + "/out.png");
}

// The PNG made by the tool with the chunks put after its header.
std::vector<uint8_t> WithChunks(const std::vector<uint8_t>& png, const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> out(png.begin(), png.begin() + 33);
  for (const std::vector<uint8_t>& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

// International texts with language tags and translated keywords, compressed or not, an ASCII
// one, and Latin-1 texts whose bytes happen to be valid UTF-8.
TEST(PngFieldsSave, TextsGoBackInTheirKindWithLanguageAndTranslatedKeyword) {
  const std::string dir = FreshDir("png_texts_save");
  RunTool("convert -size 20x10 gradient:red-blue -define png:exclude-chunks=date,time " + dir + "/base.png");
  const std::vector<uint8_t> base = ReadFile(dir + "/base.png");
  ASSERT_GT(base.size(), 33u);
  std::vector<uint8_t> turkish = Bytes(std::string("Title\0\1\0tr\0Ba\xC5\x9Fl\xC4\xB1k\0", 20));
  const std::vector<uint8_t> packed = Deflated("Ba\xC5\x9Fl\xC4\xB1k metni");
  turkish.insert(turkish.end(), packed.begin(), packed.end());
  std::vector<uint8_t> latin = Bytes(std::string("Comment\0\0", 9));
  const std::vector<uint8_t> cafe = Deflated("caf\xC3\xA9 au lait");
  latin.insert(latin.end(), cafe.begin(), cafe.end());
  const std::vector<uint8_t> png = WithChunks(
      base, {PngChunk("iTXt", Bytes(std::string("Title\0\0\0de\0Titel\0Die Gr\xC3\xBC\xC3\x9F" "e", 28))),
             PngChunk("iTXt", turkish), PngChunk("iTXt", Bytes(std::string("Copyright\0\0\0en\0\0plain ascii", 27))),
             PngChunk("tEXt", Bytes(std::string("Author\0na\xC3\xAFve", 13))), PngChunk("zTXt", latin)});
  const std::vector<TText> before = Texts(png);
  ASSERT_EQ(before.size(), 5u);
  EXPECT_EQ(before[1].text, "Ba\xC5\x9Fl\xC4\xB1k metni");
  EXPECT_EQ(Texts(SavedAfterFlip(dir, png)), before);
  const std::string listed = RunTool("pngcheck -v " + dir + "/out.png");
  for (const char* line : {"language tag = de", "language tag = tr", "language tag = en"})
    EXPECT_NE(listed.find(line), std::string::npos) << listed;
}

// A grey PNG with a white background, a palette PNG whose background is entry 1 (green, used by
// no pixel) and an RGB PNG of the tool: each background comes back as the file stored it; a
// PNG without one gets none.
TEST(PngFieldsSave, TheBackgroundChunkGoesBackAsItCame) {
  const std::string dir = FreshDir("png_background_save");
  RunTool("convert -size 20x10 gradient:black-white -colorspace gray -depth 8 -background white " + dir + "/grey.png");
  RunTool("convert -size 20x10 gradient:red-blue -background '#336699' " + dir + "/rgb.png");
  RunTool("convert -size 20x10 gradient:red-blue -define png:exclude-chunks=bKGD " + dir + "/none.png");
  const std::vector<uint8_t> grey = ReadFile(dir + "/grey.png");
  ASSERT_EQ(grey.at(25), 0) << "not grey";
  // 20 x 10 palette image of red and blue rows; entry 1 is green.
  std::string rows;
  for (int y = 0; y < 10; ++y) rows += '\0' + std::string(20, char(y % 2 ? 2 : 0));
  const std::vector<uint8_t> idat = Deflated(rows);
  std::vector<uint8_t> palette = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const auto& chunk : {PngChunk("IHDR", {0, 0, 0, 20, 0, 0, 0, 10, 8, 3, 0, 0, 0}),
                            PngChunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255}), PngChunk("bKGD", {1}),
                            PngChunk("IDAT", idat), PngChunk("IEND", {})})
    palette.insert(palette.end(), chunk.begin(), chunk.end());
  auto background = [](const std::vector<uint8_t>& png) {
    std::vector<uint8_t> plte, bkgd;
    bool found = false;
    for (const auto& [type, data] : Chunks(png)) {
      if (type == "PLTE") plte = data;
      if (type == "bKGD") bkgd = data, found = true;
    }
    if (!found) return std::string("none");
    if (png.at(25) == 3 && bkgd.size() == 1 && bkgd[0] * 3 + 2 < int(plte.size()))
      return "colour " + std::to_string(plte[bkgd[0] * 3]) + " " + std::to_string(plte[bkgd[0] * 3 + 1]) + " " +
             std::to_string(plte[bkgd[0] * 3 + 2]);
    std::string out = "value";
    for (uint8_t b : bkgd) out += " " + std::to_string(b);
    return out;
  };
  EXPECT_EQ(background(grey), "value 0 255");
  EXPECT_EQ(background(SavedAfterFlip(dir, grey)), "value 0 255");
  EXPECT_EQ(background(palette), "colour 0 255 0");
  EXPECT_EQ(background(SavedAfterFlip(dir, palette)), "colour 0 255 0");
  EXPECT_EQ(background(ReadFile(dir + "/rgb.png")), "value 51 51 102 102 153 153");
  EXPECT_EQ(background(SavedAfterFlip(dir, ReadFile(dir + "/rgb.png"))), "value 0 51 0 102 0 153");
  EXPECT_EQ(background(SavedAfterFlip(dir, ReadFile(dir + "/none.png"))), "none");
}

// The gamma, chromaticities and modification time ImageMagick writes come back as stored; a PNG
// without them gets none.
TEST(PngFieldsSave, GammaChromaticitiesAndTimeGoBackAsStored) {
  const std::string dir = FreshDir("png_colour_chunks_save");
  RunTool("convert -size 20x10 gradient:red-blue " + dir + "/im.png");
  RunTool("convert -size 20x10 gradient:red-blue -define png:exclude-chunks=gAMA,cHRM,tIME,date " + dir + "/bare.png");
  auto kept = [](const std::vector<uint8_t>& png) {
    std::string out;
    for (const auto& [type, data] : Chunks(png))
      if (type == "gAMA" || type == "cHRM" || type == "tIME" || type == "sRGB") {
        out += type + ":";
        for (uint8_t b : data) out += " " + std::to_string(b);
        out += "\n";
      }
    return out;
  };
  const std::vector<uint8_t> im = ReadFile(dir + "/im.png");
  const std::string before = kept(im);
  for (const char* type : {"gAMA:", "cHRM:", "tIME:"}) ASSERT_NE(before.find(type), std::string::npos) << before;
  EXPECT_EQ(kept(SavedAfterFlip(dir, im)), before);
  const std::vector<uint8_t> bare = ReadFile(dir + "/bare.png");
  ASSERT_EQ(kept(bare), "");
  EXPECT_EQ(kept(SavedAfterFlip(dir, bare)), "");
}

// The colour profile's fields exiftool reads (the profile's own and the name the PNG gives it).
std::string ProfileFields(const std::string& path) {
  std::string out;
  std::istringstream lines(RunTool("exiftool -a -G0 -s -n '" + path + "'"));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("[ICC_Profile]") || line.find(" ProfileName ") != std::string::npos) out += line + "\n";
  return out;
}

// An RGB PNG given a profile by ImageMagick and a grey one with a profile under a name of its
// own, loaded, flipped and saved: the profile comes back with its name and every field; a PNG
// without one gets none.
TEST(PngFieldsSave, TheColourProfileGoesBackWithItsName) {
  const std::string icc = "/usr/share/color/icc/ghostscript/";
  if (!std::filesystem::exists(icc + "srgb.icc") || !std::filesystem::exists(icc + "sgray.icc"))
    GTEST_SKIP() << "the ghostscript colour profiles are not installed";
  const std::string dir = FreshDir("png_profile_save");
  RunTool("convert -size 20x10 gradient:red-blue -profile " + icc + "srgb.icc " + dir + "/rgb.png");
  RunTool("convert -size 20x10 gradient:black-white -colorspace gray -depth 8 -define png:exclude-chunks=gAMA,cHRM " +
          dir + "/greybase.png");
  RunTool("convert -size 20x10 gradient:red-blue " + dir + "/none.png");
  const std::vector<uint8_t> greyBase = ReadFile(dir + "/greybase.png");
  ASSERT_EQ(greyBase.at(25), 0) << "not grey";
  std::vector<uint8_t> iccp = Bytes(std::string("Grey look 2.2\0\0", 15));
  const std::vector<uint8_t> grey = ReadFile(icc + "sgray.icc");
  const std::vector<uint8_t> packed = Deflated(std::string(grey.begin(), grey.end()));
  iccp.insert(iccp.end(), packed.begin(), packed.end());
  WriteFile(dir + "/grey.png", WithChunks(greyBase, {PngChunk("iCCP", iccp)}));
  struct TRow {
    const char* file;
    const char* name;
  } rows[] = {{"rgb.png", "icc"}, {"grey.png", "Grey look 2.2"}, {"none.png", nullptr}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string before = ProfileFields(dir + "/" + row.file);
    if (row.name) ASSERT_GT(std::count(before.begin(), before.end(), '\n'), 10) << before;
    SavedAfterFlip(dir, ReadFile(dir + "/" + row.file));
    EXPECT_EQ(ProfileFields(dir + "/out.png"), before);
    const std::string listed = RunTool("pngcheck -v " + dir + "/out.png");
    if (row.name)
      EXPECT_NE(listed.find(std::string("profile name = ") + row.name + ","), std::string::npos) << listed;
    else
      EXPECT_EQ(listed.find("iCCP"), std::string::npos) << listed;
  }
}

// A grey picture saved from a file whose profile is RGB gets no profile: it would not fit.
TEST(PngFieldsSave, AProfileThatDoesNotFitThePictureIsLeftOut) {
  const std::string srgb = "/usr/share/color/icc/ghostscript/srgb.icc";
  if (!std::filesystem::exists(srgb)) GTEST_SKIP() << "the ghostscript colour profiles are not installed";
  const std::string dir = FreshDir("png_profile_grey_save");
  RunTool("convert -size 20x10 gradient:red-blue -profile " + srgb + " " + dir + "/rgb.png");
  ASSERT_NE(ProfileFields(dir + "/rgb.png"), "");
  TKelvoraIO io;
  io.LoadFromFile(dir + "/rgb.png");
  ASSERT_FALSE(io.Aborting);
  io.GetKVBitmap()->SetPixelFormat(kv8g);
  io.Params().SamplesPerPixel = 1;
  io.Params().BitsPerSample = 8;
  io.SaveToFile(dir + "/grey.png");
  EXPECT_FALSE(io.Aborting);
  const std::string listed = RunTool("pngcheck -v " + dir + "/grey.png");
  EXPECT_NE(listed.find("8-bit grayscale"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("iCCP"), std::string::npos) << listed;
  EXPECT_NE(listed.find("No errors"), std::string::npos) << listed;
}

}  // namespace
