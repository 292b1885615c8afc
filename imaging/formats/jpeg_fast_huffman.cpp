// The Huffman decoder of single-scan sequential JPEG data: whole 64-bit refills where no FF
// byte is near, one table look-up per symbol with its extra bits, and two symbols per look-up
// where the library's scaled inverse DCT does not read the AC values.
#include "imaging/formats/jpeg_fast_huffman.h"

#include <cstdint>
#include <cstring>

#include <jpegint.h>

namespace {

using TTable = KVJpegFastHuffman::Table;
constexpr int kLookBits = KVJpegFastHuffman::kLookBits;
constexpr int kPairBits = KVJpegFastHuffman::kPairBits;

// Natural order of the zigzag positions, with the library's padding for runs past the end.
constexpr int kNaturalOrder[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

constexpr int kSizeZero = 1 << 9;

inline int Extend(int value, int size) {
  return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
}

// The symbol whose code begins `value`, an n-bit number, and the bits of its code and extra
// bits: (bits << 8) | symbol, 0 when they are not all in the n bits.
uint32_t CodeIn(const TTable& table, uint32_t value, int n) {
  for (int length = 1; length <= n && length <= 16; ++length) {
    const int32_t code = static_cast<int32_t>(value >> (n - length));
    if (code <= table.maxCode[length]) {
      const uint8_t symbol = table.values[(code + table.valueOffset[length]) & 0xFF];
      const int bits = length + (symbol & 15);
      return bits <= n ? static_cast<uint32_t>(bits << 8 | symbol) : 0;
    }
  }
  return 0;
}

// Step of an AC symbol in its block: 0 for the end of block.
uint32_t StepOf(uint32_t symbol) {
  if (symbol & 15) return (symbol >> 4) + 1;
  return symbol == 0xF0 ? 16 : 0;
}

uint32_t PairEntry(const TTable& table, uint32_t value) {
  const uint32_t first = CodeIn(table, value, kPairBits);
  if (!first) return 0;
  const uint32_t bits1 = first >> 8, step1 = StepOf(first & 0xFF);
  uint32_t entry = bits1 | step1 << 5;
  const int rest = kPairBits - static_cast<int>(bits1);
  if (step1 == 0 || rest == 0) return entry;
  const uint32_t second = CodeIn(table, value & ((1u << rest) - 1), rest);
  if (!second) return entry;
  return entry | (bits1 + (second >> 8)) << 10 | StepOf(second & 0xFF) << 15;
}

// Canonical codes of a table as the library derives them; false for a table it would refuse.
bool BuildTable(const JHUFF_TBL& source, TTable& table) {
  int sizes[257];
  int codes[256];
  int count = 0;
  for (int length = 1; length <= 16; ++length)
    for (int i = 0; i < source.bits[length]; ++i) {
      if (count >= 256) return false;
      sizes[count++] = length;
    }
  sizes[count] = 0;
  int code = 0, size = count ? sizes[0] : 0;
  for (int p = 0; sizes[p];) {
    while (sizes[p] == size) codes[p++] = code++;
    if (code >= (1 << size)) return false;
    code <<= 1;
    ++size;
  }
  std::memset(table.lookup, 0, sizeof table.lookup);
  std::memset(table.value, 0, sizeof table.value);
  std::memcpy(table.values, source.huffval, sizeof table.values);
  for (int length = 1, p = 0; length <= 16; ++length) {
    if (!source.bits[length]) {
      table.maxCode[length] = -1;
      continue;
    }
    table.valueOffset[length] = p - codes[p];
    p += source.bits[length];
    table.maxCode[length] = codes[p - 1];
  }
  table.maxCode[17] = INT32_MAX;
  table.valueOffset[17] = 0;
  for (int p = 0; p < count && sizes[p] <= kLookBits; ++p) {
    const int length = sizes[p];
    const uint8_t symbol = source.huffval[p];
    const int first = codes[p] << (kLookBits - length);
    const int total = length + (symbol & 15);
    for (int i = 0; i < (1 << (kLookBits - length)); ++i) {
      table.lookup[first + i] = static_cast<uint16_t>(length << 8 | symbol);
      if (total > kLookBits) continue;
      const int size = symbol & 15;
      const int extra = (i >> (kLookBits - total)) & ((1 << size) - 1);
      const int value = size ? Extend(extra, size) : 0;
      table.value[first + i] = static_cast<int32_t>(static_cast<uint32_t>(value) << 16) | (size ? 0 : kSizeZero) |
                               (symbol >> 4) << 5 | total;
    }
  }
  return true;
}

[[noreturn]] void Fail(KVJpegFastHuffman& s) {
  s.failed = true;
  std::longjmp(*s.jump, 1);
}

// The reader's state, kept in registers while a unit is decoded.
struct TBits {
  uint64_t buffer;  // first bit at the top
  int bits;
  int zeros;  // of the bits, the zeros put in past a marker or the end of the data
  const uint8_t* next;
  const uint8_t* end;
};

// Byte by byte up to at least 57 bits; at a marker or the end zeros come in, as the library
// puts them in, and nothing more is read.
[[gnu::noinline]] TBits RefillBytes(TBits r) {
  while (r.bits <= 56) {
    uint64_t byte = 0;
    if (r.zeros == 0 && r.next < r.end && r.next[0] != 0xFF) {
      byte = *r.next++;
    } else if (r.zeros == 0 && r.end - r.next >= 2 && r.next[0] == 0xFF && r.next[1] == 0) {
      byte = 0xFF;
      r.next += 2;
    } else {
      r.zeros += 8;
    }
    r.buffer |= byte << (56 - r.bits);
    r.bits += 8;
  }
  return r;
}

// Eight bytes at once where none of them is FF. The part of a byte loaded past `bits` is
// loaded again, to the same place, by the next refill.
inline void Refill(TBits& r) {
  if (r.zeros == 0 && r.end - r.next >= 8) {
    uint64_t word;
    std::memcpy(&word, r.next, 8);
    const uint64_t inverted = ~word;  // a zero byte here is an FF byte of the data
    if (((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0) {
      r.buffer |= __builtin_bswap64(word) >> r.bits;
      r.next += (63 - r.bits) >> 3;
      r.bits |= 56;
      return;
    }
  }
  r = RefillBytes(r);
}

inline void Drop(TBits& r, int n) {
  r.buffer <<= n;
  r.bits -= n;
}

inline int TakeBits(TBits& r, int n) {
  const int value = static_cast<int>(r.buffer >> (64 - n));
  Drop(r, n);
  return value;
}

// A code longer than the look-up, by the library's canonical search: (length << 8) | symbol,
// 0 for no code.
[[gnu::noinline]] int LongCode(uint64_t buffer, const TTable& table) {
  for (int length = kLookBits + 1; length <= 16; ++length) {
    const int32_t code = static_cast<int32_t>(buffer >> (64 - length));
    if (code <= table.maxCode[length]) return length << 8 | table.values[(code + table.valueOffset[length]) & 0xFF];
  }
  return 0;
}

inline int Symbol(KVJpegFastHuffman& s, TBits& r, const TTable& table) {
  unsigned entry = table.lookup[r.buffer >> (64 - kLookBits)];
  if (!entry && !(entry = static_cast<unsigned>(LongCode(r.buffer, table)))) Fail(s);
  Drop(r, static_cast<int>(entry >> 8));
  return static_cast<int>(entry & 0xFF);
}

inline void DecodeACValues(KVJpegFastHuffman& s, TBits& r, const TTable& table, JCOEF* block) {
  for (int k = 1; k < 64; ++k) {
    if (r.bits < 32) Refill(r);
    const int32_t entry = table.value[r.buffer >> (64 - kLookBits)];
    if (entry) {
      Drop(r, entry & 31);
      if (!(entry & kSizeZero)) {
        k += entry >> 5 & 15;
        block[kNaturalOrder[k]] = static_cast<JCOEF>(entry >> 16);
      } else if ((entry >> 5 & 15) != 15) {
        break;
      } else {
        k += 15;
      }
      continue;
    }
    const int symbol = Symbol(s, r, table);
    const int run = symbol >> 4, size = symbol & 15;
    if (size) {
      k += run;
      block[kNaturalOrder[k]] = static_cast<JCOEF>(Extend(TakeBits(r, size), size));
    } else {
      if (run != 15) break;
      k += 15;
    }
  }
}

// Two symbols per look-up where both fit.
inline void SkipACValues(KVJpegFastHuffman& s, TBits& r, const TTable& table, const uint32_t* pairs) {
  for (int k = 1; k < 64;) {
    if (r.bits < 32) Refill(r);
    const uint32_t entry = pairs[r.buffer >> (64 - kPairBits)];
    if (!entry) {
      const int symbol = Symbol(s, r, table);
      Drop(r, symbol & 15);
      const int step = static_cast<int>(StepOf(static_cast<uint32_t>(symbol)));
      if (!step) break;
      k += step;
      continue;
    }
    const int step1 = static_cast<int>(entry >> 5 & 31);
    const int bits2 = static_cast<int>(entry >> 10 & 31);
    if (!step1) {
      Drop(r, static_cast<int>(entry & 31));
      break;
    }
    k += step1;
    if (!bits2 || k >= 64) {
      Drop(r, static_cast<int>(entry & 31));
      continue;
    }
    Drop(r, bits2);
    const int step2 = static_cast<int>(entry >> 15 & 31);
    if (!step2) break;
    k += step2;
  }
}

// The end of an interval or of the scan: only the padding of the last byte may be left before
// the next marker. The reader then stands at that marker.
void ReachMarker(KVJpegFastHuffman& s, TBits& r) {
  if (r.zeros == 0) {
    if (r.bits > 56) Fail(s);
    Refill(r);
    if (r.zeros == 0) Fail(s);
  }
  if (r.bits - r.zeros >= 8) Fail(s);
}

// Past the restart marker that must come next; the interval starts afresh.
void Restart(j_decompress_ptr cinfo, KVJpegFastHuffman& s, TBits& r) {
  ReachMarker(s, r);
  if (r.end - r.next < 2 || r.next[0] != 0xFF || r.next[1] != JPEG_RST0 + s.nextRestart) Fail(s);
  r = TBits{0, 0, 0, r.next + 2, r.end};
  s.nextRestart = (s.nextRestart + 1) & 7;
  s.restartsToGo = cinfo->restart_interval;
  std::memset(s.lastDC, 0, sizeof s.lastDC);
}

// Where the library's own reader stands after the scan.
void FinishScan(j_decompress_ptr cinfo, KVJpegFastHuffman& s, TBits& r) {
  ReachMarker(s, r);
  cinfo->src->next_input_byte = r.next;
  cinfo->src->bytes_in_buffer = static_cast<size_t>(r.end - r.next);
}

boolean DecodeMCU(j_decompress_ptr cinfo, JBLOCKROW* blocks) {
  auto& s = *static_cast<KVJpegFastHuffman*>(cinfo->client_data);
  if (cinfo->input_scan_number != s.scanNumber || s.mcusLeft <= 0) Fail(s);
  TBits r{s.buffer, s.bits, s.zeros, s.next, s.end};
  if (cinfo->restart_interval) {
    if (s.restartsToGo == 0) Restart(cinfo, s, r);
    --s.restartsToGo;
  }
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
    JCOEF* block = blocks[b] ? blocks[b][0] : nullptr;
    if (r.bits < 32) Refill(r);
    int diff;
    if (const int32_t entry = s.dcTable[b]->value[r.buffer >> (64 - kLookBits)]) {
      Drop(r, entry & 31);
      diff = entry >> 16;
    } else {
      diff = Symbol(s, r, *s.dcTable[b]);
      if (diff) diff = Extend(TakeBits(r, diff), diff);
    }
    if (s.dcNeeded[b]) {
      int& last = s.lastDC[cinfo->MCU_membership[b]];
      last += diff;
      if (last > (1 << 24) || last < -(1 << 24)) Fail(s);
      if (block) block[0] = static_cast<JCOEF>(last);
    }
    if (s.acNeeded[b] && block)
      DecodeACValues(s, r, *s.acTable[b], block);
    else
      SkipACValues(s, r, *s.acTable[b], s.skipPair[b]);
  }
  if (r.zeros > r.bits) Fail(s);  // the data ended inside this unit
  if (--s.mcusLeft == 0) FinishScan(cinfo, s, r);
  s.buffer = r.buffer;
  s.bits = r.bits;
  s.zeros = r.zeros;
  s.next = r.next;
  return TRUE;
}

}  // namespace

bool KVJpegInstallFastHuffman(jpeg_decompress_struct& cinfo, KVJpegFastHuffman& state, std::jmp_buf& jump) {
  if (cinfo.progressive_mode || cinfo.arith_code || !cinfo.inputctl ||
      cinfo.inputctl->has_multiple_scans || !cinfo.entropy || !cinfo.src || cinfo.unread_marker ||
      cinfo.comps_in_scan != cinfo.num_components || cinfo.blocks_in_MCU > D_MAX_BLOCKS_IN_MCU ||
      cinfo.output_scanline != 0)
    return false;
  bool used[8] = {}, skipped[8] = {};
  for (int b = 0; b < cinfo.blocks_in_MCU; ++b) {
    const jpeg_component_info& component = *cinfo.cur_comp_info[cinfo.MCU_membership[b]];
    const int dc = component.dc_tbl_no, ac = component.ac_tbl_no;
    if (dc < 0 || dc >= NUM_HUFF_TBLS || ac < 0 || ac >= NUM_HUFF_TBLS || !cinfo.dc_huff_tbl_ptrs[dc] ||
        !cinfo.ac_huff_tbl_ptrs[ac])
      return false;
    state.dcTable[b] = &state.tables[dc];
    state.acTable[b] = &state.tables[4 + ac];
    state.dcNeeded[b] = component.component_needed;
    state.acNeeded[b] = component.component_needed && component.DCT_scaled_size > 1;
    used[dc] = used[4 + ac] = true;
    skipped[4 + ac] = skipped[4 + ac] || !state.acNeeded[b];
  }
  for (int t = 0; t < 8; ++t) {
    const JHUFF_TBL* source = t < 4 ? cinfo.dc_huff_tbl_ptrs[t] : cinfo.ac_huff_tbl_ptrs[t - 4];
    if (used[t] && !BuildTable(*source, state.tables[t])) return false;
    if (skipped[t])
      for (uint32_t i = 0; i < (1u << kPairBits); ++i) state.skipPairs[t - 4][i] = PairEntry(state.tables[t], i);
  }
  for (int b = 0; b < cinfo.blocks_in_MCU; ++b)
    state.skipPair[b] = state.skipPairs[cinfo.cur_comp_info[cinfo.MCU_membership[b]]->ac_tbl_no];
  std::memset(state.lastDC, 0, sizeof state.lastDC);
  state.buffer = 0;
  state.bits = 0;
  state.zeros = 0;
  state.next = cinfo.src->next_input_byte;
  state.end = state.next + cinfo.src->bytes_in_buffer;
  state.mcusLeft = int64_t{cinfo.MCUs_per_row} * cinfo.MCU_rows_in_scan;
  state.restartsToGo = cinfo.restart_interval;
  state.nextRestart = 0;
  state.scanNumber = cinfo.input_scan_number;
  state.failed = false;
  state.jump = &jump;
  if (!state.next || state.mcusLeft <= 0) return false;
  cinfo.client_data = &state;
  cinfo.entropy->decode_mcu = DecodeMCU;
  return true;
}
