// What differs between the frames of two files as ImageMagick composes them.
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/command_output.h"

// The differing pixels (alpha included) of each composed frame of original, turned by tool ("" for
// none), against those of written, or " frames" when the counts differ. dir is emptied for the frames.
inline std::string ComposedFrameDifferences(const std::string& original, const std::string& tool,
                                            const std::string& written, const std::string& dir) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(dir);
  CommandOutput("convert '" + original + "' -coalesce " + tool + " '" + dir + "/a-%03d.png' 2>&1");
  CommandOutput("convert '" + written + "' -coalesce '" + dir + "/b-%03d.png' 2>&1");
  std::string out;
  for (int i = 0;; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.png", i);
    const std::string a = dir + "/a-" + name, b = dir + "/b-" + name;
    const bool hasA = fs::exists(a), hasB = fs::exists(b);
    if (hasA != hasB || (i == 0 && !hasA)) return out + " frames";
    if (!hasA) return out;
    out += " " + CommandOutput("compare -quiet -metric AE '" + a + "' '" + b + "' null: 2>&1");
  }
}
