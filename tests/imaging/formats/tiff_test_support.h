// Helpers of the TIFF codec tests: a minimal TIFF builder, PPM references and reading a file.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/mask.h"
#include "imaging/core/progress.h"
#include "imaging/formats/tiff.h"
#include "imaging/params/io_params.h"
#include "platform/stream.h"

inline std::string TiffFixture(const std::string& name) { return std::string(BRELLWICK_TEST_DATA) + "/tiff/" + name; }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Entries of one little-endian directory with their data placed after it. An entry replaces
// an earlier one of the same tag.
struct TTiffBuilder {
  struct TEntry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;  // count x type size bytes, little-endian
  };
  std::vector<TEntry> entries;
  void Short(uint16_t tag, std::vector<uint16_t> v) {
    TEntry e{tag, 3, uint32_t(v.size()), {}};
    for (uint16_t x : v) e.data.push_back(uint8_t(x)), e.data.push_back(uint8_t(x >> 8));
    Put(std::move(e));
  }
  void Long(uint16_t tag, std::vector<uint32_t> v) {
    TEntry e{tag, 4, uint32_t(v.size()), {}};
    for (uint32_t x : v)
      for (int i = 0; i < 4; ++i) e.data.push_back(uint8_t(x >> (8 * i)));
    Put(std::move(e));
  }
  void Raw(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data) {
    Put(TEntry{tag, type, count, std::move(data)});
  }
  void Put(TEntry e) {
    std::erase_if(entries, [&](const TEntry& old) { return old.tag == e.tag; });
    entries.push_back(std::move(e));
  }
  // A file with one strip of data (tags 273 and 279 filled in unless given).
  std::vector<uint8_t> Build(const std::vector<uint8_t>& strip) {
    const bool own = std::none_of(entries.begin(), entries.end(), [](auto& e) { return e.tag == 273; });
    if (own) {
      Long(279, {uint32_t(strip.size())});
      Long(273, {0});
    }
    std::stable_sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    std::vector<uint8_t> out{'I', 'I', 42, 0, 8, 0, 0, 0};
    const size_t dirSize = 2 + entries.size() * 12 + 4;
    size_t dataAt = 8 + dirSize;
    std::vector<uint8_t> extra;
    auto put32 = [](std::vector<uint8_t>& v, uint32_t x) {
      for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
    };
    for (auto& e : entries)
      if (e.tag == 273 && own) e.data = {0, 0, 0, 0};
    size_t stripAt = 0;
    for (auto& e : entries)
      if (e.data.size() > 4) dataAt += e.data.size() + (e.data.size() & 1);
    stripAt = dataAt;
    for (auto& e : entries)
      if (e.tag == 273 && own) e.data = {uint8_t(stripAt), uint8_t(stripAt >> 8), uint8_t(stripAt >> 16), uint8_t(stripAt >> 24)};
    out.push_back(uint8_t(entries.size()));
    out.push_back(0);
    size_t at = 8 + dirSize;
    for (auto& e : entries) {
      out.push_back(uint8_t(e.tag)), out.push_back(uint8_t(e.tag >> 8));
      out.push_back(uint8_t(e.type)), out.push_back(uint8_t(e.type >> 8));
      put32(out, e.count);
      if (e.data.size() <= 4) {
        std::vector<uint8_t> v = e.data;
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.end());
      } else {
        put32(out, uint32_t(at));
        extra.insert(extra.end(), e.data.begin(), e.data.end());
        if (e.data.size() & 1) extra.push_back(0);
        at += e.data.size() + (e.data.size() & 1);
      }
    }
    put32(out, 0);
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), strip.begin(), strip.end());
    return out;
  }
};

// One page of 8-bit grey rows, one strip a row, with strip offsets and no byte counts.
inline std::vector<uint8_t> StripsWithoutCounts(int32_t strips, int32_t width) {
  TTiffBuilder b;
  b.Long(256, {uint32_t(width)});
  b.Long(257, {uint32_t(strips)});
  b.Short(258, {8});
  b.Short(262, {1});
  b.Short(278, {1});
  std::vector<uint8_t> data;
  for (int32_t y = 0; y < strips; ++y)
    for (int32_t x = 0; x < width; ++x) data.push_back(uint8_t(x * 7 + y));
  b.Long(273, std::vector<uint32_t>(size_t(strips), 0));
  const size_t dataAt = b.Build({}).size();  // the data go right after the directory and its arrays
  std::vector<uint32_t> offsets;
  for (int32_t y = 0; y < strips; ++y) offsets.push_back(uint32_t(dataAt + size_t(y) * size_t(width)));
  b.Long(273, offsets);
  return b.Build(data);
}

struct TTiffRead {
  TKVBitmap bitmap;
  TIOParamsVals params{nullptr};
  TKVMask* mask = nullptr;
  int32_t count = 0;
  bool aborted = false;
  std::string reason;
  ~TTiffRead() { delete mask; }
  void Read(TStream& s, bool preview = false, bool native = false, int32_t index = 0, bool thumbnail = false) {
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    reason.clear();
    progress.AbortReason = &reason;
    params.IsNativePixelFormat = native;
    params.TIFF_ImageIndex = index;
    TIFFReadStream(bitmap, s, count, params, progress, preview, mask, true, false, thumbnail);
    aborted = aborting;
  }
  void ReadBytes(const std::vector<uint8_t>& bytes, bool preview = false, bool native = false, int32_t index = 0) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    Read(s, preview, native, index);
  }
};

// RGB bytes of a binary PPM (8-bit).
struct TPpm {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
// A binary PPM, or a binary PBM expanded to black and white.
inline TPpm ReadPpm(const std::string& path) {
  TPpm p;
  std::vector<uint8_t> b = ReadBytes(path);
  std::string head(b.begin(), b.begin() + std::min<size_t>(b.size(), 64));
  int maxval = 0, consumed = 0;
  if (head.compare(0, 2, "P4") == 0) {
    std::sscanf(head.c_str(), "P4 %d %d%n", &p.width, &p.height, &consumed);
    const size_t rowBytes = size_t(p.width + 7) / 8;
    for (int32_t y = 0; y < p.height; ++y)
      for (int32_t x = 0; x < p.width; ++x) {
        const bool black = b[size_t(consumed + 1) + size_t(y) * rowBytes + size_t(x / 8)] & (0x80 >> (x % 8));
        p.rgb.insert(p.rgb.end(), 3, black ? 0 : 255);
      }
    return p;
  }
  std::sscanf(head.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &consumed);
  p.rgb.assign(b.begin() + consumed + 1, b.end());
  return p;
}

// Red, green, blue of pixel x of a bitmap row (kv24RGB, kv1g, kv8g).
inline void PixelRGB(TKVBitmap& b, int32_t x, int32_t y, uint8_t rgb[3]) {
  const uint8_t* row = b.GetScanLine(y);
  switch (b.GetPixelFormat()) {
    case kv1g: rgb[0] = rgb[1] = rgb[2] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0; break;
    case kv8g: rgb[0] = rgb[1] = rgb[2] = row[x]; break;
    default: rgb[0] = row[x * 3 + 2], rgb[1] = row[x * 3 + 1], rgb[2] = row[x * 3]; break;
  }
}

// The outside TIFF checker: `tiffinfo -D` (or, for old-style JPEG strips it cannot dump raw,
// `tiff2rgba`) exits 0 and reports no error.
inline bool TiffCheckerAccepts(const std::string& path, bool oldJpeg = false) {
  const std::string cmd = (oldJpeg ? "tiff2rgba -c none " + path + " " + path + ".rgba.tif" : "tiffinfo -D " + path) +
                          " >/dev/null 2>" + path + ".err";
  const int rc = std::system(cmd.c_str());
  std::ifstream err(path + ".err");
  const std::string text((std::istreambuf_iterator<char>(err)), {});
  return rc == 0 && text.find("rror") == std::string::npos;
}
