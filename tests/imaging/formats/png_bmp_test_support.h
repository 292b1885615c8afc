// Fixture loading and pixel comparison shared by the PNG and BMP codec tests.
#pragma once
#include <atomic>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "platform/stream.h"

inline std::string FixturePath(const std::string& name) { return std::string(BRELLWICK_TEST_DATA) + "/" + name; }

inline std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(FixturePath(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Names (without extension) of the fixtures of a tests/data folder with the given extension.
inline std::vector<std::string> FixtureNames(const std::string& folder, const std::string& extension) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FixturePath(folder)))
    if (entry.path().extension() == extension) names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline void FillStream(TMemoryStream& stream, const std::vector<uint8_t>& bytes) {
  stream.Clear();
  if (!bytes.empty()) stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
}

// A progress record over its own abort flag.
struct TTestProgress {
  std::atomic<bool> aborting{false};
  std::string reason;
  TProgressRec rec;
  TTestProgress() {
    rec.Aborting = &aborting;
    rec.AbortReason = &reason;
  }
};

// Red, green, blue, alpha of a pixel as the library holds it (alpha 255 without a channel).
inline void PixelRGBA(TKVBitmap& bitmap, int32_t x, int32_t y, uint8_t out[4]) {
  const uint8_t* row = bitmap.GetScanLine(y);
  switch (bitmap.GetPixelFormat()) {
    case kv1g: {
      const uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      out[0] = out[1] = out[2] = v;
      break;
    }
    case kv8g: out[0] = out[1] = out[2] = row[x]; break;
    case kv8p: {
      const TRGB c = bitmap.GetPalette(row[x]);
      out[0] = c.r, out[1] = c.g, out[2] = c.b;
      break;
    }
    default: out[0] = row[x * 3 + 2], out[1] = row[x * 3 + 1], out[2] = row[x * 3];
  }
  out[3] = bitmap.GetHasAlphaChannel() ? bitmap.GetAlphaChannel()->GetScanLine(y)[x] : 255;
}

// Index of the first pixel that differs from RGBA bytes, or -1.
inline int64_t FirstDifference(TKVBitmap& bitmap, const std::vector<uint8_t>& rgba, bool withAlpha = true) {
  const int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
  if (rgba.size() != size_t(w) * h * 4) return -2;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t p[4];
      PixelRGBA(bitmap, x, y, p);
      const uint8_t* e = &rgba[(size_t(y) * w + x) * 4];
      if (p[0] != e[0] || p[1] != e[1] || p[2] != e[2] || (withAlpha && p[3] != e[3])) return int64_t(y) * w + x;
    }
  return -1;
}

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/temp_path.h"

// A file in the test's private temporary folder.
inline std::string TempFile(const std::string& name) {
  return (DefTEMPPATH.empty() ? ::testing::TempDir() : DefTEMPPATH) + name;
}

inline void SaveBytes(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::vector<uint8_t> StreamBytes(TMemoryStream& stream) {
  const auto* p = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(p, p + stream.GetSize());
}

// Exit status of a shell command (the reference tools come from scripts/install-deps.sh).
inline int RunTool(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()); }

// Compares every NAME.png / NAME.bmp of the folder that has a NAME.rgba (8-bit RGBA) or NAME.g16
// (16-bit grey, little-endian) beside it through Pillow; prints the names that differ.
inline int PillowCompare(const std::string& folder) {
  const std::string script =
      "import array,glob,os,sys\n"
      "from PIL import Image\n"
      "bad=0\n"
      "for f in sorted(glob.glob(sys.argv[1]+'/*.png')+glob.glob(sys.argv[1]+'/*.bmp')):\n"
      "  b=os.path.splitext(f)[0]\n"
      "  if not os.path.exists(b+'.g16') and not os.path.exists(b+'.rgba'): continue\n"
      "  im=Image.open(f)\n"
      "  if os.path.exists(b+'.g16'):\n"
      "    got=array.array('H',list(im.getdata())).tobytes(); want=open(b+'.g16','rb').read()\n"
      "  else:\n"
      "    got=im.convert('RGBA').tobytes(); want=open(b+'.rgba','rb').read()\n"
      "  if got!=want: print('differs:',f); bad=1\n"
      "sys.exit(bad)\n";
  SaveBytes(folder + "/compare.py", script.data(), script.size());
  return std::system(("/usr/bin/python3 " + folder + "/compare.py " + folder).c_str());
}

// Expected RGBA bytes of a kv24RGB image and an optional 8-bit alpha raster.
inline std::vector<uint8_t> ExpectedRGBA(TKVBitmap& bitmap, const std::vector<uint8_t>* alpha = nullptr) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y)
    for (int32_t x = 0; x < bitmap.GetWidth(); ++x) {
      uint8_t p[4];
      PixelRGBA(bitmap, x, y, p);
      if (alpha) p[3] = (*alpha)[size_t(y) * bitmap.GetWidth() + x];
      out.insert(out.end(), p, p + 4);
    }
  return out;
}

// A stream that takes at most limit bytes.
class TLimitedStream : public TMemoryStream {
public:
  explicit TLimitedStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min(count, limit_ - GetPosition()));
    return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
  }

private:
  int64_t limit_;
};
