// Kodak coded raw layouts: the DC40/DC50 bands, the 65000 compression and the DC120 JPEG.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "imaging/formats/camera_raw_state.h"
#include "imaging/formats/jpeg.h"
#include "platform/exceptions.h"

namespace kvraw {
namespace {

// The 18 DC40 trees as (code length, value) pairs in code order, one tree after another.
const int8_t kDc40Trees[] = {
    1, 1, 2, 3, 3, 4, 4, 2, 5, 7, 6, 5, 7, 6, 7, 8,                  // 0
    1, 0, 2, 1, 3, 3, 4, 4, 5, 2, 6, 7, 7, 6, 8, 5, 8, 8,            // 1
    2, 1, 2, 3, 3, 0, 3, 2, 3, 4, 4, 6, 5, 5, 6, 7, 6, 8,            // 2
    2, 0, 2, 1, 2, 3, 3, 2, 4, 4, 5, 6, 6, 7, 7, 5, 7, 8,            // 3
    2, 1, 2, 4, 3, 0, 3, 2, 3, 3, 4, 7, 5, 5, 6, 6, 6, 8,            // 4
    2, 3, 3, 1, 3, 2, 3, 4, 3, 5, 3, 6, 4, 7, 5, 0, 5, 8,            // 5
    2, 3, 2, 6, 3, 0, 3, 1, 4, 4, 4, 5, 4, 7, 5, 2, 5, 8,            // 6
    2, 4, 2, 7, 3, 3, 3, 6, 4, 1, 4, 2, 4, 5, 5, 0, 5, 8,            // 7
    2, 6, 3, 1, 3, 3, 3, 5, 3, 7, 3, 8, 4, 0, 5, 2, 5, 4,            // 8
    2, 0, 2, 1, 3, 2, 3, 3, 4, 4, 4, 5, 5, 6, 5, 7, 4, 8,            // 9
    1, 0, 2, 2, 2, -2,                                               // 10
    1, -3, 1, 3,                                                     // 11
    2, -17, 2, -5, 2, 5, 2, 17,                                      // 12
    2, -7, 2, 2, 2, 9, 2, 18,                                        // 13
    2, -18, 2, -9, 2, -2, 2, 7,                                      // 14
    2, -28, 2, 28, 3, -49, 3, -9, 3, 9, 4, 49, 5, -79, 5, 79,        // 15
    2, -1, 2, 13, 2, 26, 3, 39, 4, -16, 5, 55, 6, -37, 6, 76,        // 16
    2, -26, 2, -13, 2, 1, 3, -39, 4, 16, 5, -55, 6, -76, 6, 37,      // 17
};

// Half of the 768 columns that apply_kodak sets is 384, and two more hold the starting value at
// the right edge and a spare.
constexpr int kBandColumns = 386;

// The predictor of a DC40 value from the row above and the value to the right.
int dc40_predict(int16_t (&buf)[3][kBandColumns], int c, int y, int x) {
  // Both forms need the row above and the right-hand neighbour to be final already, which is why
  // decoding runs downwards and from right to left.
  if (c > 0) return (buf[y - 1][x] + buf[y][x + 1]) / 2;
  return (buf[y - 1][x + 1] + 2 * buf[y - 1][x] + buf[y][x + 1]) / 4;
}

// Sets the four values of a decoded pair of columns; x below 0 (an odd half width) is dropped.
template <class F>
void dc40_pair(int16_t (&buf)[3][kBandColumns], int col, F&& value) {
  // The order is part of the format: value may read tokens, and the prediction uses the cell above
  // and the one to the right, so these have to be stored first.
  for (int y = 1; y <= 2; ++y)
    for (int x = col + 1; x >= col; --x)
      if (x >= 0) buf[y][x] = int16_t(value(y, x));
}

uint16_t clip16(int64_t v) { return uint16_t(std::clamp<int64_t>(v, 0, 65535)); }

// The cell channel of a position, rows joined end to end: column -1 is the previous row's last.
uint16_t* linear_cell(TCameraRawState& s, int row, int col) {
  if (col < 0) return bayer_cell(s, row - 1, s.width - 1);
  if (col >= s.width) return bayer_cell(s, row + 1, col - s.width);
  return bayer_cell(s, row, col);
}

// A position without a cell, such as the one before the first, counts as 0.
int cell_value(TCameraRawState& s, int row, int col) {
  const uint16_t* cell = linear_cell(s, row, col);
  return cell ? *cell : 0;
}

// Decodes the values of colour c for one pass r of a band, then stores them.
void dc40_colour(TCameraRawState& s, int16_t (&buf)[3][kBandColumns], int c, int r, int mul, int row) {
  const int half = std::min(s.width / 2, kBandColumns - 2);
  // Decoding starts at the right edge, so the column past the last one gets a fixed value to
  // predict from.
  buf[1][half] = buf[2][half] = int16_t(mul * 128);
  int tree = 1;
  int col = half;
  while (col > 0) {
    // The token just read also selects the tree for the next one. Tokens 1 to 8 announce a coded
    // pair of columns, with values from tree token + 10; token 0 announces a run.
    tree = kodak_dc40_token(s, tree);
    if (tree != 0) {
      col -= 2;
      dc40_pair(buf, col, [&](int y, int x) {
        const int t = kodak_dc40_token(s, tree + 10);
        // Token 8 gives absolute values and the others a correction to the prediction. Absolute
        // values are scaled by mul because the output step divides by it: t = 132 with mul = 20 is
        // kept as 2640 and stored as 2640 * 16 / 20 = 2112.
        return tree == 8 ? t * mul : t * 16 + dc40_predict(buf, c, y, x);
      });
      continue;
    }
    int n;
    do {
      const int t9 = kodak_dc40_token(s, 9);
      n = col > 2 ? t9 + 1 : 1;
      // One round covers at most 8 pairs. A count of 9 means 8 pairs followed by another count, so
      // longer runs are chained by the outer loop.
      for (int rep = 0; rep < 8 && rep < n && col > 0; ++rep) {
        col -= 2;
        dc40_pair(buf, col, [&](int y, int x) { return dc40_predict(buf, c, y, x); });
        // Every second pair of a run also gets a small shared step, added to the values just
        // predicted.
        if (rep & 1) {
          const int step = kodak_dc40_token(s, 10) * 16;
          dc40_pair(buf, col, [&](int y, int x) { return buf[y][x] + step; });
        }
      }
    } while (n == 9);
  }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < half; ++x) {
      const int v = std::max(0, (buf[y + 1][x] * 16) / mul);
      // Colour 0 fills the cells where row and column are both even or both odd, two rows for each
      // pass. Colour 1 goes to even rows and odd columns, colour 2 to odd rows and even columns.
      if (c > 0)
        store_bayer(s, row + 2 * y + c - 1, 2 * x + 2 - c, clip16(v));
      else
        store_bayer(s, row + 2 * r + y, 2 * x + y, clip16(v));
    }
  // The last decoded row becomes the row above for the next pass. For colour 0 it moves one column
  // to the right, because its samples sit on alternating columns from row to row.
  if (c == 0)
    std::memmove(&buf[0][1], &buf[2][0], sizeof(int16_t) * (kBandColumns - 1));
  else
    std::memcpy(&buf[0][0], &buf[2][0], sizeof(int16_t) * kBandColumns);
}

}  // namespace

// Builds the 18 trees on first use, when the decoder table is empty, and notes where each one
// begins. build_tree_from_lengths returns the start of the next tree's pairs, so the trees must
// stay in order.
int kodak_dc40_token(TCameraRawState& s, int tree) {
  if (s.free_decode == 0) {
    const int8_t* source = kDc40Trees;
    for (int t = 0; t < 18; ++t) {
      s.dc40_first[t] = s.free_decode;
      source = build_tree_from_lengths(s, source, 0);
    }
  }
  // Number 18 has no tree: it stands for plain bits, widened to the middle of their step. The DC40
  // reads 5 bits, so 31 becomes 252; the DC50 reads 6, so 63 becomes 254.
  if (tree == 18) return s.model[2] == '4' ? int(read_bits(s, 5)) * 8 + 4 : int(read_bits(s, 6)) * 4 + 2;
  return decode_symbol(s, s.dc40_first[std::clamp(tree, 0, 17)]);
}

// Works in bands of four rows. The prediction rows in buf carry over from band to band and are
// rescaled to each new band's scales; then the three colours are decoded, and finally the
// non-green cells are completed from their neighbours.
void kodak_dc40_load_raw(TCameraRawState& s) {
  int mul[3] = {16, 16, 16}, last[3] = {16, 16, 16};
  reset_decoder_table(s);
  read_bits(s, -1);
  int16_t buf[3][3][kBandColumns];
  std::fill(&buf[0][0][0], &buf[0][0][0] + 3 * 3 * kBandColumns, int16_t(2048));
  for (int row = 0; row < s.height; row += 4) {
    // Stops once reading is more than 64 bytes past the end, so a short file doesn't decode
    // made-up data down to the last row.
    if (s.position > s.size + 64) break;
    report_row(s, row, s.height);
    for (int& m : mul) m = int(read_bits(s, 6));
    // A zero scale would divide by zero: the band and those after it stay as they are.
    if (!mul[0] || !mul[1] || !mul[2]) break;
    for (int c = 0; c < 3; ++c) {
      // Approximates mul / last in units of 1/4096. From 16 to 32: (1048576 + 2047) >> 12 is 256,
      // times 32 is 8192, a factor of 2, so a stored 2048 becomes 4096.
      int64_t val = ((16777216 / last[c] + 2047) >> 12) * mul[c];
      const int shift = val > 65564 ? 10 : 12;
      const int64_t x = (int64_t(1) << (shift - 1)) - 1;
      val <<= 12 - shift;
      for (auto& line : buf[c])
        for (int16_t& v : line) v = int16_t(uint32_t(int64_t(v) * val + x) >> shift);
      last[c] = mul[c];
    }
    // Colour 0 has samples in all four rows and needs two passes; the others have two rows each
    // and need one.
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r <= (c == 0 ? 1 : 0); ++r) dc40_colour(s, buf[c], c, r, mul[c], row);
    // The other two colours are coded relative to green, so this waits until the whole band is
    // stored. With neighbours 3000 and 3200 and a coded 2100, the result is 3100 + 4200 - 4096 =
    // 3204.
    for (int y = row; y < row + 4 && y < s.height; ++y)
      for (int x = (y + 1) & 1; x < s.width; x += 2) {
        const int v = (cell_value(s, y, x - 1) + cell_value(s, y, x + 1)) / 2 + 2 * cell_value(s, y, x) - 4096;
        store_bayer(s, y, x, clip16(std::max(0, v)));
      }
  }
}

namespace {

// The next coded difference of length l from a little-endian bit buffer.
int32_t dcr_difference(TCameraRawState& s, uint64_t& bitbuf, int& bits, int l) {
  if (bits < l) {
    // Takes four bytes as two big-endian words, the first word lowest: 12 34 56 78 in hex adds
    // 0x56781234 above the bits still held. Past the end of the data zeros are used.
    for (int k = 0; k < 32; k += 8) bitbuf += uint64_t(std::max(0, raw_getc(s))) << (bits + (k ^ 8));
    bits += 32;
  }
  // Lengths come from four bits, so l is at most 15. A length of 0 makes the mask 0 and takes no
  // bits.
  const uint32_t diff = uint32_t(bitbuf & (0xFFFFu >> (16 - l)));
  bitbuf >>= l;
  bits -= l;
  return sign_extend(diff, l);
}

void dcr_start_bits(TCameraRawState& s, int len, uint64_t& bitbuf, int& bits) {
  bitbuf = 0;
  bits = 0;
  // The lengths are packed two to a byte, so 12 of them fill 6 bytes. The two bytes that complete
  // a group of four already hold coded bits and are loaded here, high byte first as in the refill.
  if ((len & 7) == 4) {
    bitbuf = uint64_t(std::max(0, raw_getc(s))) << 8;
    bitbuf += uint64_t(std::max(0, raw_getc(s)));
    bits = 16;
  }
}

// Predicted values can run below 0 or past the table in damaged data, so the index is clamped.
uint16_t curve_at(const uint16_t* curve, int64_t value) { return curve[std::clamp<int64_t>(value, 0, 4095)]; }

}  // namespace

// Each row is split into blocks of 256 columns, and each block is either coded, with bit lengths
// followed by differences, or plain 12-bit samples. The block start decides which, and the column
// loop then follows.
void kodak_dcr_load_raw(TCameraRawState& s) {
  uint16_t curve[4096];
  kodak_read_curve(s, curve);
  uint8_t blen[256 + 2];
  bool raw = false;
  uint64_t bitbuf = 0;
  int bits = 0;
  int32_t pred[2] = {};
  uint16_t w[6] = {};
  for (int row = 0; row < s.height; ++row) {
    if (s.position > s.size + 64) break;
    report_row(s, row, s.height);
    for (int col = 0; col < s.width; ++col) {
      if ((col & 255) == 0) {
        const int len = std::min(s.width - col, 256);
        const int64_t save = raw_tell(s);
        std::memset(blen, 0, sizeof blen);
        raw = false;
        for (int i = 0; i < len / 2 * 2; i += 2) {
          const int c = std::max(0, raw_getc(s));
          // A length above 12 can't belong to 12-bit samples, so it marks the block as plain. The
          // bytes read as lengths were samples, and the seek below returns to them.
          if ((blen[i] = uint8_t(c & 15)) > 12 || (blen[i + 1] = uint8_t(c >> 4)) > 12) raw = true;
        }
        // Even and odd columns hold different colours, so each has its own predictor, restarted in
        // every block.
        pred[0] = pred[1] = 0;
        dcr_start_bits(s, len, bitbuf, bits);
        if (raw) raw_seek(s, save);
      }
      int64_t value;
      if (raw) {
        // Twelve bytes hold eight samples. The low 12 bits of the six words are samples 2 to 7,
        // and the top digits form the first two: words 0, 2 and 4 starting with 1, 2 and 3 give
        // 0x123 for sample 0.
        if ((col & 7) == 0) {
          uint8_t b[12];
          raw_read(s, b, 12);
          for (int i = 0; i < 6; ++i) w[i] = uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
        }
        if ((col & 7) == 0)
          value = (w[0] >> 12) << 8 | (w[2] >> 12) << 4 | w[4] >> 12;
        else if ((col & 7) == 1)
          value = (w[1] >> 12) << 8 | (w[3] >> 12) << 4 | w[5] >> 12;
        else
          value = w[(col & 7) - 2] & 0xFFF;
      } else {
        pred[col & 1] += dcr_difference(s, bitbuf, bits, blen[col & 255]);
        value = pred[col & 1];
      }
      // The shift brings the curve value to the scale of the default rgb_max of 0x4000: 4095 is
      // stored as 16380.
      store_bayer(s, row, col, uint32_t(curve_at(curve, value)) << 2);
    }
  }
}

// Each block of two by two pixels has six differences: four brightness values, then cb and cr,
// which the four pixels share. The loop relies on the even sizes set by apply_kodak.
void kodak_dcr_ycc_load_raw(TCameraRawState& s) {
  uint16_t curve[4096];
  kodak_read_curve(s, curve);
  uint8_t blen[384];
  int li = 0;
  uint64_t bitbuf = 0;
  int bits = 0;
  int32_t y[4] = {}, cb = 0, cr = 0;
  for (int row = 0; row < s.height; row += 2) {
    if (s.position > s.size + 64) break;
    report_row(s, row, s.height);
    for (int col = 0; col < s.width; col += 2) {
      if ((col & 127) == 0) {
        // Three lengths a column, so 128 columns take 384. With 10 columns left, 33 is rounded
        // down to 32, of which 30 are used.
        const int len = std::min(((s.width - col + 1) * 3) & ~3, 384);
        std::memset(blen, 0, sizeof blen);
        for (int i = 0; i + 1 < len; i += 2) {
          const int c = std::max(0, raw_getc(s));
          blen[i] = uint8_t(c & 15);
          blen[i + 1] = uint8_t(c >> 4);
        }
        li = 0;
        // y[1] and y[3] are the left-hand neighbours for the upper and lower row of the next
        // block. y[0] and y[2] are overwritten before they are read.
        y[1] = y[3] = cb = cr = 0;
        dcr_start_bits(s, len, bitbuf, bits);
      }
      int32_t d[6];
      for (int32_t& v : d) v = dcr_difference(s, bitbuf, bits, blen[li++ % 384]);
      y[0] = d[0] + y[1];
      y[1] = d[1] + y[0];
      y[2] = d[2] + y[3];
      y[3] = d[3] + y[2];
      cb += d[4];
      cr += d[5];
      for (int i = 0; i < 4; ++i) {
        // With shrink at 1 the four pixels fall on one cell, and for each channel the last
        // positive value stays.
        const int r = (row + i / 2) >> s.shrink, c = (col + (i & 1)) >> s.shrink;
        if (r >= s.iheight || c >= s.iwidth) continue;
        uint16_t* cell = s.image[int64_t(r) * s.iwidth + c];
        const int32_t sums[3] = {y[i] + cr, y[i], y[i] + cb};
        // A sum of zero or less leaves the channel as it was.
        for (int ch = 0; ch < 3; ++ch)
          if (sums[ch] > 0) cell[ch] = uint16_t(curve_at(curve, sums[ch]) << 2);
      }
    }
  }
}

// ---- DC120: a JPEG whose byte pairs are swapped ----

namespace {

int kodak_jpeg_fill_input(jpeg_decompress_struct* cinfo) {
  auto& s = *static_cast<TCameraRawState*>(cinfo->client_data);
  int64_t got = 0;
  try {
    got = raw_read(s, s.jpeg_buffer, sizeof s.jpeg_buffer);
  } catch (...) {
    got = 0;  // a stream error ends the data like its end
  }
  if (got <= 0) {
    // At the end of the data libjpeg is handed an end-of-image marker, so it can finish instead of
    // asking for more.
    s.jpeg_buffer[0] = 0xFF;
    s.jpeg_buffer[1] = JPEG_EOI;
    KVJPEG_SetNextInput(cinfo, s.jpeg_buffer, 2);
    return TRUE;
  }
  // Pairs are swapped within one buffer, so each refill except the last has to hold an even number
  // of bytes. An odd last byte stays where it is.
  for (int64_t i = 0; i + 1 < got; i += 2) std::swap(s.jpeg_buffer[i], s.jpeg_buffer[i + 1]);
  KVJPEG_SetNextInput(cinfo, s.jpeg_buffer, got);
  return TRUE;
}

// Owns the decompressor and its error manager.
struct TKodakJpeg {
  TKVJpegDecomp h = KVJPEG_CreateDecompStruct();
  jpeg_error_mgr* err = nullptr;
  bool created = false;
  ~TKodakJpeg() {
    // The destructor also runs when a call below throws, so created records whether there is a
    // decompressor to destroy. The error manager goes last because the decompressor refers to it.
    if (created) KVJPEG_DestroyDecompress(h);
    KVJPEG_FreeDecompStruct(h);
    if (err) KVJPEG_FreeErrMgr(err);
  }
};

}  // namespace

void kodak_dc120_jpeg_load_raw(TCameraRawState& s) {
  TKodakJpeg jpeg;
  if (!jpeg.h) raise_out_of_memory("kodak_dc120_jpeg_load_raw");
  std::memset(jpeg.h, 0, sizeof(jpeg_decompress_struct));
  jpeg.err = KVJPEG_CreateErrMgr(jpeg.h);
  KVJPEG_CreateDecompress(jpeg.h);
  jpeg.created = true;
  // Reading the header is the first step that asks for data, so the state for the callback and the
  // callback itself must be in place before it.
  jpeg.h->client_data = &s;
  KVJPEG_SetReadStream(jpeg.h, *s.stream);
  KVJPEG_SetFillInputBuffer(jpeg.h, kodak_jpeg_fill_input);
  KVJPEG_ReadHeader(jpeg.h, true);
  KVJPEG_StartDecompress(jpeg.h);
  // One JPEG line yields two raw rows, so a picture of 848 by 976 needs a JPEG of 848 by 488.
  if (KVJPEG_GetOutputWidth(jpeg.h) != uint32_t(s.width) || KVJPEG_GetOutputHeight(jpeg.h) != uint32_t(s.height / 2) ||
      KVJPEG_GetOutputComponents(jpeg.h) != 3)
    throw Exception(": incorrect JPEG dimensions");
  // The row comes from the image pool, so the decompressor frees it.
  uint8_t** rows = KVJPEG_AllocSArray(jpeg.h, JPOOL_IMAGE, uint32_t(s.width) * 3, 1);
  const uint32_t height = KVJPEG_GetOutputHeight(jpeg.h);
  for (uint32_t line; (line = KVJPEG_GetOutputScanline(jpeg.h)) < height;) {
    report_row(s, int(line) * 2, s.height);
    // If no line is delivered the scanline counter stands still, and the loop would not end
    // without this exit.
    if (KVJPEG_ReadScanlines(jpeg.h, rows, 1) == 0) break;
    const uint8_t* p = rows[0];
    const int r = int(line) * 2;
    for (int x = 0; x + 1 < s.width; x += 2) {
      const uint8_t* a = p + x * 3;
      const uint8_t* b = a + 3;
      // Two neighbouring pixels fill a two-by-two cell group. Green is taken from each pixel,
      // while the other colours add both, so their shift is one less: 255 << 6 and 510 << 5 are
      // both 16320.
      store_bayer(s, r, x, uint32_t(a[1]) << 6);
      store_bayer(s, r + 1, x + 1, uint32_t(b[1]) << 6);
      store_bayer(s, r, x + 1, uint32_t(a[0] + b[0]) << 5);
      store_bayer(s, r + 1, x, uint32_t(a[2] + b[2]) << 5);
    }
  }
  KVJPEG_FinishDecompress(jpeg.h);
}

}  // namespace kvraw
