// The reader's 16-bit output against the colour pipeline worked out here from the loaded samples:
// black and fixed multipliers, bilinear filling, the colour matrix (or the CMY, one-colour and
// four-colour forms), the white point and the curve, with y-repeat. The samples are what the load
// routine gives (its own tests hold them to the generator's).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <vector>

#include "camera_raw_test_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/params/io_params.h"

using namespace kvraw;
using rawfix::Bytes;

namespace {

using Cell = std::array<int32_t, 4>;

int FilterColour(uint32_t filters, int row, int col) {
  return int((filters >> ((((unsigned(row) << 1) & 14) | (unsigned(col) & 1)) << 1)) & 3);
}

struct Scales {
  double red = 1, blue = 1;
};

// The expected kv48RGB pixels of a decode with gamma 1, bright 1 and the given scales, from the
// state after its samples are loaded (and, for the three-layer sensor, reconstructed).
std::vector<uint16_t> Expected(const TCameraRawState& s, Scales scales, int& outWidth, int& outHeight) {
  const int height = s.iheight, width = s.iwidth, colours = s.colors;
  std::vector<Cell> cells(size_t(height) * size_t(width));
  for (size_t i = 0; i < cells.size(); ++i)
    for (int c = 0; c < 4; ++c) cells[i][size_t(c)] = s.image[i][c];
  auto at = [&](int r, int c) -> Cell& { return cells[size_t(r) * size_t(width) + size_t(c)]; };

  // Black, multipliers and the white level; the three-layer sensor's values come balanced.
  int white = s.rgb_max;
  if (!s.is_foveon) {
    white = s.rgb_max - s.black;
    float mul[4] = {s.pre_mul[0], s.pre_mul[1], s.pre_mul[2], s.pre_mul[3]};
    if (!s.use_coeff) {
      mul[0] *= float(scales.red);
      mul[2] *= float(scales.blue);
    }
    for (Cell& cell : cells)
      for (int c = 0; c < colours; ++c) {
        if (cell[size_t(c)] == 0) continue;
        const double v = std::trunc(double(float(cell[size_t(c)] - s.black) * mul[c]));  // single precision
        cell[size_t(c)] = int32_t(std::clamp(v, 0.0, double(white)));
      }
  }
  // Red and blue scales go into the coefficient rows instead.
  float coeff[3][4];
  for (int r = 0; r < 3; ++r)
    for (int g = 0; g < 4; ++g) coeff[r][g] = s.coeff[r][g] * float(r == 0 ? scales.red : r == 2 ? scales.blue : 1);

  // Bilinear: each missing colour is the weighted mean of the neighbours of that colour, sides
  // counting twice. A neighbour is only read in its own colour, which this never writes.
  const int trim = s.filters ? 1 : 0;
  if (s.filters) {
    for (int r = 1; r < height - 1; ++r)
      for (int c = 1; c < width - 1; ++c) {
        int sum[4] = {}, weight[4] = {};
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (!dy && !dx) continue;
            const int colour = FilterColour(s.filters, r + dy, c + dx);
            const int w = (dy == 0 || dx == 0) ? 2 : 1;
            sum[colour] += at(r + dy, c + dx)[size_t(colour)] * w;
            weight[colour] += w;
          }
        const int own = FilterColour(s.filters, r, c);
        for (int colour = 0; colour < colours; ++colour)
          if (colour != own && weight[colour] > 0) at(r, c)[size_t(colour)] = sum[colour] / weight[colour];
      }
  }

  // RGB and the brightness histogram.
  std::vector<int> histogram(8192);
  for (int r = trim; r < height - trim; ++r)
    for (int c = trim; c < width - trim; ++c) {
      Cell& cell = at(r, c);
      if (colours == 4 && !s.use_coeff) cell[1] = (cell[1] + cell[3]) >> 1;  // the two greens
      double rgb[3];
      bool converted = true;
      if (colours == 1) {
        rgb[0] = rgb[1] = rgb[2] = cell[0];
      } else if (s.use_coeff) {
        for (int k = 0; k < 3; ++k) {
          float sum = 0;
          for (int g = 0; g < colours; ++g) sum += float(cell[size_t(g)]) * coeff[k][g];
          rgb[k] = sum;
        }
      } else if (s.is_cmy) {
        rgb[0] = cell[0] + cell[1] - cell[2];
        rgb[1] = cell[1] + cell[2] - cell[0];
        rgb[2] = cell[2] + cell[0] - cell[1];
      } else {
        converted = false;
      }
      if (converted)
        for (int k = 0; k < 3; ++k) cell[size_t(k)] = int32_t(std::trunc(std::clamp(rgb[k], 0.0, double(white))));
      const double bright = std::sqrt(double(cell[0]) * cell[0] + double(cell[1]) * cell[1] + double(cell[2]) * cell[2]) / 2;
      cell[3] = int32_t(std::min(bright, 65535.0));
      ++histogram[size_t(cell[3] >> 3)];
    }

  // White point: the bin where the top 1 % of the image starts (0.5 % for one make).
  const double f = std::string(s.make) == "FUJIFILM" ? 0.005 : 0.01;
  const int64_t p = int64_t(double(width) * height * f);
  int64_t total = 0;
  int v = 0;
  for (int bin = 8191; bin >= 1; --bin)
    if ((total += histogram[size_t(bin)]) > p) {
      v = bin;
      break;
    }
  const double max = v ? v * 16.0 : 1.0;
  const double level = 442.0 / max / 255 * 65535;  // gamma 1: the same factor at every brightness

  outWidth = width - 2 * trim;
  outHeight = (height - 2 * trim) * s.yrepeat;
  std::vector<uint16_t> out;
  out.reserve(size_t(outWidth) * size_t(outHeight) * 3);
  for (int r = trim; r < height - trim; ++r)
    for (int repeat = 0; repeat < s.yrepeat; ++repeat)
      for (int c = trim; c < width - trim; ++c)
        for (int k = 0; k < 3; ++k) {
          const Cell& cell = at(r, c);
          const double value = cell[3] == 0 ? 0 : std::trunc(cell[size_t(k)] * level);
          out.push_back(uint16_t(std::min(value, 65535.0)));
        }
  return out;
}

// Fixtures the comparison leaves out, and why.
const std::set<std::string> kNotCompared = {
    "phase_one_h20",  // a header only: 4098 x 4098 samples are too large for a test file
};

// The kinds of camera the comparison must have met.
struct Kinds {
  bool bayer = false, fourColour = false, fixedMatrix = false, cmy = false, mono = false, layers = false, repeat = false;
};

TEST(RawEndToEnd, SixteenBitOutputFollowsTheColourPipeline) {
  const Scales scales{1.25, 0.8};
  std::vector<std::string> checked;
  Kinds met;
  for (const std::string& name : rawfix::FixtureNames())
    for (bool fourColourRgb : {false, true}) {
      if (kNotCompared.count(name)) continue;
      const Bytes file = rawfix::MakeFixture(name);
      RawFile f(file);
      f.s().four_color_rgb = fourColourRgb;
      if (!f.Identify()) continue;
      TCameraRawState& s = f.s();
      const bool fourFromThree = fourColourRgb && s.colors == 4 && !s.use_coeff;
      if (fourColourRgb && !fourFromThree) continue;  // the option changes nothing here
      SCOPED_TRACE(name + (fourColourRgb ? " four-colour RGB" : ""));
      // The larger files repeat kinds the smaller ones show; they stay out to keep the test quick.
      if (int64_t(s.width) * s.height > (int64_t(1) << 21)) continue;
      s.iheight = s.height;
      s.iwidth = s.width;
      allocate_cells(s);
      run_load_routine(s);
      // The three-layer reconstruction has no closed form to restate here: its own test pins it
      // to values worked out by hand, and this comparison starts from its result.
      if (s.is_foveon) foveon_interpolate(s);
      int width = 0, height = 0;
      const std::vector<uint16_t> expected = Expected(s, scales, width, height);

      TCustomMemoryStream stream;
      Bytes bytes = file;
      stream.SetPointer(bytes.data(), int64_t(bytes.size()));
      TKVBitmap bitmap;
      TIOParamsVals params(nullptr);
      params.IsNativePixelFormat = true;
      params.RAW_Gamma = 1;
      params.RAW_RedScale = scales.red;
      params.RAW_BlueScale = scales.blue;
      params.RAW_FourColorRGB = fourColourRgb;
      std::atomic<bool> aborting{false};
      std::string reason;
      TProgressRec progress;
      progress.Aborting = &aborting;
      progress.AbortReason = &reason;
      KVReadCameraRAWStream(stream, bitmap, params, progress, false);
      ASSERT_FALSE(aborting) << reason;
      ASSERT_EQ(bitmap.GetPixelFormat(), kv48RGB);
      ASSERT_EQ(bitmap.GetWidth(), width);
      ASSERT_EQ(bitmap.GetHeight(), height);
      int64_t unclipped = 0, close = 0, nonzero = 0;
      for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const TRGB48*>(bitmap.GetScanLine(y));
        for (int x = 0; x < width; ++x) {
          const uint16_t got[3] = {row[x].r, row[x].g, row[x].b};
          for (int k = 0; k < 3; ++k) {
            const uint16_t want = expected[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(k)];
            if (want == 65535) continue;
            ++unclipped;
            nonzero += want != 0;
            close += std::abs(int(got[k]) - int(want)) <= 1;
          }
        }
      }
      ASSERT_GT(unclipped, 0);
      EXPECT_GT(nonzero, unclipped / 2);  // a picture, not a black frame
      EXPECT_GE(double(close), 0.999 * double(unclipped)) << close << " of " << unclipped;
      checked.push_back(name + (fourColourRgb ? "/4" : ""));
      met.bayer |= s.colors == 3 && s.filters && !s.use_coeff && !s.is_cmy;
      met.fourColour |= s.colors == 4;
      met.fixedMatrix |= s.colors == 4 && s.use_coeff;
      met.cmy |= s.is_cmy;
      met.mono |= s.colors == 1;
      met.layers |= s.is_foveon;
      met.repeat |= s.yrepeat == 2;
    }
  std::string names;
  for (const std::string& name : checked) names += " " + name;
  std::printf("checked:%s\n", names.c_str());
  EXPECT_TRUE(met.bayer && met.fourColour && met.fixedMatrix && met.cmy && met.mono && met.layers && met.repeat) << names;
}

// The pixels of a full 8-bit decode of a file.
std::vector<uint8_t> DecodePixels(Bytes file) {
  TCustomMemoryStream stream;
  stream.SetPointer(file.data(), int64_t(file.size()));
  TKVBitmap bitmap;
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  KVReadCameraRAWStream(stream, bitmap, params, progress, false);
  std::vector<uint8_t> out;
  if (aborting) return out;
  for (int y = 0; y < bitmap.GetHeight(); ++y)
    out.insert(out.end(), bitmap.GetScanLine(y), bitmap.GetScanLine(y) + bitmap.GetRowLen());
  return out;
}

TEST(RawEndToEnd, TwoThreadsDecodingAtOnceGiveWhatOneAfterTheOtherGives) {
  const Bytes a = rawfix::MakeFixture("nikon_nef_unlisted"), b = rawfix::MakeFixture("canon_crw_unlisted");
  const std::vector<uint8_t> alone[2] = {DecodePixels(a), DecodePixels(b)};
  ASSERT_FALSE(alone[0].empty());
  ASSERT_FALSE(alone[1].empty());
  for (int round = 0; round < 4; ++round) {
    std::vector<uint8_t> together[2];
    std::thread first([&] { together[0] = DecodePixels(a); });
    std::thread second([&] { together[1] = DecodePixels(b); });
    first.join();
    second.join();
    EXPECT_TRUE(together[0] == alone[0]) << round;
    EXPECT_TRUE(together[1] == alone[1]) << round;
  }
}

#ifdef BRELLWICK_KVIMAGE
// The P6 picture kvimage writes; empty when it is not one.
std::vector<uint8_t> ReadP6(const std::string& path, int& width, int& height) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || width <= 0 || height <= 0) return {};
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
  in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size()));
  return in ? pixels : std::vector<uint8_t>{};
}

TEST(RawEndToEnd, KvimageDecodeWritesTheReadersPixels) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("brellwick_raw_kvimage_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const auto& [name, ext] : {std::pair{"canon_crw_unlisted", ".crw"}, std::pair{"nikon_nef_unlisted", ".nef"},
                                  std::pair{"kodak_dcs460", ".dcr"}, std::pair{"canon_crw_g1", ".crw"}}) {
    SCOPED_TRACE(name);
    Bytes file = rawfix::MakeFixture(name);
    const std::string in = (dir / (std::string(name) + ext)).string(), out = (dir / (std::string(name) + ".ppm")).string();
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    ASSERT_EQ(std::system(("'" BRELLWICK_KVIMAGE "' decode '" + in + "' '" + out + "' 2>&1").c_str()), 0);
    int width = 0, height = 0;
    const std::vector<uint8_t> written = ReadP6(out, width, height);
    ASSERT_FALSE(written.empty());

    TCustomMemoryStream stream;
    stream.SetPointer(file.data(), int64_t(file.size()));
    TKVBitmap bitmap;
    TIOParamsVals params(nullptr);
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    KVReadCameraRAWStream(stream, bitmap, params, progress, false);
    ASSERT_FALSE(aborting);
    ASSERT_EQ(bitmap.GetWidth(), width);
    ASSERT_EQ(bitmap.GetHeight(), height);
    std::vector<uint8_t> direct;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const TRGB*>(bitmap.GetScanLine(y));
      for (int x = 0; x < width; ++x) direct.insert(direct.end(), {row[x].r, row[x].g, row[x].b});
    }
    EXPECT_TRUE(written == direct);
  }
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
