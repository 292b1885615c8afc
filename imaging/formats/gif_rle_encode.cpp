// GIF code stream of runs: codes that a GIF decoder's string table expands to runs of one pixel,
// chosen so that the encoder needs no table of its own.
#include <cstdint>

#include "imaging/formats/gif_lzw.h"
#include "imaging/formats/gif_lzw_internal.h"

namespace {

// Turns runs of equal pixels into codes whose strings the decoder builds by itself: after a clear,
// the pixel, base_, base_ + 1, ... stand for 1, 2, 3, ... pixels. Pixel counts a run; FlushRun
// spends it as plain codes, on a fresh table or on an earlier run's table, comparing code counts.
// Plain keeps width and clears in step with the decoder. ISqrt, by Newton steps from above the
// root, gives TriangleCost its first guess.
uint64_t ISqrt(uint64_t x) {
  if (x < 2) return x;
  uint64_t r = 1;
  for (uint64_t v = x; v != 0; v >>= 2) r <<= 1;
  for (;;) {
    const uint64_t v = (x / r + r) / 2;
    if (v == r || v == r + 1) return r;
    r = v;
  }
}

// Codes needed for a run of n from a fresh table when at most r codes fit before a clear.
uint64_t TriangleCost(uint64_t n, uint64_t r) {
  const uint64_t per = r * (r + 1) / 2;
  uint64_t cost = 0;
  while (n >= per) cost += r, n -= per;
  if (n > 0) {
    // Finds the smallest k with k(k + 1) / 2 >= n: 10 pixels take 4 codes, 1 + 2 + 3 + 4.
    uint64_t k = ISqrt(n);
    while (k > 0 && k * (k + 1) >= 2 * n) --k;
    while (k * (k + 1) < 2 * n) ++k;
    cost += k;
  }
  return cost;
}

class TRunEncoder {
public:
  TRunEncoder(TGIFCodePacker& packer, int32_t minSize) : packer_(packer) {
    initialWidth_ = minSize + 1;
    clear_ = 1 << minSize;
    end_ = clear_ + 1;
    base_ = clear_ + 2;
    // After N codes the decoder's next entry is clear_ + 1 + N, which reaches its first limit, 2 *
    // clear_, at N = clear_ - 1.
    bumpStart_ = clear_ - 1;
    // Clears just before the codes would widen, after 254 codes for a minimum size of 8. For a
    // size of 2 that would be every 2 codes, so 9 are allowed, the last 6 at 4 bits.
    clearStart_ = initialWidth_ <= 3 ? 9 : bumpStart_ - 1;
    // At this count the decoder's next entry is 4094, so its table never fills and no code needs
    // 13 bits.
    maxCodes_ = 4093 - clear_;
    Reset();
    Put(clear_);
  }

  void Pixel(int32_t pixel) {
    if (runCount_ > 0 && pixel != runPixel_) FlushRun();
    if (runCount_ > 0) {
      ++runCount_;
    } else {
      runPixel_ = pixel;
      runCount_ = 1;
    }
  }
  void Finish() {
    if (runCount_ > 0) FlushRun();
    Put(end_);
    packer_.Finish();
  }

private:
  void Put(int32_t code) { packer_.Put(code, width_); }
  void Reset() {
    width_ = initialWidth_;
    bump_ = bumpStart_;
    forcedClear_ = clearStart_;
    codesSinceClear_ = 0;
    tableSize_ = 0;
    justCleared_ = true;
  }
  void ClearTable() {
    // Goes out at the old width, which the decoder still reads with, so Reset must follow.
    Put(clear_);
    Reset();
  }
  void Plain(int32_t code) {
    justCleared_ = false;
    Put(code);
    ++codesSinceClear_;
    if (codesSinceClear_ >= bump_) {
      ++width_;
      bump_ += int64_t(1) << (width_ - 1);
    }
    if (codesSinceClear_ >= forcedClear_) ClearTable();
  }
  void RestoreForcedClear() {
    forcedClear_ = clearStart_;
    if (codesSinceClear_ >= forcedClear_) ClearTable();
  }
  void FromClear(uint64_t n) {
    forcedClear_ = maxCodes_;
    tablePixel_ = runPixel_;
    uint64_t k = 1;
    while (n > 0) {
      if (k == 1) {
        tableSize_ = 1;
        Plain(runPixel_);
        --n;
      } else if (n >= k) {
        // Set before Plain, whose clear must be able to leave it at 0.
        tableSize_ = k;
        // The decoder lacks this code and makes it from the previous string plus that string's
        // first pixel. With base_ 258, a run of 10 is the pixel, 258, 259, 260.
        Plain(base_ + int32_t(k) - 2);
        n -= k;
      } else if (n == 1) {
        ++tableSize_;
        Plain(runPixel_);
        n = 0;
      } else {
        ++tableSize_;
        Plain(base_ + int32_t(n) - 2);
        n = 0;
      }
      k = codesSinceClear_ == 0 ? 1 : k + 1;
    }
    RestoreForcedClear();
  }
  void ClearOrRepeat(uint64_t n) {
    const uint64_t with = 1 + TriangleCost(n, uint64_t(maxCodes_));
    // A run of 4 would take 1 + 3 codes, no gain over 4 plain ones; a run of 5 takes 4 and is
    // worth the clear.
    if (with < n) {
      ClearTable();
      FromClear(n);
    } else {
      for (; n > 0; --n) Plain(runPixel_);
    }
  }
  void WithTable(uint64_t n) {
    uint64_t reps = n / tableSize_;
    uint64_t left = n % tableSize_;
    uint64_t extra = left > 0 ? 1 : 0;
    if (uint64_t(codesSinceClear_) + reps + extra > uint64_t(maxCodes_)) {
      // The table has no room for the whole run: the last repeat triggers the clear, and the rest
      // starts afresh in FromClear.
      reps = uint64_t(maxCodes_ - codesSinceClear_);
      left = n - reps * tableSize_;
      extra = 1 + TriangleCost(left, uint64_t(maxCodes_));
    }
    if (1 + TriangleCost(n, uint64_t(maxCodes_)) < reps + extra) {
      ClearTable();
      FromClear(n);
      return;
    }
    // Under the lower limit a clear could fall between the repeats and leave their code undefined.
    forcedClear_ = maxCodes_;
    for (; reps > 0; --reps) Plain(base_ + int32_t(tableSize_) - 2);
    if (left > 0) {
      if (justCleared_) FromClear(left);
      else if (left == 1) Plain(runPixel_);
      else Plain(base_ + int32_t(left) - 2);
    }
    RestoreForcedClear();
  }
  void FlushRun() {
    if (runCount_ == 1) Plain(runPixel_);
    else if (justCleared_) FromClear(runCount_);
    else if (tableSize_ < 2 || tablePixel_ != runPixel_) ClearOrRepeat(runCount_);
    else WithTable(runCount_);
    runCount_ = 0;
  }

  TGIFCodePacker& packer_;
  int32_t initialWidth_, clear_, end_, base_;
  int64_t bumpStart_, clearStart_, maxCodes_;
  int32_t width_ = 0;
  int64_t bump_ = 0, forcedClear_ = 0, codesSinceClear_ = 0;
  uint64_t tableSize_ = 0;
  int32_t tablePixel_ = -1;
  bool justCleared_ = true;
  int32_t runPixel_ = 0;
  uint64_t runCount_ = 0;
};

}  // namespace

void GIFNONLZWCompress(TStream& stream, int32_t height, int32_t width, bool interlaced, const uint8_t* data,
                       int32_t bitsPerPixel) {
  const int32_t minSize = GIFMinCodeSize(bitsPerPixel);
  TGIFSubBlockWriter out(stream, 255, minSize);
  TGIFCodePacker packer(out);
  TRunEncoder encoder(packer, minSize);
  const int32_t pixelMask = (1 << minSize) - 1;
  ForEachRowInFileOrder(data, width, height, interlaced, [&](const uint8_t* row) {
    for (int32_t x = 0; x < width; ++x) encoder.Pixel(row[x] & pixelMask);
  });
  encoder.Finish();
}
