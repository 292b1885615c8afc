// Command-line tools and folders of the multi-image and document tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>
#include <filesystem>
#include <string>

#include "io_test_support.h"
#include "tests/support/read_calls.h"

// The tool's standard output and error.
inline std::string RunTool(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// An empty folder of its own in the private temporary folder.
inline std::string FreshDir(const std::string& name) {
  const std::string dir = TempFile(name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline size_t FilesIn(const std::string& dir) {
  return size_t(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

