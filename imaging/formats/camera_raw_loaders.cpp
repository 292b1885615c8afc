// Raw layouts without entropy coding: bit packings, byte orders, interleaved rows, 45-degree
// sensors and the Sony descrambling.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/formats/camera_raw_state.h"

namespace kvraw {

namespace {

bool inside(int value, int limit) { return value >= 0 && value < limit; }

// A position up to 64 bytes beyond the size still passes, so a slightly short file keeps its last
// rows. The row loops test this before they read a row, so a truncated file ends the loop early.
bool past_end(const TCameraRawState& s) { return s.position > s.size + 64; }

// A negative count gives an empty buffer, and the elements start at zero. Both ways in which a
// vector can refuse a size end in raise_out_of_memory, which must not return because no value
// follows it here.
template <typename T>
std::vector<T> checked_buffer(int64_t count, const char* routine) {
  try {
    return std::vector<T>(size_t(std::max<int64_t>(count, 0)));
  } catch (const std::bad_alloc&) {
    raise_out_of_memory(routine);
  } catch (const std::length_error&) {
    raise_out_of_memory(routine);
  }
}

// Mean of the masked samples, brought to the scale of the stored ones by the multiplier. A sum of
// 192 over 2 columns and 3 rows with multiplier 16 gives 3072 / 6 = 512, which is the mean 32
// shifted left by 4. Without masked columns or rows the result is 0.
int32_t black_mean(int64_t sum, int64_t multiplier, int64_t columns, int64_t rows) {
  if (columns <= 0 || rows <= 0) return 0;
  return int32_t(std::clamp<int64_t>(sum * multiplier / (columns * rows), INT32_MIN, INT32_MAX));
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The decimal number after a model's first character, 0 when it is not one.
int model_number(const char* model) {
  const char* p = model + 1;
  // The first character is tested first, so that an empty model never leads to a read beyond its
  // terminator.
  if (!*model || !*p) return 0;
  long value = 0;
  for (; *p; ++p) {
    // The limit is tested before the multiplication: the largest value let through gives at most
    // 1000000009, which still fits a 32-bit long and int. "E950" gives 950, while a letter after
    // the first character gives 0.
    if (*p < '0' || *p > '9' || value > 100000000) return 0;
    value = value * 10 + (*p - '0');
  }
  return int(value);
}

}  // namespace

// Each 1120-byte row holds 112 groups of 10 bytes, and each group gives 8 samples of 10 bits. The
// columns from s.width on are masked and go into the black level instead of the image.
void powershot600_load_raw(TCameraRawState& s) {
  uint8_t data[1120];
  uint16_t pixel[896];
  int64_t black = 0;
  int orow = 0;
  for (int irow = 0; irow < s.height; ++irow) {
    if (past_end(s)) break;
    report_row(s, irow, s.height);
    raw_read(s, data, 1120);
    for (int g = 0; g < 112; ++g) {
      const uint8_t* d = data + g * 10;
      uint16_t* p = pixel + g * 8;
      // Eight bytes carry the upper 8 bits of a sample each; d[1] and d[9] carry the lower pairs.
      // d[1] serves the first four samples from its top bits down, d[9] the last four from its
      // bottom bits up.
      p[0] = uint16_t(d[0] << 2 | d[1] >> 6);
      p[1] = uint16_t(d[2] << 2 | ((d[1] >> 4) & 3));
      p[2] = uint16_t(d[3] << 2 | ((d[1] >> 2) & 3));
      p[3] = uint16_t(d[4] << 2 | (d[1] & 3));
      p[4] = uint16_t(d[5] << 2 | (d[9] & 3));
      p[5] = uint16_t(d[6] << 2 | ((d[9] >> 2) & 3));
      p[6] = uint16_t(d[7] << 2 | ((d[9] >> 4) & 3));
      p[7] = uint16_t(d[8] << 2 | d[9] >> 6);
    }
    for (int col = 0; col < 896; ++col) {
      if (col < s.width)
        store_bayer(s, orow, col, uint32_t(pixel[col]) << 4);
      else
        black += pixel[col];
    }
    // The rows are stored as two fields, even rows first. With a height of 5 they arrive as 0, 2,
    // 4, then 6 exceeds the height and the odd rows 1 and 3 follow.
    orow += 2;
    if (orow > s.height) orow = 1;
  }
  // The multiplier 16 matches the shift by 4 given to the stored samples, so black and image share
  // one scale.
  s.black = black_mean(black, 16, 896 - int64_t(s.width), s.height);
}

void powershot_a5_load_raw(TCameraRawState& s) {
  // The groups are rounded up so that unpacking stays inside the buffers: a raw width of 12 needs
  // 2 groups, 20 bytes, although 15 bytes are read per row.
  const int64_t groups = (int64_t(std::max(0, s.raw_width)) + 7) / 8;
  std::vector<uint8_t> data = checked_buffer<uint8_t>(groups * 10, "powershot_a5_load_raw");
  std::vector<uint16_t> pixel = checked_buffer<uint16_t>(groups * 8, "powershot_a5_load_raw");
  int64_t black = 0;
  for (int row = 0; row < s.height; ++row) {
    if (past_end(s)) break;
    report_row(s, row, s.height);
    // Bytes that the read does not fill must be zero, not left over from the row before.
    std::fill(data.begin(), data.end(), 0);
    raw_read(s, data.data(), int64_t(s.raw_width) * 10 / 8);
    for (int64_t g = 0; g < groups; ++g) {
      const uint8_t* d = &data[size_t(g * 10)];
      uint16_t* p = &pixel[size_t(g * 8)];
      // The samples are 10 bits in a row, highest bit first, but the two bytes of each 16-bit word
      // are swapped, hence the order d[1], d[0], d[3], d[2]. The mask removes the bits of the
      // neighbouring sample.
      p[0] = uint16_t((d[1] << 2 | d[0] >> 6) & 0x3FF);
      p[1] = uint16_t((d[0] << 4 | d[3] >> 4) & 0x3FF);
      p[2] = uint16_t((d[3] << 6 | d[2] >> 2) & 0x3FF);
      p[3] = uint16_t((d[2] << 8 | d[5]) & 0x3FF);
      p[4] = uint16_t((d[4] << 2 | d[7] >> 6) & 0x3FF);
      p[5] = uint16_t((d[7] << 4 | d[6] >> 4) & 0x3FF);
      p[6] = uint16_t((d[6] << 6 | d[9] >> 2) & 0x3FF);
      p[7] = uint16_t((d[9] << 8 | d[8]) & 0x3FF);
    }
    for (int col = 0; col < s.raw_width; ++col) {
      if (col < s.width)
        store_bayer(s, row, col, uint32_t(pixel[size_t(col)]) << 4);
      else
        black += pixel[size_t(col)];
    }
  }
  s.black = black_mean(black, 16, int64_t(s.raw_width) - s.width, s.height);
}

void nikon_plain_load_raw(TCameraRawState& s) {
  read_bits(s, -1);
  const bool interlaced = s.model[0] == 'E';
  // At least 1, because a height of 1 would otherwise divide by zero below.
  const int half = std::max(1, s.height / 2);
  for (int irow = 0; irow < s.height; ++irow) {
    if (past_end(s)) break;
    report_row(s, irow, s.height);
    int row = irow;
    if (interlaced) {
      // The first half of the stored rows are the even ones, the second half the odd ones. With a
      // height of 6, stored rows 0, 1, 2 go to 0, 2, 4 and stored rows 3, 4, 5 to 1, 3, 5.
      row = irow / half + (2 * irow) % s.height;
      // Row 1 starts the second field, which for these models begins at the middle of the file.
      // The bit reader is restarted after the seek so that bits from the old position do not enter
      // the new field. A model without a number counts as 0 and takes this path too.
      if (row == 1 && model_number(s.model) < 5000) {
        raw_seek(s, s.size / 2);
        read_bits(s, -1);
      }
    }
    for (int col = 0; col < s.raw_width; ++col) {
      // Samples in the margins are read as well, since skipping one would shift the bit position
      // of everything after it.
      const uint32_t v = read_bits(s, 12);
      if (inside(col - s.left_margin, s.width)) store_bayer(s, row, col - s.left_margin, v << 2);
      // With this compression value, ten samples take 120 bits and 8 more bits follow them, which
      // makes 16 bytes. The extra byte is read and dropped.
      if (s.tiff_compression == 34713 && col % 10 == 9) read_bits(s, 8);
    }
  }
}

void coolpix_e2100_load_raw(TCameraRawState& s) {
  const int64_t groups = (int64_t(std::max(0, s.width)) + 7) / 8;
  std::vector<uint8_t> data = checked_buffer<uint8_t>(groups * 12, "coolpix_e2100_load_raw");
  // Counts rows over both fields, so that progress does not fall back when the odd rows begin.
  int done = 0;
  bool odd = false;
  // The even rows, then, once they pass the height (odd heights too), the odd rows.
  for (int row = 0;; row += 2) {
    if (past_end(s)) break;
    if (row >= s.height) {
      if (odd) break;
      raw_skip(s, s.width == 1616 ? 8792 : 424);
      row = 1;
      odd = true;
      // An image of one row has no odd field.
      if (row >= s.height) break;
    }
    report_row(s, done++, s.height);
    std::fill(data.begin(), data.end(), 0);
    raw_read(s, data.data(), int64_t(s.width) * 3 / 2);
    for (int64_t g = 0; g < groups; ++g) {
      const uint8_t* d = &data[size_t(g * 12)];
      // Read as 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, the bytes form a plain run of 12-bit
      // samples, highest bit first. Sample 2 therefore joins d[0] with the top half of d[7].
      // Surplus high bits are masked off when the samples are stored.
      const uint32_t p[8] = {uint32_t(d[2] >> 4 | d[3] << 4), uint32_t(d[2] << 8 | d[1]),
                             uint32_t(d[7] >> 4 | d[0] << 4), uint32_t(d[7] << 8 | d[6]),
                             uint32_t(d[4] >> 4 | d[5] << 4), uint32_t(d[4] << 8 | d[11]),
                             uint32_t(d[9] >> 4 | d[10] << 4), uint32_t(d[9] << 8 | d[8])};
      // The last group may reach beyond the width, so the column is checked as well as the count
      // of 8.
      for (int k = 0; k < 8 && g * 8 + k < s.width; ++k)
        store_bayer(s, row, int(g * 8 + k), (p[k] & 0xFFF) << 2);
    }
  }
}

void coolpix_e950_load_raw(TCameraRawState& s) {
  read_bits(s, -1);
  for (int irow = 0; irow < s.height; ++irow) {
    if (past_end(s)) break;
    report_row(s, irow, s.height);
    // Doubling wraps onto the odd rows when the height is odd: a height of 5 gives 0, 2, 4, 1, 3.
    // This formula relies on an odd height.
    const int row = (2 * irow) % s.height;
    for (int col = 0; col < s.width; ++col) store_bayer(s, row, col, read_bits(s, 10) << 4);
    // The 28 bytes after each row are dropped through the bit reader, which keeps its buffered
    // bits in step with the file.
    for (int k = 0; k < 28; ++k) read_bits(s, 8);
  }
}

void finepix_s2pro_load_raw(TCameraRawState& s) {
  raw_skip(s, 141376);
  std::vector<uint8_t> data(2944 * 2);
  // A stored row runs down a diagonal of the image, and the next one starts one cell lower and one
  // further left. Row 0 begins at cell (0, 2143), then (1, 2143) and (1, 2144); row 2143 begins at
  // (2143, 0). The 64 words after the first 2880 are unused.
  for (int r = 0; r < 2144; ++r) {
    if (past_end(s)) break;
    report_row(s, r, 2144);
    raw_read(s, data.data(), int64_t(data.size()));
    for (int j = 0; j < 2880; ++j)
      store_bayer(s, (j + 1) / 2 + r, j / 2 - r + 2143, uint32_t(be16(&data[size_t(j) * 2])) << 2);
  }
  // Makes decode turn the finished bitmap upright with diamond_to_grid.
  s.fuji_diamond = true;
}

// A stored row climbs from cell (last, 0) to (0, last); later rows shift it by turns one column
// right and one row down. Row 1 thus starts at (last, 1) and row 2 at (last + 1, 1). length counts
// the 16-bit words read per row, of which those after index last are dropped.
void finepix_diagonal_load_raw(TCameraRawState& s, int length, int last, int rows) {
  std::vector<uint8_t> data(size_t(length) * 2);
  for (int r = 0; r < rows; ++r) {
    if (past_end(s)) break;
    report_row(s, r, rows);
    raw_read(s, data.data(), int64_t(data.size()));
    for (int j = 0; j <= last && j < length; ++j)
      store_bayer(s, last + r / 2 - j, j + (r + 1) / 2, uint32_t(le16(&data[size_t(j) * 2])) << 2);
  }
  s.fuji_diamond = true;
}

void finepix_f700_load_raw(TCameraRawState& s) {
  std::vector<uint8_t> data(2944 * 2);
  // Each row of 2944 words has two halves of 1472, and the flag selects the second. The highest
  // index used is 16 + 1439 + 1472 = 2927, inside the row.
  const int secondary = s.use_secondary ? 1472 : 0;
  for (int r = 0; r < 2168; ++r) {
    if (past_end(s)) break;
    report_row(s, r, 2168);
    raw_read(s, data.data(), int64_t(data.size()));
    for (int j = 0; j < 1440; ++j)
      store_bayer(s, r / 2 - j + 1439, j + (r + 1) / 2, le16(&data[size_t(16 + j + secondary) * 2]));
  }
  s.fuji_diamond = true;
}

void rollei_d530_load_raw(TCameraRawState& s) {
  if (s.raw_width <= 0) return;
  // Ten bytes hold five 16-bit words. The low 10 bits of each word are a sample, and the five
  // upper 6-bit parts join into 30 bits, three more samples. The two kinds fill separate parts of
  // the sensor, so each has its own running index.
  int64_t ten = 0;
  // Five of every eight samples are of the first kind, so the other kind starts at 5/8 of the
  // sensor: for 1600 samples at index 1000.
  int64_t six = int64_t(s.raw_width) * s.raw_height * 5 / 8;
  uint32_t buffer = 0;
  uint8_t pixel[10];
  const int rows = std::max(1, s.raw_height);
  // A short read ends the loop, so a partial group is never unpacked.
  while (raw_read(s, pixel, 10) == 10) {
    report_row(s, int(std::min<int64_t>(ten / s.raw_width, INT_MAX)), rows);
    int64_t index[8];
    uint32_t value[8];
    for (int k = 0; k < 10; k += 2) {
      index[k / 2] = ten++;
      value[k / 2] = uint32_t(pixel[k] << 8 | pixel[k + 1]);
      // Older bits move up and out; what is left of the previous group lies above bit 29, where
      // the mask in the next loop does not reach.
      buffer = buffer << 6 | (pixel[k] >> 2);
    }
    for (int k = 0; k < 3; ++k) {
      index[5 + k] = six++;
      value[5 + k] = (buffer >> (20 - 10 * k)) & 0x3FF;
    }
    for (int k = 0; k < 8; ++k) {
      const int64_t row = index[k] / s.raw_width - s.top_margin;
      const int64_t col = index[k] % s.raw_width - s.left_margin;
      if (row >= 0 && row < s.height && col >= 0 && col < s.width)
        store_bayer(s, int(row), int(col), (value[k] & 0x3FF) << 4);
    }
  }
}

void phase_one_masked_load_raw(TCameraRawState& s) {
  raw_skip(s, 8);
  const uint32_t v = read_u32(s);
  // The offset comes from the file and is widened to 64 bits first, so that adding 296 cannot
  // wrap.
  raw_skip(s, int64_t(v) + 296);
  const uint16_t a = read_u16(s);
  const uint16_t b = read_u16(s);
  // Starts at the first visible row, two bytes per sample; the left margin is applied when the row
  // is stored.
  raw_seek(s, s.data_offset + 12 + int64_t(s.top_margin) * s.raw_width * 2);
  std::vector<uint8_t> data = checked_buffer<uint8_t>(int64_t(std::max(0, s.raw_width)) * 2, "phase_one_masked_load_raw");
  std::vector<uint16_t> words(data.size() / 2);
  for (int row = 0; row < s.height; ++row) {
    if (past_end(s)) break;
    report_row(s, row, s.height);
    raw_read(s, data.data(), int64_t(data.size()));
    for (size_t k = 0; k < words.size(); ++k) words[k] = be16(&data[k * 2]);
    for (size_t k = 0; k + 1 < words.size(); k += 2) {
      // After the XOR with the two keys, the words of a pair exchange their odd bits and keep
      // their even ones. With x = 2 and y = 1 the results are 0 and 3. An unpaired last word stays
      // as read.
      const uint16_t x = uint16_t(words[k] ^ a), y = uint16_t(words[k + 1] ^ b);
      words[k] = uint16_t((y & 0xAAAA) | (x & 0x5555));
      words[k + 1] = uint16_t((x & 0xAAAA) | (y & 0x5555));
    }
    for (int col = 0; col < s.width; ++col) {
      const int64_t w = int64_t(col) + s.left_margin;
      store_bayer(s, row, col, w >= 0 && w < int64_t(words.size()) ? words[size_t(w)] : 0);
    }
  }
}

void imacon_load_raw(TCameraRawState& s) {
  raw_seek(s, 49384);
  std::vector<uint8_t> data(8180);
  // Rows are stored from the bottom up and samples from right to left, so both are reversed here.
  // Only 4090 samples fit the 8180 bytes; columns that would need more get 0.
  for (int row = s.height - 1; row >= 0; --row) {
    if (past_end(s)) break;
    report_row(s, s.height - row, s.height);
    raw_read(s, data.data(), 8180);
    for (int col = 0; col < s.width; ++col) {
      const int w = s.width - 1 - col;
      store_bayer(s, row, col, w < 4090 ? le16(&data[size_t(w) * 2]) : 0);
    }
  }
}

void bitpacked12_load_raw(TCameraRawState& s) {
  read_bits(s, -1);
  // raw_width counts bytes here, not samples. A width of 2000 takes 3000 bytes, so a raw width of
  // 3008 leaves 8 bytes to drop after each row. A negative result drops nothing.
  const int64_t dropped = int64_t(s.raw_width) - int64_t(s.width) * 3 / 2;
  for (int row = 0; row < s.height; ++row) {
    if (past_end(s)) break;
    report_row(s, row, s.height);
    for (int col = 0; col < s.width; ++col) store_bayer(s, row, col, read_bits(s, 12) << 2);
    for (int64_t k = 0; k < dropped; ++k) read_bits(s, 8);
  }
}

void unpacked_load_raw(TCameraRawState& s, bool bigEndian, int shift) {
  std::vector<uint8_t> data =
      checked_buffer<uint8_t>(int64_t(std::max(0, s.raw_width)) * 2, "unpacked_load_raw");
  const int words = std::max(0, s.raw_width);
  for (int row = 0; row < s.height; ++row) {
    if (past_end(s)) break;
    report_row(s, row, s.height);
    raw_read(s, data.data(), int64_t(data.size()));
    for (int col = 0; col < s.width; ++col) {
      uint32_t word = 0;
      if (col < words) word = bigEndian ? be16(&data[size_t(col) * 2]) : le16(&data[size_t(col) * 2]);
      // Multiplying by 256 first lets a negative shift move left without a negative shift count,
      // down to -8. With shift -2 the word 0x0FFF becomes 0xFFF00 >> 6 = 0x3FFC; a positive shift
      // moves right.
      store_bayer(s, row, col, uint16_t((word * 256) >> (8 + shift)));
    }
  }
}

void camedia_c_load_raw(TCameraRawState& s) {
  const int half = std::max(1, s.height / 2);
  // Half the image at 12 bits per sample, rounded up to a multiple of 2048 bytes. An image of 1600
  // by 1200 needs 1440000 bytes per field, which becomes 1441792.
  const int64_t field = (3 * int64_t(s.width) * s.height / 4 + 2047) / 2048 * 2048;
  for (int irow = 0; irow < s.height; ++irow) {
    if (past_end(s) && irow > 1) break;
    report_row(s, irow, s.height);
    const int row = (2 * irow) % s.height + irow / half;
    // Rows 0 and 1 are the first rows of the two fields, so the position is set and the bit reader
    // restarted there.
    if (row < 2) {
      raw_seek(s, s.data_offset + row * field);
      read_bits(s, -1);
    }
    for (int col = 0; col < s.width; ++col) store_bayer(s, row, col, read_bits(s, 12) << 2);
  }
}

void eight_bit_load_raw(TCameraRawState& s) {
  std::vector<uint8_t> data = checked_buffer<uint8_t>(s.raw_width, "eight_bit_load_raw");
  for (int row = 0; row < s.height; ++row) {
    if (past_end(s)) break;
    report_row(s, row, s.height);
    raw_read(s, data.data(), int64_t(data.size()));
    for (int col = 0; col < s.width && col < int(data.size()); ++col)
      store_bayer(s, row, col, uint32_t(data[size_t(col)]) << 6);
  }
}

void qv5700_load_raw(TCameraRawState& s) {
  uint8_t data[3232];
  uint16_t pixel[2576];
  for (int row = 0; row < s.height; ++row) {
    if (past_end(s)) break;
    report_row(s, row, s.height);
    raw_read(s, data, 3232);
    // The 644 groups use 3220 of the 3232 bytes and give 4 samples of 10 bits each. Bits of the
    // preceding sample remain in the words until the mask at storing.
    for (int g = 0; g < 644; ++g) {
      const uint8_t* d = data + g * 5;
      uint16_t* p = pixel + g * 4;
      p[0] = uint16_t(d[0] << 2 | d[1] >> 6);
      p[1] = uint16_t(d[1] << 4 | d[2] >> 4);
      p[2] = uint16_t(d[2] << 6 | d[3] >> 2);
      p[3] = uint16_t(d[3] << 8 | d[4]);
    }
    for (int col = 0; col < s.width && col < 2576; ++col) store_bayer(s, row, col, uint32_t(pixel[col] & 0x3FF) << 4);
  }
}

void nucore_load_raw(TCameraRawState& s) {
  std::vector<uint8_t> data = checked_buffer<uint8_t>(int64_t(std::max(0, s.width)) * 2, "nucore_load_raw");
  const bool folded = s.model[0] == 'B' && s.width == 2598;
  for (int irow = 0; irow < s.height; ++irow) {
    if (past_end(s)) break;
    report_row(s, irow, s.height);
    raw_read(s, data.data(), int64_t(data.size()));
    int row = irow;
    // Even stored rows fill the lower half from the bottom up, odd ones the upper half. With a
    // height of 4, stored rows 0, 1, 2, 3 go to 3, 1, 2, 0.
    if (folded) row = s.height - 1 - irow / 2 - ((irow & 1) ? s.height / 2 : 0);
    for (int col = 0; col < s.width; ++col)
      store_bayer(s, row, col, uint32_t(data[size_t(col) * 2]) << 2 | uint32_t(data[size_t(col) * 2 + 1]) << 10);
  }
}

void dc120_shift_load_raw(TCameraRawState& s) {
  static const int mul[4] = {162, 192, 187, 92};
  static const int add[4] = {0, 636, 424, 212};
  uint8_t data[848];
  for (int row = 0; row < s.height; ++row) {
    if (past_end(s)) break;
    report_row(s, row, s.height);
    raw_read(s, data, 848);
    // Each row is rotated within its 848 bytes by an amount that depends on the row. Row 1 has 192
    // + 636 = 828, so column 0 comes from byte 828 and column 20 from byte 0.
    const int64_t shift = int64_t(row) * mul[row & 3] + add[row & 3];
    for (int col = 0; col < s.width; ++col) store_bayer(s, row, col, uint32_t(data[(col + shift) % 848]) << 6);
  }
}

void kodak_easy_load_raw(TCameraRawState& s) {
  uint16_t curve[4096];
  kodak_read_curve(s, curve);
  // With masked columns the black level is measured from them, so an earlier value must not enter
  // the sum. Otherwise the value already in s.black is the starting point.
  if (s.width < s.raw_width) s.black = 0;
  int64_t black = s.black;
  std::vector<uint8_t> data = checked_buffer<uint8_t>(s.raw_width, "kodak_easy_load_raw");
  for (int row = 0; row < s.height; ++row) {
    if (past_end(s)) break;
    report_row(s, row, s.height);
    raw_read(s, data.data(), int64_t(data.size()));
    for (int col = 0; col < int(data.size()); ++col) {
      const int icol = col - s.left_margin;
      if (inside(icol, s.width))
        store_bayer(s, row, icol, uint32_t(curve[data[size_t(col)]]) << 2);
      else
        black += curve[data[size_t(col)]];
    }
  }
  if (s.width < s.raw_width)
    s.black = black_mean(black, 4, int64_t(s.raw_width) - s.width, s.height);
  else
    s.black = int32_t(std::clamp<int64_t>(black, INT32_MIN, INT32_MAX));
  if (std::strncmp(s.model, "DC2", 3) == 0) s.black = 0;
}

// XORs the words with a key stream whose state lives in s.sony_pad and s.sony_p. A call with start
// seeds it from key; one without ignores key and continues the stream, so the calls must follow
// the order of the data.
void sony_descramble(TCameraRawState& s, uint32_t* words, int count, uint32_t key, bool start) {
  uint32_t* pad = s.sony_pad;
  if (start) {
    for (int p = 0; p < 4; ++p) pad[p] = key = key * 50963581u + 1;
    pad[3] = pad[3] << 1 | (pad[0] ^ pad[2]) >> 31;
    for (int p = 4; p < 127; ++p) pad[p] = (pad[p - 4] ^ pad[p - 2]) << 1 | (pad[p - 3] ^ pad[p - 1]) >> 31;
    // The words are XORed as they lie in memory, so the pad is swapped once here rather than every
    // data word.
    for (int p = 0; p < 127; ++p) pad[p] = __builtin_bswap32(pad[p]);
    s.sony_p = 127;
  }
  for (int i = 0; i < count; ++i) {
    const uint32_t p = s.sony_p;
    // The pad is a ring of 128 words. Seeding fills 0 to 126 and sets the position to 127, so the
    // first step writes pad[127] from pad[0] and pad[64].
    pad[p & 127] = pad[(p + 1) & 127] ^ pad[(p + 65) & 127];
    words[i] ^= pad[p & 127];
    s.sony_p = p + 1;
  }
}

void sony_f828_load_raw(TCameraRawState& s) {
  raw_seek(s, 182589);
  const int b = std::max(0, raw_getc(s));
  // This byte tells where the first key lies: a value of 10 leads to 182589 + 40 - 1 = 182628. A
  // failed read counts as 0.
  raw_seek(s, 182589 + int64_t(b) * 4 - 1);
  // The big-endian TIFF mark must be in place before read_u32 fetches the key.
  s.order = 0x4D4D;
  uint32_t key = read_u32(s);
  uint32_t head[10];
  raw_seek(s, 518818);
  raw_read(s, head, 40);
  sony_descramble(s, head, 10, key, true);
  const auto* bytes = reinterpret_cast<const uint8_t*>(head);
  // The descrambled header holds the key of the samples, lowest byte first. The first key serves
  // the header alone.
  key = uint32_t(bytes[25]) << 24 | uint32_t(bytes[24]) << 16 | uint32_t(bytes[23]) << 8 | bytes[22];
  raw_seek(s, 862144);
  const int rw = std::max(0, s.raw_width);
  std::vector<uint32_t> words = checked_buffer<uint32_t>((int64_t(rw) + 1) / 2, "sony_f828_load_raw");
  int64_t black = 0;
  for (int row = 0; row < s.height; ++row) {
    if (past_end(s)) break;
    report_row(s, row, s.height);
    std::fill(words.begin(), words.end(), 0);
    raw_read(s, words.data(), int64_t(rw) * 2);
    // The stream is seeded at the first row and runs on through the others, so rows cannot be
    // skipped or read out of order.
    sony_descramble(s, words.data(), rw / 2, key, row == 0);
    const auto* data = reinterpret_cast<const uint8_t*>(words.data());
    for (int col = 0; col < 3343; ++col) {
      const uint32_t v = col < rw ? be16(data + size_t(col) * 2) : 0;
      const int icol = col - s.left_margin;
      if (inside(icol, s.width))
        store_bayer(s, row, icol, v);
      else
        black += v;
    }
  }
  s.black = black_mean(black, 1, 3343 - int64_t(s.width), s.height);
}

}  // namespace kvraw
