// The document writers and the zlib adapters against the reference tools, in interleaved runs of
// the same process: a 2480 x 3508 1-bit page as PDF Group 4 against tiffcp -c g4, a 3000 x 2000
// colour page as run-length PostScript against pnmtops -psfilter -rle -ascii85, and 64 MB of
// raster through the adapters against zlib-flate. Inputs and outputs live in /dev/shm.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imaging/core/progress.h"
#include "imaging/formats/pdf.h"
#include "imaging/formats/postscript.h"
#include "imaging/formats/zlib_streams.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace {

// Builds a synthetic text page, a banded colour picture and a 64 MB raster, saves them under kDir
// in forms the tools can read, then times four pairs of our code and a tool. Pair runs one side
// straight after the other in each round, so a slow spell of the machine touches both, and Report
// prints minimum and median. All inputs must exist before the first Pair, because the timed
// callables only open them. The PDF pair uses params as constructed; PS_Compression is set only
// afterwards, for the PostScript pair.
const std::string kDir = "/dev/shm/brellwick_bench_documents";

// Streams are opened and closed inside the callable, so that cost counts for our side as process
// start does for the tool.
double Time(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A scanned text page: lines of word-sized black blocks on white.
void MakeTextPage(TKVBitmap& page) {
  page.MinFileSize = INT64_MAX;
  page.Allocate(2480, 3508, kv1g);
  // A fixed seed gives the same page in every run, so results of different runs stay comparable.
  std::mt19937 gen(11);
  const int32_t rowLen = (2480 + 7) / 8;
  // A set bit is white here; the words below are drawn by clearing bits.
  for (int32_t y = 0; y < 3508; ++y) std::fill_n(page.GetScanLine(y), rowLen, 0xFF);
  // The last line starts at 3200, since 3260 + 40 is no longer below 3300.
  for (int32_t line = 200; line + 40 < 3300; line += 60) {
    for (int32_t x = 200; x < 2280;) {
      const int32_t word = 30 + int32_t(gen() % 150);
      for (int32_t y = line; y < line + 32; ++y) {
        uint8_t* row = page.GetScanLine(y);
        // Pixel 203 lies in byte 25 under mask 0x80 >> 3 = 0x10. Where px + y is a multiple of 5,
        // only about one pixel in four turns black, so white specks break up the runs the Group 4
        // coder sees.
        for (int32_t px = x; px < std::min(x + word, 2280); ++px)
          if ((px + y) % 5 != 0 || gen() % 4 == 0) row[px >> 3] &= uint8_t(~(0x80 >> (px & 7)));
      }
      x += word + 20;
    }
  }
}

void MakePhoto(TKVBitmap& photo) {
  photo.MinFileSize = INT64_MAX;
  photo.Allocate(3000, 2000, kv24RGB);
  std::mt19937 gen(5);
  for (int32_t y = 0; y < 2000; ++y) {
    uint8_t* row = photo.GetScanLine(y);
    // The products outgrow a byte and wrap: at x = 1160 red is 29 * 9 = 261, stored as 5.
    for (int32_t x = 0; x < 3000; ++x) {
      // Flat areas and gradients with a little noise, as a photograph after posterising.
      row[x * 3] = uint8_t((x / 40) * 9);
      // About one pixel in eight gets green raised by 1, which interrupts the otherwise flat
      // bands.
      row[x * 3 + 1] = uint8_t((y / 25) * 7 + (gen() % 8 == 0));
      row[x * 3 + 2] = uint8_t(((x + y) / 60) * 11);
    }
  }
}

// Sorts the caller's lists in place. Both need at least one sample; with an even count the median
// is the upper middle one, index 2 of 4.
void Report(const char* name, std::vector<double>& ours, std::vector<double>& theirs) {
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  const double oMin = ours.front(), oMed = ours[ours.size() / 2], tMin = theirs.front(), tMed = theirs[theirs.size() / 2];
  std::printf("%-28s ours min %7.1f ms med %7.1f ms | tool min %7.1f ms med %7.1f ms | ratio min %.2f med %.2f\n",
              name, oMin * 1e3, oMed * 1e3, tMin * 1e3, tMed * 1e3, oMin / tMin, oMed / tMed);
}

void Pair(const char* name, int runs, const std::function<void()>& ours, const std::function<void()>& theirs) {
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(Time(ours));
    b.push_back(Time(theirs));
  }
  Report(name, a, b);
}

// A writer's failure shows in the flag, not in a return value. Throwing ends the benchmark instead
// of recording the time of a failed write.
void CheckAbort(std::atomic<bool>& aborting) {
  if (aborting) throw std::runtime_error("writer failed");
}

}  // namespace

int main(int argc, char** argv) {
  // atoi answers 0 for text that is no number, so the lower bound of 1 also keeps Report from
  // reading empty lists.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  bench::Run("mkdir -p " + kDir);
  TKVBitmap page, photo;
  MakeTextPage(page);
  MakePhoto(photo);
  // The tools' inputs: an uncompressed TIFF of the page and a PPM of the photo.
  {
    // The block closes the stream, so the file is complete on disk before pamtotiff reads it.
    TFileStream pbm(kDir + "/page.pbm", fmCreate);
    const std::string header = "P4\n2480 3508\n";
    pbm.WriteBuffer(header.data(), int64_t(header.size()));
    std::vector<uint8_t> row(310);
    for (int32_t y = 0; y < 3508; ++y) {
      const uint8_t* in = page.GetScanLine(y);
      // In a P4 file a set bit is black, the opposite of the bitmap, so each byte is inverted. A
      // row is 2480 / 8 = 310 bytes with no padding bits.
      for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(~in[i]);
      pbm.WriteBuffer(row.data(), int64_t(row.size()));
    }
  }
  bench::Run("pamtotiff -none " + kDir + "/page.pbm > " + kDir + "/page.tif 2>/dev/null");
  bench::SavePpm(photo, kDir + "/photo.ppm");
  {
    std::vector<uint8_t> raster(64u << 20);
    std::mt19937 gen(3);
    for (size_t i = 0; i < raster.size(); i += 4096) {
      const uint8_t level = uint8_t(gen());
      // Each 4096-byte block has one level; five of every 97 positions add noise of 0 to 15, so
      // the data is compressible but not trivial.
      for (size_t k = i; k < i + 4096; ++k) raster[k] = uint8_t(level + (k % 97 < 5 ? gen() % 16 : 0));
    }
    TFileStream raw(kDir + "/raster.raw", fmCreate);
    raw.WriteBuffer(raster.data(), int64_t(raster.size()));
  }
  // Both inflate sides later read this one stream, so they decode identical input.
  bench::Run("zlib-flate -compress < " + kDir + "/raster.raw > " + kDir + "/raster.z");

  TIOParamsVals params{nullptr};
  Pair("PDF G4 page / tiffcp -c g4", runs,
       [&] {
         TFileStream out(kDir + "/ours.pdf", fmCreate);
         // A fresh flag for each run; progress keeps a pointer to it, so it must outlive the save
         // call.
         std::atomic<bool> aborting{false};
         TProgressRec progress;
         progress.Aborting = &aborting;
         KVPDFSaveOneStep(out, page, params, progress);
         CheckAbort(aborting);
       },
       [&] { bench::Run("tiffcp -c g4 " + kDir + "/page.tif " + kDir + "/theirs.tif"); });
  params.PS_Compression = ioPS_RLE;
  Pair("PS RLE colour / pnmtops", runs,
       [&] {
         TFileStream out(kDir + "/ours.ps", fmCreate);
         std::atomic<bool> aborting{false};
         TProgressRec progress;
         progress.Aborting = &aborting;
         KVPostScriptSaveOneStep(out, photo, params, progress);
         CheckAbort(aborting);
       },
       [&] {
         bench::Run("pnmtops -psfilter -rle -ascii85 " + kDir + "/photo.ppm > " + kDir + "/theirs.ps 2>/dev/null");
       });
  // Allocated once outside the timed callables and shared by the deflate and inflate loops.
  std::vector<uint8_t> chunk(1 << 16);
  Pair("deflate 64 MB / zlib-flate", std::min(runs, 3),
       [&] {
         TFileStream in(kDir + "/raster.raw", fmOpenRead);
         TFileStream out(kDir + "/ours.z", fmCreate);
         // Declared after out, so it is destroyed first, while the stream it writes to still
         // exists.
         TZCompressionStream z(out, zcDefault);
         while (int64_t n = in.Read(chunk.data(), int64_t(chunk.size()))) z.WriteBuffer(chunk.data(), n);
         z.Finish();
       },
       [&] { bench::Run("zlib-flate -compress < " + kDir + "/raster.raw > " + kDir + "/theirs.z"); });
  Pair("inflate 64 MB / zlib-flate", runs,
       [&] {
         TFileStream in(kDir + "/raster.z", fmOpenRead);
         TFileStream out(kDir + "/ours.raw", fmCreate);
         TZDecompressionStream z(in);
         while (int64_t n = z.Read(chunk.data(), int64_t(chunk.size()))) out.WriteBuffer(chunk.data(), n);
       },
       [&] { bench::Run("zlib-flate -uncompress < " + kDir + "/raster.z > " + kDir + "/theirs.raw"); });
  return 0;
}
