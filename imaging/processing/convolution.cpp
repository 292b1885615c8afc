/*
 * Runs 3 x 3 integer filters in place over a rectangle, keeps the list of named filters and stores
 * a filter as a small binary record. The two public filter calls check the pixel format and share
 * Convolve, which reads through copied rows and can therefore overwrite the bitmap as it goes. The
 * list is created on first use, is shared by the whole process and only grows at its end, so an
 * index once handed out keeps its meaning.
 */
#include "imaging/processing/convolution.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/processing/tone_math.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

// ---- convolution ----

namespace {

// Rows y-1, y, y+1 of the source, copied before row y is overwritten.
class TRowWindow {
public:
  // y has to be a valid row. At y = 0 the first two buffers both hold row 0, since Read clamps the
  // row number.
  TRowWindow(TKVBitmap* bitmap, int32_t rowBytes, int32_t y) : bitmap_(bitmap), bytes_(size_t(rowBytes)) {
    for (int i = 0; i < 3; ++i) rows_[i].resize(bytes_);
    Read(rows_[0], y - 1);
    Read(rows_[1], y);
    Read(rows_[2], y + 1);
  }
  const uint8_t* Row(int i) const { return rows_[size_t(i)].data(); }
  // Moves down one row: rows y, y+1 and the still unchanged y+2.
  void Advance(int32_t newY) {
    // The two swaps rotate the buffers from a, b, c to b, c, a without copying, and the oldest one
    // is then refilled. This works only when newY is exactly one below the previous row.
    std::swap(rows_[0], rows_[1]);
    std::swap(rows_[1], rows_[2]);
    Read(rows_[2], newY + 1);
  }

private:
  void Read(std::vector<uint8_t>& row, int32_t y) {
    y = std::clamp(y, 0, bitmap_->GetHeight() - 1);
    std::memcpy(row.data(), bitmap_->GetScanLine(y), bytes_);
  }
  TKVBitmap* bitmap_;
  size_t bytes_;
  std::array<std::vector<uint8_t>, 3> rows_;
};

void Convolve(TKVBitmap* bitmap, int32_t channels, const TGraphFilter& filter, int32_t x1, int32_t y1, int32_t x2,
              int32_t y2, TProgressRec* progress) {
  const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
  if (!KVLimitRect(width, height, x1, y1, x2, y2)) return;
  // Avoids a division by zero; the built-in "None" depends on it, having divisor 0.
  const int64_t divisor = filter.Divisor == 0 ? 1 : filter.Divisor;
  // products[k][v]: weight k times the byte v, in 64 bits whatever the weight.
  std::vector<std::array<int64_t, 256>> products(9);
  // Filled once per call, which leaves nine look-ups and a sum for each output byte.
  for (int k = 0; k < 9; ++k)
    for (int v = 0; v < 256; ++v) products[size_t(k)][size_t(v)] = int64_t(filter.Values[k / 3][k % 3]) * v;
  // Built only after KVLimitRect has accepted the rectangle, so y1 is a row of the image.
  TRowWindow window(bitmap, width * channels, y1);
  std::vector<uint8_t> out(size_t(x2 - x1) * size_t(channels));
  for (int32_t y = y1; y < y2; ++y) {
    if (y > y1) window.Advance(y);
    for (int32_t x = x1; x < x2; ++x) {
      // Byte offsets of the left, middle and right pixel; at x = 0 the left one is the pixel
      // itself, at the last column the right one.
      const int32_t cols[3] = {std::max(x - 1, 0) * channels, x * channels, std::min(x + 1, width - 1) * channels};
      for (int32_t c = 0; c < channels; ++c) {
        int64_t sum = 0;
        for (int r = 0; r < 3; ++r) {
          const uint8_t* row = window.Row(r);
          for (int k = 0; k < 3; ++k) sum += products[size_t(r * 3 + k)][row[cols[k] + c]];
        }
        // The sign is dropped before dividing, so both directions of a step show. With "Edges", a
        // centre of 100 among 110s sums to 80 and a centre of 110 among 100s to -80, and both give
        // 80.
        out[size_t(x - x1) * size_t(channels) + size_t(c)] = KVClampByte((sum < 0 ? -sum : sum) / divisor);
      }
    }
    // The row is written back whole, after its last pixel is computed; columns outside x1..x2 keep
    // their bytes.
    std::memcpy(bitmap->GetScanLine(y) + int64_t(x1) * channels, out.data(), out.size());
    if (progress) KVReportRectRow(progress->OnProgress, progress->Sender, y, y1, y2);
  }
}

}  // namespace

void _ApplyFilter(TKVBitmap* bitmap, const TGraphFilter& filter, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                  TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->GetPixelFormat() != kv24RGB) return;
  Convolve(bitmap, 3, filter, x1, y1, x2, y2, &progress);
}

void _ApplyFilter8(TKVBitmap* bitmap, const TGraphFilter& filter, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->GetPixelFormat() != kv8g) return;
  Convolve(bitmap, 1, filter, x1, y1, x2, y2, nullptr);
}

// ---- the named filters ----

namespace {

// Two parallel lists: filters[i] belongs to names[i], so both have to grow together, as Add does.
struct TFilterList {
  std::vector<std::unique_ptr<TGraphFilter>> filters;
  std::vector<std::string> names;
  TFilterList() {
    // The order of these calls fixes the indexes 0 to 8.
    Add("None", {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0});
    Add("Blur", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 9});
    Add("Edges", {{{1, 1, 1}, {1, -8, 1}, {1, 1, 1}}, 1});
    Add("Emboss", {{{-1, 0, 1}, {-1, 1, 1}, {-1, 0, 1}}, 1});
    Add("High Pass 1", {{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1});
    Add("High Pass 2", {{{-1, -1, -1}, {-1, 9, -1}, {-1, -1, -1}}, 1});
    Add("High Pass 3", {{{1, -2, 1}, {-2, 5, -2}, {1, -2, 1}}, 1});
    Add("Low Pass 1", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 10});
    Add("Low Pass 2", {{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16});
  }
  // Returns the new entry's index. Names are not compared, so duplicates are accepted.
  int32_t Add(const std::string& name, const TGraphFilter& filter) {
    filters.push_back(std::make_unique<TGraphFilter>(filter));
    names.push_back(name);
    return static_cast<int32_t>(filters.size()) - 1;
  }
  void Check(int32_t index) const {
    if (index < 0 || size_t(index) >= filters.size())
      throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
};

// A local static is constructed on the first call, and the language makes that first construction
// thread-safe.
TFilterList& Filters() {
  static TFilterList list;
  return list;
}

}  // namespace

int32_t KVAddNewFilter(const TGraphFilter& filter, const std::string& name) { return Filters().Add(name, filter); }

// The reference leads to the stored filter itself, so a change through it, even to a built-in one,
// applies to every later user of that index.
TGraphFilter& KVGetFilter(int32_t index) {
  Filters().Check(index);
  return *Filters().filters[size_t(index)];
}

std::string KVGetFilterName(int32_t index) {
  Filters().Check(index);
  return Filters().names[size_t(index)];
}

int32_t KVGetFiltersCount() { return static_cast<int32_t>(Filters().filters.size()); }

// ---- filter files ----

namespace {
// Three header bytes, nine weights of four bytes and a four-byte divisor: 3 + 36 + 4.
constexpr size_t kFilterFileSize = 43;

// Shifting an unsigned copy gives the same bytes on any machine and is well defined for negative
// weights: -2 is written as FE FF FF FF.
void PutInt32(uint8_t* at, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(u >> (8 * i));
}

int32_t GetInt32(const uint8_t* at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(at[i]) << (8 * i);
  return static_cast<int32_t>(u);
}
}  // namespace

void SaveFilterToFile(const std::string& fileName, const TGraphFilter& filter) {
  uint8_t bytes[kFilterFileSize] = {1, 3, 3};
  for (int k = 0; k < 9; ++k) PutInt32(bytes + 3 + 4 * k, filter.Values[k / 3][k % 3]);
  PutInt32(bytes + 39, filter.Divisor);
  TFileStream file(fileName, fmCreate);
  file.WriteBuffer(bytes, kFilterFileSize);
}

void LoadFilterFromFile(const std::string& fileName, TGraphFilter& filter) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  uint8_t bytes[kFilterFileSize];
  size_t got = 0;
  // A single Read may deliver fewer bytes than asked, so it is repeated until the record is full
  // or nothing more comes.
  while (got < kFilterFileSize) {
    const int64_t n = file.Read(bytes + got, int64_t(kFilterFileSize - got));
    if (n <= 0) break;
    got += size_t(n);
  }
  // Checked before the first assignment, so a short or foreign file cannot leave the filter half
  // changed. Bytes after the 43rd are not looked at.
  if (got < kFilterFileSize || bytes[0] != 1 || bytes[1] != 3 || bytes[2] != 3) return;
  for (int k = 0; k < 9; ++k) filter.Values[k / 3][k % 3] = GetInt32(bytes + 3 + 4 * k);
  filter.Divisor = GetInt32(bytes + 39);
}
