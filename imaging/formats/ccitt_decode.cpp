// Fax row decoders. Corrupt codes are skipped a bit at a time; every run is clipped to the row,
// and the data end ends the row.
#include <algorithm>
#include <cstring>

#include "imaging/formats/ccitt.h"
#include "imaging/formats/ccitt_internal.h"

namespace {

using namespace ccitt;

// Bits of the data from a bit position, top bit first, zeros past the end.
class TBitWindow {
public:
  TBitWindow(const uint8_t* data, int64_t length, int32_t fillOrder)
      : data_(data), length_(std::max<int64_t>(length, 0)), reversed_(fillOrder == 2) {}
  int64_t BitLength() const { return length_ * 8; }
  // Returns the 32 bits from pos with the first one on top, so callers can tell codes apart by
  // counting leading zeros. Dropping up to 7 bits of the 8-byte load still leaves 57, more than
  // the 32 needed.
  uint32_t At(int64_t pos) const {
    const int64_t byte = pos >> 3;
    // Keeps the 8-byte load inside the data; the last bytes and fill order 2 take the byte-wise
    // path below.
    if (!reversed_ && byte >= 0 && byte + 8 <= length_) {
      uint64_t w;
      std::memcpy(&w, data_ + byte, 8);
      return uint32_t((__builtin_bswap64(w) << (pos & 7)) >> 32);
    }
    uint64_t w = 0;
    // Five bytes give 40 bits, enough at every bit offset: with pos & 7 = 3 the shift drops the 5
    // low bits and the cast the 3 top ones.
    for (int64_t i = byte; i < byte + 5; ++i) w = w << 8 | Byte(i);
    return uint32_t(w >> (8 - (pos & 7)));
  }

private:
  uint8_t Byte(int64_t i) const {
    if (i >= length_ || i < 0) return 0;
    return reversed_ ? ReverseBits(data_[i]) : data_[i];
  }
  const uint8_t* data_;
  int64_t length_;
  bool reversed_;
};

// Blackens pixels from..to-1, black being 0 in decoded rows. For 5..20 it clears pixels 5 to 7
// singly, byte 1 with memset, then 16 to 19 singly; an empty range changes nothing.
void ClearRun(uint8_t* row, int32_t from, int32_t to) {
  while (from < to && (from & 7)) {
    row[from >> 3] &= uint8_t(~(0x80 >> (from & 7)));
    ++from;
  }
  if (to - from >= 8) {
    std::memset(row + (from >> 3), 0, size_t((to - from) >> 3));
    from += (to - from) & ~7;
  }
  for (; from < to; ++from) row[from >> 3] &= uint8_t(~(0x80 >> (from & 7)));
}

enum class TCodeKind { Run, EOL, Ignored, Invalid };

struct TRunCode {
  TCodeKind kind;
  int32_t run;
  int32_t length;
};

// The code at pos in one colour's table. An end-of-line code may follow any number of fill
// zeros within the 32-bit window.
TRunCode ReadRunCode(const TBitWindow& bits, int64_t pos, bool black) {
  const uint32_t w = bits.At(pos);
  const int zeros = w == 0 ? 32 : __builtin_clz(w);
  // Eleven zeros and a 1 make an end-of-line code of 12 bits, more zeros a longer one. An all-zero
  // window moves on by one bit only, so that long fill slides along until its closing 1 comes into
  // view.
  if (zeros >= 11) return zeros == 32 ? TRunCode{TCodeKind::Invalid, 0, 1} : TRunCode{TCodeKind::EOL, 0, zeros + 1};
  // No run code in the tables starts with more than 7 zeros, so these bits are passed over without
  // a look-up.
  if (zeros >= 8) return {TCodeKind::Ignored, 0, zeros + 1};
  const TRunEntry e = RunLookup(black)[w >> (32 - kRunLookupBits)];
  if (e.length == 0) return {TCodeKind::Invalid, 0, 1};
  return {TCodeKind::Run, e.run, e.length};
}

// Reads make-up codes and a terminating code; the summed run, or -1 when the data end or an
// end-of-line code comes first (pos then stands on that code).
int32_t ReadRun(const TBitWindow& bits, int64_t& pos, bool black) {
  int32_t total = 0;
  while (pos < bits.BitLength()) {
    const TRunCode c = ReadRunCode(bits, pos, black);
    if (c.kind == TCodeKind::EOL) return -1;
    // The length is at least 1 even for an invalid code, so the loop always reaches the data end.
    pos += c.length;
    if (c.kind != TCodeKind::Run) continue;
    // The cap keeps an endless chain of make-up codes from overflowing the sum.
    total = std::min(total + c.run, 1 << 24);
    if (c.run < 64) return total;
  }
  return -1;
}

// One-dimensional row into dest (already white).
int64_t DecodeRow1D(uint8_t* dest, const TBitWindow& bits, int64_t pos, int32_t width) {
  int32_t x = 0;
  bool black = false;
  bool pendingMakeUp = false;
  // A make-up code may already fill the row, yet its terminating code has still to be consumed: at
  // width 1728 a make-up of 1728 is followed by a run of 0. Stopping early would leave that code
  // to the next row.
  while ((x < width || pendingMakeUp) && pos < bits.BitLength()) {
    const TRunCode c = ReadRunCode(bits, pos, black);
    if (c.kind == TCodeKind::EOL) {
      // An end-of-line code before the first pixel belongs to this row's start and is skipped. A
      // later one ends the row, and pos stays on it so that the next call can skip it.
      if (x == 0 && !pendingMakeUp) {
        pos += c.length;
        continue;
      }
      break;
    }
    pos += c.length;
    if (c.kind != TCodeKind::Run) continue;
    const int32_t end = std::min(width, x + c.run);
    if (black) ClearRun(dest, x, end);
    x = end;
    pendingMakeUp = c.run >= 64;
    if (!pendingMakeUp) black = !black;
  }
  // When the codes stop early with black due, the rest of the row turns black; a white rest needs
  // no work.
  if (black && x < width) ClearRun(dest, x, width);
  return pos;
}

void Whiten(uint8_t* dest, int32_t width) { std::memset(dest, 0xFF, size_t(width + 7) / 8); }

// The order from mPass to mVL3 is also the index into kOffset in CCITT3_2D_GetLine, so the two
// must change together.
enum TMode { mPass, mHorizontal, mV0, mVR1, mVR2, mVR3, mVL1, mVL2, mVL3, mExtension, mEOL, mInvalid };

// The mode code at pos and its length.
TMode ReadMode(const TBitWindow& bits, int64_t pos, bool eols, int32_t& length) {
  const uint32_t w = bits.At(pos);
  const int zeros = w == 0 ? 32 : __builtin_clz(w);
  // The leading zeros select the mode, and zeros + 1 is already the full length for vertical 0
  // (1), horizontal (001) and pass (0001). The other cases set their own length and look at the
  // bits after the first 1.
  length = zeros + 1;
  switch (zeros) {
    case 0: return mV0;
    case 1: length = 3; return (w >> 29) == 3 ? mVR1 : mVL1;
    case 2: return mHorizontal;
    case 3: return mPass;
    case 4: length = 6; return (w >> 26) == 3 ? mVR2 : mVL2;
    case 5: length = 7; return (w >> 25) == 3 ? mVR3 : mVL3;
    case 6:
      length = 10;
      return (w >> 22) == 0xF ? mExtension : mInvalid;
    case 8:
      length = 12;
      return (w >> 20) == 0xF ? mExtension : mInvalid;
    default: break;
  }
  if (zeros == 11 || (eols && zeros > 11 && zeros < 32)) return mEOL;
  length = 1;
  return mInvalid;
}

// Decoding state of one row. a0 is the next pixel to colour, -1 before the first, so that a
// reference change at pixel 0 still counts as lying after it. In ref, even indexes are changes to
// black and odd ones changes to white.
struct TRow2D {
  uint8_t* dest;
  int32_t width;
  const std::vector<int32_t>& ref;
  int32_t a0 = -1;
  bool black = false;
  size_t k = 0;  // index into ref near b1

  int32_t Start() const { return std::max(a0, 0); }
  // b1: the first change on the reference row after a0 to the colour opposite a0's.
  size_t B1Index() {
    while (k > 0 && ref[k - 1] > a0) --k;
    while (k + 2 < ref.size() && (ref[k] <= a0 || (k & 1) != size_t(black))) ++k;
    // k is at most ref.size() - 2, so ref[k + 1] can always be read. The step back is needed
    // because a left vertical code can leave a0 before changes already passed.
    return k;
  }
  // The clamp keeps a0 from moving left or past the row, so a corrupt offset gives an empty or
  // shortened span.
  void Span(int32_t to, bool spanBlack) {
    to = std::clamp(to, Start(), width);
    if (spanBlack) ClearRun(dest, Start(), to);
    a0 = to;
  }
};

// Uncompressed mode: whole pixels passed stay white. pos stands after the extension code.
void Uncompressed(TRow2D& r, const TBitWindow& bits, int64_t& pos) {
  while (pos < bits.BitLength() && r.Start() < r.width) {
    const uint32_t w = bits.At(pos);
    const int zeros = w == 0 ? 32 : __builtin_clz(w);
    pos += std::min(zeros + 1, 32);
    if (zeros <= 5) {
      r.a0 = std::min(r.width, r.Start() + std::min(zeros + 1, 5));
      continue;
    }
    // These codes leave the mode: zeros - 6 more pixels pass, then one bit gives the colour with
    // which normal coding resumes.
    if (zeros <= 10) {
      r.a0 = std::min(r.width, r.Start() + zeros - 6);
      r.black = (bits.At(pos) >> 31) != 0;
      ++pos;
    }
    return;
  }
}

}  // namespace

int64_t _CCITTHuffmanGetLine(uint8_t* dest, const uint8_t* data, int64_t dataLen, int32_t fillOrder, int64_t bitPos,
                             int32_t width) {
  if (width <= 0) return bitPos;
  Whiten(dest, width);
  return DecodeRow1D(dest, TBitWindow(data, dataLen, fillOrder), std::max<int64_t>(bitPos, 0), width);
}

int32_t CCITTHuffmanGetLine(uint8_t* dest, const uint8_t* data, int64_t dataLen, int32_t fillOrder, int32_t width) {
  const int64_t bits = _CCITTHuffmanGetLine(dest, data, dataLen, fillOrder, 0, width);
  // The last code may reach beyond the data, so the count is capped at dataLen.
  return int32_t(std::min<int64_t>((bits + 7) / 8, std::max<int64_t>(dataLen, 0)));
}

int64_t CCITT3_2D_GetLine(uint8_t* dest, const uint8_t* data, int64_t dataLen, int32_t width, uint8_t* refLine,
                          int64_t bitPos, int32_t fillOrder, bool eols) {
  if (width <= 0) return bitPos;
  const size_t rowBytes = size_t(width + 7) / 8;
  const TBitWindow bits(data, dataLen, fillOrder);
  int64_t pos = std::max<int64_t>(bitPos, 0);
  thread_local std::vector<int32_t> ref;
  Changes(refLine, width, false, ref);
  Whiten(dest, width);
  TRow2D r{dest, width, ref};
  while (r.a0 < width && pos < bits.BitLength()) {
    int32_t length = 0;
    const TMode mode = ReadMode(bits, pos, eols, length);
    if (mode == mEOL) {
      if (r.a0 < 0) {
        pos += length;
        // The bit after the end-of-line code tells how the row is coded: 1 for one-dimensional, 0
        // for two-dimensional.
        const bool oneDimensional = (bits.At(pos) >> 31) != 0;
        ++pos;
        if (oneDimensional) {
          pos = DecodeRow1D(dest, bits, pos, width);
          break;
        }
        continue;
      }
      if (r.black) r.Span(width, true);
      break;
    }
    pos += length;
    switch (mode) {
      case mPass: {
        const size_t k = r.B1Index();
        // A pass moves a0 to b2 and keeps the colour, since the current run goes on beneath it.
        r.Span(ref[k + 1], r.black);
        break;
      }
      case mHorizontal: {
        const int32_t first = ReadRun(bits, pos, r.black);
        // This leaves only the switch; the loop then meets the end-of-line code or the data end
        // that stopped ReadRun.
        if (first < 0) break;
        const bool black = r.black;
        r.Span(int64_t(r.Start()) + first > width ? width : r.Start() + first, black);
        const int32_t second = ReadRun(bits, pos, !black);
        if (second < 0) break;
        r.Span(int64_t(r.Start()) + second > width ? width : r.Start() + second, !black);
        break;
      }
      case mV0: case mVR1: case mVR2: case mVR3: case mVL1: case mVL2: case mVL3: {
        static constexpr int kOffset[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};
        const size_t k = r.B1Index();
        // The run ends at b1 plus the offset: with b1 = 10, mVR2 colours up to pixel 11 and sets
        // a0 to 12.
        r.Span(ref[k] + kOffset[mode], r.black);
        r.black = !r.black;
        break;
      }
      case mExtension: Uncompressed(r, bits, pos); break;
      default: break;
    }
  }
  // Done for rows cut short too, so the next row is always read against what was really output.
  std::memcpy(refLine, dest, rowBytes);
  return pos;
}
