// Helpers of the compression and document writer tests: random data, files and reference tools.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "png_bmp_test_support.h"

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed = 7) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(gen());
  return v;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool HasTool(const std::string& name) { return RunTool("command -v " + name) == 0; }
