// Runs a fuzz target once on every file of the folders or files given; a target that breaks a
// promise stops the run. Fails when there was nothing to replay.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static void Replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // a heap copy of exactly the input's size, so that reads past its end are caught
  std::vector<uint8_t> input(bytes);
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

int main(int argc, char** argv) {
  int64_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    if (!std::filesystem::is_directory(arg)) {
      Replay(arg);
      ++count;
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(arg)) {
      if (!entry.is_regular_file() || entry.path().filename() == "README") continue;
      std::fprintf(stderr, "%s\n", entry.path().filename().c_str());
      Replay(entry.path());
      ++count;
    }
  }
  std::printf("replayed %lld inputs\n", static_cast<long long>(count));
  return count > 0 ? 0 : 1;
}
