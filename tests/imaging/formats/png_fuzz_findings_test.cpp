// Inputs the PNG fuzz target found, loaded as the I/O component loads them.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "imaging/formats/png.h"
#include "imaging/params/io_params.h"
#include "png_bmp_test_support.h"

namespace {

int64_t PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A 13 x 11 image whose tEXt chunk claims 1.75 GiB in a 200-byte file: the chunk is skipped
// instead of being allocated and zero-filled, and the stream ends before any row.
TEST(PngFuzzFindings, AChunkLongerThanTheFileIsNotAllocated) {
  const int64_t peakBefore = PeakKilobytes();
  TMemoryStream stream;
  FillStream(stream, ReadFixture("fuzz/png/text_chunk_of_1_75_gib"));
  TKVBitmap bitmap;
  TIOParamsVals params{nullptr};
  TTestProgress progress;
  ReadPNGStream(stream, bitmap, params, progress.rec, false);
  EXPECT_TRUE(bitmap.IsEmpty());
  EXPECT_LT(PeakKilobytes() - peakBefore, 512 * 1024);
}

}  // namespace
