// Fax row encoders: codes are gathered in a row buffer in fill order 1 and written with one
// stream call, bit-reversed for fill order 2.
#include <algorithm>
#include <cstring>

#include "imaging/core/row_helpers.h"
#include "imaging/formats/ccitt.h"
#include "imaging/formats/ccitt_internal.h"
#include "platform/stream.h"

namespace {

using namespace ccitt;

// Gathers the codes of one row. Position counts the bits, carried ones included, and the buffer
// holds just the bytes those bits touch, so its last byte is the one being filled. Flushing for
// fill order 2 reverses the buffer in place, so a writer is not to be used after it.
class TBitWriter {
public:
  // Allows 12 bits for each pixel plus room for a carry and end-of-line codes. This only saves
  // reallocations; the vector would grow anyway.
  explicit TBitWriter(int32_t width) { buf_.reserve(size_t(std::max(width, 0) + 7) / 8 * 12 + 16); }
  void Put(uint32_t bits, int32_t length) {
    for (int32_t i = length - 1; i >= 0; --i) {
      // A zero byte is added just when a bit needs it, so setting 1 bits is enough and padding is
      // zero by itself.
      if ((pos_ & 7) == 0) buf_.push_back(0);
      if ((bits >> i) & 1) buf_.back() |= uint8_t(0x80 >> (pos_ & 7));
      ++pos_;
    }
  }
  void Put(TCode c) { Put(c.bits, c.length); }
  // Restores carried bits (fill order 1 form, at the top of the byte).
  void Carry(uint8_t byte, int32_t bits) {
    if (bits <= 0) return;
    // Bits below the carried ones must be zero because Put only ORs into them: for 3 carried bits
    // the mask's low byte is 0xE0. Carry has to come before any Put, as it sets the position
    // outright.
    buf_.push_back(uint8_t(byte & (0xFF00 >> bits)));
    pos_ = bits;
  }
  void PadToByte() { pos_ = (pos_ + 7) & ~int64_t(7); }
  // Writes whole bytes (all bytes when padded) and keeps the rest as the carry.
  void Flush(TStream& stream, bool& aborting, int32_t fillOrder, uint8_t& carryByte, int32_t& carryBits) {
    const size_t whole = size_t(pos_ >> 3);
    carryBits = int32_t(pos_ & 7);
    // The partial byte lies outside the range that WriteBytes reverses, so the carry stays in fill
    // order 1 as Carry expects. With no bits left over, buf_[whole] does not exist.
    carryByte = carryBits ? buf_[whole] : 0;
    WriteBytes(stream, aborting, fillOrder, whole);
  }
  void FlushAll(TStream& stream, bool& aborting, int32_t fillOrder) {
    PadToByte();
    WriteBytes(stream, aborting, fillOrder, size_t(pos_ >> 3));
  }
  const std::vector<uint8_t>& Bytes() const { return buf_; }
  int64_t Position() const { return pos_; }

private:
  void WriteBytes(TStream& stream, bool& aborting, int32_t fillOrder, size_t count) {
    if (count == 0) return;
    if (fillOrder == 2)
      for (size_t i = 0; i < count; ++i) buf_[i] = ReverseBits(buf_[i]);
    SafeStreamWrite(stream, aborting, buf_.data(), int32_t(count));
  }
  std::vector<uint8_t> buf_;
  int64_t pos_ = 0;
};

// Writes make-up codes, then always one terminating code, even for 0, since that is what tells a
// reader to change colour. A run of 2000 becomes make-up 1984 (31 x 64, kExtMakeUp[3]) and
// terminating code 16.
void PutRun(TBitWriter& w, int32_t run, bool black) {
  while (run > 2560) {
    w.Put(kExtMakeUp[12]);
    run -= 2560;
  }
  if (run >= 64) {
    const int32_t makeUp = run / 64;
    if (makeUp <= 27)
      w.Put(black ? kBlackMakeUp[makeUp - 1] : kWhiteMakeUp[makeUp - 1]);
    else
      w.Put(kExtMakeUp[makeUp - 28]);
    run -= makeUp * 64;
  }
  w.Put(black ? kBlackTerm[run] : kWhiteTerm[run]);
}

// Runs alternate from white, so a row that starts black begins with a white run of 0. Black pixels
// 3 and 4 in a width of 10 give the changes 3, 5, 10, 10 and the runs 3, 2, 5.
void PutRow1D(TBitWriter& w, const uint8_t* row, int32_t width) {
  std::vector<int32_t> changes;
  Changes(row, width, true, changes);
  int32_t x = 0;
  bool black = false;
  for (size_t i = 0; x < width || i == 0; ++i) {
    const int32_t next = changes[i];
    PutRun(w, next - x, black);
    x = next;
    black = !black;
  }
}

// Codes row against ref (both with 1 for black).
void PutRow2D(TBitWriter& w, const uint8_t* row, const uint8_t* ref, int32_t width) {
  static constexpr TCode kPass{1, 4}, kHorizontal{1, 3};
  static constexpr TCode kVertical[7] = {{2, 7}, {2, 6}, {2, 3}, {1, 1}, {3, 3}, {3, 6}, {3, 7}};  // -3..3
  std::vector<int32_t> cur, prev;
  Changes(row, width, true, cur);
  Changes(ref, width, true, prev);
  int32_t a0 = -1;
  bool black = false;
  size_t ia = 0, kb = 0;
  while (a0 < width) {
    while (cur[ia] <= a0 && ia + 2 < cur.size()) ++ia;
    // a1 is the end of the current run; b1 and b2 are found on the reference row by the rule the
    // decoder uses in B1Index, and both sides must agree on it.
    const int32_t a1 = cur[ia];
    while (kb > 0 && prev[kb - 1] > a0) --kb;
    while (kb + 2 < prev.size() && (prev[kb] <= a0 || (kb & 1) != size_t(black))) ++kb;
    const int32_t b1 = prev[kb], b2 = prev[kb + 1];
    const int32_t start = std::max(a0, 0);
    // Only a reference run that ends strictly before a1 is passed. The colour stays, because the
    // row's own run has not ended.
    if (b2 < a1) {
      w.Put(kPass);
      a0 = b2;
    } else if (std::abs(a1 - b1) <= 3) {
      // With a1 = 12 and b1 = 10 the index is 5, the code 000011, which the decoder reads as mVR2.
      w.Put(kVertical[a1 - b1 + 3]);
      a0 = a1;
      black = !black;
    } else {
      // When a1 is already the width, the second width entry makes a2 equal to it, so the second
      // run is 0 and the loop ends.
      const int32_t a2 = cur[std::min(ia + 1, cur.size() - 1)];
      w.Put(kHorizontal);
      PutRun(w, a1 - start, black);
      PutRun(w, a2 - a1, !black);
      a0 = a2;
    }
  }
}

// The final call of a strip: end-of-line codes, then everything written, padded with zeros.
void EndStrip(TBitWriter& w, int32_t eols, TStream& stream, uint8_t& carryByte, int32_t& carryBits, bool& aborting,
              int32_t fillOrder) {
  for (int32_t i = 0; i < eols; ++i) w.Put(kEOL);
  w.FlushAll(stream, aborting, fillOrder);
  // Everything has been written, so the next strip starts on a byte boundary with no carry.
  carryByte = 0;
  carryBits = 0;
}

void KeepRef(TCCITTRefLine& ref, const uint8_t* row, int32_t width) { ref.assign(row, row + (width + 7) / 8); }

}  // namespace

void _CCITTHuffmanPutLine(const uint8_t* row, int32_t width, uint8_t* buf, int64_t& bitPos, int32_t fillOrder) {
  if (!row || width <= 0) return;
  TBitWriter w(width);
  const uint8_t* first = buf + (bitPos >> 3);
  // The bits already in the caller's first byte are brought to fill order 1 and kept; the rest of
  // that byte is overwritten.
  const uint8_t carried = fillOrder == 2 ? ReverseBits(*first) : *first;
  w.Carry(carried, int32_t(bitPos & 7));
  PutRow1D(w, row, width);
  const std::vector<uint8_t>& bytes = w.Bytes();
  for (size_t i = 0; i < bytes.size(); ++i)
    buf[(bitPos >> 3) + int64_t(i)] = fillOrder == 2 ? ReverseBits(bytes[i]) : bytes[i];
  // Position includes the carried bits, so it is added to the start of the byte: from bit 21, 30
  // bits of code give 16 + 35 = 51.
  bitPos = (bitPos & ~int64_t(7)) + w.Position();
}

void CCITTHuffmanPutLine(const uint8_t* row, int32_t width, TStream& stream, bool& aborting, int32_t fillOrder) {
  if (!row || width <= 0) return;
  TBitWriter w(width);
  PutRow1D(w, row, width);
  // Each row is padded to a whole byte, so nothing is carried and the closing null row has nothing
  // to write.
  w.FlushAll(stream, aborting, fillOrder);
}

void CCITTHuffmanPutLineG3(const uint8_t* row, int32_t width, TStream& stream, uint8_t& carryByte,
                           int32_t& carryBits, bool& aborting, int32_t fillOrder) {
  TBitWriter w(width);
  w.Carry(carryByte, carryBits);
  if (!row || width <= 0) return EndStrip(w, 0, stream, carryByte, carryBits, aborting, fillOrder);
  w.Put(kEOL);  // other readers of these strips find each row by its end-of-line code
  PutRow1D(w, row, width);
  w.Flush(stream, aborting, fillOrder, carryByte, carryBits);
}

void CCITTHuffmanPutLineG32D(const uint8_t* row, int32_t width, TStream& stream, uint8_t& carryByte,
                             int32_t& carryBits, TCCITTRefLine& refLine, bool& aborting, int32_t fillOrder) {
  TBitWriter w(width);
  w.Carry(carryByte, carryBits);
  if (!row || width <= 0) {
    // An empty reference makes the next strip open with a one-dimensional row, which needs nothing
    // from the strip before.
    refLine.clear();
    return EndStrip(w, 1, stream, carryByte, carryBits, aborting, fillOrder);
  }
  w.Put(kEOL);
  if (refLine.empty()) {
    // The tag bit after the end-of-line code: 1 here, 0 for a row coded against refLine.
    w.Put(1, 1);
    PutRow1D(w, row, width);
  } else {
    w.Put(0, 1);
    PutRow2D(w, row, refLine.data(), width);
  }
  // Must follow the coding, which still reads the previous row from refLine.
  KeepRef(refLine, row, width);
  w.Flush(stream, aborting, fillOrder, carryByte, carryBits);
}

void CCITTHuffmanPutLineG4(const uint8_t* row, int32_t width, TStream& stream, uint8_t& carryByte,
                           int32_t& carryBits, TCCITTRefLine& refLine, bool& aborting, int32_t fillOrder) {
  TBitWriter w(width);
  w.Carry(carryByte, carryBits);
  if (!row || width <= 0) {
    refLine.clear();
    return EndStrip(w, 2, stream, carryByte, carryBits, aborting, fillOrder);
  }
  // The first row of a strip is coded against an all-white row, 0 being white for the encoders.
  if (refLine.empty()) refLine.assign(size_t(width + 7) / 8, 0);
  PutRow2D(w, row, refLine.data(), width);
  KeepRef(refLine, row, width);
  w.Flush(stream, aborting, fillOrder, carryByte, carryBits);
}
