// Run-length coding of BMP rows.
#include "imaging/core/engines/bmp_rle.h"

#include <algorithm>
#include <vector>

namespace {

// Decodes into one row buffer at a time. Decode reads the codes, Repeat and Literal write pixels
// at x_, and NextRows hands the finished row to the target before moving k_ on. The target is held
// by reference and must outlive the decoder; its flush must be set, while nextRow may be empty.
class TRleDecoder {
public:
  TRleDecoder(const uint8_t* data, int64_t size, bool rle4, const TBmpRleTarget& target)
      : data_(data), size_(size), rle4_(rle4), t_(target),
        indices_(static_cast<size_t>(target.width)), touched_(static_cast<size_t>(target.width)) {}

  void Run() {
    if (t_.rows <= 0 || t_.width <= 0) return;
    Decode();
    // Delivers the last row when the data stops without an end of line.
    Flush();
  }

private:
  void Decode() {
    while (pos_ + 2 <= size_) {
      const uint8_t n = data_[pos_], v = data_[pos_ + 1];
      pos_ += 2;
      if (n > 0) {
        Repeat(n, v);
      } else if (v == 0) {
        if (!NextRows(1, true)) return;
        x_ = 0;
      } else if (v == 1) {
        return;
      } else if (v == 2) {
        if (pos_ + 2 > size_) return;
        // A delta moves x_ and k_ but writes nothing, so the pixels it jumps over stay untouched
        // and x_ is not reset. With dy 0 the current row simply goes on.
        x_ += data_[pos_];
        const uint8_t dy = data_[pos_ + 1];
        pos_ += 2;
        if (dy && !NextRows(dy, false)) return;
      } else if (!Literal(v)) {
        return;
      }
    }
  }

  void Flush() {
    if (!dirty_) return;
    t_.flush(k_, indices_.data(), touched_.data());
    // Only touched_ is cleared: indices_ keeps values from earlier rows, so an index counts only
    // where touched is 1.
    std::fill(touched_.begin(), touched_.end(), 0);
    dirty_ = false;
  }

  // Pixels past the right edge are dropped: encoders pad rows with them.
  void Put(uint8_t index) {
    if (x_ < t_.width) {
      indices_[size_t(x_)] = index;
      touched_[size_t(x_)] = 1;
      dirty_ = true;
    }
    // Advances past the edge too, so that a later delta or run starts from the position the data
    // means.
    ++x_;
  }

  void Repeat(int32_t n, uint8_t v) {
    if (!rle4_ && x_ + n <= t_.width) {  // the common case in one stretch
      std::fill_n(indices_.begin() + x_, n, v);
      std::fill_n(touched_.begin() + x_, n, uint8_t(1));
      dirty_ = dirty_ || n > 0;
      x_ += n;
      return;
    }
    // RLE4 alternates the two halves of v, high one first: n = 3 with 0x12 gives 1, 2, 1.
    for (int32_t i = 0; i < n; ++i) Put(rle4_ ? ((i & 1) ? v & 0x0F : v >> 4) : v);
  }

  // Absolute run of n pixels, padded to an even number of bytes; false when the data ends.
  bool Literal(int32_t n) {
    const int64_t bytes = rle4_ ? (n + 1) / 2 : n;
    if (pos_ + bytes > size_) return false;
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t b = data_[pos_ + (rle4_ ? i / 2 : i)];
      Put(rle4_ ? ((i & 1) ? b & 0x0F : b >> 4) : b);
    }
    // Five RLE4 pixels take 3 bytes and one pad byte. If the final pad byte is absent, pos_ passes
    // size_ and the loop in Decode ends.
    pos_ += bytes + (bytes & 1);
    return true;
  }

  bool NextRows(int64_t count, bool report) {
    Flush();
    k_ += count;
    // Tested before nextRow, which therefore never gets a row outside the image.
    if (k_ >= t_.rows) return false;
    return !(report && t_.nextRow && !t_.nextRow(k_));
  }

  const uint8_t* data_;
  int64_t size_;
  bool rle4_;
  const TBmpRleTarget& t_;
  int64_t pos_ = 0;
  int64_t k_ = 0;
  int64_t x_ = 0;
  bool dirty_ = false;
  std::vector<uint8_t> indices_;
  std::vector<uint8_t> touched_;
};

// Emits pixels [from, to) as literals in chunks of at most 255.
void FlushLiterals(const uint8_t* p, int32_t from, int32_t to, bool rle4, std::vector<uint8_t>& out) {
  while (from < to) {
    const int32_t n = std::min(to - from, 255);
    const uint8_t* q = p + from;
    // Runs of one or two pixels cannot be literals, since 00 01 ends the bitmap and 00 02 is a
    // delta; they are written as repeat codes.
    if (n == 1) {
      out.insert(out.end(), {1, uint8_t(rle4 ? q[0] << 4 : q[0])});
    } else if (n == 2) {
      if (rle4) {
        out.insert(out.end(), {2, uint8_t(q[0] << 4 | (q[1] & 0x0F))});
      } else {
        out.insert(out.end(), {1, q[0], 1, q[1]});
      }
    } else {
      out.insert(out.end(), {0, uint8_t(n)});
      int32_t bytes = n;
      if (rle4) {
        bytes = (n + 1) / 2;
        for (int32_t i = 0; i < n; i += 2) out.push_back(uint8_t(q[i] << 4 | (i + 1 < n ? q[i + 1] & 0x0F : 0)));
      } else {
        out.insert(out.end(), q, q + n);
      }
      if (bytes & 1) out.push_back(0);
    }
    from += n;
  }
}

// Pixels [lit, pos) are pending literals and must be written before any run that follows them. Two
// equal neighbours already form a run: in RLE8, 5 5 5 7 becomes 03 05, 01 07, 00 00.
void EncodeRow(const uint8_t* p, int32_t w, bool rle4, std::vector<uint8_t>& out) {
  int32_t pos = 0, lit = 0;
  while (pos < w) {
    if (pos - lit > 255) {
      FlushLiterals(p, lit, pos, rle4, out);
      lit = pos;
    }
    if (pos + 1 < w && p[pos] == p[pos + 1]) {
      FlushLiterals(p, lit, pos, rle4, out);
      int32_t end = pos + 1;
      while (end < w && p[end] == p[pos] && end - pos < 255) ++end;
      // Both halves hold the same index, so the alternation of RLE4 repeats one colour.
      const uint8_t v = rle4 ? uint8_t(p[pos] << 4 | (p[pos] & 0x0F)) : p[pos];
      out.insert(out.end(), {uint8_t(end - pos), v});
      lit = pos = end;
    } else {
      ++pos;
    }
  }
  FlushLiterals(p, lit, w, rle4, out);
  out.insert(out.end(), {0, 0});
}

}  // namespace

void DecodeBmpRle(const uint8_t* data, int64_t size, bool rle4, const TBmpRleTarget& target) {
  TRleDecoder(data, size, rle4, target).Run();
}

void EncodeBmpRle8Row(const uint8_t* indices, int32_t count, std::vector<uint8_t>& out) {
  EncodeRow(indices, count, false, out);
}

void EncodeBmpRle4Row(const uint8_t* indices, int32_t count, std::vector<uint8_t>& out) {
  EncodeRow(indices, count, true, out);
}

// The 32-bit case is kept apart because shifting a 32-bit value by 32 is undefined. A zero mask
// leaves low and width at 0, and Of then gives 0.
TBmpMaskChannel::TBmpMaskChannel(uint32_t m, int32_t pixelBits)
    : mask(pixelBits >= 32 ? m : m & ((uint32_t(1) << pixelBits) - 1)) {
  if (!mask) return;
  while (!((mask >> low) & 1)) ++low;
  // Mask 0x07E0 gives low 5 and width 6, so a full channel becomes 63 << 2 = 252.
  for (uint32_t v = mask >> low; v; v >>= 1) ++width;
}
