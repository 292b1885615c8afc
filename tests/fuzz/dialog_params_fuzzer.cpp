// Loads arbitrary bytes as a processing-dialog settings file over a record with known values:
// the saved block must hold the loaded bytes (booleans as 0 or 1) and the record's own bytes past
// them; then every key is read, and set from a slice of the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/processing/dialog_params.h"
#include "platform/stream.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    char pattern[] = "/dev/shm/params-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return std::string(dir ? dir : "/tmp") + "/params.bin";
  }();
  return path;
}

std::vector<uint8_t> Saved(const TIPDialogParams& params) {
  TMemoryStream stream;
  params.SaveToStream(stream);
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(bytes, bytes + stream.GetSize());
}

const char* const kKeys[] = {
    "CONTRAST_CONTRAST", "HSV_H", "RGB_B", "USERFILTER_VALUES", "USERFILTER_VALUES22", "USERFILTER_VALUES3",
    "USERFILTER_DIVISOR", "EQUALIZATION_EQUP", "BUMPMAP_COL", "BUMPMAP_AUTO", "LENS_REF", "WAVE_REFLECT",
    "ROTATE_ANGLE", "GAMMACORRECTION_VALUE", "FFT_BOTTOM", "FFT_GRAYSCALE", "NONE"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(FilePath().c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  TIPDialogParams params;
  params.Contrast = 0x5A5A5A5A;
  params.Gamma = 2.5;
  params.FftGrayScale = false;
  const std::vector<uint8_t> before = Saved(params);
  params.LoadFromFile(FilePath());
  const std::vector<uint8_t> after = Saved(params);
  FuzzCheck(after.size() == size_t(TIPDialogParams::StoredSize));
  for (size_t i = 0; i < after.size(); ++i) {
    const bool boolean = i == 120 || i == 148 || i == 164 || i == 220;
    const uint8_t expected = i < size ? (boolean ? data[i] != 0 : data[i]) : before[i];
    FuzzCheck(after[i] == expected);
  }

  const std::string text(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
  TIPDialogParams copy = params;
  for (const char* key : kKeys) {
    const std::string value = params.GetProperty(key);
    FuzzCheck(!value.empty());
    copy.SetProperty(key, text);
    copy.SetProperty(text, value);
  }
  return 0;
}
