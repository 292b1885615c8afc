// TIFF writer against libtiff's tiffcp on the same images, in the same run, output to tmpfs:
// a 6000 x 4000 RGB picture written with LZW and horizontal prediction against
// `tiffcp -c lzw:2` of it stored uncompressed, and a 10-page A4 300-dpi bilevel document
// written with Group 4 against `tiffcp -c g4` of it stored uncompressed.
#include <atomic>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/tiff.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace {

// photo.ppm: a plasma picture; page.pbm: a page of small text (as the reader's benchmark).
const std::string& Folder() {
  // The lambda runs once per process, on the first call, so the tools make the files a single time
  // and later calls only return the path.
  static const std::string folder = [] {
    const std::string dir = bench::DataDir("bench-tiff-writer");
    bench::Run("mkdir -p " + dir);
    // Only the two uncompressed TIFFs, the ends of the two chains of steps, are tested. test -s
    // fails on a missing or empty file, and any non-zero status makes every file again.
    if (std::system(("test -s " + dir + "/fax_none.tif -a -s " + dir + "/photo_none.tif").c_str()) != 0) {
      bench::Run("convert -size 2480x3508 xc:white -density 300 -font DejaVu-Sans -pointsize 5 -fill black "
                 "-annotate +120+120 \"$(head -c 40000 /usr/share/common-licenses/GPL-3 | fold -w 150)\" "
                 "-threshold 50% " + dir + "/page.pbm");
      bench::Run("pamtotiff " + dir + "/page.pbm > " + dir + "/page.tif");
      // Page() loads through LoadPpm, so the bilevel page is also kept as an 8-bit PPM.
      bench::Run("convert " + dir + "/page.pbm -depth 8 " + dir + "/page.ppm");
      std::string pages;
      for (int i = 0; i < 10; ++i) pages += " " + dir + "/page.tif";
      bench::Run("tiffcp -c none" + pages + " " + dir + "/fax_none.tif");
      bench::Run("convert -seed 7 -size 6000x4000 plasma:fractal -depth 8 " + dir + "/photo.ppm");
      bench::Run("pamtotiff -truecolor " + dir + "/photo.ppm > " + dir + "/photo_none.tif");
    }
    return dir;
  }();
  return folder;
}

TKVBitmap& Photo() {
  static std::unique_ptr<TKVBitmap> photo = bench::LoadPpm(Folder() + "/photo.ppm");
  return *photo;
}

TKVBitmap& Page() {
  static std::unique_ptr<TKVBitmap> page = [] {
    auto b = bench::LoadPpm(Folder() + "/page.ppm");
    // Write tests for this one-bit format to set one-bit samples, which Group 4 needs.
    b->ConvertToPixelFormat(kv1g);
    return b;
  }();
  return *page;
}

bool Write(TStream& out, TKVBitmap& bitmap, TIOTIFFCompression compression, bool append, int32_t index) {
  TIOParamsVals params{nullptr};
  params.TIFF_Compression = compression;
  params.TIFF_ImageIndex = index;
  // The comma joins both assignments under the if; other formats keep the defaults of params.
  if (bitmap.GetPixelFormat() == kv1g) params.BitsPerSample = 1, params.SamplesPerPixel = 1;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  // The record holds only the address of aborting, so the flag must live until the call returns;
  // it is read after the write.
  progress.Aborting = &aborting;
  out.SetPosition(0);
  return TIFFWriteStream(out, append, bitmap, params, progress) > 0 && !aborting;
}

void BM_WriteLZWPhoto(benchmark::State& state) {
  TKVBitmap& photo = Photo();
  for (auto _ : state) {
    TFileStream out("/dev/shm/bench-tiffw-photo.tif", fmCreate);
    if (!Write(out, photo, ioTIFF_LZW, false, 0)) state.SkipWithError("write failed");
  }
}

void BM_tiffcp_lzw_photo(benchmark::State& state) {
  // This first call makes the input files before timing starts; inside the loop Folder() only
  // returns its string.
  Folder();
  for (auto _ : state) bench::Run("tiffcp -c lzw:2 " + Folder() + "/photo_none.tif /dev/shm/bench-tiffw-photo-cp.tif");
}

void BM_WriteFaxPages(benchmark::State& state) {
  TKVBitmap& page = Page();
  for (auto _ : state) {
    TFileStream out("/dev/shm/bench-tiffw-fax.tif", fmCreate);
    // Page 0 starts the file and pages 1 to 9 are appended at their own index, all through one
    // open stream.
    for (int32_t i = 0; i < 10; ++i)
      if (!Write(out, page, ioTIFF_G4FAX, i > 0, i)) state.SkipWithError("write failed");
  }
}

void BM_tiffcp_g4_fax(benchmark::State& state) {
  Folder();
  for (auto _ : state) bench::Run("tiffcp -c g4 " + Folder() + "/fax_none.tif /dev/shm/bench-tiffw-fax-cp.tif");
}

}  // namespace

// Wall time is compared because tiffcp works in a child process, whose CPU time is not counted in
// this one's.
BENCHMARK(BM_WriteLZWPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tiffcp_lzw_photo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFaxPages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tiffcp_g4_fax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
