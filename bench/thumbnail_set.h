// The thumbnail input set shared by the benchmarks: 200 copies of one 3000 x 2000 quality-90
// JPEG (no embedded thumbnail) in /dev/shm/brellwick_bench_jpeg/thumbs, made once per run.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/jpeg.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace bench {

constexpr int kThumbnailFiles = 200;

inline const std::string& ThumbnailSet() {
  // The initializer runs on the first call only, even with several threads calling; later calls
  // return the same string without touching the files.
  static const std::string dir = [] {
    const std::string d = "/dev/shm/brellwick_bench_jpeg/thumbs";
    std::system(("rm -rf " + d + " && mkdir -p " + d + "/out").c_str());
    TKVBitmap big;
    PaintPhotoLike(big, 6000, 4000);
    TKVBitmap bitmap;
    bitmap.Allocate(3000, 2000, kv24RGB);
    // Takes every second row of the large picture but the leftmost 3000 pixels of it: row 1999
    // comes from row 3998.
    for (int32_t y = 0; y < 2000; ++y) std::memcpy(bitmap.GetScanLine(y), big.GetScanLine(y * 2), 3000 * 3);
    TIOParamsVals params(nullptr);
    params.JPEG_Quality = 90;
    TProgressRec progress;
    {
      // The inner scope closes the file before cp reads it.
      TFileStream out(d + "/photo000.jpg", fmCreate);
      WriteJPegStream(out, bitmap, params, progress);
    }
    // photo000 is already there, so the copies run from photo001 to photo199.
    for (int i = 1; i < kThumbnailFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/photo%03d.jpg", i);
      std::system(("cp " + d + "/photo000.jpg " + d + name).c_str());
    }
    return d;
  }();
  return dir;
}

}  // namespace bench
