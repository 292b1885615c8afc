/*
 * Checks the conversion between long double and text in both directions, using tables of values
 * and expected strings. Formatting covers the general form with 15 or fewer digits and the fixed
 * form. Parsing must accept the whole text or fail without touching the result. A comma-decimal
 * locale is then put in force to show that neither direction depends on it.
 */
#include "platform/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "platform/exceptions.h"
#include "tests/support/comma_locale.h"

TEST(FloatText, GeneralFormat) {
  const struct {
    long double value;
    const char* text;
  } cases[] = {
      {612, "612"},
      {1.0, "1"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {0, "0"},
      {1.5e-7, "1.5E-7"},
      {1e20, "1E20"},
      {-1e20, "-1E20"},
      {1e-5, "0.00001"},
      {0.000123, "0.000123"},
      {9.99e-6, "9.99E-6"},
      {123456789012345.0L, "123456789012345"},
      {1e15, "1E15"},
      {999999999999999.9L, "1E15"},  // 15 digits round up to the next power
      {1.0L / 3, "0.333333333333333"},
      {2.0L / 3, "0.666666666666667"},
      {100, "100"},
      {1234.5, "1234.5"},
      {1.25e300, "1.25E300"},
  };
  // The tables fix where the exponent form begins: 1E-5 is still written as 0.00001 but 9.99E-6 is
  // not, and 1E15 has one digit too many for 15. The choice is made after rounding, so
  // 999999999999999.9 becomes 1E15.
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << double(c.value);
  EXPECT_EQ(FloatToStr(std::numeric_limits<long double>::infinity()), "INF");
  EXPECT_EQ(FloatToStr(-std::numeric_limits<long double>::infinity()), "-INF");
  EXPECT_EQ(FloatToStr(std::numeric_limits<long double>::quiet_NaN()), "NAN");
}

TEST(FloatText, ParsesWholeTextWithFullStop) {
  const struct {
    const char* text;
    long double value;
  } good[] = {
      {"1.5", 1.5}, {"  -2.25\t", -2.25}, {"+3", 3}, {"5.", 5}, {".5", 0.5}, {"1E3", 1000},
      {"1.5e-2", 0.015L}, {"-0", 0}, {"007", 7},
  };
  for (const auto& c : good) {
    // The -99 marks the variable, so a parse that reports success without storing a value is
    // caught.
    long double v = -99;
    EXPECT_TRUE(TryStrToFloat(c.text, v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  // Includes forms that strtold would take, such as hex, "inf" and "nan", and an exponent too
  // large for the type.
  for (const char* bad : {"", " ", "1,5", "1.5x", "x", ".", "-", "1e", "1e+", "1 2", "0x10", "inf", "nan",
                          "1e99999", "1..2"}) {
    long double v = -99;
    EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
    // A failed parse must leave the caller's value as it was.
    EXPECT_EQ(v, -99) << bad;
  }
  EXPECT_EQ(StrToFloatDef("abc", 4), 4);
  EXPECT_EQ(StrToFloat(" 2.5 "), 2.5L);
  EXPECT_THROW(StrToFloat("2,5"), Exception);
}

TEST(FloatText, RoundTripsFifteenDigits) {
  for (long double v : {0.1L, 3.14159265358979L, 1e-10L, 12345.6789L, 6.02214076e23L}) {
    long double back = 0;
    ASSERT_TRUE(TryStrToFloat(FloatToStr(v), back));
    // Rounding to 15 digits is off by at most 5E-15 of the value, so a relative 1E-14 leaves some
    // room.
    EXPECT_NEAR(double(back), double(v), std::fabs(double(v)) * 1e-14);
  }
}

TEST(FloatText, IgnoresCommaLocale) {
  // Changes the locale for the whole process, so it must be scoped to this test. The two checks
  // that follow make sure it took effect; otherwise the rest would pass without proving anything.
  ScopedCommaLocale comma;
  ASSERT_TRUE(comma.CLocaleIsComma()) << "no comma-decimal C locale could be made (is 'locales' installed?)";
  std::ostringstream probe;
  probe << 1.5;
  ASSERT_EQ(probe.str(), "1,5");  // the C++ global locale is in force too
  EXPECT_EQ(FloatToStr(0.25), "0.25");
  EXPECT_EQ(FloatToStr(1.5e-7), "1.5E-7");
  long double v = 0;
  EXPECT_TRUE(TryStrToFloat("1.5", v));
  EXPECT_EQ(v, 1.5L);
  EXPECT_FALSE(TryStrToFloat("1,5", v));
}

TEST(FloatText, GeneralFormatWithFourDigits) {
  const struct {
    long double value;
    const char* text;
  } cases[] = {
      {1.0L / 3, "0.3333"}, {6.4516L, "6.452"}, {12345, "1.235E4"}, {9999, "9999"}, {2.54L, "2.54"},
      {1, "1"},           {-0.5, "-0.5"},      {0.00001234L, "0.00001234"}, {9.9996L, "10"}, {0, "0"},
      {99999, "1E5"},
  };
  // The limit moves with the digit count: 9999 fits four digits, 12345 does not and becomes
  // 1.235E4. 9.9996 rounds up to 10 and drops its trailing zeros.
  for (const auto& c : cases) EXPECT_EQ(FloatToStrGeneral(c.value, 4), c.text) << double(c.value);
}

TEST(FloatText, FixedFormatRoundsToPrecisionThenDigits) {
  const struct {
    long double value;
    int precision, digits;
    const char* text;
  } cases[] = {
      {101.00495049L, 15, 2, "101.00"}, {99.00505037L, 15, 2, "99.01"}, {90, 15, 2, "90.00"},
      {0.005L, 15, 2, "0.01"},          {-0.004L, 15, 2, "0.00"},       {-2.5L, 15, 0, "-3"},
      {9.995L, 15, 2, "10.00"},         {0.5L, 15, 0, "1"},             {123456, 4, 2, "1.235E5"},
      {1234, 4, 2, "1234.00"},          {0, 15, 3, "0.000"},            {1.23456L, 3, 4, "1.2300"},
  };
  // Precision counts significant digits and is applied first: 1.23456 with 3 becomes 1.23, then 4
  // decimals pad it to 1.2300. That first step also makes 0.005, which binary cannot hold exactly,
  // round up to 0.01. Halves go away from zero (-2.5 gives -3), a result of zero loses its minus,
  // and 123456 has more whole digits than a precision of 4, so it takes the exponent form.
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStrF(c.value, ffFixed, c.precision, c.digits), c.text) << double(c.value);
  EXPECT_THROW(FloatToStrF(1, ffGeneral, 15, 2), Exception);
}
