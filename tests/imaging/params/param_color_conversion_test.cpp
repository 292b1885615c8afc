/*
 * Checks that the default colour conversion applies the profiles of a parameter set only when
 * colour management is on, a set is passed and it holds an input profile; otherwise the pixel
 * comes out unchanged.
 */
#include "imaging/params/param_color_conversion.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/core/color_conversion.h"
#include "imaging/core/icc_profile.h"
#include "imaging/params/io_params.h"
#include "tests/imaging/core/icc_test_profiles.h"


TEST(ParamColorConversion, ProfilesOfTheParameterSetTakePartOnlyWhenUsable) {
  const uint8_t pixel[3] = {40, 160, 220};
  uint8_t managed[3];
  {
    TKVICC wide, srgb;
    const std::vector<uint8_t> bytes = WideRGBProfileBytes();
    wide.LoadFromBuffer(bytes.data(), int64_t(bytes.size()));
    srgb.Assign_sRGBProfile();
    ASSERT_TRUE(wide.Transform(srgb, kvcmsBGR, kvcmsBGR, 0, 0, pixel, managed, 1));
    // Guards the test itself: if the transform left the first byte alone, managed and plain
    // results could look the same.
    ASSERT_NE(managed[0], pixel[0]);
  }
  const std::vector<uint8_t> bytes = WideRGBProfileBytes();
  struct Case {
    const char* what;
    bool cms, params, inputProfile;
    bool expectManaged;
  } cases[] = {
      {"managed", true, true, true, true},
      {"switched off", false, true, true, false},
      {"no parameter set", true, false, false, false},
      {"no input profile", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvgEnableCMS = c.cms;
    TIOParamsVals params(nullptr);
    if (c.inputProfile) params.GetInputICC().LoadFromBuffer(bytes.data(), int64_t(bytes.size()));
    uint8_t out[3] = {};
    KVDefaultConvertColorFunction(pixel, kvcmsBGR, out, kvcmsBGR, 1, c.params ? &params : nullptr);
    // The switch is global, so it goes back to off before the checks and cannot affect later
    // tests.
    kvgEnableCMS = false;
    const uint8_t* want = c.expectManaged ? managed : pixel;
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(want, want + 3));
    if (!c.inputProfile) {
      // The output profile must not be created as a side effect when no input profile makes a
      // conversion possible.
      EXPECT_EQ(params.OutputICC, nullptr);  // not made without use
    }
  }
}
