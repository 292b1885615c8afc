// Helpers of the multi-image component tests: a grid with its component counting events,
// fixtures, a stream that fails, and a comparison with raw RGBA references.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/view/kelvora_mio.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "tests/imaging/view/thumbnail_grid_test_support.h"
#include "tests/support/read_calls.h"

inline std::string MioFixture(const std::string& name) { return std::string(BRELLWICK_TEST_DATA) + "/mio/" + name; }
inline std::string GifAnimFixture(const std::string& name) {
  return std::string(BRELLWICK_TEST_DATA) + "/gif_anim/" + name;
}
inline std::string MioTempDir() { return GridTempDir(); }


inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A grid and its component, counting finish events and recording progress.
struct TMioGrid {
  TKelvoraMView grid;
  TKelvoraMIO& mio;
  int finishes = 0;
  std::vector<int32_t> progress;
  TMioGrid() : mio(*grid.GetKelvoraMIO()) {
    mio.OnFinishWork = [this](void*) { ++finishes; };
    mio.OnProgress = [this](void*, int32_t percent) { progress.push_back(percent); };
  }
  void ExpectFinishedOnce() {
    EXPECT_EQ(finishes, 1);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    finishes = 0;
    progress.clear();
  }
};

// A memory stream whose reads raise once they would pass failAt.
class TThrowingStream : public TMemoryStream {
public:
  TThrowingStream(const std::vector<uint8_t>& data, int64_t failAt) : failAt_(failAt) {
    WriteBuffer(data.data(), int64_t(data.size()));
    SetPosition(0);
  }
  int64_t Read(void* buffer, int64_t count) override {
    if (GetPosition() + count > failAt_) throw EReadError("Stream read error");
    return TMemoryStream::Read(buffer, count);
  }

private:
  int64_t failAt_;
};

// Differences from a raw RGBA reference: alpha everywhere, colour where both are opaque. The
// tools show the background opaque where nothing was drawn or a frame was cleared; here those
// pixels are transparent (and the grid stores transparent pixels grey).
inline int32_t RgbaDifferences(TKVBitmap& image, const std::vector<uint8_t>& reference, int32_t width,
                               const TRGB& background) {
  const auto isBackground = [&](uint8_t r, uint8_t g, uint8_t b) {
    return r == background.r && g == background.g && b == background.b;
  };
  const int32_t height = int32_t(reference.size() / 4 / size_t(width));
  if (image.GetWidth() != width || image.GetHeight() != height) {
    ADD_FAILURE() << "size " << image.GetWidth() << "x" << image.GetHeight();
    return width * height;
  }
  int32_t differences = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* want = &reference[size_t(y * width + x) * 4];
      const TRGB got = image.GetPixels(x, y);
      const uint8_t alpha = image.GetHasAlphaChannel() ? image.GetAlphaChannel()->GetScanLine(y)[x] : 255;
      if (alpha == 0 && want[3] == 255 && isBackground(want[0], want[1], want[2]))
        continue;
      const bool colour = alpha == 255 && want[3] == 255;
      if (alpha != want[3] || (colour && (got.r != want[0] || got.g != want[1] || got.b != want[2]))) {
        if (differences < 3)
          ADD_FAILURE() << "at " << x << "," << y << " got " << int(got.r) << "," << int(got.g) << "," << int(got.b)
                        << "," << int(alpha) << " want " << int(want[0]) << "," << int(want[1]) << ","
                        << int(want[2]) << "," << int(want[3]);
        ++differences;
      }
    }
  return differences;
}
