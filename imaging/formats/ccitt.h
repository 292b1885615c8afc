// Run-length coding of bilevel rows for fax compressions: one-dimensional (Modified Huffman),
// two-dimensional (Modified READ) and Group 4. One row per call; the caller keeps what links rows.
// Decoded rows hold 1 for white; rows given to the encoders hold 1 for black. 8 pixels a byte,
// first pixel in the top bit. Fill order 1 packs the code bits from the top of each byte, 2 from
// the bottom.
#pragma once
#include <cstdint>
#include <vector>

class TStream;

// One Modified Huffman row from bit 0 of data; the bytes used, rounded up.
int32_t CCITTHuffmanGetLine(uint8_t* dest, const uint8_t* data, int64_t dataLen, int32_t fillOrder, int32_t width);
// One one-dimensional row from bit bitPos; the bit position after it.
int64_t _CCITTHuffmanGetLine(uint8_t* dest, const uint8_t* data, int64_t dataLen, int32_t fillOrder, int64_t bitPos,
                             int32_t width);
// One two-dimensional row against refLine (the previous row, which receives the new one); the
// bit position after it. eols: end-of-line codes with fill zeros may stand between rows.
int64_t CCITT3_2D_GetLine(uint8_t* dest, const uint8_t* data, int64_t dataLen, int32_t width, uint8_t* refLine,
                          int64_t bitPos, int32_t fillOrder, bool eols);

// The reference row an encoder keeps between the rows of a strip; empty before the first row.
using TCCITTRefLine = std::vector<uint8_t>;

// A null row with width 0 ends a strip. A short stream write sets aborting. Group 3 rows
// start with an end-of-line code.
void CCITTHuffmanPutLine(const uint8_t* row, int32_t width, TStream& stream, bool& aborting, int32_t fillOrder);
void CCITTHuffmanPutLineG3(const uint8_t* row, int32_t width, TStream& stream, uint8_t& carryByte,
                           int32_t& carryBits, bool& aborting, int32_t fillOrder);
void CCITTHuffmanPutLineG32D(const uint8_t* row, int32_t width, TStream& stream, uint8_t& carryByte,
                             int32_t& carryBits, TCCITTRefLine& refLine, bool& aborting, int32_t fillOrder);
void CCITTHuffmanPutLineG4(const uint8_t* row, int32_t width, TStream& stream, uint8_t& carryByte,
                           int32_t& carryBits, TCCITTRefLine& refLine, bool& aborting, int32_t fillOrder);
// Codes one row's runs into buf from bit bitPos (buf must hold them: (width + 7) / 8 x 12 + 16
// bytes from the byte of bitPos is always enough).
void _CCITTHuffmanPutLine(const uint8_t* row, int32_t width, uint8_t* buf, int64_t& bitPos, int32_t fillOrder);
