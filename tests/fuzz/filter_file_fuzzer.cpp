// Loads arbitrary bytes as a filter file, then applies the filter to a 16 x 16 colour image and
// its grey twin: a file that is not 1, 3, 3 and 40 more bytes must leave the record alone, and a
// loaded one must read back from the same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/processing/convolution.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// A file in memory-backed storage.
const std::string& FilePath() {
  static const std::string path = [] {
    char pattern[] = "/dev/shm/filter-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return std::string(dir ? dir : "/tmp") + "/filter.flt";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(FilePath().c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  const TGraphFilter start = {{{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}, 7};
  TGraphFilter filter = start;
  LoadFilterFromFile(FilePath(), filter);
  const bool valid = size >= 43 && data[0] == 1 && data[1] == 3 && data[2] == 3;
  FuzzCheck(valid ? std::memcmp(&filter, data + 3, 40) == 0 : std::memcmp(&filter, &start, 40) == 0);

  TKVBitmap colour(16, 16, kv24RGB), grey(16, 16, kv8g);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const uint8_t v = size ? data[size_t(y * 16 + x) % size] : uint8_t(x * y);
      grey.GetScanLine(y)[x] = v;
      for (int c = 0; c < 3; ++c) colour.GetScanLine(y)[x * 3 + c] = v;
    }
  TProgressRec progress;
  const int32_t x1 = size > 3 ? data[3] % 20 - 2 : 0, y1 = size > 4 ? data[4] % 20 - 2 : 0;
  _ApplyFilter(&colour, filter, x1, y1, x1 + 9, y1 + 11, progress);
  _ApplyFilter8(&grey, filter, x1, y1, x1 + 9, y1 + 11);
  // Grey pixels make grey results, equal in both forms.
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x)
      for (int c = 0; c < 3; ++c) FuzzCheck(colour.GetScanLine(y)[x * 3 + c] == grey.GetScanLine(y)[x]);
  return 0;
}
