/*
 * Runs a table of texts through StrToIntDef with -5 as the fallback, a value that no valid row
 * yields.
 */
#include <gtest/gtest.h>

#include "platform/str_to_int_def.h"

TEST(StrToIntDef, ReadsDecimalAndHexAndFallsBackOnAnythingElse) {
  // The range check applies to hex as well: $80000000 is 2147483648, one past the largest int32_t,
  // so it falls back instead of wrapping to a negative number.
  const struct {
    const char* text;
    int32_t want;
  } cases[] = {
      {"42", 42},           {"  -17 ", -17},      {"+8", 8},           {"$1F", 31},
      {"0x1f", 31},         {"0XFF", 255},        {"-$10", -16},       {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"2147483648", -5}, {"-2147483649", -5}, {"$80000000", -5},
      {"", -5},             {"  ", -5},           {"abc", -5},         {"12a", -5},
      {"1 2", -5},          {"$", -5},            {"0x", -5},          {"-", -5},
      {"99999999999999999999", -5}, {"3.5", -5},  {"1e3", -5},          {"0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToIntDef(c.text, -5), c.want) << '"' << c.text << '"';
}
