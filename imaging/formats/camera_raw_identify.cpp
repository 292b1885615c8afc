// Camera identification: the container by its header, make and model, then the camera table.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "imaging/formats/camera_raw_state.h"
#include "imaging/formats/camera_raw_table.h"
#include "imaging/core/engines/raster_bound.h"

namespace kvraw {

namespace {

// A null value matches nothing, so row_matches can compare both names of a row when one is absent.
// starts_with makes no such check and needs a real prefix.
bool is(const char* text, const char* value) { return value && std::strcmp(text, value) == 0; }
bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Clears what an earlier identification left in the state. layout_known starts true, so a camera
// that matches no table row isn't reported as one whose layout is unknown; apply_camera_table
// lowers it for a matched row that holds no values.
void reset_identity(TCameraRawState& s) {
  s.raw_height = s.raw_width = 0;
  s.make[0] = s.model[0] = s.model2[0] = 0;
  std::memset(s.white, 0, sizeof s.white);
  s.camera_red = s.camera_blue = 0;
  s.data_offset = s.curve_offset = 0;
  s.curve_length = 0;
  s.tiff_compression = 0;
  s.photometric = 0;
  s.zero_after_ff = false;
  s.refusal = nullptr;
  s.layout_known = true;
}

// Serves both the BM and the BR header. The byte order has to be set before the first 32-bit read.
void read_nucore(TCameraRawState& s) {
  copy_text(s.make, "Nucore");
  s.order = 0x4949;
  raw_seek(s, 10);
  // Added rather than assigned: the BM branch has already put 4096 there as a base, while for BR
  // the base is the 0 from reset_identity.
  s.data_offset += read_u32(s);
  read_u32(s);
  // The cap keeps the cast from turning negative. A field of 0xFFFFFFFF becomes 0x7FFFFFFF, which
  // plausible_geometry rejects unless a table row replaces the size.
  s.raw_width = int32_t(std::min<uint32_t>(read_u32(s), 0x7FFFFFFF));
  s.raw_height = int32_t(std::min<uint32_t>(read_u32(s), 0x7FFFFFFF));
  // The first letter of the model tells the BM caller ("BMQ") from the BR caller ("RAW").
  // Subtracting 4096 takes back the base that the BM branch added.
  if (s.model[0] == 'B' && s.raw_width == 2597) {
    s.raw_width = 2598;
    s.data_offset -= 4096;
  }
}

// Takes the first header that fits and fills in make, model, sizes and data offset as far as that
// container gives them. If nothing fits, make stays empty and identify_camera gives up. hlen is
// the 32-bit value after the byte-order mark and matters just for the heap container.
void read_container(TCameraRawState& s, uint32_t hlen) {
  const uint8_t* head = s.header;
  // The mark may start anywhere in the first 32 bytes as long as it fits there whole, and the
  // positions below count from where it was found.
  const uint8_t* phase = static_cast<const uint8_t*>(memmem(head, 32, "MMMMRawT", 8));
  if (phase) {
    copy_text(s.make, "Phase One");
    s.data_offset = phase - head;
    raw_seek(s, s.data_offset + 8);
    // With the mark at 8 and a field value of 100, the field is read at 16, the width at 20 + 236
    // = 256 and the height at 272. Widening to 64 bits first keeps a large field from wrapping.
    raw_skip(s, int64_t(read_u32(s)) + 136);
    s.raw_width = int32_t(std::min<uint32_t>(read_u32(s), 0x7FFFFFFF));
    raw_skip(s, 12);
    s.raw_height = int32_t(std::min<uint32_t>(read_u32(s), 0x7FFFFFFF));
  } else if (s.order == 0x4949 || s.order == 0x4D4D) {
    // The signature follows the two-byte order mark and the four-byte hlen. The heap runs from
    // hlen to the end of the file.
    if (!std::memcmp(head + 6, "HEAPCCDR", 8)) {
      s.data_offset = hlen;
      read_ciff_heap(s, hlen, s.size - int64_t(hlen));
    } else {
      read_tiff_directories(s, 0);
      // A NIKON file whose directories gave no raw width is dropped here: the emptied make causes
      // identify_camera to return false.
      if (starts_with(s.make, "NIKON") && s.raw_width == 0) s.make[0] = 0;
    }
  } else if (!std::memcmp(head, "\0MRM", 4)) {
    // The directories are read first, so the offset, sizes and ratios taken from the fixed header
    // below replace whatever the directories set.
    read_tiff_directories(s, 48);
    raw_seek(s, 4);
    s.data_offset = int64_t(read_u32(s)) + 8;
    raw_seek(s, 24);
    s.raw_height = read_u16(s);
    s.raw_width = read_u16(s);
    raw_seek(s, 12);
    // Each skip jumps over a block whose length has just been read, plus a fixed gap, to arrive at
    // the four ratio values.
    raw_skip(s, int64_t(read_u32(s)) + 4);
    raw_skip(s, int64_t(read_u32(s)) + 12);
    // Declarators are initialised from left to right, so a to d follow the file order. The pairing
    // here is a with b and d with c, unlike in ratios_from.
    const double a = read_u16(s), b = read_u16(s), c = read_u16(s), d = read_u16(s);
    s.camera_red = ratio(a, b);
    s.camera_blue = ratio(d, c);
  } else if (!std::memcmp(head, "\xFF\xD8\xFF\xE1", 4) && !std::memcmp(head + 6, "Exif", 4)) {
    raw_seek(s, 4);
    // The segment length at 4 counts from its own position, so a length of 100 puts the next byte
    // at 104. If that byte is 0xFF, another JPEG marker follows, and the file is left without a
    // make instead of being searched for raw data.
    raw_seek(s, int64_t(read_u16(s)) + 4);
    if (raw_getc(s) != 0xFF) read_tiff_directories(s, 12);
  } else if (!std::memcmp(head, "BM", 2)) {
    s.data_offset = 4096;
    s.order = 0x4949;
    raw_seek(s, 38);
    const uint32_t x = read_u32(s), y = read_u32(s);
    // A BM file with other values here gets no make, so an ordinary bitmap isn't taken for a raw
    // file.
    if (x == 2834 && y == 2834) {
      copy_text(s.model, "BMQ");
      read_nucore(s);
    }
  } else if (!std::memcmp(head, "BR", 2)) {
    copy_text(s.model, "RAW");
    read_nucore(s);
  } else if (!std::memcmp(head + 25, "ARECOYK", 7)) {
    copy_text(s.make, "CONTAX");
    copy_text(s.model, "N DIGITAL");
  } else if (!std::memcmp(head, "FUJIFILM", 8)) {
    raw_seek(s, 84);
    read_tiff_directories(s, int64_t(read_u32(s)) + 12);
    // Set after the directories are read, so that the offset at 100 is read as big-endian whatever
    // order was in force before.
    s.order = 0x4D4D;
    raw_seek(s, 100);
    s.data_offset = read_u32(s);
  } else if (!std::memcmp(head, "DSC-Image", 9)) {
    read_rollei_header(s);
  } else if (!std::memcmp(head, "FOVb", 4)) {
    parse_foveon(s);
  } else {
    // Without a known header, the exact file length is the one clue left. The loop doesn't stop at
    // a match, so of two rows with the same size the later one wins.
    for (const TFileSizeRow& row : kFileSizeTable) {
      if (row.size == s.size) {
        copy_text(s.make, row.make);
        copy_text(s.model, row.model);
      }
    }
  }
}

// Works back from the end, so a name of blanks becomes empty. The later exact comparisons depend
// on the trailing blanks being gone.
void trim_blanks(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
}

void normalise_names(TCameraRawState& s) {
  static const char* const makers[] = {"Canon", "NIKON", "Kodak", "PENTAX", "MINOLTA", "Minolta", "Konica"};
  // A make that contains a listed name shrinks to it: "NIKON CORPORATION" becomes "NIKON". The
  // search is case-sensitive, which is why two spellings of Minolta are listed.
  for (const char* maker : makers)
    if (std::strstr(s.make, maker)) copy_text(s.make, maker);
  if (starts_with(s.make, "KODAK")) {
    s.make[16] = 0;
    s.model[16] = 0;
  }
  trim_blanks(s.make);
  trim_blanks(s.model);
  const size_t n = std::strlen(s.make);
  if (n > 0 && !std::strncmp(s.model, s.make, n)) {
    // Drops a make repeated at the start of the model, with the character after it: "Canon EOS
    // D60" loses 6 characters and becomes "EOS D60". If the model is just the make, the cut stops
    // at the terminator and leaves an empty model.
    const size_t cut = s.model[n] ? n + 1 : n;
    std::memmove(s.model, s.model + cut, std::strlen(s.model + cut) + 1);
  }
}

// Starting values for a camera, which table rows then override one by one. Must run after
// normalise_names, because the makes are compared exactly, and before the table, because
// row_matches reads is_canon.
void set_defaults(TCameraRawState& s) {
  s.load_raw = TRawLoadRoutine::none;
  s.height = s.raw_height;
  s.width = s.raw_width;
  s.top_margin = s.left_margin = 0;
  s.colors = 3;
  s.filters = 0x94949494;
  s.black = 0;
  s.is_cmy = s.is_foveon = s.use_coeff = false;
  for (float& m : s.pre_mul) m = 1.0f;
  s.yrepeat = 1;
  s.rgb_max = 0x4000;
  s.is_canon = is(s.make, "Canon");
  if (s.is_canon) {
    if (std::memcmp(s.header + 6, "HEAPCCDR", 8) != 0) {
      s.load_raw = TRawLoadRoutine::jpeg_lossless;
      // A heap file with no raw width falls through with no routine, so it is accepted just when
      // its table row supplies one.
      s.filters = 0x61616161;
    } else if (s.raw_width != 0) {
      s.load_raw = TRawLoadRoutine::canon_compressed;
    }
  }
  // For a D100 the test reads from the file and moves the read position. It needs data_offset as
  // the container gave it, before a table row can change it.
  if (is(s.make, "NIKON"))
    s.load_raw = nikon_uses_compression(s) ? TRawLoadRoutine::nikon_compressed : TRawLoadRoutine::nikon_plain;
}

// Tells whether a table row applies to the camera. minolta_other accepts every Minolta model, so
// in the table it has to stand after the minolta_prefix rows, which could not be reached
// otherwise.
bool row_matches(const TCameraRawState& s, const TCameraRow& row) {
  switch (row.test) {
    case TRowTest::model: return is(s.model, row.a) || is(s.model, row.b);
    case TRowTest::model_prefix: return starts_with(s.model, row.a);
    case TRowTest::canon_width: return s.is_canon && s.raw_width == row.number;
    case TRowTest::make: return is(s.make, row.a);
    case TRowTest::make_any_case: return strcasecmp(s.make, row.a) == 0;
    case TRowTest::minolta_prefix: return strcasecmp(s.make, "MINOLTA") == 0 && starts_with(s.model, row.a);
    case TRowTest::minolta_other: return strcasecmp(s.make, "MINOLTA") == 0;
    // row.b is compared up to its terminator, so it must be a real string that fits in the 32
    // header bytes that are read.
    case TRowTest::make_header: return is(s.make, row.a) && !std::memcmp(s.header, row.b, std::strlen(row.b));
  }
  return false;
}

// Zero means "leave as it is", so a row can set red and blue and keep green at 1.
void set_multipliers(TCameraRawState& s, const float (&mul)[4]) {
  for (int c = 0; c < 4; ++c)
    if (mul[c] != 0) s.pre_mul[c] = mul[c];
}

// A negative field means "not given", which leaves 0 free as a real value, for example for a black
// level, a margin or a filter pattern. The data offset and sizes set here are the ones apply_extra
// starts from.
void apply_values(TCameraRawState& s, const TCameraRow& row) {
  if (row.height >= 0) s.height = row.height;
  if (row.width >= 0) s.width = row.width;
  if (row.raw_height >= 0) s.raw_height = row.raw_height;
  if (row.raw_width >= 0) s.raw_width = row.raw_width;
  if (row.top >= 0) s.top_margin = row.top;
  if (row.left >= 0) s.left_margin = row.left;
  if (row.colors >= 0) s.colors = row.colors;
  if (row.filters >= 0) s.filters = uint32_t(row.filters);
  if (row.routine != TRawLoadRoutine::none) s.load_raw = row.routine;
  if (row.black >= 0) s.black = row.black;
  if (row.white >= 0) s.rgb_max = row.white;
  set_multipliers(s, row.mul);
  if (row.data_offset >= 0) s.data_offset = row.data_offset;
  if (row.yrepeat >= 0) s.yrepeat = row.yrepeat;
}

// Camera ratios red = a / c, blue = b / d of four big-endian 16-bit values.
void ratios_from(TCameraRawState& s, int64_t offset) {
  raw_seek(s, offset);
  // The order stays big-endian after the return, for later reads too.
  s.order = 0x4D4D;
  const double a = read_u16(s), b = read_u16(s), c = read_u16(s), d = read_u16(s);
  s.camera_red = ratio(a, c);
  s.camera_blue = ratio(b, d);
}

// Picks the back by the raw height in the header. An unlisted height keeps the sizes it has, and
// zero multipliers, as for the H10, leave pre_mul alone.
void apply_phase_one(TCameraRawState& s) {
  struct TBack {
    int32_t raw_height, height, width, top, left;
    float red, blue;
    const char* model;
  };
  static const TBack backs[] = {{2060, 2048, 3080, 5, 22, 1.331f, 1.154f, "LightPhase"},
                                {2682, 2672, 4012, 5, 26, 0, 0, "H10"},
                                {4128, 4098, 4098, 20, 26, 1.963f, 1.43f, "H20"},
                                {5488, 5458, 4098, 20, 26, 2.8f, 1.2f, "H25"}};
  for (const TBack& back : backs) {
    if (s.raw_height != back.raw_height) continue;
    s.height = back.height;
    s.width = back.width;
    s.top_margin = back.top;
    s.left_margin = back.left;
    if (back.red != 0) {
      s.pre_mul[0] = back.red;
      s.pre_mul[2] = back.blue;
    }
    copy_text(s.model, back.model);
  }
  // An odd top margin starts the picture on the other row of the two-row pattern, which swaps the
  // two hex digits: a margin of 5 gives 0x94949494, one of 20 gives 0x49494949.
  s.filters = (s.top_margin & 1) ? 0x94949494 : 0x49494949;
}

// Height and width are matched separately, since a file may be reduced in one direction alone.
// sigma_coeff comes last, after the sizes and multipliers are settled.
void apply_sigma(TCameraRawState& s) {
  if (s.raw_height == 763) {
    s.height = 756;
    s.top_margin = 2;
  } else if (s.raw_height == 1531) {
    s.height = 1514;
    s.top_margin = 7;
  }
  if (s.raw_width == 1152) {
    s.width = 1136;
    s.left_margin = 8;
  } else if (s.raw_width == 2304) {
    s.width = 2271;
    s.left_margin = 17;
  }
  if (is(s.model, "SD10")) {
    s.pre_mul[0] *= 2.07f;
    s.pre_mul[2] *= 2.3f;
  }
  s.is_foveon = true;
  // Reduced height with full width needs each row twice: 756 rows by 2271 columns gives 1512 <
  // 2271, so yrepeat is 2. With 1514 rows it stays as it was.
  if (int64_t(s.height) * 2 < s.width) s.yrepeat = 2;
  sigma_coeff(s);
}

void apply_dimage_g(TCameraRawState& s) {
  // The ninth character of the model selects the variant. With another character the values from
  // the table row stand.
  switch (s.model[8]) {
    case '4':
      s.height = 1716;
      s.width = 2304;
      s.data_offset = 5056;
      ratios_from(s, 2078);
      break;
    case '5':
      s.height = 1956;
      s.width = 2607;
      s.raw_width = 2624;
      s.data_offset = 4016;
      ratios_from(s, 1936);
      break;
    case '6':
      s.height = 2136;
      s.width = 2848;
      s.data_offset = 4032;
      ratios_from(s, 2030);
      break;
    default: break;
  }
}

bool kodak_row_matches(const TCameraRawState& s, const TKodakRow& row) {
  switch (row.test) {
    case TKodakTest::model: return is(s.model, row.name);
    case TKodakTest::model2_prefix: return starts_with(s.model2, row.name);
    case TKodakTest::model_any_case: return strcasecmp(s.model, row.name) == 0;
  }
  return false;
}

// False for a compression the decoder cannot read.
bool apply_kodak(TCameraRawState& s) {
  // The first matching row is used and the loop ends. A model without a row is still accepted and
  // goes on to the compression check.
  for (int i = 0; i < kKodakTableRows; ++i) {
    const TKodakRow& row = kKodakTable[i];
    if (!kodak_row_matches(s, row)) continue;
    // Subtracted without a test, so here 0 means no change, while the fields below use a negative
    // number for that.
    s.width -= row.narrower;
    if (row.left >= 0) s.left_margin = row.left;
    if (row.curve_length >= 0) s.curve_length = row.curve_length;
    if (row.black >= 0) s.black = row.black;
    if (row.colors >= 0) s.colors = row.colors;
    if (row.filters >= 0) s.filters = uint32_t(row.filters);
    set_multipliers(s, row.mul);
    if (row.cmy) s.is_cmy = true;
    break;
  }
  switch (s.tiff_compression) {
    case 0:
    case 1: s.load_raw = TRawLoadRoutine::kodak_easy; break;
    case 7: s.load_raw = TRawLoadRoutine::jpeg_lossless; break;
    // Keeps the routine chosen by the table row. If there was none, identify_camera refuses the
    // file.
    case 32867: break;
    case 65000:
      if (s.photometric == 32803) {
        s.load_raw = TRawLoadRoutine::kodak_dcr;
      } else {
        s.load_raw = TRawLoadRoutine::kodak_dcr_ycc;
        if (s.height == INT32_MAX || s.width == INT32_MAX) return false;  // no even size to round to
        // kodak_dcr_ycc_load_raw decodes blocks of two rows by two columns, so odd sizes are
        // rounded up, 1001 to 1002. It writes three channels to each cell, hence no filter
        // pattern.
        s.height += s.height & 1;
        s.width += s.width & 1;
        s.filters = 0;
      }
      break;
    default: return false;
  }
  // The models below come in two resolutions told apart by file length. Their branches run after
  // the compression switch, so the routine they choose replaces the one chosen there.
  const bool large = s.size > 99999;
  if (is(s.model, "DC20")) {
    s.height = 242;
    s.width = large ? 501 : 249;
    s.raw_width = large ? 512 : 256;
    s.data_offset = s.raw_width + 1;
    s.colors = 4;
    s.filters = 0x8d8d8d8d;
    dc20_blend_coeff(s, 0.5f);
    s.pre_mul[1] = 1.179f;
    s.pre_mul[2] = 1.209f;
    s.pre_mul[3] = 1.036f;
    s.load_raw = TRawLoadRoutine::kodak_easy;
  } else if (std::strstr(s.model, "DC25")) {
    copy_text(s.model, "DC25");
    s.height = 242;
    s.width = large ? 501 : 249;
    s.raw_width = large ? 512 : 256;
    s.data_offset = large ? 15937 : 15681;
    s.colors = 4;
    s.filters = 0xb4b4b4b4;
    s.load_raw = TRawLoadRoutine::kodak_easy;
  } else if (is(s.model, "Digital Camera 40") || std::strstr(s.model, "DC50")) {
    const bool dc40 = is(s.model, "Digital Camera 40");
    // The short name is more than cosmetic: kodak_dc40_token looks at its third character to
    // choose between the DC40 and DC50 sample formats.
    copy_text(s.model, dc40 ? "DC40" : "DC50");
    s.height = 512;
    s.width = 768;
    s.data_offset = dc40 ? 1152 : 19712;
    s.load_raw = TRawLoadRoutine::kodak_dc40;
  } else if (std::strstr(s.model, "DC120")) {
    copy_text(s.model, "DC120");
    s.height = 976;
    s.width = 848;
    s.load_raw = s.tiff_compression == 7 ? TRawLoadRoutine::kodak_dc120_jpeg : TRawLoadRoutine::dc120_shift;
  }
  return true;
}

// False when the row refuses the file.
bool apply_extra(TCameraRawState& s, TRowExtra extra) {
  switch (extra) {
    case TRowExtra::none: break;
    case TRowExtra::canon_2144:
      if (is(s.model, "PowerShot G1")) {
        s.colors = 4;
        s.filters = 0xb4b4b4b4;
        s.pre_mul[0] = 1.446f;
        s.pre_mul[1] = 1.405f;
        s.pre_mul[2] = 1.016f;
      } else {
        s.pre_mul[0] = 1.785f;
        s.pre_mul[2] = 1.266f;
      }
      break;
    case TRowExtra::d100:
      // Reached when the file is tagged as compressed but nikon_uses_compression found plain data.
      // The order of the two lines matters: a width of 3000 becomes 3003, and the raw width 3006.
      if (s.tiff_compression == 34713 && s.load_raw == TRawLoadRoutine::nikon_plain) {
        s.width += 3;
        s.raw_width = s.width + 3;
      }
      break;
    case TRowExtra::e950: coolpix_e950_coeff(s); break;
    case TRowExtra::e990:
      // Two cameras share this row and are told apart by the file's contents. The second one is
      // then renamed.
      if (coolpix_e990_test(s)) {
        s.filters = 0xb4b4b4b4;
        coolpix_e950_coeff(s);
        s.pre_mul[0] = 1.196f;
        s.pre_mul[1] = 1.246f;
        s.pre_mul[2] = 1.018f;
      } else {
        copy_text(s.model, "E995");
        s.filters = 0xe1e1e1e1;
        s.pre_mul[0] = 1.253f;
        s.pre_mul[1] = 1.178f;
        s.pre_mul[3] = 1.035f;
      }
      break;
    case TRowExtra::e2100:
      if (coolpix_e2100_test(s)) {
        s.height = 1206;
        s.load_raw = TRawLoadRoutine::coolpix_e2100;
        s.pre_mul[0] = 1.945f;
        s.pre_mul[2] = 1.04f;
      } else {
        copy_text(s.model, "E2500");
        s.height = 1204;
        s.colors = 4;
        s.filters = 0x4b4b4b4b;
        s.pre_mul[0] = 1.3f;
        s.pre_mul[1] = 1.3f;
        s.pre_mul[3] = 1.148f;
      }
      break;
    case TRowExtra::dimage_g: apply_dimage_g(s); break;
    case TRowExtra::phase_one: apply_phase_one(s); break;
    case TRowExtra::sinar:
      raw_seek(s, 14);
      s.height = int32_t(std::min<uint32_t>(read_u32(s), 0x7FFFFFFF));
      s.width = int32_t(std::min<uint32_t>(read_u32(s), 0x7FFFFFFF));
      break;
    case TRowExtra::sigma: apply_sigma(s); break;
    case TRowExtra::kodak: return apply_kodak(s);
  }
  return true;
}

// The second green becomes colour 3.
void four_colour_rgb(TCameraRawState& s) {
  uint32_t filters = 0;
  // Each hex digit holds two cells of two bits. In 9 (binary 10 01) the low cell is green 1 and
  // becomes 3, giving 11; in 6 (01 10) the high one does, giving 14. So 0x94949494 turns into
  // 0xb4b4b4b4, and the other digits stay.
  for (int g = 0; g < 8; ++g) {
    uint32_t group = (s.filters >> (g * 4)) & 15;
    if (group == 9) group = 11;
    if (group == 6) group = 14;
    filters |= group << (g * 4);
  }
  s.filters = filters;
  s.colors = 4;
  s.pre_mul[3] = s.pre_mul[1];
  // The green coefficient is split evenly between the two greens, so together they weigh as much
  // as before.
  if (s.use_coeff)
    for (auto& row : s.coeff) row[1] = row[3] = row[1] / 2;
}

// Sizes the reader can allocate and the loaders can walk.
bool plausible_geometry(const TCameraRawState& s) {
  if (s.width < 3 || s.height < 3 || s.raw_width < 0 || s.raw_height < 0) return false;
  if (s.width > 65535 || s.height > 65535 || s.raw_width > 65535 || s.raw_height > 65535) return false;
  // At 8 bytes a cell the limit is 1 GiB: 12000 by 11000 passes, 12000 by 12000 doesn't. The
  // product is formed in 64 bits to avoid overflow.
  return int64_t(s.width) * s.height * 8 <= (int64_t(1) << 30);
}

// The cell grid and the largest output bitmap (16 bits a channel, rows repeated) together within
// what the file's bytes can become.
bool fits_the_file(const TCameraRawState& s) {
  // Each column costs 8 bytes in the cell grid and 6 for each output row: a width of 2000 needs
  // 28000 bytes, or 40000 with rows doubled.
  const int64_t row_bytes = int64_t(s.width) * (8 + 6 * int64_t(std::max(1, s.yrepeat)));
  return KVRasterFits(row_bytes, s.height, s.size, kCameraRawExpansion);
}

// Tells a row that describes a layout from one that merely names a camera, by comparing it with a
// default row. A field added to TCameraRow must be added here too, or a row that sets just that
// field counts as empty.
bool has_values(const TCameraRow& row) {
  const TCameraRow none{};
  return row.height != none.height || row.width != none.width || row.raw_height != none.raw_height ||
         row.raw_width != none.raw_width || row.top != none.top || row.left != none.left || row.colors != none.colors ||
         row.filters != none.filters || row.routine != none.routine || row.black != none.black ||
         row.white != none.white || std::memcmp(row.mul, none.mul, sizeof row.mul) != 0 ||
         row.data_offset != none.data_offset || row.yrepeat != none.yrepeat || row.extra != none.extra;
}

}  // namespace

// The first matching row wins, so specific rows must come before general ones. Without a match the
// defaults stay and the result is still true.
bool apply_camera_table(TCameraRawState& s) {
  for (int i = 0; i < kCameraTableRows; ++i) {
    const TCameraRow& row = kCameraTable[i];
    if (!row_matches(s, row)) continue;
    s.layout_known = has_values(row);
    apply_values(s, row);
    return apply_extra(s, row.extra);
  }
  return true;
}

// Works in a fixed order: container, names, defaults, table, then checks and colour set-up, each
// step using the one before. On success the stream stands at the raw data, ready for the loader.
// On failure refusal may be null, which means there is no particular reason to report.
bool identify_camera(TCameraRawState& s) {
  reset_identity(s);
  raw_seek(s, 0);
  // Both marks tested later consist of two equal bytes, so they read the same in whatever order is
  // in force. hlen is then read in the file's own order.
  s.order = read_u16(s);
  const uint32_t hlen = read_u32(s);
  raw_seek(s, 0);
  raw_read(s, s.header, 32);
  read_container(s, hlen);
  normalise_names(s);
  if (!s.make[0]) return false;
  set_defaults(s);
  if (!apply_camera_table(s)) return false;
  // Must come before the plain check below, which would return false without giving the reason.
  if ((s.load_raw == TRawLoadRoutine::none || s.height == 0) && !s.layout_known) {
    s.refusal = kLayoutUnknown;
    return false;
  }
  if (s.load_raw == TRawLoadRoutine::none || s.height == 0) return false;
  // A raw size that nobody supplied is taken to equal the picture size, margins aside.
  if (s.raw_height == 0) s.raw_height = s.height;
  if (s.raw_width == 0) s.raw_width = s.width;
  if (!plausible_geometry(s)) return false;
  if (s.colors == 4 && !s.use_coeff) cmyg_coeff(s);
  if (s.use_coeff) {
    for (float& c : s.coeff[0]) c *= s.red_scale;
    for (float& c : s.coeff[2]) c *= s.blue_scale;
  }
  // Comes after the cmyg_coeff test: it raises colors to 4, and an RGB camera would otherwise be
  // given that matrix. Without a filter pattern there is no second green to separate.
  if (s.four_color_rgb && s.filters && s.colors == 3) four_colour_rgb(s);
  raw_seek(s, s.data_offset);
  return true;
}

// Adds the check against the file length, which identify_camera alone doesn't make, and records
// its own reason when that check fails.
bool identify_camera_within_file(TCameraRawState& s) {
  if (!identify_camera(s)) return false;
  if (fits_the_file(s)) return true;
  s.refusal = kLargerThanItsFile;
  return false;
}

// The compression tag alone settles it for other models. For a D100 every sixteenth byte of the
// first 256 is examined, 15, 31 and so on to 255; if these 16 are all zero, the data is plain.
bool nikon_uses_compression(TCameraRawState& s) {
  if (s.tiff_compression != 34713) return false;
  if (!is(s.model, "D100")) return true;
  uint8_t data[256];
  raw_seek(s, s.data_offset);
  raw_read(s, data, 256);
  for (int i = 15; i < 256; i += 16)
    if (data[i]) return true;
  return false;
}

// Looks for a byte that is far too frequent: evenly spread values would occur about 8 times each
// in 2000 bytes, and the test asks for more than 400 of 0, 85, 170 or 255.
bool coolpix_e990_test(TCameraRawState& s) {
  uint8_t data[2000];
  raw_seek(s, 2383920);
  raw_read(s, data, 2000);
  int count[256] = {};
  for (uint8_t b : data) ++count[b];
  return count[0] > 400 || count[85] > 400 || count[170] > 400 || count[255] > 400;
}

// Checks 1024 groups of 12 bytes from the start of the file. In each group bits 4 and 5 of four
// bytes and bits 0 and 1 of four others must be set; the first group that fails decides.
bool coolpix_e2100_test(TCameraRawState& s) {
  raw_seek(s, 0);
  for (int i = 0; i < 1024; ++i) {
    uint8_t t[12];
    raw_read(s, t, 12);
    if ((((t[2] & t[4] & t[7] & t[9]) >> 4) & t[1] & t[6] & t[8] & t[11] & 3) != 3) return false;
  }
  return true;
}

// True if at least one of the last 424 bytes of the file isn't zero.
bool dimage_z2_test(TCameraRawState& s) {
  uint8_t data[424];
  raw_seek(s, s.size - 424);
  raw_read(s, data, 424);
  return std::any_of(std::begin(data), std::end(data), [](uint8_t b) { return b != 0; });
}

}  // namespace kvraw
