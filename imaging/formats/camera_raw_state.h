// The camera RAW decoder's state and its internal routines, shared by the camera_raw_*.cpp files.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/core/progress.h"

class TStream;
class TKVBitmap;
class TIOParamsVals;

namespace kvraw {

// The routine that reads a file's samples into the cells; none until identification picks one.
enum class TRawLoadRoutine : uint8_t {
  none,
  powershot600,
  powershot_a5,
  nikon_plain,
  coolpix_e2100,
  coolpix_e950,
  finepix_s2pro,
  finepix_s5000,
  finepix_s7000,
  finepix_f700,
  rollei_d530,
  phase_one_masked,
  imacon,
  bitpacked12,
  unpacked_be16,
  unpacked_be_high12,
  unpacked_be_low12,
  unpacked_be_low10,
  unpacked_le_high12,
  camedia_c,
  eight_bit,
  qv5700,
  nucore,
  dc120_shift,
  kodak_easy,
  sony_f828,
  canon_compressed,
  jpeg_lossless,
  nikon_compressed,
  sigma,
  kodak_dc40,
  kodak_dcr,
  kodak_dcr_ycc,
  kodak_dc120_jpeg,
};

constexpr int kDecoderNodes = 2048;

struct TDecoderNode {
  int16_t branch[2] = {-1, -1};  // child node indexes; -1 in a leaf
  int32_t leaf = 0;
};

struct TCellsFree {
  void operator()(uint16_t (*cells)[4]) const;
};

struct TCameraRawState {
  // Source: position 0 is where the camera file starts in the stream.
  TStream* stream = nullptr;
  int64_t base = 0;      // stream position of the file's start
  int64_t size = 0;      // bytes of the file
  int64_t position = 0;  // next byte to read, from the file's start
  int64_t physical = -1; // where the stream stands, -1 when unknown
  uint16_t order = 0x4949;
  // Bytes read ahead for raw_getc: the file's bytes from ahead_start on.
  int64_t ahead_start = 0;
  int32_t ahead_length = 0;
  uint8_t ahead[8192] = {};

  // Identity
  char make[64] = {};
  char model[64] = {};
  char model2[64] = {};
  uint8_t header[32] = {};

  // File layout
  int64_t data_offset = 0;
  int64_t curve_offset = 0;
  int32_t curve_length = 0;
  int32_t tiff_compression = 0;
  int32_t photometric = 0;
  int64_t tiff_entries_left = int64_t(1) << 14;  // directory entries a TIFF walk may still read

  // Geometry
  int32_t raw_height = 0, raw_width = 0;
  int32_t top_margin = 0, left_margin = 0;
  int32_t height = 0, width = 0;
  int32_t iheight = 0, iwidth = 0;  // the cell grid
  int32_t shrink = 0, trim = 0, yrepeat = 1;

  // Sensor description
  int32_t colors = 3;
  uint32_t filters = 0;
  int32_t black = 0;
  int32_t rgb_max = 0;  // white level
  uint16_t white[8][8] = {};
  float camera_red = 0, camera_blue = 0;
  float pre_mul[4] = {};
  float coeff[3][4] = {};
  bool use_coeff = false;
  bool is_cmy = false;
  bool is_foveon = false;
  bool is_canon = false;
  TRawLoadRoutine load_raw = TRawLoadRoutine::none;

  // Options copied from the parameters
  float gamma_val = 0.6f, bright = 1.0f, red_scale = 1.0f, blue_scale = 1.0f;
  bool four_color_rgb = false, quick_interpolate = false, use_auto_wb = false, use_camera_wb = false;
  bool document_mode = false, use_secondary = false;

  // Image: iheight x iwidth cells of four channels, row-major, from std::calloc
  std::unique_ptr<uint16_t[][4], TCellsFree> image;
  int32_t histogram[8192] = {};

  // Bit reader
  uint32_t bitbuf = 0;
  int32_t vbits = 0;
  bool zero_after_ff = false;

  // Decoder table
  TDecoderNode first_decode[kDecoderNodes];
  int32_t free_decode = 0;  // next free node
  int32_t second_decode = 0;
  int32_t leaf_counter = 0;
  int32_t dc40_first[18] = {};

  // Kodak JPEG input, Sony descrambling
  uint8_t jpeg_buffer[4096] = {};
  uint32_t sony_pad[128] = {};
  uint32_t sony_p = 0;

  TProgressRec progress;
  bool fuji_diamond = false;

  // Why identification refused the file, when it knows more than that the camera is unknown.
  const char* refusal = nullptr;
  bool layout_known = true;  // false when the camera table's row gave no values
};

inline constexpr char kLayoutUnknown[] = "camera recognised, its raw layout is not known";
inline constexpr char kLargerThanItsFile[] = "the raw image is larger than its file could hold";
// How many bytes of cells and output each byte of a camera file may become at most: a sample of
// a few bits of coded data becomes an 8-byte cell and up to two 6-byte output pixels.
inline constexpr int64_t kCameraRawExpansion = 64;

// Stream access, in the file's coordinates. Reads past the end give zeros; seeks anywhere are allowed.
void raw_attach(TCameraRawState& s, TStream& stream);
void raw_seek(TCameraRawState& s, int64_t position);
void raw_skip(TCameraRawState& s, int64_t count);
inline int64_t raw_tell(const TCameraRawState& s) { return s.position; }
// Reads count bytes; the missing ones are zero. Returns the bytes the file held.
int64_t raw_read(TCameraRawState& s, void* buffer, int64_t count);
int raw_getc_refill(TCameraRawState& s);
// The next byte, -1 past the end.
inline int raw_getc(TCameraRawState& s) {
  const uint64_t at = uint64_t(s.position) - uint64_t(s.ahead_start);
  if (at < uint64_t(s.ahead_length)) {
    ++s.position;
    return s.ahead[at];
  }
  return raw_getc_refill(s);
}
uint16_t read_u16(TCameraRawState& s);
uint32_t read_u32(TCameraRawState& s);
uint16_t get_u16(const TCameraRawState& s, const uint8_t* p);
uint32_t get_u32(const TCameraRawState& s, const uint8_t* p);
// Reads into a 64-byte text field, ending it by a NUL at 63 characters at most.
void read_text(TCameraRawState& s, char* field);
void copy_text(char* field, const char* text);

// Sensor positions and cells
inline int filter_colour(const TCameraRawState& s, int row, int col) {
  return int((s.filters >> ((((unsigned(row) << 1) & 14) | (unsigned(col) & 1)) << 1)) & 3);
}
// The cell channel of a sensor position; nullptr outside the grid.
uint16_t* bayer_cell(TCameraRawState& s, int row, int col);
inline void store_bayer(TCameraRawState& s, int row, int col, uint32_t value) {
  if (uint16_t* cell = bayer_cell(s, row, col)) *cell = uint16_t(value);
}
// One sensor row's cells, for loaders that store a row at a time: as store_bayer at (row, col).
class TBayerRow {
public:
  TBayerRow(TCameraRawState& s, int row)
      : cells_(s.image && row >= 0 && (row >> s.shrink) < s.iheight ? &s.image[int64_t(row >> s.shrink) * s.iwidth]
                                                                     : nullptr),
        shrink_(s.shrink),
        iwidth_(s.iwidth),
        colour_{filter_colour(s, row, 0), filter_colour(s, row, 1)} {}
  void store(int col, uint32_t value) {
    if (cells_ && col >= 0 && (col >> shrink_) < iwidth_) put(col, value);
  }
  // The columns store keeps, 0 .. columns() - 1: none when the row is outside the grid.
  int columns() const { return cells_ ? iwidth_ << shrink_ : 0; }
  // As store, for a column inside columns().
  void put(int col, uint32_t value) { cells_[col >> shrink_][colour_[col & 1]] = uint16_t(value); }

private:
  uint16_t (*cells_)[4];
  int shrink_, iwidth_;
  int colour_[2];
};
// Sizes the cell grid from height, width and shrink and allocates it zero-filled.
void allocate_cells(TCameraRawState& s);
void report_row(TCameraRawState& s, int row, int rows);
[[noreturn]] void raise_out_of_memory(const char* routine);

// Bit reader and decoding trees
// Keeps at least 25 bits in the buffer.
inline void fill_bits(TCameraRawState& s) {
  while (s.vbits < 25) {
    const int b = raw_getc(s);
    s.bitbuf = (s.bitbuf << 8) | uint32_t(b < 0 ? 0 : b);
    if (b == 0xFF && s.zero_after_ff) raw_getc(s);
    s.vbits += 8;
  }
}
// n bits (at most 32), 0 reads nothing, a negative n empties the buffer and refills it.
inline uint32_t read_bits(TCameraRawState& s, int n) {
  if (n == 0) return 0;
  uint32_t result = 0;
  if (n < 0) {
    s.bitbuf = 0;
    s.vbits = 0;
  } else {
    n = n < 32 ? n : 32;
    const int64_t shift = 32 - int64_t(s.vbits);
    const uint32_t aligned = shift >= 32 ? 0 : uint32_t(uint64_t(s.bitbuf) << shift);
    result = uint32_t(uint64_t(aligned) >> (32 - n));
    s.vbits -= n;
  }
  fill_bits(s);
  return result;
}
// The signed difference of a length-bit code.
inline int32_t sign_extend(uint32_t value, int length) {
  if (length <= 0) return 0;
  if (length >= 32) return int32_t(value);
  if ((value & (1u << (length - 1))) == 0) return int32_t(int64_t(value) - ((int64_t(1) << length) - 1));
  return int32_t(value);
}
void reset_decoder_table(TCameraRawState& s);
const uint8_t* build_decoder(TCameraRawState& s, const uint8_t* source, int level);
const int8_t* build_tree_from_lengths(TCameraRawState& s, const int8_t* source, int level);
void build_sigma_decoder(TCameraRawState& s, const uint32_t* codes, uint32_t code);
void select_canon_tables(TCameraRawState& s, int set);
int decode_symbol(TCameraRawState& s, int start);

// A tree's walk over its next kBits bits, looked up at once: the symbol and the bits its code
// takes, or, for longer codes, the node the walk reaches after kBits bits.
struct TDecodeLookup {
  static constexpr int kBits = 12;
  struct TEntry {
    int32_t value = 0;  // the symbol, or the node to go on from
    uint8_t bits = 0;
    bool leaf = false;
  };
  int start = 0;
  std::unique_ptr<TEntry[]> entries;
};
// Built from the tree as it stands; decodes as decode_symbol(s, start) does.
void build_decode_lookup(const TCameraRawState& s, int start, TDecodeLookup& lookup);

// The bit reader held in locals through a loader's inner loop: reads as read_bits and
// decode_symbol do, from a 64-bit buffer filled up to seven bytes at a time. It starts from a
// reader that a reset or a read has filled. While it lives the file is read through it alone;
// sync() leaves s's reader and file position as read_bits would have left them, and so does the
// cursor's end.
class TBitCursor {
public:
  explicit TBitCursor(TCameraRawState& s)
      : s_(s), buffer_(s.bitbuf), count_(s.vbits), position_(s.position), aheadStart_(s.ahead_start),
        aheadLength_(s.ahead_length), stuffed_(s.zero_after_ff) {
    if (count_ < 25) fill_slow(25);
  }
  ~TBitCursor() { sync(); }
  TBitCursor(const TBitCursor&) = delete;
  TBitCursor& operator=(const TBitCursor&) = delete;

  void sync();

  // Makes at least n (at most 56) bits ready.
  void ensure(int n) {
    if (count_ < n) refill();
  }
  // n bits, 0 to 25.
  uint32_t bits(int n) {
    ensure(n);
    const uint32_t value = uint32_t((buffer_ >> (count_ - n)) & ((uint64_t(1) << n) - 1));
    count_ -= n;
    return value;
  }
  int decode(const TDecodeLookup& lookup) {
    constexpr int k = TDecodeLookup::kBits;
    ensure(k);
    const TDecodeLookup::TEntry& e = lookup.entries[uint32_t(buffer_ >> (count_ - k)) & ((1u << k) - 1)];
    count_ -= e.bits;
    return e.leaf ? e.value : walk(e.value);
  }

  // Up to count samples of a length symbol (of a tree of build_decoder, its even samples' from
  // even, its odd ones' from odd) and the difference of that many bits after it, sign-extended,
  // into out. Stops before a length above 16; returns the samples read.
  int differences(const TDecodeLookup& even, const TDecodeLookup& odd, int32_t* out, int count) {
    constexpr int k = TDecodeLookup::kBits;
    // The buffer and its count in locals: the loop's chain of dependencies stays in registers.
    uint64_t buffer = buffer_;
    int bits = count_;
    int i = 0;
    for (; i < count; ++i) {
      if (bits < k + 16) {
        count_ = bits;
        refill();
        buffer = buffer_;
        bits = count_;
      }
      const TDecodeLookup& lookup = (i & 1) ? odd : even;
      const TDecodeLookup::TEntry e = lookup.entries[uint32_t(buffer >> (bits - k)) & ((1u << k) - 1)];
      bits -= e.bits;
      int length = e.value;
      if (!e.leaf) {
        count_ = bits;
        length = walk(e.value);
        ensure(16);
        buffer = buffer_;
        bits = count_;
      }
      if (length > 16) break;
      const uint32_t v = uint32_t(buffer >> (bits - length)) & ((1u << length) - 1);
      bits -= length;
      // The top bit of the length bits clear: v - (2^length - 1).
      const uint32_t clear = ((v << 1) >> length) - 1;
      out[i] = int32_t(v - (clear & ((1u << length) - 1)));
    }
    count_ = bits;
    return i;
  }

private:
  // As raw_getc.
  int next_byte() {
    const uint64_t at = uint64_t(position_) - uint64_t(aheadStart_);
    if (at < uint64_t(aheadLength_)) {
      ++position_;
      return s_.ahead[at];
    }
    return next_block_byte();
  }
  int next_block_byte();
  // Byte by byte, as fill_bits, until at least n bits are ready.
  void fill_slow(int n);
  // The rest of a tree walk past the looked-up bits.
  int walk(int node);
  // Up to 56 or more bits, eight bytes looked at once when none of the new ones is a stuffed 0xFF.
  void refill() {
    const int m = (63 - count_) >> 3;
    const uint64_t at = uint64_t(position_) - uint64_t(aheadStart_);
    if (m > 0 && at + 8 <= uint64_t(aheadLength_)) {
      uint64_t word;
      std::memcpy(&word, s_.ahead + at, 8);
      const uint64_t bytes = __builtin_bswap64(word) >> (64 - 8 * m);
      // A byte of ~bytes is zero where bytes holds 0xFF; its upper 8 - m bytes are 0xFF.
      const uint64_t inverse = ~bytes;
      if (!stuffed_ || ((inverse - 0x0101010101010101u) & ~inverse & 0x8080808080808080u) == 0) {
        buffer_ = (buffer_ << (8 * m)) | bytes;
        count_ += 8 * m;
        position_ += m;
        skipped_ <<= m;
        return;
      }
    }
    fill_slow(56);
  }

  TCameraRawState& s_;
  uint64_t buffer_;  // the last bytes read; the low count_ bits are still to be read
  int32_t count_;
  uint32_t skipped_ = 0;  // bit i: the byte i places before the last was followed by a dropped one
  int64_t position_, aheadStart_;
  int32_t aheadLength_;
  bool stuffed_;
};

void kodak_read_curve(TCameraRawState& s, uint16_t* curve);
bool canon_lowbits_check(TCameraRawState& s);
extern const uint8_t kNikonTree[16 + 14];

// Load routines
void run_load_routine(TCameraRawState& s);
void canon_compressed_load_raw(TCameraRawState& s);
void jpeg_lossless_load_raw(TCameraRawState& s);
void nikon_compressed_load_raw(TCameraRawState& s);
void sigma_load_raw(TCameraRawState& s);
void powershot600_load_raw(TCameraRawState& s);
void powershot_a5_load_raw(TCameraRawState& s);
void nikon_plain_load_raw(TCameraRawState& s);
void coolpix_e2100_load_raw(TCameraRawState& s);
void coolpix_e950_load_raw(TCameraRawState& s);
void finepix_s2pro_load_raw(TCameraRawState& s);
void finepix_diagonal_load_raw(TCameraRawState& s, int length, int last, int rows);
void finepix_f700_load_raw(TCameraRawState& s);
void rollei_d530_load_raw(TCameraRawState& s);
void phase_one_masked_load_raw(TCameraRawState& s);
void imacon_load_raw(TCameraRawState& s);
void bitpacked12_load_raw(TCameraRawState& s);
void unpacked_load_raw(TCameraRawState& s, bool bigEndian, int shift);
void camedia_c_load_raw(TCameraRawState& s);
void eight_bit_load_raw(TCameraRawState& s);
void qv5700_load_raw(TCameraRawState& s);
void nucore_load_raw(TCameraRawState& s);
void dc120_shift_load_raw(TCameraRawState& s);
void kodak_easy_load_raw(TCameraRawState& s);
void sony_f828_load_raw(TCameraRawState& s);
void sony_descramble(TCameraRawState& s, uint32_t* words, int count, uint32_t key, bool start);
void kodak_dc40_load_raw(TCameraRawState& s);
// The next value of DC40 tree t, or the fixed-length scale value for t = 18.
int kodak_dc40_token(TCameraRawState& s, int tree);
void kodak_dcr_load_raw(TCameraRawState& s);
void kodak_dcr_ycc_load_raw(TCameraRawState& s);
void kodak_dc120_jpeg_load_raw(TCameraRawState& s);

// Container parsers
void read_tiff_directories(TCameraRawState& s, int64_t base);
void read_raw_subdirectory(TCameraRawState& s, int64_t base);
void read_exif_directory(TCameraRawState& s, int64_t base);
void read_maker_note(TCameraRawState& s);
void read_ciff_heap(TCameraRawState& s, int64_t start, int64_t length);
void read_canon_white_samples(TCameraRawState& s);
void read_rollei_header(TCameraRawState& s);
void parse_foveon(TCameraRawState& s);

// Colour reconstruction
// A shift right that rounds toward zero.
int64_t RS(int64_t v, int s);
// A curve of the three-layer sensor: entry count n, then n values; beyond the ends one more.
int64_t curve_lookup(int64_t v, const int16_t* curve);
void scale_and_balance(TCameraRawState& s);
void bilinear_interpolate(TCameraRawState& s);
void foveon_interpolate(TCameraRawState& s);
void make_rgb_and_histogram(TCameraRawState& s);

// Output: the cells through the output curve into Bitmap (8 or 16 bits a channel), and the
// straightening of the 45-degree layouts.
void write_ppm(TCameraRawState& s, TKVBitmap& bitmap, TIOParamsVals& params);
void write_ppm16(TCameraRawState& s, TKVBitmap& bitmap, TIOParamsVals& params);
void diamond_to_grid24(TKVBitmap& bitmap);
void diamond_to_grid48(TKVBitmap& bitmap);

// Colour coefficient set-ups
void coolpix_e950_coeff(TCameraRawState& s);
void sony_f828_coeff(TCameraRawState& s);
void dc20_blend_coeff(TCameraRawState& s, float f);
void sigma_coeff(TCameraRawState& s);
void cmyg_coeff(TCameraRawState& s);

// Identification and the camera table
bool identify_camera(TCameraRawState& s);
// identify_camera, and then a refusal of a grid and output larger than the file's bytes could
// become: what the reader and the detection test identify with.
bool identify_camera_within_file(TCameraRawState& s);
// False when a row refuses the file (a Kodak compression the decoder cannot read).
bool apply_camera_table(TCameraRawState& s);
bool nikon_uses_compression(TCameraRawState& s);
bool coolpix_e990_test(TCameraRawState& s);
bool coolpix_e2100_test(TCameraRawState& s);
bool dimage_z2_test(TCameraRawState& s);
// a / b, or 0 when b is 0
inline float ratio(double a, double b) { return b == 0 ? 0.0f : float(a / b); }

}  // namespace kvraw
