// The JPEG codec against the reference tools on the same files, in the same run: a full decode
// of a 24-megapixel 4:2:0 photo (through the codec and through TKelvoraIO) against `djpeg -ppm`,
// the automatic 1/8 scale for a 160 x 120 thumbnail against `djpeg -scale 1/8 -ppm`, a quality 80
// encode against `cjpeg -quality 80`, and the thumbnail throughput of 200 files on 8 threads
// (codec, and the kvimage driver) against mogrify in 8 processes. Inputs are generated into
// /dev/shm; the tools write there too.
#include <atomic>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "thumbnail_set.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/jpeg.h"
#include "imaging/params/io_params.h"
#include "imaging/io/kelvora_io.h"
#include "platform/stream.h"

namespace {
constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
const std::string kDir = "/dev/shm/brellwick_bench_jpeg";

// A photo-like picture: smooth gradients with a mild texture.
void Paint(TKVBitmap& bitmap) { bench::PaintPhotoLike(bitmap, kWidth, kHeight); }

// photo.jpg (quality 90, 4:2:0) and photo.ppm, made once per run.
const std::string& Inputs() {
  static const std::string dir = [] {
    std::system(("mkdir -p " + kDir).c_str());
    TKVBitmap bitmap;
    Paint(bitmap);
    TIOParamsVals params(nullptr);
    params.JPEG_Quality = 90;
    TProgressRec progress;
    {
      TFileStream out(kDir + "/photo.jpg", fmCreate);
      WriteJPegStream(out, bitmap, params, progress);
    }
    std::ofstream ppm(kDir + "/photo.ppm", std::ios::binary);
    ppm << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    std::string row(kWidth * 3, '\0');
    for (int32_t y = 0; y < kHeight; ++y) {
      const uint8_t* bgr = bitmap.GetScanLine(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        row[x * 3] = static_cast<char>(bgr[x * 3 + 2]);
        row[x * 3 + 1] = static_cast<char>(bgr[x * 3 + 1]);
        row[x * 3 + 2] = static_cast<char>(bgr[x * 3]);
      }
      ppm.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return kDir;
  }();
  return dir;
}

void Decode(benchmark::State& state, TIOJPEGScale scale, int32_t wantW, int32_t wantH) {
  const std::string path = Inputs() + "/photo.jpg";
  for (auto _ : state) {
    TFileStream in(path, fmOpenRead);
    TKVBitmap bitmap;
    TIOParamsVals params(nullptr);
    params.JPEG_Scale = scale;
    params.Width = wantW;
    params.Height = wantH;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    ReadJPegStream(in, nullptr, bitmap, params, progress, false, false, true, false, true);
    if (aborting || bitmap.GetWidth() == 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.GetScanLine(0));
  }
}

// Loads through the I/O component, which allocates its bitmap for each load.
void DecodeThroughComponent(benchmark::State& state, TIOJPEGScale scale, int32_t wantW, int32_t wantH) {
  const std::string path = Inputs() + "/photo.jpg";
  TKelvoraIO io;
  for (auto _ : state) {
    io.Params().JPEG_Scale = scale;
    io.Params().Width = wantW;
    io.Params().Height = wantH;
    io.LoadFromFileJpeg(path);
    if (io.Aborting || io.GetKVBitmap()->IsEmpty()) state.SkipWithError("load failed");
  }
}

void Run(benchmark::State& state, const std::string& command) {
  Inputs();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError(command.c_str());
}

void BM_DecodeFull_ReadJPegStream(benchmark::State& state) { Decode(state, ioJPEG_FULLSIZE, 0, 0); }
// What a fresh 72 MB raster costs before any pixel is decoded: allocation and first touch.
void BM_FreshRaster(benchmark::State& state) {
  for (auto _ : state) {
    TKVBitmap bitmap;
    bitmap.Allocate(kWidth, kHeight, kv24RGB);
    for (int32_t y = 0; y < kHeight; ++y) std::memset(bitmap.GetScanLine(y), y & 0xFF, kWidth * 3);
    benchmark::DoNotOptimize(bitmap.GetScanLine(0));
  }
}
void BM_DecodeFull_TKelvoraIO(benchmark::State& state) { DecodeThroughComponent(state, ioJPEG_FULLSIZE, 0, 0); }
void BM_DecodeThumb160_TKelvoraIO(benchmark::State& state) {
  DecodeThroughComponent(state, ioJPEG_AUTOCALC, 160, 120);
}
void BM_DecodeFull_djpeg(benchmark::State& state) {
  Run(state, "djpeg -ppm -outfile " + kDir + "/out.ppm " + kDir + "/photo.jpg");
}
void BM_DecodeThumb160_ReadJPegStream(benchmark::State& state) { Decode(state, ioJPEG_AUTOCALC, 160, 120); }
void BM_DecodeThumb160_djpeg(benchmark::State& state) {
  Run(state, "djpeg -scale 1/8 -ppm -outfile " + kDir + "/thumb.ppm " + kDir + "/photo.jpg");
}

void BM_Encode80_WriteJPegStream(benchmark::State& state) {
  Inputs();
  TKVBitmap bitmap;
  Paint(bitmap);
  for (auto _ : state) {
    TFileStream out(kDir + "/encoded.jpg", fmCreate);
    TIOParamsVals params(nullptr);
    params.JPEG_Quality = 80;
    TProgressRec progress;
    WriteJPegStream(out, bitmap, params, progress);
  }
}
void BM_Encode80_cjpeg(benchmark::State& state) {
  Run(state, "cjpeg -quality 80 -outfile " + kDir + "/encoded_ref.jpg " + kDir + "/photo.ppm");
}

// The 200 files of 3000 x 2000 for the thumbnail throughput (shared with the grid benchmark).
constexpr int kThumbFiles = bench::kThumbnailFiles;
const std::string& ThumbDir() { return bench::ThumbnailSet(); }

// Eight threads share the 200 files, each decoded at 1/8 scale; files per second.
void BM_Thumbnails200_ReadJPegStream_8threads(benchmark::State& state) {
  const std::string& dir = ThumbDir();
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&dir, t] {
        for (int i = t; i < kThumbFiles; i += 8) {
          char name[32];
          std::snprintf(name, sizeof name, "/photo%03d.jpg", i);
          TFileStream in(dir + name, fmOpenRead);
          TKVBitmap bitmap;
          TIOParamsVals params(nullptr);
          params.JPEG_Scale = ioJPEG_EIGHTH;
          TProgressRec progress;
          ReadJPegStream(in, nullptr, bitmap, params, progress, false, false, true, false, true);
        }
      });
    for (auto& thread : threads) thread.join();
  }
  state.counters["files/s"] = benchmark::Counter(kThumbFiles, benchmark::Counter::kIsIterationInvariantRate);
}

// The driver beside this executable: kvimage bench-decode --threads 8 --scale 8 over the files.
void BM_Thumbnails200_kvimage_8threads(benchmark::State& state) {
  const std::string& dir = ThumbDir();
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) state.SkipWithError("no executable path");
  std::string driver = std::string(self);
  driver = driver.substr(0, driver.rfind('/')) + "/kvimage/kvimage";
  const std::string command = driver + " bench-decode --threads 8 --scale 8 " + dir + "/photo*.jpg > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("kvimage failed");
  state.counters["files/s"] = benchmark::Counter(kThumbFiles, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Thumbnails200_mogrify_8processes(benchmark::State& state) {
  const std::string& dir = ThumbDir();
  const std::string command = "cd " + dir + " && ls photo*.jpg | xargs -P 8 -n 25 mogrify -path out " +
                              "-define jpeg:size=256x256 -thumbnail 128x128";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("mogrify failed");
  state.counters["files/s"] = benchmark::Counter(kThumbFiles, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_Thumbnails200_ReadJPegStream_8threads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Thumbnails200_kvimage_8threads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Thumbnails200_mogrify_8processes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DecodeFull_ReadJPegStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DecodeFull_TKelvoraIO)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_FreshRaster)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DecodeFull_djpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DecodeThumb160_ReadJPegStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DecodeThumb160_TKelvoraIO)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DecodeThumb160_djpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Encode80_WriteJPegStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Encode80_cjpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

BENCHMARK_MAIN();
