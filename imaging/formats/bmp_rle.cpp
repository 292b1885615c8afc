// Run-length coding of BMP rows.
#include "imaging/formats/bmp_rle.h"

#include <algorithm>

namespace {

// Decodes and encodes BMP run-length data with 8-bit or 4-bit indices. The decoder walks the data
// in byte pairs, tracking a stored row and a column, and passes pixels to the target's callbacks.
// It stops at the end code, at truncated data, at a row past the last one or when nextRow
// declines. The encoder takes one row at a time: equal neighbours become repeat pairs, and the
// stretches between them go through FlushLiterals. It closes each row with 00 00 but leaves the
// final 00 01 to the caller.
class TRleDecoder {
public:
  TRleDecoder(const uint8_t* data, int64_t size, bool rle4, const TBmpRleTarget& target)
      : data_(data), size_(size), rle4_(rle4), t_(target) {}

  void Run() {
    if (t_.rows <= 0) return;
    row_ = t_.row(0);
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
        x_ += data_[pos_];
        const uint8_t dy = data_[pos_ + 1];
        pos_ += 2;
        // A jump down keeps the column and is not reported to nextRow; put is not called for the
        // pixels skipped.
        if (dy && !NextRows(dy, false)) return;
      } else if (!Literal(v)) {
        return;
      }
    }
  }

private:
  // Pixels past the right edge are dropped: encoders pad rows with them.
  void Put(uint8_t index) {
    if (x_ < t_.width) t_.put(row_, x_, index);
    ++x_;
  }

  void Repeat(int32_t n, uint8_t v) {
    // RLE4 alternates the two nibbles, high one first: count 3 with value 59 hex gives 5, 9, 5.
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
    // Five RLE4 pixels fill 3 bytes, so the position moves 4.
    pos_ += bytes + (bytes & 1);
    return true;
  }

  bool NextRows(int64_t count, bool report) {
    k_ += count;
    if (k_ >= t_.rows) return false;
    if (report && t_.nextRow && !t_.nextRow(k_)) return false;
    row_ = t_.row(k_);
    return true;
  }

  const uint8_t* data_;
  int64_t size_;
  bool rle4_;
  const TBmpRleTarget& t_;
  int64_t pos_ = 0;
  int64_t k_ = 0;
  int64_t x_ = 0;
  uint8_t* row_ = nullptr;
};

// Emits pixels [from, to) as literals in chunks of at most 255.
void FlushLiterals(const uint8_t* p, int32_t from, int32_t to, bool rle4, std::vector<uint8_t>& out) {
  while (from < to) {
    const int32_t n = std::min(to - from, 255);
    const uint8_t* q = p + from;
    // After a zero byte, 1 and 2 mean end of bitmap and jump, so stretches that short must be
    // written as repeat pairs.
    if (n == 1) {
      out.insert(out.end(), {1, uint8_t(rle4 ? q[0] << 4 : q[0])});
    } else if (n == 2) {
      if (rle4) {
        // One pair is enough here because the nibbles alternate: 5 and 9 become 02 59.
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

void EncodeRow(const uint8_t* p, int32_t w, bool rle4, std::vector<uint8_t>& out) {
  int32_t pos = 0, lit = 0;
  while (pos < w) {
    if (pos - lit > 255) {
      FlushLiterals(p, lit, pos, rle4, out);
      lit = pos;
    }
    // Pixels from lit up to pos are still unwritten and must go out before the repeat. The count
    // is one byte, so 300 equal pixels become runs of 255 and 45.
    if (pos + 1 < w && p[pos] == p[pos + 1]) {
      FlushLiterals(p, lit, pos, rle4, out);
      int32_t end = pos + 1;
      while (end < w && p[end] == p[pos] && end - pos < 255) ++end;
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
