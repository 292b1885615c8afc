/*
 * Returns the input's ICC profile unchanged when the pixels are still in its colours and it suits
 * the space being written, and an empty vector otherwise.
 */
#include "imaging/formats/kept_profile.h"

#include <string>

#include "imaging/core/color_conversion.h"
#include "imaging/core/icc_profile.h"
#include "imaging/params/io_params.h"

std::vector<uint8_t> KVKeptProfile(const TIOParamsVals& params, TKVWrittenSpace written) {
  // With colour management on, the readers convert the pixels through the profile.
  if (!params.InputICC || kvgEnableCMS) return {};
  const std::vector<uint8_t>& data = params.InputICC->ProfileData();
  if (data.size() < 128 || data.size() > UINT32_MAX) return {};
  // The data colour space signature in the 128-byte ICC header, padded with a blank for RGB; Other
  // matches none.
  const std::string space(data.begin() + 16, data.begin() + 20);
  const bool fits = (written == TKVWrittenSpace::Grey && space == "GRAY") ||
                    (written == TKVWrittenSpace::RGB && space == "RGB ") ||
                    (written == TKVWrittenSpace::CMYK && space == "CMYK");
  return fits ? data : std::vector<uint8_t>{};
}
