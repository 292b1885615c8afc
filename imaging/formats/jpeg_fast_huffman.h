// A faster decoder of the Huffman-coded data of a single-scan sequential JPEG, installed in
// place of the library's own for that scan. It fills the same coefficient blocks as the
// library, so the library's inverse DCT, upsampling and colour conversion give the same rows.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

struct KVJpegFastHuffman {
  static constexpr int kLookBits = 10;
  static constexpr int kPairBits = 13;
  struct Table {
    // Top kLookBits bits of the input: (code length << 8) | symbol, 0 for a longer code.
    uint16_t lookup[1 << kLookBits];
    // Top kLookBits bits holding a whole code and its extra bits: value << 16 | size-zero flag
    // (1 << 9) | run << 5 | bits used; 0 when they do not hold both.
    int32_t value[1 << kLookBits];
    int32_t maxCode[18];  // the largest code of each length, -1 when none
    int32_t valueOffset[18];
    uint8_t values[256];
  };
  Table tables[8];  // DC 0-3, AC 4-7
  // For each AC table whose values are passed over, by the top kPairBits bits: the bits of
  // the first symbol with its extra bits, its step in the block (0 at the end of block), the
  // bits of the first two symbols (0 when the second does not fit) and the second's step; 0
  // when not even the first fits.
  uint32_t skipPairs[4][1 << kPairBits];
  const uint32_t* skipPair[D_MAX_BLOCKS_IN_MCU];
  const Table* dcTable[D_MAX_BLOCKS_IN_MCU];
  const Table* acTable[D_MAX_BLOCKS_IN_MCU];
  bool dcNeeded[D_MAX_BLOCKS_IN_MCU];
  bool acNeeded[D_MAX_BLOCKS_IN_MCU];
  int lastDC[MAX_COMPS_IN_SCAN];
  // Bits of the input, first bit at the top; `zeros` of the `bits` are the zeros put in past
  // the end of the data, as the library does.
  uint64_t buffer;
  int bits;
  int zeros;
  const uint8_t* next;
  const uint8_t* end;
  int64_t mcusLeft;
  unsigned restartsToGo;  // units before the next restart marker; 0 without restart intervals
  int nextRestart;        // the number of that marker, 0 to 7
  int scanNumber;
  bool failed = false;  // the data asked for the library's own handling; nothing of it is usable
  std::jmp_buf* jump;
};

// Installs the decoder after jpeg_start_decompress when the image is one single sequential
// Huffman scan whose whole datastream the source holds in memory; false, and nothing changed,
// otherwise. Uses cinfo.client_data. On data the library would handle with a warning or a
// guess (a premature end, an invalid code, bytes before the next marker, a restart marker out
// of place) the decoder sets `failed` and leaves through `jump`: the caller then decodes the
// image again without it.
bool KVJpegInstallFastHuffman(jpeg_decompress_struct& cinfo, KVJpegFastHuffman& state, std::jmp_buf& jump);
