// Streams the reference encoder makes with each option that changes their structure load and
// equal the reference decoder's output: small code-blocks, precincts, tiles, levels, layers,
// ratios up to 2000:1 and lossless, up to a 50-megapixel photograph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/formats/jpeg2000.h"
#include "jpeg2000_test_support.h"

namespace {

struct TEncoded {
  const char* name;
  int32_t width, height, channels;
  const char* options;  // of opj_compress
  const char* extension = "j2k";
  int32_t bits = 8;
};

void PrintTo(const TEncoded& e, std::ostream* out) {
  *out << e.width << " x " << e.height << ", opj_compress " << e.options;
}

bool HaveReferenceTools() { return RunTool("command -v opj_compress && command -v opj_decompress") == 0; }

// A photograph's statistics, roughly: smooth shapes at several scales and sensor noise of a few
// levels, so that every ratio has detail to spend its bytes on.
void WritePhotoLike(const std::string& path, int32_t width, int32_t height, int32_t channels, int32_t bits) {
  std::ofstream out(path, std::ios::binary);
  const int32_t max = (1 << bits) - 1;
  out << (channels == 3 ? "P6\n" : "P5\n") << width << " " << height << "\n" << max << "\n";
  const size_t sampleBytes = bits > 8 ? 2 : 1;
  std::vector<char> row(size_t(width) * size_t(channels) * sampleBytes);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x)
      for (int32_t c = 0; c < channels; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const double v = 0.5 + 0.23 * std::sin(x * 0.011 * (c + 1) + y * 0.007) +
                         0.16 * std::cos(y * 0.013 - x * 0.004 * (c + 2)) + 0.05 * std::sin((x ^ y) * 0.1) +
                         (double((seed >> 24) & 15) - 8) / 256;
        const uint32_t s = uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * max));
        const size_t i = (size_t(x) * size_t(channels) + size_t(c)) * sampleBytes;
        if (sampleBytes == 2) row[i] = char(s >> 8), row[i + 1] = char(s);
        else row[i] = char(s);
      }
    out.write(row.data(), std::streamsize(row.size()));
  }
}

// The encoded stream and opj_decompress's PNM of it, kept between runs in the build's cache:
// the largest take a minute to encode. Their names carry a digest of the row and of the source
// generator's version, so a changed row or source is encoded again. Empty when a tool fails.
struct TReferencePair {
  std::string stream, decoded;
};

// Bump when WritePhotoLike changes what it writes.
constexpr int kSourceVersion = 1;

std::string RowKey(const TEncoded& e) {
  const std::string row = std::to_string(kSourceVersion) + "|" + std::to_string(e.width) + "x" +
                          std::to_string(e.height) + "x" + std::to_string(e.channels) + "x" +
                          std::to_string(e.bits) + "|" + e.extension + "|" + e.options;
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char ch : row) h = (h ^ ch) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(e.name) + "_" + hex;
}

TReferencePair Encoded(const TEncoded& e) {
  const std::string dir = std::string(BRELLWICK_TEST_CACHE) + "/jpeg2000_encoder/";
  std::filesystem::create_directories(dir);
  const std::string pnm = e.channels == 3 ? ".ppm" : ".pgm";
  const std::string key = RowKey(e);
  TReferencePair pair{dir + key + "." + e.extension, dir + key + "_ref" + pnm};
  if (std::filesystem::exists(pair.stream) && std::filesystem::exists(pair.decoded)) return pair;
  const std::string source = TempFile(std::string(e.name) + "_source" + pnm);
  WritePhotoLike(source, e.width, e.height, e.channels, e.bits);
  const std::string part = dir + key + ".part." + e.extension, partRef = dir + key + "_ref.part" + pnm;
  const bool made = RunTool("opj_compress -i " + source + " -o " + part + " " + e.options) == 0 &&
                    RunTool("opj_decompress -i " + part + " -o " + partRef) == 0;
  std::filesystem::remove(source);
  if (!made) return {};
  std::filesystem::rename(partRef, pair.decoded);
  std::filesystem::rename(part, pair.stream);
  return pair;
}

// Reads the header of a binary PGM or PPM (comment lines skipped); the position is left at its
// samples.
bool ReadPnmHeader(std::ifstream& in, int32_t& width, int32_t& height, int32_t& channels, int32_t& max) {
  std::string magic;
  in >> magic;
  int32_t* fields[3] = {&width, &height, &max};
  for (int32_t* field : fields) {
    while ((in >> std::ws).peek() == '#') in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    in >> *field;
  }
  in.get();
  channels = magic == "P6" ? 3 : 1;
  return in.good() && (magic == "P5" || magic == "P6");
}

// The first pixel (y * width + x) where the bitmap differs from the reference file, read a row
// at a time; -2 for a size that differs.
int64_t FirstDifferenceFromFile(TKVBitmap& bitmap, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  int32_t width, height, channels, max;
  if (!ReadPnmHeader(in, width, height, channels, max) || width != bitmap.GetWidth() || height != bitmap.GetHeight())
    return -2;
  const size_t sampleBytes = max > 255 ? 2 : 1;
  int precision = 0;
  while ((1 << precision) <= max) ++precision;
  std::vector<uint8_t> row(size_t(width) * size_t(channels) * sampleBytes);
  for (int32_t y = 0; y < height; ++y) {
    if (!in.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size()))) return -2;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t p[4];
      PixelRGBA(bitmap, x, y, p);
      for (int32_t c = 0; c < 3; ++c) {
        const size_t i = (size_t(x) * size_t(channels) + size_t(channels == 3 ? c : 0)) * sampleBytes;
        const uint32_t v = sampleBytes == 2 ? uint32_t(row[i] << 8 | row[i + 1]) : row[i];
        // 8 and 16 bits keep their top 8 bits, other precisions are scaled to 0..255
        const uint32_t expected = precision == 8 || precision == 16
                                      ? (v << (32 - precision)) >> 24
                                      : (v * 255 + uint32_t(max) / 2) / uint32_t(max);
        if (p[c] != expected) return int64_t(y) * width + x;
      }
    }
  }
  return -1;
}

void ExpectLoadsAsTheReferenceDecodes(const std::vector<TEncoded>& table) {
  if (!HaveReferenceTools()) GTEST_SKIP() << "opj_compress or opj_decompress is not installed";
  for (const TEncoded& e : table) {
    SCOPED_TRACE(std::string(e.name) + ": opj_compress " + e.options);
    const TReferencePair pair = Encoded(e);
    ASSERT_FALSE(pair.stream.empty()) << "the reference encoder failed";
    TFileStream file(pair.stream, fmOpenRead);
    TJ2KRead r;
    r.Read(file);
    ASSERT_FALSE(r.aborted) << r.progress.reason << " (" << std::filesystem::file_size(pair.stream) << " bytes)";
    EXPECT_EQ(r.params.SamplesPerPixel, e.channels);
    EXPECT_EQ(r.params.BitsPerSample, e.bits);
    EXPECT_EQ(FirstDifferenceFromFile(r.bitmap, pair.decoded), -1);
  }
}

// Each option on a small photograph.
TEST(J2KEncoderTable, EveryStructureOfTheReferenceEncoderLoads) {
  ExpectLoadsAsTheReferenceDecodes({
      {"default", 640, 480, 3, "-r 20"},
      {"blocks4", 640, 480, 1, "-b 4,4 -r 10"},
      {"blocks8", 640, 480, 3, "-b 8,8 -r 100"},
      {"blocks16_precincts32", 640, 480, 3, "-b 16,16 -c [32,32] -r 50"},
      {"blocks32_precincts", 640, 480, 3, "-b 32,32 -c [256,256],[128,128],[64,64] -r 20"},
      {"blocks_narrow", 640, 480, 3, "-b 4,64 -r 30"},
      {"tiles", 640, 480, 3, "-t 128,128 -r 20"},
      {"tiles_odd", 640, 480, 3, "-t 100,70 -b 16,16"},
      {"tile_parts", 640, 480, 3, "-t 256,256 -TP R -r 40"},
      {"levels1", 640, 480, 3, "-n 1 -r 20"},
      {"levels8", 640, 480, 3, "-n 8 -r 20"},
      {"layers", 640, 480, 3, "-r 160,80,40,20,10 -p RPCL"},
      {"ratio2000", 640, 480, 3, "-r 2000"},
      {"lossless", 640, 480, 3, ""},
      {"irreversible", 640, 480, 3, "-I -r 10"},
      {"markers", 640, 480, 3, "-SOP -EPH -r 30 -p PCRL"},
      {"jp2", 640, 480, 3, "-r 20", "jp2"},
      {"grey12", 640, 480, 1, "-b 8,8", "j2k", 12},
  });
}

// Code-blocks of 4 x 4 on pictures of 2 and 6 megapixels, at 20:1 and lossless; a 24-megapixel
// photograph at 2000:1 with 32 x 32 precincts and 8 x 8 code-blocks, and a 50-megapixel one. A
// test each: the largest take minutes under the sanitizers.
class J2KEncoderTableLarge : public testing::TestWithParam<TEncoded> {};

TEST_P(J2KEncoderTableLarge, Loads) { ExpectLoadsAsTheReferenceDecodes({GetParam()}); }

INSTANTIATE_TEST_SUITE_P(
    Photographs, J2KEncoderTableLarge,
    testing::Values(TEncoded{"hd_blocks4_ratio20", 1920, 1080, 3, "-b 4,4 -r 20 -threads 2"},
                    TEncoded{"six_mp_blocks4_lossless", 3000, 2000, 3, "-b 4,4 -threads 2"},
                    TEncoded{"photo24_blocks8_precincts32_ratio2000", 6000, 4000, 3,
                             "-b 8,8 -c [32,32] -r 2000 -threads 2"},
                    TEncoded{"photo50_ratio20", 8660, 5774, 3, "-r 20 -threads 2"}),
    [](const testing::TestParamInfo<TEncoded>& info) { return std::string(info.param.name); });

}  // namespace
