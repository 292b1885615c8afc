// The files the standard tools make with each option that changes their structure load as the
// reference decoder decodes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "jpeg_test_support.h"

using namespace jpegtest;

namespace {

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("kvjpegtools_" + std::to_string(getpid()) + "_" + name)).string();
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A photo-like PPM of width x height: gradients in each channel with a mild noise.
void WritePhotoLike(const std::string& path, int32_t width, int32_t height) {
  std::ofstream out(path, std::ios::binary);
  out << "P6 " << width << " " << height << " 255\n";
  std::string row(size_t(width) * 3, '\0');
  uint32_t seed = 12345;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = int(seed >> 28) - 8;
      row[size_t(x) * 3] = char(std::clamp(int(int64_t(y) * 255 / height) + noise, 0, 255));
      row[size_t(x) * 3 + 1] = char(std::clamp(int(int64_t(x + y) * 255 / (width + height)) + noise, 0, 255));
      row[size_t(x) * 3 + 2] = char(std::clamp(int(int64_t(x) * 255 / width) + noise, 0, 255));
    }
    out.write(row.data(), std::streamsize(row.size()));
  }
}

// 64 scans of successive approximation: the DC in four steps, four bands of luminance and the
// two chroma components in ten steps each.
constexpr const char* kSuccessiveApproximation64 =
    "0,1,2: 0 0 0 3;\n0,1,2: 0 0 3 2;\n0,1,2: 0 0 2 1;\n0,1,2: 0 0 1 0;\n";

std::string SuccessiveApproximationScript() {
  std::string script = kSuccessiveApproximation64;
  const auto steps = [&](const std::string& component, int ss, int se) {
    script += component + ": " + std::to_string(ss) + " " + std::to_string(se) + " 0 9;\n";
    for (int al = 8; al >= 0; --al)
      script += component + ": " + std::to_string(ss) + " " + std::to_string(se) + " " + std::to_string(al + 1) + " " +
                std::to_string(al) + ";\n";
  };
  steps("0", 1, 2);
  steps("0", 3, 5);
  steps("0", 6, 14);
  steps("0", 15, 63);
  steps("1", 1, 63);
  steps("2", 1, 63);
  return script;
}

int ScansIn(const std::string& jpeg) {
  int scans = 0;
  for (size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos; at = jpeg.find("\xFF\xDA", at + 2)) ++scans;
  return scans;
}

struct TToolCase {
  const char* command;  // {in} the picture (PPM, or the baseline JPEG for jpegtran), {scans} the script
  int scans;            // at least this many scans
};

// cjpeg and jpegtran with arithmetic coding, progression, restart intervals and scripts of
// scans, on a 1600 x 1200 picture (and progressive, on a 50 MP one): each file loads and equals
// djpeg's decoding.
TEST(JpegToolFiles, EveryStructureTheToolsMakeLoadsAsTheReferenceDecodes) {
  for (const char* tool : {"/usr/bin/cjpeg", "/usr/bin/jpegtran", "/usr/bin/djpeg"})
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string ppm = TempPath("photo.ppm"), baseline = TempPath("baseline.jpg"), out = TempPath("out.jpg"),
                    script = TempPath("scans.txt");
  std::ofstream(script) << SuccessiveApproximationScript();
  const std::vector<TToolCase> cases = {
      {"cjpeg -progressive {in}", 10},
      {"cjpeg -progressive -arithmetic {in}", 10},
      {"cjpeg -quality 90 {in}", 1},
      {"cjpeg -arithmetic {in}", 1},
      {"cjpeg -restart 1 {in}", 1},
      {"cjpeg -restart 7B -progressive -arithmetic {in}", 10},
      {"cjpeg -sample 1x1 -progressive -optimize {in}", 10},
      {"cjpeg -grayscale -progressive -arithmetic {in}", 6},
      {"cjpeg -scans {scans} {in}", 64},
      {"jpegtran -progressive {base}", 10},
      {"jpegtran -arithmetic {base}", 1},
      {"jpegtran -restart 2 -progressive -arithmetic {base}", 10},
      {"jpegtran -scans {scans} {base}", 64},
  };
  struct TSize {
    int32_t width, height;
    size_t cases;  // the first this many
  };
  for (const TSize size : {TSize{1600, 1200, cases.size()}, TSize{8192, 6144, 2}}) {
    WritePhotoLike(ppm, size.width, size.height);
    ASSERT_EQ(system(("/usr/bin/cjpeg -quality 85 -outfile " + baseline + " " + ppm).c_str()), 0);
    for (size_t i = 0; i < size.cases; ++i) {
      std::string command = std::string("/usr/bin/") + cases[i].command + " ";
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", ppm}, {"{base}", baseline},
                                       {"{scans}", script}})
        if (const size_t at = command.find(key); at != std::string::npos) command.replace(at, key.size(), value);
      command.insert(command.find(' '), " -outfile " + out);
      SCOPED_TRACE(command + " at " + std::to_string(size.width));
      std::filesystem::remove(out);
      ASSERT_EQ(system(command.c_str()), 0);
      const std::string jpeg = FileBytes(out);
      EXPECT_GE(ScansIn(jpeg), cases[i].scans);
      Decoded d;
      d.params.IsNativePixelFormat = true;
      ReadBytes(jpeg, d);
      ASSERT_FALSE(d.aborted);
      ASSERT_EQ(d.bitmap.GetWidth(), size.width);
      EXPECT_TRUE(EqualsPnm(d.bitmap, Djpeg(jpeg)));
    }
  }
  for (const std::string& path : {ppm, baseline, out, script}) std::filesystem::remove(path);
}

}  // namespace
