// Camera raw decoding: identification and loading of a generated 6016 x 4016 Nikon compressed file
// of an unlisted model through an 8192-byte buffered view, against `djpeg` decoding a cjpeg
// baseline grey JPEG of the same pixel count (a Huffman decode of like size), in the same run.
// Also the whole decode of that file through the component (8 bits, full and half size), beside
// the component's decode of a colour JPEG photo of the same pixel count. Inputs are generated
// into /dev/shm.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "imaging/core/helper_streams.h"
#include "imaging/formats/camera_raw_state.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"
#include "tests/support/raw_fixtures.h"

namespace {
constexpr int kWidth = 6016;
constexpr int kHeight = 4016;
const std::string kDir = "/dev/shm/brellwick_bench_camera_raw";

const std::string& Inputs() {
  static const std::string dir = [] {
    bench::Run("mkdir -p " + kDir);
    const rawfix::Bytes nef = rawfix::MakeNikonNef("NIKON D9000", kWidth, kHeight, kHeight);
    std::ofstream(kDir + "/photo.nef", std::ios::binary)
        .write(reinterpret_cast<const char*>(nef.data()), std::streamsize(nef.size()));
    // The same pixels as 8-bit grey for the reference decoder.
    const rawfix::Grid grey = rawfix::MakeGrid(kHeight, kWidth, 8, 7);
    std::ofstream pgm(kDir + "/photo.pgm", std::ios::binary);
    pgm << "P5\n" << kWidth << " " << kHeight << "\n255\n";
    for (uint16_t v : grey.v) pgm.put(char(v));
    pgm.close();
    bench::Run("cjpeg -grayscale -baseline -quality 90 -outfile " + kDir + "/photo.jpg " + kDir + "/photo.pgm");
    const rawfix::Bytes colour = rawfix::EncodeJpeg(kWidth, kHeight, rawfix::PictureRgb(kWidth, kHeight, 11), 90);
    std::ofstream(kDir + "/colour.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(colour.data()), std::streamsize(colour.size()));
    return kDir;
  }();
  return dir;
}

void BM_NikonCompressedIdentifyAndLoad(benchmark::State& state) {
  const std::string path = Inputs() + "/photo.nef";
  for (auto _ : state) {
    TFileStream file(path, fmOpenRead);
    TKVBufferedReadStream buffered(file, 8192);
    auto s = std::make_unique<kvraw::TCameraRawState>();
    kvraw::raw_attach(*s, buffered);
    if (!kvraw::identify_camera(*s) || s->width != kWidth) {
      state.SkipWithError("not identified");
      break;
    }
    kvraw::allocate_cells(*s);
    kvraw::run_load_routine(*s);
    benchmark::DoNotOptimize(s->image[0][0]);
  }
}
BENCHMARK(BM_NikonCompressedIdentifyAndLoad)->Unit(benchmark::kMillisecond)->MinTime(3);

// The whole decode through the component, one thread, 8 bits a channel; full size and half size.
void BM_FullDecodeThroughTheComponent(benchmark::State& state) {
  const std::string path = Inputs() + "/photo.nef";
  for (auto _ : state) {
    TKelvoraIO io;
    io.Params().RAW_HalfSize = state.range(0) != 0;
    io.LoadFromFile(path);
    if (io.Aborting || io.GetKVBitmap()->GetWidth() < kWidth / 2 - 2) {
      state.SkipWithError("not decoded");
      break;
    }
    benchmark::DoNotOptimize(io.GetKVBitmap()->GetScanLine(0));
  }
}
BENCHMARK(BM_FullDecodeThroughTheComponent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);

// A colour JPEG photo of the raw file's pixel count through the same component, 8 bits a channel.
void BM_JpegPhotoThroughTheComponent(benchmark::State& state) {
  const std::string path = Inputs() + "/colour.jpg";
  for (auto _ : state) {
    TKelvoraIO io;
    io.LoadFromFile(path);
    if (io.Aborting || io.GetKVBitmap()->GetWidth() != kWidth) {
      state.SkipWithError("not decoded");
      break;
    }
    benchmark::DoNotOptimize(io.GetKVBitmap()->GetScanLine(0));
  }
}
BENCHMARK(BM_JpegPhotoThroughTheComponent)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_DjpegGreyBaseline(benchmark::State& state) {
  const std::string command = "djpeg -outfile /dev/null " + Inputs() + "/photo.jpg";
  for (auto _ : state) state.SetIterationTime(bench::Seconds(command));
}
BENCHMARK(BM_DjpegGreyBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
