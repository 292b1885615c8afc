// The reader's 16-bit output against the colour pipeline worked out here from the loaded samples:
// black and fixed multipliers, bilinear filling, the colour matrix, the white point and the curve.
// The samples are what the load routine gives (its own tests hold them to the generator's).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

struct Cell {
  double v[4] = {};
};

int FilterColour(uint32_t filters, int row, int col) {
  return int((filters >> ((((unsigned(row) << 1) & 14) | (unsigned(col) & 1)) << 1)) & 3);
}

// The expected kv48RGB pixels of a decode with gamma 1, bright 1 and the given scales.
std::vector<uint16_t> Expected(TCameraRawState& s, double redScale, double blueScale, int& outWidth, int& outHeight) {
  const int height = s.iheight, width = s.iwidth, colours = s.colors;
  std::vector<Cell> cells(size_t(height) * size_t(width));
  for (size_t i = 0; i < cells.size(); ++i)
    for (int c = 0; c < 4; ++c) cells[i].v[c] = s.image[i][c];
  auto at = [&](int r, int c) -> Cell& { return cells[size_t(r) * size_t(width) + size_t(c)]; };

  // Black, multipliers and the white level.
  const int white = s.rgb_max - s.black;
  double mul[4] = {s.pre_mul[0], s.pre_mul[1], s.pre_mul[2], s.pre_mul[3]};
  if (!s.use_coeff) {
    mul[0] *= float(redScale);
    mul[2] *= float(blueScale);
  }
  for (Cell& cell : cells)
    for (int c = 0; c < colours; ++c) {
      if (cell.v[c] == 0) continue;
      const double v = std::trunc((cell.v[c] - s.black) * float(mul[c]));
      cell.v[c] = std::min(std::max(v, 0.0), double(white));
    }

  // Bilinear: each missing colour is the weighted mean of the neighbours of that colour, sides
  // counting twice.
  const int trim = s.filters ? 1 : 0;
  if (s.filters) {
    std::vector<Cell> source = cells;
    for (int r = 1; r < height - 1; ++r)
      for (int c = 1; c < width - 1; ++c) {
        double sum[4] = {}, weight[4] = {};
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (!dy && !dx) continue;
            const int colour = FilterColour(s.filters, r + dy, c + dx);
            const int w = (dy == 0 || dx == 0) ? 2 : 1;
            sum[colour] += source[size_t(r + dy) * size_t(width) + size_t(c + dx)].v[colour] * w;
            weight[colour] += w;
          }
        const int own = FilterColour(s.filters, r, c);
        for (int colour = 0; colour < colours; ++colour)
          if (colour != own && weight[colour] > 0) at(r, c).v[colour] = std::floor(sum[colour] / weight[colour]);
      }
  }

  // RGB and the brightness histogram.
  std::vector<int> histogram(8192);
  for (int r = trim; r < height - trim; ++r)
    for (int c = trim; c < width - trim; ++c) {
      Cell& cell = at(r, c);
      if (s.use_coeff) {
        double rgb[3];
        for (int k = 0; k < 3; ++k) {
          float sum = 0;
          for (int g = 0; g < colours; ++g) sum += float(cell.v[g]) * s.coeff[k][g];
          rgb[k] = std::trunc(std::min(std::max(double(sum), 0.0), double(white)));
        }
        for (int k = 0; k < 3; ++k) cell.v[k] = rgb[k];
      }
      const double bright = std::sqrt(cell.v[0] * cell.v[0] + cell.v[1] * cell.v[1] + cell.v[2] * cell.v[2]) / 2;
      cell.v[3] = std::trunc(std::min(bright, 65535.0));
      ++histogram[size_t(int(cell.v[3]) >> 3)];
    }

  // White point: the bin where the top 1 % of the image starts.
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
  outHeight = height - 2 * trim;
  std::vector<uint16_t> out;
  for (int r = trim; r < height - trim; ++r)
    for (int c = trim; c < width - trim; ++c)
      for (int k = 0; k < 3; ++k) {
        const Cell& cell = at(r, c);
        const double value = cell.v[3] == 0 ? 0 : std::trunc(cell.v[k] * level);
        out.push_back(uint16_t(std::min(value, 65535.0)));
      }
  return out;
}

TEST(RawEndToEnd, SixteenBitOutputFollowsTheColourPipeline) {
  const double redScale = 1.25, blueScale = 0.8;
  std::vector<std::string> checked;
  for (const std::string& name : rawfix::FixtureNames()) {
    const Bytes file = rawfix::MakeFixture(name);
    RawFile f(file);
    if (!f.Identify()) continue;
    TCameraRawState& s = f.s();
    if (s.colors != 3 || s.is_foveon || s.is_cmy || s.fuji_diamond || s.yrepeat != 1) continue;
    if (int64_t(s.width) * s.height > (int64_t(1) << 22)) continue;
    SCOPED_TRACE(name);
    s.red_scale = s.blue_scale = 1;
    s.iheight = s.height;
    s.iwidth = s.width;
    allocate_cells(s);
    run_load_routine(s);
    int width = 0, height = 0;
    const std::vector<uint16_t> expected = Expected(s, redScale, blueScale, width, height);
    // A fixture whose samples stop above the image area gives a black frame: nothing to compare.
    if (std::all_of(expected.begin(), expected.end(), [](uint16_t v) { return v == 0; })) continue;

    TCustomMemoryStream stream;
    Bytes bytes = file;
    stream.SetPointer(bytes.data(), int64_t(bytes.size()));
    TKVBitmap bitmap;
    TIOParamsVals params(nullptr);
    params.IsNativePixelFormat = true;
    params.RAW_Gamma = 1;
    params.RAW_RedScale = redScale;
    params.RAW_BlueScale = blueScale;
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
    checked.push_back(name);
  }
  std::string names;
  for (const std::string& name : checked) names += " " + name;
  std::printf("checked:%s\n", names.c_str());
  EXPECT_GE(checked.size(), 4u) << names;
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
