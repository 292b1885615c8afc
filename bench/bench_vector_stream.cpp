// The KVV stream of a vector layer as an undo snapshot takes it: 10,000 objects of every kind and
// one 1920 x 1080 RGBA bitmap, saved to and loaded from a memory stream, against the same run's
// reference: that bitmap's PNG save (or load) through TKelvoraIO plus `zlib-flate -compress`
// (`-uncompress`) of the record bytes. Tool files are in /dev/shm.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/vector/vector_view.h"
#include "platform/stream.h"

namespace {
constexpr int32_t kObjects = 10000;
const std::string kDir = "/dev/shm/brellwick_bench_vector";

TKVBitmap& Picture() {
  static TKVBitmap* picture = [] {
    auto* b = new TKVBitmap();
    b->MinFileSize = INT64_MAX;
    bench::PaintPhotoLike(*b, 1920, 1080);
    TKVBitmap* alpha = b->GetAlphaChannel();
    for (int32_t y = 0; y < 1080; ++y)
      for (int32_t x = 0; x < 1920; ++x) alpha->GetScanLine(y)[x] = uint8_t((x + y) & 0xFF);
    return b;
  }();
  return *picture;
}

TKelvoraVect& Source() {
  static TKelvoraVect* view = [] {
    auto* v = new TKelvoraVect();
    for (int32_t i = 0; i < kObjects; ++i) {
      TKVVObject o;
      o.Kind = TKVVObjectKind(kvkLINE + i % kvkLINELABEL);
      if (o.Kind == kvkBITMAP && i > 10) o.Kind = kvkBOX;  // one bitmap object
      o.x1 = i % 1900, o.y1 = i % 1000, o.x2 = o.x1 + 20, o.y2 = o.y1 + 10;
      o.Name = "object " + std::to_string(i);
      o.Text = "Text of object " + std::to_string(i);
      o.LogFont = v->GetObj(-1)->LogFont;
      if (o.Kind == kvkPOLYLINE) o.PolylinePoints = {{0, 0}, {5, 9}, {20, 3}, {11, 10}};
      const int32_t h = v->AddVObject(o);
      if (o.Kind == kvkBITMAP) v->SetObjBitmap(h, &Picture());
    }
    return v;
  }();
  return *view;
}

std::string Records() {
  TMemoryStream stream;
  const uint32_t count = uint32_t(Source().GetObjectsCount());
  stream.WriteBuffer(&count, 4);
  Source().SaveObj(stream, -3);
  return std::string(static_cast<const char*>(stream.Memory()), size_t(stream.GetSize()));
}

// records (the record bytes) and records.z (their deflate by zlib-flate), made once per run.
const std::string& ToolInputs() {
  static const std::string dir = [] {
    bench::Run("mkdir -p " + kDir);
    const std::string records = Records();
    std::ofstream(kDir + "/records", std::ios::binary).write(records.data(), std::streamsize(records.size()));
    bench::Run("zlib-flate -compress < " + kDir + "/records > " + kDir + "/records.z");
    return kDir;
  }();
  return dir;
}

void SaveKVV(benchmark::State& state) {
  TKelvoraVect& view = Source();
  for (auto _ : state) {
    TMemoryStream stream;
    view.SaveToStreamKVV(stream);
    benchmark::DoNotOptimize(stream.Memory());
  }
}

void LoadKVV(benchmark::State& state) {
  TMemoryStream stream;
  Source().SaveToStreamKVV(stream);
  TKelvoraVect view;
  for (auto _ : state) {
    stream.SetPosition(0);
    if (!view.LoadFromStreamKVV(stream) || view.GetObjectsCount() != kObjects) state.SkipWithError("load failed");
  }
}

void ReferenceSave(benchmark::State& state) {
  const std::string dir = ToolInputs();
  for (auto _ : state) {
    TMemoryStream png;
    TKelvoraIO io;
    io.SetAttachedKVBitmap(&Picture());
    io.SaveToStreamPNG(png);
    bench::Run("zlib-flate -compress < " + dir + "/records > " + dir + "/out");
  }
}

void ReferenceLoad(benchmark::State& state) {
  const std::string dir = ToolInputs();
  TMemoryStream png;
  {
    TKelvoraIO io;
    io.SetAttachedKVBitmap(&Picture());
    io.SaveToStreamPNG(png);
  }
  for (auto _ : state) {
    TKVBitmap bitmap;
    TKelvoraIO io;
    io.SetAttachedKVBitmap(&bitmap);
    png.SetPosition(0);
    io.LoadFromStreamPNG(png);
    bench::Run("zlib-flate -uncompress < " + dir + "/records.z > " + dir + "/out");
  }
}

BENCHMARK(SaveKVV)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferenceSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadKVV)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferenceLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
