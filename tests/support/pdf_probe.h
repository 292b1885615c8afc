// Reading printed PDF files back with poppler-utils (pdfinfo, pdftoppm, pdfimages).
#pragma once
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pdf_probe {

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Standard output of a shell command.
inline std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The value of one "Key:   value" line of pdfinfo.
inline std::string Info(const std::string& pdf, const std::string& key) {
  std::istringstream lines(Run("pdfinfo " + Quote(pdf) + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + ":", 0) != 0) continue;
    size_t v = line.find_first_not_of(' ', key.size() + 1);
    return v == std::string::npos ? "" : line.substr(v);
  }
  return "";
}

struct Page {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Page 1 rendered at dpi (binary PPM through pdftoppm).
inline Page Render(const std::string& pdf, int dpi, const std::string& scratch) {
  Page page;
  Run("pdftoppm -r " + std::to_string(dpi) + " -f 1 -l 1 -singlefile " + Quote(pdf) + " " + Quote(scratch));
  std::ifstream in(scratch + ".ppm", std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> page.width >> page.height >> maxValue;
  if (magic != "P6" || maxValue != 255) return Page{};
  in.get();
  page.rgb.resize(size_t(page.width) * page.height * 3);
  in.read(reinterpret_cast<char*>(page.rgb.data()), std::streamsize(page.rgb.size()));
  if (!in) return Page{};
  return page;
}

struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;  // inclusive; -1 when nothing matched
};

// The bounding box of the pixels for which match(r, g, b) holds.
template <typename Match>
Box Find(const Page& page, Match match) {
  Box box;
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      const uint8_t* p = page.At(x, y);
      if (!match(p[0], p[1], p[2])) continue;
      if (box.left < 0 || x < box.left) box.left = x;
      if (box.top < 0) box.top = y;
      if (x > box.right) box.right = x;
      box.bottom = y;
    }
  return box;
}

inline bool Reddish(uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g < 60 && b < 60; }

}  // namespace pdf_probe
