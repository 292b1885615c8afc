/*
 * Checks that StrToInt accepts the whole int32_t range and raises EConvertError, quoting the input
 * unchanged, for anything else.
 */
#include "platform/str_to_int.h"

#include <gtest/gtest.h>

namespace {

TEST(StrToInt, DecimalWithBlanksAndSignIn32Bits) {
  EXPECT_EQ(StrToInt("250"), 250);
  EXPECT_EQ(StrToInt("  -7"), -7);
  EXPECT_EQ(StrToInt("+2147483647"), 2147483647);
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
  // Leading blanks are skipped, but a trailing one, as in "1 ", is an error.
  for (const char* bad : {"", " ", "abc", "12a", "1 ", "2147483648", "-2147483649", "+", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    try {
      StrToInt(bad);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
}

}  // namespace
