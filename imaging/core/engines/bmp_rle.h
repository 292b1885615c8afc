// Run-length coding of BMP rows (RLE8 and RLE4) and bit-field channels, shared by the BMP reader
// and writer and the DIB reader.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

// Where decoded pixels go. Stored rows are counted from the first one in the data (0).
struct TBmpRleTarget {
  int64_t width = 0;
  int64_t rows = 0;
  // A row's decoded indices; touched[x] is 1 where the data wrote a pixel. Called once for
  // each row that the data reaches.
  std::function<void(int64_t storedRow, const uint8_t* indices, const uint8_t* touched)> flush;
  // Called on each end of line with the new row's place; false stops decoding.
  std::function<bool(int64_t storedRow)> nextRow;
};

// Decodes size bytes of RLE8 (rle4 false) or RLE4 data; pixels past the right edge are dropped.
void DecodeBmpRle(const uint8_t* data, int64_t size, bool rle4, const TBmpRleTarget& target);

// Appends the code of one row of indices (one per byte), ended by 00 00.
void EncodeBmpRle8Row(const uint8_t* indices, int32_t count, std::vector<uint8_t>& out);
void EncodeBmpRle4Row(const uint8_t* indices, int32_t count, std::vector<uint8_t>& out);

// One colour channel of a bit-field pixel of pixelBits (16 or 32): the masked bits moved down,
// then placed so that the mask's top bit lands on bit 7.
struct TBmpMaskChannel {
  uint32_t mask = 0;
  int32_t low = 0;
  int32_t width = 0;
  TBmpMaskChannel(uint32_t m, int32_t pixelBits);
  uint8_t Of(uint32_t pixel) const {
    const uint32_t c = (pixel & mask) >> low;
    return static_cast<uint8_t>(width >= 8 ? c >> (width - 8) : c << (8 - width));
  }
};
