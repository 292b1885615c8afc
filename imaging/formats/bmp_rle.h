// Run-length coding of BMP rows (RLE8 and RLE4), shared by the BMP reader and writer.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

// Where decoded pixels go. Stored rows are counted from the first one in the data (0).
struct TBmpRleTarget {
  int64_t width = 0;
  int64_t rows = 0;
  std::function<uint8_t*(int64_t storedRow)> row;
  std::function<void(uint8_t* row, int64_t x, uint8_t index)> put;
  // Called on each end of line with the new row's place; false stops decoding.
  std::function<bool(int64_t storedRow)> nextRow;
};

// Decodes size bytes of RLE8 (rle4 false) or RLE4 data; pixels past the right edge are dropped.
void DecodeBmpRle(const uint8_t* data, int64_t size, bool rle4, const TBmpRleTarget& target);

// Appends the code of one row of indices (one per byte), ended by 00 00.
void EncodeBmpRle8Row(const uint8_t* indices, int32_t count, std::vector<uint8_t>& out);
void EncodeBmpRle4Row(const uint8_t* indices, int32_t count, std::vector<uint8_t>& out);
