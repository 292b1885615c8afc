// Fixtures and helpers shared by the JPEG codec tests.
#pragma once
#include <atomic>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/progress.h"
#include "imaging/formats/jpeg.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

namespace jpegtest {

inline std::string DataPath(const std::string& name) { return std::string(BRELLWICK_TEST_DATA) + "/jpeg/" + name; }

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(DataPath(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A memory stream holding bytes, positioned at 0.
inline void Fill(TMemoryStream& stream, const std::string& bytes) {
  stream.Clear();
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
}

inline std::string Contents(TMemoryStream& stream) {
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.GetSize()));
}

// A binary PNM: width, height, channels and samples.
struct Pnm {
  int32_t width = 0, height = 0, channels = 0;
  std::string samples;
};

inline Pnm ReadPnm(const std::string& name) {
  std::string bytes = ReadFile(name);
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  Pnm p;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();
  p.channels = magic == "P6" ? 3 : 1;
  p.samples = bytes.substr(static_cast<size_t>(in.tellg()));
  return p;
}

// The bitmap's rows as R, G, B triples (or grey samples for kv8g).
inline std::string RowsAsRGB(TKVBitmap& bitmap) {
  std::string out;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    const uint8_t* row = bitmap.GetScanLine(y);
    if (bitmap.GetPixelFormat() == kv8g) {
      out.append(reinterpret_cast<const char*>(row), static_cast<size_t>(bitmap.GetWidth()));
      continue;
    }
    for (int32_t x = 0; x < bitmap.GetWidth(); ++x) {
      out += static_cast<char>(row[x * 3 + 2]);
      out += static_cast<char>(row[x * 3 + 1]);
      out += static_cast<char>(row[x * 3]);
    }
  }
  return out;
}

// Decoding state of one read.
struct Decoded {
  TKVBitmap bitmap;
  TIOParamsVals params{nullptr};
  std::atomic<bool> aborted{false};
};

// Reads stream with the I/O component's flags (or the preview flags).
inline void Read(TStream& stream, Decoded& d, bool preview = false) {
  TProgressRec progress;
  progress.Aborting = &d.aborted;
  ReadJPegStream(stream, nullptr, d.bitmap, d.params, progress, preview, false, true, false, true);
}

inline void ReadBytes(const std::string& bytes, Decoded& d, bool preview = false) {
  TMemoryStream stream;
  Fill(stream, bytes);
  Read(stream, d, preview);
}

// Offset of the first marker code after SOI, or -1.
inline int64_t FindMarker(const std::string& jpeg, uint8_t code) {
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
    uint8_t c = static_cast<uint8_t>(jpeg[at + 1]);
    if (c == code) return static_cast<int64_t>(at);
    if (c == 0xDA) break;
    at += 2 + (static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]));
  }
  return -1;
}

inline std::string Segment(uint8_t code, const std::string& data) {
  size_t length = data.size() + 2;
  return std::string{'\xFF', static_cast<char>(code), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
         data;
}

// The JPEG with segments inserted directly after the SOI and its first APPn, or after the SOI.
inline std::string InsertAfterApp0(const std::string& jpeg, const std::string& segments) {
  size_t at = 2;
  if (static_cast<uint8_t>(jpeg[3]) == 0xE0)
    at = 4 + (static_cast<uint8_t>(jpeg[4]) << 8 | static_cast<uint8_t>(jpeg[5]));
  return jpeg.substr(0, at) + segments + jpeg.substr(at);
}

// The reference decoder's PNM of a JPEG ("" when djpeg is not installed).
inline std::string Djpeg(const std::string& jpeg) {
  if (!std::filesystem::exists("/usr/bin/djpeg")) return "";
  std::string path = (std::filesystem::temp_directory_path() / ("djpeg_in_" + std::to_string(getpid()) + ".jpg")).string();
  std::ofstream(path, std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
  std::string out;
  if (FILE* pipe = popen(("/usr/bin/djpeg -dct int -pnm " + path + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
  }
  std::filesystem::remove(path);
  return out;
}

// Samples of a binary PNM held in memory.
inline std::string PnmSamples(const std::string& pnm) {
  std::istringstream in(pnm);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  return pnm.substr(static_cast<size_t>(in.tellg()));
}

// Whether the bitmap holds the samples of the reference decoder's PNM, row by row.
inline bool EqualsPnm(TKVBitmap& bitmap, const std::string& pnm) {
  const std::string samples = PnmSamples(pnm);
  const size_t rowBytes = size_t(bitmap.GetWidth()) * (bitmap.GetPixelFormat() == kv8g ? 1 : 3);
  if (samples.size() != rowBytes * size_t(bitmap.GetHeight())) return false;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    const uint8_t* row = bitmap.GetScanLine(y);
    const char* want = samples.data() + size_t(y) * rowBytes;
    if (bitmap.GetPixelFormat() == kv8g) {
      if (std::memcmp(row, want, rowBytes) != 0) return false;
      continue;
    }
    for (size_t x = 0; x < size_t(bitmap.GetWidth()); ++x)
      if (row[x * 3 + 2] != uint8_t(want[x * 3]) || row[x * 3 + 1] != uint8_t(want[x * 3 + 1]) ||
          row[x * 3] != uint8_t(want[x * 3 + 2]))
        return false;
  }
  return true;
}

// Writes bitmap with params into a string; aborted receives the flag.
inline std::string Write(TKVBitmap& bitmap, TIOParamsVals& params, bool* aborted = nullptr) {
  TMemoryStream stream;
  std::atomic<bool> flag{false};
  TProgressRec progress;
  progress.Aborting = &flag;
  WriteJPegStream(stream, bitmap, params, progress);
  if (aborted) *aborted = flag;
  return Contents(stream);
}

}  // namespace jpegtest
