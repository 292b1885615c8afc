// One-bit palette files loaded, edited into a colour image and saved at one bit: the colours
// survive, checked with the netpbm readers and Pillow; a black-and-white image stays black and white.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/processing/flip_rotate90.h"
#include "tool_run.h"

namespace {

const std::string kData = std::string(BRELLWICK_TEST_DATA) + "/two_colour/";

struct TPixels {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // red, green, blue per pixel, top row first
  bool operator==(const TPixels&) const = default;
};

// Size and the colours of the top row.
void PrintTo(const TPixels& p, std::ostream* os) {
  *os << p.width << " x " << p.height << ", top row";
  char colour[8];
  for (size_t i = 0; i + 2 < p.rgb.size() && i < size_t(p.width) * 3; i += 3) {
    std::snprintf(colour, sizeof colour, " %02x%02x%02x", p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]);
    *os << colour;
  }
}

// netpbm reads no 1-bit Targa files.
const std::string kPillowToPpm =
    "/usr/bin/python3 -c \"import sys; from PIL import Image; "
    "Image.open(sys.argv[1]).convert('RGB').save(sys.stdout.buffer, 'PPM')\"";

// The file as decoded by the netpbm reader of its format (Pillow for Targa), as 8-bit RGB.
TPixels Decode(const std::string& file) {
  const std::string ext = file.substr(file.rfind('.') + 1);
  const std::string reader = ext == "png"   ? "pngtopam"
                             : ext == "bmp" ? "bmptopnm"
                             : ext == "pcx" ? "pcxtoppm"
                             : ext == "tga" ? kPillowToPpm
                                            : "tifftopnm";
  std::istringstream in(
      RunTool(reader + " '" + file + "' 2>/dev/null | pamtopnm | ppmtoppm | pamdepth 255 | pnmtoplainpnm"));
  std::string magic;
  int maxval = 0;
  TPixels p;
  in >> magic >> p.width >> p.height >> maxval;
  if (magic != "P3" || maxval != 255) return {};
  p.rgb.resize(size_t(p.width) * p.height * 3);
  for (uint8_t& sample : p.rgb) {
    int value = -1;
    in >> value;
    sample = uint8_t(value);
  }
  return in ? p : TPixels{};
}

TPixels Mirrored(TPixels p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width / 2; ++x)
      for (int c = 0; c < 3; ++c)
        std::swap(p.rgb[(size_t(y) * p.width + x) * 3 + c], p.rgb[(size_t(y) * p.width + p.width - 1 - x) * 3 + c]);
  return p;
}

// How the saved file stores its pixels, as its header says.
std::string Layout(const std::string& file) {
  const std::vector<uint8_t> b = ReadFile(file);
  const std::string ext = file.substr(file.rfind('.') + 1);
  if (ext == "png" && b.size() > 25) {
    if (b[25] == 3) return "palette " + std::to_string(b[24]);
    if (b[25] == 0) return "grey " + std::to_string(b[24]);
    return "colour type " + std::to_string(b[25]);
  }
  if (ext == "bmp" && b.size() > 29) return "bits " + std::to_string(b[28]);
  if (ext == "pcx" && b.size() > 65) return "bits " + std::to_string(b[3]) + " planes " + std::to_string(b[65]);
  const std::string info = RunTool("tiffinfo '" + file + "'");
  const bool oneBit = info.find("Bits/Sample: 1\n") != std::string::npos;
  const bool palette = info.find("palette color") != std::string::npos;
  return std::string(oneBit ? "1 bit" : "not 1 bit") + (palette ? " palette" : " grey");
}

// The PLTE chunk's entries of a PNG file; empty for other files.
std::vector<uint8_t> PngPalette(const std::string& file) {
  const std::vector<uint8_t> b = ReadFile(file);
  const std::string text(b.begin(), b.end());
  const size_t at = file.ends_with(".png") ? text.find("PLTE") : std::string::npos;
  if (at == std::string::npos || at < 4) return {};
  const size_t length = size_t(b[at - 2]) << 8 | b[at - 1];
  return at + 4 + length <= b.size() ? std::vector<uint8_t>(b.begin() + long(at) + 4, b.begin() + long(at + 4 + length))
                                     : std::vector<uint8_t>{};
}

struct TCase {
  const char* fixture;
  const char* layout;  // of the saved file
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.fixture; }

class TwoColourSave : public ::testing::TestWithParam<TCase> {};

// Loaded, turned into a colour image, mirrored and saved in its own format at one bit (PCX other
// than black and white at 8 bits, since readers take a 1-bit PCX as black and white).
TEST_P(TwoColourSave, KeepsTheColoursAtOneBit) {
  const std::string fixture = kData + GetParam().fixture;
  const TPixels original = Decode(fixture);
  ASSERT_GT(original.width, 0) << fixture;
  TKelvoraIO io;
  io.LoadFromFile(fixture);
  ASSERT_FALSE(io.Aborting);
  ASSERT_EQ(io.Params().BitsPerSample, 1);
  ASSERT_EQ(io.Params().SamplesPerPixel, 1);
  io.GetKVBitmap()->ConvertToPixelFormat(kv24RGB);
  _FlipEx(io.GetKVBitmap(), fdHorizontal);
  const std::string saved = TempFile(std::string("saved_") + GetParam().fixture);
  io.SaveToFile(saved);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(Decode(saved), Mirrored(original)) << saved;
  EXPECT_EQ(Layout(saved), GetParam().layout);
  EXPECT_EQ(PngPalette(saved), PngPalette(fixture));  // the file's palette order is kept
}

INSTANTIATE_TEST_SUITE_P(Formats, TwoColourSave,
                         ::testing::Values(TCase{"pair.png", "palette 1"}, TCase{"light_first.png", "palette 1"},
                                           TCase{"one.png", "palette 1"},
                                           TCase{"bw.png", "grey 1"}, TCase{"pair.bmp", "bits 1"},
                                           TCase{"one.bmp", "bits 1"}, TCase{"bw.bmp", "bits 1"},
                                           TCase{"pair.tif", "1 bit palette"}, TCase{"one.tif", "1 bit palette"},
                                           TCase{"bw.tif", "1 bit grey"}, TCase{"pair.pcx", "bits 8 planes 1"},
                                           TCase{"one.pcx", "bits 8 planes 1"}, TCase{"bw.pcx", "bits 1 planes 1"}),
                         [](const auto& info) {
                           std::string name = info.param.fixture;
                           name[name.find('.')] = '_';
                           return name;
                         });


TRGB StripeColour(const std::vector<TRGB>& colours, int32_t x, int32_t y) { return colours[size_t(x + y) % colours.size()]; }

// A colour image of the given colours in diagonal stripes, saved with one bit per sample.
TPixels SavedStripes(const std::string& file, const std::vector<TRGB>& colours) {
  TKelvoraIO io;
  TKVBitmap& image = *io.GetKVBitmap();
  image.Allocate(11, 5, kv24RGB);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 11; ++x) reinterpret_cast<TRGB*>(image.GetScanLine(y))[x] = StripeColour(colours, x, y);
  io.Params().BitsPerSample = 1;
  io.Params().SamplesPerPixel = 1;
  io.SaveToFile(file);
  EXPECT_FALSE(io.Aborting) << file;
  return Decode(file);
}

TPixels Stripes(const std::vector<TRGB>& colours) {
  TPixels p{11, 5, {}};
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 11; ++x) {
      const TRGB c = StripeColour(colours, x, y);
      p.rgb.insert(p.rgb.end(), {c.r, c.g, c.b});
    }
  return p;
}

bool BlackAndWhite(const TPixels& p) {
  if (p.rgb.empty()) return false;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
    if (p.rgb[i] != p.rgb[i + 1] || p.rgb[i] != p.rgb[i + 2] || (p.rgb[i] != 0 && p.rgb[i] != 255)) return false;
  return true;
}

// Without a palette read from a file: one or two colours are kept, three become black and white.
TEST(TwoColourSaveOfColourImage, KeepsOneOrTwoColoursAndReducesMore) {
  const TRGB orange{0, 165, 255}, navy{128, 0, 0}, green{0, 200, 0};  // blue, green, red
  for (const char* ext : {"png", "bmp", "tif", "pcx", "tga"}) {
    const std::string file = TempFile(std::string("stripes.") + ext);
    for (const std::vector<TRGB>& colours : {std::vector<TRGB>{orange}, {orange, navy}, {navy, orange}})
      EXPECT_EQ(SavedStripes(file, colours), Stripes(colours)) << ext << " " << colours.size();
    EXPECT_TRUE(BlackAndWhite(SavedStripes(file, {orange, navy, green}))) << ext;
  }
}

// Two-colour GIFs, one with a transparent entry, saved as PNG, Targa and PCX: the transparency
// stays where the format holds it, and the colours stay, as ImageMagick reads the files.
TEST(TwoColourSaveOfGif, KeepsTransparencyAndColours) {
  const std::string dir = FreshDir("two_colour_gif");
  RunTool("convert -size 40x30 xc:none -fill red -draw 'circle 20,15 20,5' " + dir + "/logo.gif");
  RunTool("convert -size 40x30 xc:white -fill red -draw 'rectangle 5,5 30,20' " + dir + "/rect.gif");
  for (const std::string name : {"logo", "rect"}) {
    const std::string gif = dir + "/" + name + ".gif";
    const bool transparent = name == "logo";
    ASSERT_EQ(RunTool("convert " + gif + " -format %[opaque] info:"), transparent ? "false" : "true");
    for (const std::string ext : {"png", "tga", "pcx"}) {
      SCOPED_TRACE(name + "." + ext);
      TKelvoraIO io;
      io.LoadFromFile(gif);
      ASSERT_FALSE(io.Aborting);
      ASSERT_EQ(io.Params().BitsPerSample, 1);
      const std::string saved = dir + "/saved." + ext;
      io.SaveToFile(saved);
      ASSERT_FALSE(io.Aborting);
      if (ext == "pcx") {
        EXPECT_EQ(Layout(saved), "bits 8 planes 1");
        RunTool("convert " + gif + " -alpha off " + dir + "/colours.png");
        EXPECT_EQ(RunTool("compare -metric AE " + saved + " " + dir + "/colours.png null:"), "0");
        continue;
      }
      EXPECT_EQ(RunTool("convert " + saved + " -format %[opaque] info:"), transparent ? "false" : "true");
      EXPECT_EQ(RunTool("convert " + saved + " -format '%[fx:p{0,0}.a]' info:"), transparent ? "0" : "1");
      EXPECT_EQ(RunTool("compare -metric AE " + saved + " " + gif + " null:"), "0");
    }
  }
}

}  // namespace
