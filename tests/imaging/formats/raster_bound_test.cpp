#include <gtest/gtest.h>

#include <cstdint>

#include "imaging/core/engines/raster_bound.h"

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;

// Restores the process-wide ceiling after a test that sets it.
struct TCeilingGuard {
  int64_t saved = KVRasterCeiling();
  ~TCeilingGuard() { KVSetRasterCeiling(saved); }
};

}  // namespace

TEST(RasterBound, RowsFitTheExpandedBytesLeftPlusTheAllowance) {
  struct TCase {
    int64_t rowBytes, rows, left, expansion;
    bool fits;
  };
  const TCase cases[] = {
      {1024, 16 * 1024, 0, 4, true},                // exactly the 16 MiB allowance
      {1024, 16 * 1024 + 1, 0, 4, false},           // one row more
      {4 * 1000 + 16 * kMiB, 1, 1000, 4, true},     // 4 bytes a byte left, plus the allowance
      {4 * 1000 + 16 * kMiB + 1, 1, 1000, 4, false},
      {64 * 1000 + 16 * kMiB, 1, 1000, 64, true},   // a run-length format's ratio
      {64 * 1000 + 16 * kMiB + 1, 1, 1000, 64, false},
      {1, 0, 1000, 4, false},                       // no rows
      {-1, 1, 1000, 4, false},
      {1, 1, 1000, 0, false},
      {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, false},  // nothing overflows
      {1, 1, -5, 4, true},                          // a negative count left is none
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rowBytes << " x " << c.rows << " of " << c.left << " x" << c.expansion);
    EXPECT_EQ(KVRasterFits(c.rowBytes, c.rows, c.left, c.expansion), c.fits);
  }
}

TEST(RasterBound, TheCeilingIsSixteenGiBAndSettable) {
  TCeilingGuard guard;
  EXPECT_EQ(KVRasterCeiling(), int64_t(16) << 30);
  const int64_t huge = int64_t(1) << 40;  // the data would allow a TiB
  EXPECT_TRUE(KVRasterFits(int64_t(1) << 20, int64_t(16) << 10, huge));
  EXPECT_FALSE(KVRasterFits(int64_t(1) << 20, (int64_t(16) << 10) + 1, huge));
  KVSetRasterCeiling(256 * kMiB);
  EXPECT_TRUE(KVRasterFits(kMiB, 256, huge));
  EXPECT_FALSE(KVRasterFits(kMiB, 257, huge));
  KVSetRasterCeiling(8 * kMiB);  // below the allowance, the ceiling wins
  EXPECT_FALSE(KVRasterFits(kMiB, 9, 0));
}
