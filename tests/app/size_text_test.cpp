/*
 * Checks two pure functions with fixed tables: the size text with its unit, rounding and the
 * separators of the given locale, and the number of thumbnail columns for a width.
 */
#include "app/size_text.h"

#include <gtest/gtest.h>

namespace {

// The unit is chosen before rounding: 1048575 is one byte short of a Mb, so it stays in Kb and
// rounds up to 1,024.
TEST(SizeToText, UnitsRoundingAndLocaleSeparators) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale german(QLocale::German, QLocale::Germany);
  struct Case {
    int64_t size;
    const char* english;
    const char* german;
  } cases[] = {
      {0, "0 bytes", "0 bytes"},
      {1023, "1023 bytes", "1023 bytes"},
      {1024, "1 Kb", "1 Kb"},
      {1536, "2 Kb", "2 Kb"},           // 1.5: half away from zero
      {2560, "3 Kb", "3 Kb"},           // 2.5 as well, not to even
      {10240, "10 Kb", "10 Kb"},
      {1048575, "1,024 Kb", "1.024 Kb"},
      {1048576, "1.00 Mb", "1,00 Mb"},
      {1053818, "1.01 Mb", "1,01 Mb"},  // 1.004999...: four decimals first, 1.0050, then up
      {1572864, "1.50 Mb", "1,50 Mb"},
      {1073741823, "1,024.00 Mb", "1.024,00 Mb"},
      {1073741824, "1.00 Gb", "1,00 Gb"},
      {5368709120, "5.00 Gb", "5,00 Gb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SizeToText(c.size, english), c.english) << c.size;
    EXPECT_EQ(SizeToText(c.size, german), c.german) << c.size;
  }
}

// 286 gives (286 - 30) / 128 = 2, one pixel less gives 255 / 128 = 1.
TEST(GridColumns, WidthLessThirtyDividedByTheThumbWidth) {
  EXPECT_EQ(GridColumnsFor(150, 128), 0);
  EXPECT_EQ(GridColumnsFor(286, 128), 2);
  EXPECT_EQ(GridColumnsFor(285, 128), 1);
  EXPECT_EQ(GridColumnsFor(20, 128), 0);  // -10 div 128 truncates toward zero
  EXPECT_EQ(GridColumnsFor(-300, 128), -2);
}

}  // namespace
