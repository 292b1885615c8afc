// Code tables and bit helpers shared by the fax decoder and encoders.
#pragma once
#include <cstdint>
#include <vector>

namespace ccitt {

struct TCode {
  uint16_t bits;  // the code, right-aligned
  uint8_t length;
};

// Terminating codes 0..63 and make-up codes 64..1728 (index run / 64 - 1) of each colour, and
// the extended make-up codes 1792..2560 shared by both.
extern const TCode kWhiteTerm[64];
extern const TCode kBlackTerm[64];
extern const TCode kWhiteMakeUp[27];
extern const TCode kBlackMakeUp[27];
extern const TCode kExtMakeUp[13];

inline constexpr TCode kEOL{1, 12};

// A look-up of the next 13 bits: run (0..2560) and code length; length 0 for no code.
struct TRunEntry {
  int16_t run;
  uint8_t length;
};
inline constexpr int kRunLookupBits = 13;
const TRunEntry* RunLookup(bool black);

uint8_t ReverseBits(uint8_t b);

// Positions where a row changes colour, starting white before pixel 0, then two copies of the
// width. blackIsOne gives the row convention.
void Changes(const uint8_t* row, int32_t width, bool blackIsOne, std::vector<int32_t>& out);

}  // namespace ccitt
