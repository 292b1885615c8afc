// Entropy-coded raw layouts: Canon compressed, lossless JPEG, Nikon compressed and Sigma.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

#include "imaging/formats/camera_raw_state.h"

namespace kvraw {

namespace {

// Decodes four entropy-coded raw layouts into the cells of the shared TCameraRawState. The Canon,
// lossless JPEG and Nikon loaders position the file, start the bit reader with read_bits(s, -1),
// turn decoder trees held in the state into lookup tables and add up differences from a
// TBitCursor, which they sync at each row or strip before past_end looks at the position.
// sigma_load_raw instead follows its tree bit by bit and writes three colours per cell. Predictor
// sums wrap, because damaged data can push them past the integer range.
int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// A loader whose bit reader has run this far past the end has nothing left to decode.
bool past_end(const TCameraRawState& s) { return s.position > s.size + 64; }

bool inside(int value, int limit) { return value >= 0 && value < limit; }

// A tree of build_decoder whose start is a leaf holds no code.
bool has_codes(const TCameraRawState& s, int start) {
  if (start < 0 || start >= kDecoderNodes) return false;
  const TDecoderNode& node = s.first_decode[start];
  return node.branch[0] >= 0 || node.branch[1] >= 0;
}

int32_t black_from_sum(int64_t sum, int shift, int64_t columns, int64_t rows) {
  if (columns <= 0 || rows <= 0) return 0;
  // Multiplies before dividing to keep precision: a sum of 1280 over 4 columns and 10 rows with
  // shift 2 gives 5120 / 40 = 128.
  const int64_t black = (sum * (int64_t(1) << shift)) / (columns * rows);
  return int32_t(std::clamp<int64_t>(black, INT32_MIN, INT32_MAX));
}

}  // namespace

// Works in strips of eight rows. Blocks of 64 differences fill the strip as one running sequence,
// not as 8 x 8 squares, and rw / 8 blocks never exceed the rw * 8 values of pixel.
void canon_compressed_load_raw(TCameraRawState& s) {
  const int rw = s.raw_width;
  if (rw <= 0 || s.raw_height <= 0) return;
  std::vector<uint16_t> pixel;
  try {
    pixel.assign(size_t(rw) * 8, 0);
  } catch (const std::bad_alloc&) {
    raise_out_of_memory("canon_compressed_load_raw");
  }
  const bool lowbits = canon_lowbits_check(s);
  // With low bits, values gain two bits before storing and need a shift of 2 instead of 4, so both
  // kinds end on the same scale.
  const int shift = 4 - 2 * lowbits;
  // The low bits, a quarter byte per cell, lie ahead of the coded data and push its start back.
  raw_seek(s, 540 + int64_t(lowbits) * s.raw_height * rw / 4);
  s.zero_after_ff = true;
  read_bits(s, -1);
  TDecodeLookup first, second;
  build_decode_lookup(s, 0, first);
  build_decode_lookup(s, s.second_decode, second);
  TBitCursor bits(s);
  int64_t black = 0;
  int32_t carry = 0;
  int32_t base[2] = {0, 0};
  for (int row = 0; row < s.raw_height; row += 8) {
    bits.sync();
    if (past_end(s)) break;
    report_row(s, row, s.raw_height);
    int64_t counter = 0;
    for (int block = 0; block < rw / 8; ++block) {
      int32_t diffbuf[64] = {};
      for (int i = 0; i < 64; ++i) {
        const int leaf = bits.decode(i == 0 ? first : second);
        // A zero leaf after the first ends the block; the remaining differences stay 0.
        if (leaf == 0 && i) break;
        if (leaf == 0xFF) continue;
        // The high half of the leaf skips differences and the low half is a bit length: 0x23 skips
        // two and reads three bits.
        i += leaf >> 4;
        const int length = leaf & 15;
        if (length == 0) continue;
        const int32_t diff = sign_extend(bits.bits(length), length);
        // A skip can run past the block; the bits are still consumed but the value is dropped.
        if (i < 64) diffbuf[i] = diff;
      }
      // A block's first difference is relative to that of the block before, also across strips.
      diffbuf[0] = wrap_add(diffbuf[0], carry);
      carry = diffbuf[0];
      for (int j = 0; j < 64; ++j, ++counter) {
        // Both predictors restart at 512 at each row start, which can fall inside a block.
        if (counter % rw == 0) base[0] = base[1] = 512;
        base[j & 1] = wrap_add(base[j & 1], diffbuf[j]);
        pixel[size_t(counter)] = uint16_t(base[j & 1]);
      }
    }
    if (lowbits) {
      bits.sync();
      // Kept after the sync, so that decoding resumes at the right place once the low bits are
      // read from the front of the file.
      const int64_t kept = raw_tell(s);
      raw_seek(s, 26 + int64_t(rw) * row / 4);
      std::vector<uint8_t> low(size_t(rw) * 2);
      raw_read(s, low.data(), int64_t(low.size()));
      for (size_t k = 0; k < low.size(); ++k) {
        for (int r = 0; r < 8; r += 2) {
          uint16_t& v = pixel[k * 4 + size_t(r / 2)];
          // A byte serves four cells from its lowest bits up: 0xE4 gives 0, 1, 2 and 3. A value of
          // 100 with low bits 3 becomes 403.
          v = uint16_t((v << 2) | ((low[k] >> r) & 3));
          if (rw == 2672 && v < 512) v = uint16_t(v + 2);
        }
      }
      raw_seek(s, kept);
    }
    for (int r = 0; r < 8; ++r) {
      const int irow = row + r - s.top_margin;
      if (!inside(irow, s.height)) continue;
      for (int col = 0; col < rw; ++col) {
        const uint16_t v = pixel[size_t(r) * size_t(rw) + size_t(col)];
        const int icol = col - s.left_margin;
        if (inside(icol, s.width))
          store_bayer(s, irow, icol, uint32_t(v) << shift);
        else
          black += v;
      }
    }
  }
  if (rw > s.width) s.black = black_from_sum(black, shift, int64_t(rw) - s.width, s.height);
}

void jpeg_lossless_load_raw(TCameraRawState& s) {
  uint16_t curve[4096];
  kodak_read_curve(s, curve);
  // JPEG markers and lengths are big-endian, whatever order the container had.
  s.order = 0x4D4D;
  if (read_u16(s) != 0xFFD8) return;
  int jhigh = 0, jwide = 0;
  int start[2] = {0, 0};
  bool tables = false;
  for (;;) {
    const int tag = read_u16(s);
    // The stored length includes its own two bytes.
    const int length = int(read_u16(s)) - 2;
    if (tag < 0xFF01 || length < 0 || length >= 256) return;
    uint8_t data[256];
    raw_read(s, data, length);
    if (tag == 0xFFC3) {
      if (length < 5) return;
      jhigh = data[1] * 256 + data[2];
      // Two values are coded for each column, so a frame width of 1000 gives 2000 differences per
      // row.
      jwide = (data[3] * 256 + data[4]) * 2;
    } else if (tag == 0xFFC4) {
      tables = true;
      reset_decoder_table(s);
      // The first table built after the reset starts at this same node, so a frame with a single
      // table uses it for both components.
      start[0] = start[1] = s.free_decode;
      int at = 0;
      while (at < length && data[at] < 2) {
        const int d = data[at++];
        // The 16 counts and the symbols they announce must lie inside the segment before
        // build_decoder reads them.
        if (length - at < 16) return;
        int symbols = 0;
        for (int l = 0; l < 16; ++l) symbols += data[at + l];
        if (length - at - 16 < symbols) return;
        start[d] = s.free_decode;
        at = int(build_decoder(s, data + at, 0) - data);
      }
    }
    // Tested after the segment has been read, so the position stands on the first coded byte.
    if (tag == 0xFFDA) break;
  }
  // Without codes no bit is ever read: a frame without tables, or with an empty one, is malformed.
  if (!tables || !has_codes(s, start[0]) || !has_codes(s, start[1])) return;
  s.zero_after_ff = true;
  read_bits(s, -1);
  TDecodeLookup lookups[2];
  build_decode_lookup(s, start[0], lookups[0]);
  build_decode_lookup(s, start[1], lookups[1]);
  std::vector<int32_t> diffs(size_t(jwide) + 1);
  TBitCursor bits(s);
  int32_t vpred[2] = {2048, 2048}, hpred[2] = {0, 0};
  int minimum = INT_MAX;
  int64_t black = 0;
  const bool slices = s.raw_width == 5108;
  // No position from here on lands in the image: below its last row, or in the last slice's.
  const int64_t image_rows = int64_t(s.top_margin) + s.height;
  const int64_t end = slices ? int64_t(3360) * jhigh + image_rows * 1748 : image_rows * s.raw_width;
  for (int jrow = 0; jrow < jhigh && s.raw_width > 0; ++jrow) {
    if (int64_t(jrow) * jwide >= end) break;
    bits.sync();
    if (past_end(s)) break;
    report_row(s, jrow, jhigh);
    const int got = bits.differences(lookups[0], lookups[1], diffs.data(), jwide);
    for (int jcol = 0; jcol < jwide; ++jcol) {
      // A row cut short still goes through the black level step, with what was decoded so far.
      if (jcol == got) goto done;
      const int32_t diff = diffs[size_t(jcol)];
      // The first two columns predict from the row above, the others from two columns to the left.
      if (jcol < 2) {
        vpred[jcol] = wrap_add(vpred[jcol], diff);
        hpred[jcol] = vpred[jcol];
      } else {
        hpred[jcol & 1] = wrap_add(hpred[jcol & 1], diff);
      }
      const int v = curve[std::clamp(hpred[jcol & 1], 0, 4095)];
      const int64_t j = int64_t(jrow) * jwide + jcol;
      int64_t row, col;
      if (slices) {
        // Two slices of 1680 columns and one of 1748 make up 5108. With jhigh = 100, j = 170000 is
        // in slice 1, row 101 % 100 = 1, column 320 + 1680 = 2000.
        const int64_t slice = j / (int64_t(1680) * jhigh);
        if (slice <= 1) {
          row = (j / 1680) % jhigh;
          col = j % 1680 + slice * 1680;
        } else {
          const int64_t rest = j - int64_t(3360) * jhigh;
          row = rest / 1748;
          col = rest % 1748 + 3360;
        }
      } else {
        row = j / s.raw_width;
        col = j % s.raw_width;
      }
      const int64_t irow = row - s.top_margin, icol = col - s.left_margin;
      if (irow < 0 || irow >= s.height) continue;
      if (icol >= 0 && icol < s.width) {
        store_bayer(s, int(irow), int(icol), uint32_t(v) << 2);
        minimum = std::min(minimum, v);
      } else {
        black += v;
      }
    }
  }
done:
  if (s.width < s.raw_width) s.black = black_from_sum(black, 2, int64_t(s.raw_width) - s.width, s.height);
  // For this make the smallest stored value replaces the margin average; INT_MAX means that no
  // cell was stored.
  if (strncasecmp(s.make, "KODAK", 6) == 0 && minimum != INT_MAX) s.black = minimum << 2;
}

void nikon_compressed_load_raw(TCameraRawState& s) {
  reset_decoder_table(s);
  build_decoder(s, kNikonTree, 0);
  raw_seek(s, s.curve_offset);
  int32_t vpred[2][2];
  // The four signed start values come first at curve_offset, followed by the curve's length and
  // the curve, so these reads must keep their order.
  for (auto& pair : vpred)
    for (int32_t& v : pair) v = int16_t(read_u16(s));
  const int n = read_u16(s);
  if (n == 0) return;
  std::vector<uint16_t> curve;
  try {
    curve.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    raise_out_of_memory("nikon_compressed_load_raw");
  }
  for (uint16_t& v : curve) v = read_u16(s);
  raw_seek(s, s.data_offset);
  read_bits(s, -1);
  TDecodeLookup lookup;
  build_decode_lookup(s, 0, lookup);
  const int rw = std::max(s.raw_width, 0), left = s.left_margin;
  std::vector<int32_t> row_values(size_t(rw) + 1);
  int32_t* values = row_values.data();
  for (uint16_t& v : curve) v = uint16_t(v << 2);
  TBitCursor bits(s);
  for (int row = 0; row < s.height; ++row) {
    bits.sync();
    if (past_end(s)) break;
    report_row(s, row, s.height);
    const int got = bits.differences(lookup, lookup, values, rw);
    // The first two columns predict from the row two above, the others from two columns left.
    int32_t* v = vpred[row & 1];
    // A copy runs along the row, while v keeps only the first two values for the next row of the
    // same parity.
    int32_t pred[2] = {v[0], v[1]};
    for (int col = 0; col < got; ++col) values[col] = pred[col & 1] = wrap_add(pred[col & 1], values[col]);
    if (got > 0) v[0] = values[0];
    if (got > 1) v[1] = values[1];
    // Raw columns left .. left + width - 1 go to the row's cells.
    TBayerRow cells(s, row);
    const int first = std::clamp(left, 0, got);
    const int end = int(std::clamp<int64_t>(int64_t(left) + std::min(s.width, cells.columns()), first, got));
    // Differences can lead outside the curve, so the index is held to 0 .. n - 1; n is at least 1
    // here.
    for (int col = first; col < end; ++col) cells.put(col - left, curve[size_t(std::clamp(values[col], 0, n - 1))]);
    // Checked last, so the decoded part of a short row is stored before loading ends.
    if (got < rw) return;
  }
}

void sigma_load_raw(TCameraRawState& s) {
  raw_seek(s, 260);
  int16_t diff[1024];
  std::vector<uint32_t> codes(1024);
  for (int16_t& d : diff) d = int16_t(read_u16(s));
  for (uint32_t& c : codes) c = read_u32(s);
  reset_decoder_table(s);
  build_sigma_decoder(s, codes.data(), 0);
  uint32_t bitbuf = 0;
  int b = -1;
  for (int row = 0; row < s.raw_height; ++row) {
    if (past_end(s)) break;
    report_row(s, row, s.raw_height);
    int16_t pred[3] = {0, 0, 0};
    // When a row used its last word to the final bit, one more word is passed over. Leftover bits
    // are dropped, as b = 0 forces a fresh word; the initial -1 spares the first row the skip.
    if (b == 0) read_u32(s);
    b = 0;
    const int irow = row - s.top_margin;
    for (int col = 0; col < s.raw_width; ++col) {
      const int icol = col - s.left_margin;
      const bool kept = inside(irow, s.height) && inside(icol, s.width) && irow < s.iheight && icol < s.iwidth;
      for (int c = 0; c < 3; ++c) {
        const TDecoderNode* node = &s.first_decode[0];
        while (node->branch[0] >= 0) {
          if (b == 0) {
            uint8_t bytes[4];
            raw_read(s, bytes, 4);
            bitbuf = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
          }
          // Bits are taken from the top: 0 wraps to 31 after a new word, and b is 0 again once the
          // lowest bit is used.
          b = (b - 1) & 31;
          node = &s.first_decode[node->branch[(bitbuf >> b) & 1]];
        }
        pred[c] = int16_t(uint16_t(pred[c]) + uint16_t(diff[node->leaf]));
        // Values of 0 or less are not written, so the cell keeps what it held.
        if (kept && s.image && pred[c] > 0) s.image[int64_t(irow) * s.iwidth + icol][c] = uint16_t(pred[c]);
      }
    }
  }
}

}  // namespace kvraw
