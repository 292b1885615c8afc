// FindFileFormat against libmagic's magic_file (MIME type) on one mixed folder, same files,
// same run.
#include <benchmark/benchmark.h>
#include <magic.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/io/format_detection.h"
#include "imaging/io/kelvora_io.h"

namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Fills the whole buffer with random bytes first, then lays the head over its start, so everything
// after the head is noise. The length is passed separately because some heads contain zero bytes,
// which would end a C string early.
std::vector<uint8_t> Header(const char* head, size_t headLength, size_t size, std::mt19937& random) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = uint8_t(random());
  std::memcpy(bytes.data(), head, std::min(headLength, size));
  return bytes;
}

// 240 files: real JPEG and PNG images, headers of other formats, text and random bytes.
struct TFolder {
  fs::path dir;
  std::vector<std::string> files;

  TFolder() {
    // The process id keeps two runs at the same time from sharing, or deleting, each other's
    // folder.
    dir = fs::temp_directory_path() / ("kv_find_format_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A fixed seed gives the same file contents on every run, so timings stay comparable.
    std::mt19937 random(7);
    TKelvoraIO io;
    io.GetKVBitmap()->Allocate(64, 48, kv24RGB);
    io.SaveToFile((dir / "sample.jpg").string());
    // One small picture is encoded once and its bytes are reused for all 30 photo files. The
    // sample itself stays out of the list, which holds 30 x 8 = 240 names.
    const auto jpeg = ReadAll(dir / "sample.jpg");
    for (int i = 0; i < 30; ++i) {
      Add("photo" + std::to_string(i) + ".jpg", jpeg);
      Add("gif" + std::to_string(i) + ".gif", Header("GIF89a", 6, 4000, random));
      Add("bmp" + std::to_string(i) + ".bmp", Header("BM", 2, 4000, random));
      // Sixteen bytes: the 8-byte PNG signature, the 4-byte chunk length 13 and the chunk type
      // IHDR. The rest is random, so this is a header and not a decodable picture.
      Add("png" + std::to_string(i) + ".png", Header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16, 4000, random));
      Add("pcx" + std::to_string(i) + ".pcx", Header("\x0a\x05\x01\x08", 4, 4000, random));
      Add("tif" + std::to_string(i) + ".tif", Header("II*\0\x08\0\0\0", 8, 4000, random));
      Add("text" + std::to_string(i) + ".txt", std::vector<uint8_t>(3000, 'a'));
      // A head length of 0 copies nothing, leaving 4000 purely random bytes.
      Add("noise" + std::to_string(i) + ".bin", Header("", 0, 4000, random));
    }
  }
  ~TFolder() { fs::remove_all(dir); }

  static std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Add(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteBytes(dir / name, bytes);
    files.push_back((dir / name).string());
  }
};

// Built by the first benchmark that asks and shared by the other, so both see the same files; its
// destructor removes the folder at normal exit.
TFolder& Folder() {
  static TFolder folder;
  return folder;
}

void BM_FindFileFormat(benchmark::State& state) {
  // Fetched before the timed loop, which keeps the creation of the files out of the measurement.
  const auto& files = Folder().files;
  for (auto _ : state)
    for (const std::string& file : files) benchmark::DoNotOptimize(FindFileFormat(file, false));
  // Makes the reported rate files per second: 10 iterations over 240 files count as 2400 items.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(files.size()));
}
BENCHMARK(BM_FindFileFormat)->Unit(benchmark::kMicrosecond);

void BM_MagicFile(benchmark::State& state) {
  const auto& files = Folder().files;
  // The cookie is opened and the default database loaded once, outside the loop, so only the
  // lookups are timed.
  magic_t cookie = magic_open(MAGIC_MIME_TYPE);
  if (!cookie || magic_load(cookie, nullptr) != 0) {
    state.SkipWithError("libmagic database not loaded");
    return;
  }
  for (auto _ : state)
    for (const std::string& file : files) benchmark::DoNotOptimize(magic_file(cookie, file.c_str()));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(files.size()));
  magic_close(cookie);
}
BENCHMARK(BM_MagicFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
