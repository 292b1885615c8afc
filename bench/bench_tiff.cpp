// TIFF reader against libtiff's tiffcp on the same files, in the same run: decode of a 10-page
// A4 300-dpi Group 4 fax file and of a 6000 x 4000 RGB picture with horizontal prediction, in LZW
// and in deflate, each against `tiffcp -c none` of the same file into tmpfs.
#include <atomic>
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/formats/tiff.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace {

// fax.tif: ten copies of a page of small text, Group 4; photo.tif and photo_zip.tif: a plasma
// picture in LZW and in deflate.
const std::string& Folder() {
  static const std::string folder = [] {
    const std::string dir = bench::DataDir("bench-tiff");
    bench::Run("mkdir -p " + dir);
    // All three files must exist and be non-empty, otherwise the whole set is made again. They
    // stay in place for later runs.
    if (std::system(("test -s " + dir + "/fax.tif -a -s " + dir + "/photo.tif -a -s " + dir + "/photo_zip.tif").c_str()) !=
        0) {
      // 2480 x 3508 pixels is A4 at 300 dpi. The threshold leaves pure black and white, which
      // Group 4 needs.
      bench::Run("convert -size 2480x3508 xc:white -density 300 -font DejaVu-Sans -pointsize 5 -fill black "
                 "-annotate +120+120 \"$(head -c 40000 /usr/share/common-licenses/GPL-3 | fold -w 150)\" "
                 "-threshold 50% " + dir + "/page.pbm");
      bench::Run("pamtotiff -g4 " + dir + "/page.pbm > " + dir + "/page.tif");
      std::string pages;
      // The same page is named ten times, and tiffcp appends each input to the output, giving a
      // file of ten pages.
      for (int i = 0; i < 10; ++i) pages += " " + dir + "/page.tif";
      bench::Run("tiffcp -c g4" + pages + " " + dir + "/fax.tif");
      bench::Run("convert -seed 7 -size 6000x4000 plasma:fractal -depth 8 " + dir + "/photo.ppm");
      bench::Run("pamtotiff -truecolor -lzw -predictor=2 " + dir + "/photo.ppm > " + dir + "/photo.tif");
      // Made from photo.tif, so both files hold the same pixels and differ in compression; the 2
      // keeps horizontal prediction.
      bench::Run("tiffcp -c zip:2 " + dir + "/photo.tif " + dir + "/photo_zip.tif");
    }
    return dir;
  }();
  return folder;
}

bool ReadPage(const std::string& file, int32_t index, TKVBitmap& bitmap) {
  // The file is opened anew for each call, so a pass over the fax file includes ten openings.
  TFileStream in(Folder() + "/" + file, fmOpenRead);
  TIOParamsVals params{nullptr};
  params.TIFF_ImageIndex = index;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  // The flag is a local that progress only points to, so it must outlive the read. It is also the
  // result: the page counts as read if the flag is still false afterwards.
  progress.Aborting = &aborting;
  // Starts null so that the delete below is harmless when the reader makes no mask.
  TKVMask* mask = nullptr;
  int32_t count = 0;
  TIFFReadStream(bitmap, in, count, params, progress, false, mask, true, true, false);
  delete mask;
  return !aborting;
}

void BM_ReadFaxPages(benchmark::State& state) {
  // Makes the files before the loop, so that their creation is not timed.
  Folder();
  for (auto _ : state)
    for (int32_t page = 0; page < 10; ++page) {
      TKVBitmap bitmap;
      // Keeps the pixels in memory instead of a swap file, so that disk writes do not enter the
      // time.
      bitmap.MinFileSize = INT64_MAX;
      if (!ReadPage("fax.tif", page, bitmap) || bitmap.GetHeight() != 3508) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(bitmap.GetScanLine(0));
    }
}

void BM_tiffcp_fax(benchmark::State& state) {
  Folder();
  // One process copies all ten pages, matching the ten reads of one pass above. Run throws if
  // tiffcp fails.
  for (auto _ : state) bench::Run("tiffcp -c none " + Folder() + "/fax.tif /dev/shm/bench-tiff-fax.tif");
}

void ReadPhoto(benchmark::State& state, const std::string& file) {
  Folder();
  for (auto _ : state) {
    TKVBitmap bitmap;
    bitmap.MinFileSize = INT64_MAX;
    // 4000 is the picture's height in pixels, a cheap check that the right image was decoded.
    if (!ReadPage(file, 0, bitmap) || bitmap.GetHeight() != 4000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bitmap.GetScanLine(0));
  }
}

void CopyPhoto(benchmark::State& state, const std::string& file) {
  Folder();
  // Both photo benchmarks overwrite the same output file, so repeated passes do not fill the
  // tmpfs.
  for (auto _ : state) bench::Run("tiffcp -c none " + Folder() + "/" + file + " /dev/shm/bench-tiff-photo.tif");
}

void BM_ReadLZWPhoto(benchmark::State& state) { ReadPhoto(state, "photo.tif"); }
void BM_tiffcp_photo(benchmark::State& state) { CopyPhoto(state, "photo.tif"); }
void BM_ReadDeflatePhoto(benchmark::State& state) { ReadPhoto(state, "photo_zip.tif"); }
void BM_tiffcp_photo_zip(benchmark::State& state) { CopyPhoto(state, "photo_zip.tif"); }

}  // namespace

// Wall time is needed for the comparison, since tiffcp spends its processor time in a child
// process.
BENCHMARK(BM_ReadFaxPages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tiffcp_fax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLZWPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tiffcp_photo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadDeflatePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tiffcp_photo_zip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
