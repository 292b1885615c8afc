// The layers block with compressed raw images (format -1) against zlib-flate on the same raw
// dumps, in the same run: saving three 4000 x 3000 kv24RGB layers to a memory stream against
// `zlib-flate -compress` of the three dumps, and loading them back against `zlib-flate
// -uncompress` of the three compressed dumps. Inputs and the tools' files are in /dev/shm.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/view/image_view.h"
#include "platform/stream.h"

namespace {
constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;
const std::string kDir = "/dev/shm/brellwick_bench_layers";

// A view of three photo-like layers, each shifted so that they differ.
TKelvoraView& Source() {
  static TKelvoraView* view = [] {
    auto* v = new TKelvoraView();
    v->SetLegacyBitmap(false);
    for (int i = 0; i < 3; ++i) {
      if (i > 0) v->LayersAdd();
      TKVBitmap* image = v->GetKVBitmap();
      image->MinFileSize = INT64_MAX;
      bench::PaintPhotoLike(*image, kWidth, kHeight);
      image->GetScanLine(i)[i] = uint8_t(i * 50);
    }
    return v;
  }();
  return *view;
}

// raw0..2 (the dumps) and raw0..2.z (zlib-flate's compression of them), made once per run.
const std::string& ToolInputs() {
  static const std::string dir = [] {
    std::system(("mkdir -p " + kDir).c_str());
    TKelvoraView& view = Source();
    for (int i = 0; i < 3; ++i) {
      TKVBitmap& image = *view.GetLayer(i)->Bitmap;
      std::vector<char> raw(size_t(image.CalcRAWSize()));
      image.SaveRAWToBufferOrStream(raw.data(), nullptr);
      const std::string path = kDir + "/raw" + std::to_string(i);
      std::ofstream(path, std::ios::binary).write(raw.data(), std::streamsize(raw.size()));
      bench::Run("zlib-flate -compress < " + path + " > " + path + ".z");
    }
    return kDir;
  }();
  return dir;
}

void SaveLayers(benchmark::State& state) {
  TKelvoraView& view = Source();
  for (auto _ : state) {
    TMemoryStream stream;
    view.LayersSaveToStream(stream, -1);
    benchmark::DoNotOptimize(stream.Memory());
  }
}

void LoadLayers(benchmark::State& state) {
  TMemoryStream stream;
  Source().LayersSaveToStream(stream, -1);
  for (auto _ : state) {
    TKelvoraView view;
    view.SetLegacyBitmap(false);
    stream.SetPosition(0);
    if (!view.LayersLoadFromStream(stream) || view.GetLayersCount() != 3) state.SkipWithError("load failed");
  }
}

void Tool(benchmark::State& state, const std::string& mode, const std::string& suffix) {
  const std::string dir = ToolInputs();
  std::string command;
  for (int i = 0; i < 3; ++i)
    command += "zlib-flate " + mode + " < " + dir + "/raw" + std::to_string(i) + suffix + " > " + dir + "/out; ";
  for (auto _ : state) bench::Run(command);
}

BENCHMARK(SaveLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Tool, ZlibFlateCompress, "-compress", "")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Tool, ZlibFlateUncompress, "-uncompress", ".z")->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
