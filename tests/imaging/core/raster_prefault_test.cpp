#include <gtest/gtest.h>

#include <cstring>

#include "imaging/core/bitmap.h"

namespace {

// Large rasters have their pages populated on helper threads while the caller writes them: the
// raster must still read as zeros where nothing was written and keep every byte written, and
// freeing or handing the raster over while the helpers run must be safe.
TEST(RasterPrefault, FreshLargeRasterReadsZeroAndKeepsWhatIsWritten) {
  for (int round = 0; round < 3; ++round) {
    TKVBitmap bitmap;
    bitmap.MinFileSize = INT64_MAX;
    bitmap.Allocate(6000, 4000, kv24RGB);
    ASSERT_EQ(bitmap.GetLocation(), kvMemory);
    const int32_t rowLen = bitmap.GetRowLen();
    for (int32_t row = 0; row < bitmap.GetHeight(); row += 2) std::memset(bitmap.GetScanLine(row), row % 251 + 1, rowLen);
    for (int32_t row = 0; row < bitmap.GetHeight(); ++row) {
      const uint8_t* line = bitmap.GetScanLine(row);
      const uint8_t expected = row % 2 ? 0 : uint8_t(row % 251 + 1);
      for (int32_t x : {0, rowLen / 2, rowLen - 1}) ASSERT_EQ(line[x], expected) << round << " " << row << " " << x;
    }
  }
}

TEST(RasterPrefault, RasterFreedOrHandedOverAtOnce) {
  for (int round = 0; round < 4; ++round) {
    TKVBitmap first;
    first.MinFileSize = INT64_MAX;
    first.Allocate(5000, 4000, kv24RGB);
    if (round % 2) {
      TKVBitmap second;
      first.SwitchTo(second);  // the block changes owner while its pages are still being populated
      std::memset(second.GetScanLine(0), 7, second.GetRowLen());
      EXPECT_EQ(second.GetScanLine(second.GetHeight() - 1)[0], 0);
    }
  }  // each block freed while its helpers may still run
}

}  // namespace
