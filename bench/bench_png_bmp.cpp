// PNG and BMP codecs against the netpbm tools on the same files, in the same run: PNG decode of
// a 4000 x 3000 RGB file (pngtopam), PNG encode with no filter at level 5 (pnmtopng), 24-bit and
// RLE8 BMP decode of 6000 x 4000 images (bmptopnm).
#include <atomic>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/png.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    // mkdtemp writes the chosen name over the six X characters in place, so the pattern has to be
    // a writable array and not a string literal.
    char pattern[] = "/tmp/bench-png-bmp-XXXXXX";
    const std::string made = mkdtemp(pattern);
    std::atexit([] { std::system(("rm -rf " + Folder()).c_str()); });
    return made;
  }();
  return folder;
}

// Goes through the shell, so redirections work in the commands. A non-zero exit status ends the
// whole program, so a missing or failing tool can't pass as a very fast one.
void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
}

// A photo-like RGB raster: smooth gradients with a little noise.
void WritePpm(const std::string& path, int32_t w, int32_t h) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  std::vector<uint8_t> row(size_t(w) * 3);
  // The fixed start value gives the same noise, and so the same file, in every run.
  uint32_t seed = 1;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top three bits of the generator, so the noise is 0 to 7.
      const int noise = int(seed >> 29);
      // A ramp over the full width that may wrap at its end: with w = 4000, x = 3999 gives 254,
      // and noise of 7 makes 261, stored as 5.
      row[x * 3] = uint8_t((x * 255 / w + noise) & 0xFF);
      row[x * 3 + 1] = uint8_t((y * 255 / h + noise) & 0xFF);
      // Diagonal bands 40 pixels wide, each 17 brighter than the last: x + y = 100 gives 2 * 17 =
      // 34 before the noise.
      row[x * 3 + 2] = uint8_t(((x + y) / 40 * 17 + noise) & 0xFF);
    }
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
}

// Built on the first call only. It returns the PPM's path, but also leaves in.png beside it, which
// is why the PNG readers call it and ignore the result.
const std::string& PngPpm() {
  static const std::string path = [] {
    const std::string p = Folder() + "/png.ppm";
    WritePpm(p, 4000, 3000);
    // The same level and filter choice as BM_WritePNG sets, so the decoders read the kind of file
    // that the encoders write.
    Run("pnmtopng -compression 5 -nofilter " + p + " > " + Folder() + "/in.png");
    return p;
  }();
  return path;
}

// Leaves in24.bmp and rle8.bmp in the folder on the first call. Callers need it for the files and
// don't use the returned string.
const std::string& BmpFiles() {
  static const std::string base = [] {
    const std::string p = Folder() + "/bmp.ppm";
    WritePpm(p, 6000, 4000);
    Run("ppmtobmp -bpp 24 " + p + " > " + Folder() + "/in24.bmp 2>/dev/null");
    // RLE8 from an image of flat blocks, written by this codec
    TKVBitmap image(6000, 4000, kv8p);
    // Blocks 37 pixels wide and 23 high share one index, which gives RLE long runs: x = 74, y = 46
    // gives 2 + 2 * 7 = 16. Larger sums wrap at 256.
    for (int32_t y = 0; y < 4000; ++y)
      for (int32_t x = 0; x < 6000; ++x) image.GetScanLine(y)[x] = uint8_t((x / 37 + y / 23 * 7) & 0xFF);
    for (int i = 0; i < 256; ++i) image.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    TIOParamsVals params{nullptr};
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    params.BMP_Compression = ioBMP_RLE;
    TFileStream out(Folder() + "/rle8.bmp", fmCreate);
    TProgressRec progress;
    BMPWriteStream(out, image, params, progress);
    return Folder();
  }();
  return base;
}

void BM_ReadPNG(benchmark::State& state) {
  // Called before the loop, so that making the files isn't timed.
  PngPpm();
  for (auto _ : state) {
    TFileStream in(Folder() + "/in.png", fmOpenRead);
    TKVBitmap bitmap;
    TIOParamsVals params{nullptr};
    // The read reports failure through this flag, which progress only points to, so it has to live
    // until the read is over.
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    ReadPNGStream(in, bitmap, params, progress, false);
    if (aborting) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bitmap.GetScanLine(0));
  }
}

void BM_pngtopam(benchmark::State& state) {
  PngPpm();
  // The time includes starting the shell and the tool, which the codec's side doesn't have.
  for (auto _ : state) Run("pngtopam " + Folder() + "/in.png > /dev/null");
}

void BM_WritePNG(benchmark::State& state) {
  PngPpm();
  TKVBitmap bitmap;
  TIOParamsVals params{nullptr};
  {
    // The picture is decoded once, outside the timed loop. The block ends the input stream before
    // the writing starts.
    TFileStream in(Folder() + "/in.png", fmOpenRead);
    TProgressRec progress;
    ReadPNGStream(in, bitmap, params, progress, false);
  }
  // Set after the read, which is given the same params, so nothing it stores there can replace
  // these three settings.
  params.PNG_Filter = ioPNG_FILTER_NONE;
  params.PNG_Compression = 5;
  params.PNG_Interlaced = false;
  for (auto _ : state) {
    TFileStream out(Folder() + "/out.png", fmCreate);
    TProgressRec progress;
    WritePNGStream(out, bitmap, params, progress, nullptr);
  }
}

void BM_pnmtopng(benchmark::State& state) {
  const std::string ppm = PngPpm();
  // Starts from the PPM, so the tool's time includes parsing it. The output goes to a file, as in
  // BM_WritePNG.
  for (auto _ : state) Run("pnmtopng -compression 5 -nofilter " + ppm + " > " + Folder() + "/tool.png");
}

// range(0) 1: the same bitmap each time, so that its raster is not faulted in again.
void ReadBmp(benchmark::State& state, const std::string& name) {
  BmpFiles();
  TKVBitmap reused;
  for (auto _ : state) {
    TFileStream in(Folder() + "/" + name, fmOpenRead);
    // Made in both modes, but with range(0) 1 it stays unused and the decode goes into the bitmap
    // that outlives the loop.
    TKVBitmap fresh;
    TKVBitmap& bitmap = state.range(0) ? reused : fresh;
    TIOParamsVals params{nullptr};
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TKVMask* mask = nullptr;
    BMPReadStream(in, bitmap, 0, params, progress, false, false, mask, false);
    // Both input files are 4000 rows high, so another height means that the decode went wrong even
    // if the flag stayed clear.
    if (aborting || bitmap.GetHeight() != 4000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bitmap.GetScanLine(0));
  }
}

void BM_BMPRead24(benchmark::State& state) { ReadBmp(state, "in24.bmp"); }
void BM_BMPReadRLE8(benchmark::State& state) { ReadBmp(state, "rle8.bmp"); }
void BM_bmptopnm24(benchmark::State& state) {
  BmpFiles();
  for (auto _ : state) Run("bmptopnm " + Folder() + "/in24.bmp > /dev/null 2>&1");
}
void BM_bmptopnmRLE8(benchmark::State& state) {
  BmpFiles();
  for (auto _ : state) Run("bmptopnm " + Folder() + "/rle8.bmp > /dev/null 2>&1");
}

// Real time is needed for the comparison: the tools run in child processes, whose CPU time isn't
// part of this process's own.
BENCHMARK(BM_ReadPNG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_pngtopam)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePNG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_pnmtopng)->Unit(benchmark::kMillisecond)->UseRealTime();
// Arg(0) decodes into a new bitmap each time, Arg(1) into the reused one; the two are reported as
// separate results.
BENCHMARK(BM_BMPRead24)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_bmptopnm24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BMPReadRLE8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_bmptopnmRLE8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
