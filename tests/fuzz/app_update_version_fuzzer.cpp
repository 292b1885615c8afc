// Feeds arbitrary bytes to the update check as the downloaded version file: it gives a result,
// "newer" only with a first line no longer than the file that sorts after the program's version.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/update_check.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    char pattern[] = "/dev/shm/update-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return std::string(dir ? dir : "/tmp") + "/version.txt";
  }();
  return path;
}

void Check(bool promise) {
  if (!promise) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* out = std::fopen(FilePath().c_str(), "wb");
  if (!out) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  TUpdateCheckInput input;
  input.versionFile = FilePath();
  input.programVersion = "1.11";
  input.stringNewVersion = "new: ";
  input.stringLastVersion = "latest";
  TUpdateCheckResult result;
  ReadVersionFile(input, result);
  Check(result.setLink);
  if (result.newer) Check(result.resultText.size() > 5 && result.resultText.size() <= 5 + size);
  else Check(result.resultText == "latest");
  return 0;
}
