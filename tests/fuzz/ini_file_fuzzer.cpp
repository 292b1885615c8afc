// Feeds arbitrary bytes to the settings-file reader as the file's content, reads the program's
// keys, then writes one and reads the file again: the written value must come back, and the keys
// of other sections must keep theirs.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ini_file.h"
#include "platform/safe_save.h"

namespace {

// A file in memory-backed storage, saved without waiting for the disk.
const std::string& FilePath() {
  static const std::string path = [] {
    gSafeSaveCalls.fsync = [](int) { return 0; };
    char pattern[] = "/dev/shm/ini-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return std::string(dir ? dir : "/tmp") + "/settings.ini";
  }();
  return path;
}

// A value as a writer would give it: one line, no surrounding blanks.
std::string PlainValue(const uint8_t* data, size_t size) {
  std::string value;
  for (size_t i = 0; i < size && i < 16; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n' || c == '\r' || c == '\0') break;
    value += c;
  }
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\v' || value.back() == '\f'))
    value.pop_back();
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '\v' || value.front() == '\f'))
    value.erase(0, 1);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FilePath();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  TIniFile ini(path);
  (void)ini.ReadString("Options", "Language", "English");
  (void)ini.ReadInteger("Options", "SlideShow Delay", 3000);
  (void)ini.ReadBool("Options", "showDirs", true);
  const std::string other = ini.ReadString("Other", "Key", "none");

  const std::string value = PlainValue(data, size);
  ini.WriteString("Options", "Last Folder", value);
  TIniFile again(path);
  if (again.ReadString("Options", "Last Folder", "unset") != value) __builtin_trap();
  if (again.ReadString("Other", "Key", "none") != other) __builtin_trap();
  return 0;
}
