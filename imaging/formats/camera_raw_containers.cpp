// Containers of camera raw files: TIFF directory chains, CIFF heaps, Rollei headers, Sigma blocks.
#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "imaging/formats/camera_raw_state.h"

namespace kvraw {

namespace {

// Takes make, model, sizes, data offset, curve position and white balance out of the containers
// around raw data and leaves them in the shared TCameraRawState. read_tiff_directories follows the
// directory chain and enters read_raw_subdirectory for tag 330 and read_exif_directory for tag
// 34665, which goes on to read_maker_note; these draw on one allowance, tiff_entries_left, that
// the chain walk sets. CIFF heaps are read by recursion under one record budget, while the Rollei
// and Sigma readers work alone. They all move the state's one file position, so the directory
// loops return to the end of an entry after following its value.
struct TEntry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0, value = 0;
};

// Reads an entry; a short value of type 3 is 16 bits followed by 16 skipped ones.
TEntry read_entry(TCameraRawState& s, bool shortValues) {
  TEntry e;
  --s.tiff_entries_left;
  e.tag = read_u16(s);
  e.type = read_u16(s);
  e.count = read_u32(s);
  // Up to two 16-bit values fit the four-byte field: the first is kept and the other read off, so
  // an entry takes 12 bytes either way. Read as 32 bits in big-endian order, 00 06 00 00 would
  // give 0x60000 instead of 6.
  if (shortValues && e.type == 3 && e.count < 3) {
    e.value = read_u16(s);
    read_u16(s);
  } else {
    e.value = read_u32(s);
  }
  return e;
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Four 16-bit values a, b, c, d: red = b / a, blue = c / d (c when d is 0).
void read_ratios(TCameraRawState& s, int64_t at) {
  raw_seek(s, at);
  // Doubles keep the fraction of c / d. The four reads run from left to right, in file order.
  const double a = read_u16(s), b = read_u16(s), c = read_u16(s), d = read_u16(s);
  s.camera_red = ratio(b, a);
  s.camera_blue = d != 0 ? float(c / d) : float(c);
}

// Levels 0 to 7 are read, since a sub-heap needs depth + 1 < 8.
constexpr int kCiffDepth = 8;
// Counts the records of all levels of one walk together, not those of each heap.
constexpr int kCiffRecords = 65536;

// A heap's last four bytes give the offset of its record table from the heap's start; the table is
// a 16-bit count and then 10-byte records of type, size and offset. Records take effect in table
// order: the model and w that earlier ones set decide how later balance records are read.
void ciff_level(TCameraRawState& s, int64_t start, int64_t length, int depth, int& budget) {
  static const int t[6] = {1, 2, 3, 4, 5, 1};
  static const int u[10] = {0, 1, 3, 4, 5, 6, 0, 0, 2, 8};
  raw_seek(s, start + length - 4);
  const int64_t table = start + read_u32(s);
  raw_seek(s, table);
  const int records = read_u16(s);
  // Local to the level: a sub-heap starts again at -1 and does not pass its w back.
  int w = -1;
  // Records past the end of the file would read as zeros: nothing.
  for (int i = 0; i < records && budget > 0 && table + 2 + int64_t(i) * 10 < s.size; ++i, --budget) {
    raw_seek(s, table + 2 + int64_t(i) * 10);
    const uint16_t type = read_u16(s);
    const uint32_t size = read_u32(s);
    const int64_t data = start + read_u32(s);
    raw_seek(s, data);
    if (type == 0x080A) {
      read_text(s, s.make);
      raw_seek(s, data + int64_t(std::strlen(s.make)) + 1);
      read_text(s, s.model);
    } else if (type == 0x102A) {
      raw_seek(s, data + 14);
      w = read_u16(s);
      // With 7 these two models skip the zero test of 0x102C, and 0x10A9 reads its ratios 8 bytes
      // further on.
      if (w == 6 && (!std::strcmp(s.model, "Canon EOS DIGITAL REBEL") || !std::strcmp(s.model, "Canon EOS 300D DIGITAL")))
        w = 7;
    } else if (type == 0x102C) {
      if (!std::strcmp(s.model, "Canon PowerShot G1") || !std::strcmp(s.model, "Canon PowerShot Pro90 IS")) {
        raw_seek(s, data + 120);
        s.white[0][1] = uint16_t(read_u16(s) << 4);
        s.white[0][0] = uint16_t(read_u16(s) << 4);
        s.white[1][0] = uint16_t(read_u16(s) << 4);
        s.white[1][1] = uint16_t(read_u16(s) << 4);
      } else {
        raw_seek(s, data + 100);
        // A zero word at this place turns w into 15, which lets a later 0x1030 record supply white
        // samples (it needs w > 14). Otherwise read_ratios seeks afresh, so the four bytes read by
        // the test do no harm.
        if (w == 6 && read_u32(s) == 0)
          w = 15;
        else
          read_ratios(s, data + 100);
      }
    } else if (type == 0x0032) {
      if (!std::strcmp(s.model, "Canon EOS D30"))
        read_ratios(s, data + 72);
      else if (s.camera_red == 0)
        read_ratios(s, data + 80 + (w >= 0 && w < 6 ? 8 * t[w] : 0));
    } else if (type == 0x10A9) {
      // For this model w is renumbered first: 8 becomes 2, so the values are read at data + 2 +
      // 16.
      if (!std::strcmp(s.model, "Canon EOS 10D") && w >= 0 && w < 10) w = u[w];
      raw_seek(s, data + 2 + 8 * int64_t(w));
      const double a = read_u16(s), b = read_u16(s), c = read_u16(s), d = read_u16(s);
      // The quotients are the other way up from read_ratios: a / b and d / c instead of b / a and
      // c / d.
      s.camera_red = ratio(a, b);
      s.camera_blue = ratio(d, c);
    } else if (type == 0x1030) {
      if (w > 14) read_canon_white_samples(s);
    } else if (type == 0x1031) {
      raw_seek(s, data + 2);
      s.raw_width = read_u16(s);
      s.raw_height = read_u16(s);
    } else if (type == 0x1835) {
      // Limited while still unsigned, so a huge value becomes 2 and not a negative int.
      select_canon_tables(s, int(std::min<uint32_t>(read_u32(s), 2)));
    } else if ((type >> 8) == 0x28 || (type >> 8) == 0x30) {
      // A sub-heap lies inside its parent and is smaller than it.
      if (depth + 1 < kCiffDepth && data >= start && size < length && data + size <= start + length)
        ciff_level(s, data, size, depth + 1, budget);
    }
  }
  // Runs after the loop so that it replaces a red ratio set by this level's records. Without a
  // 0x102A record w is still -1 and nothing changes.
  if (w == 0 && !std::strcmp(s.model, "Canon EOS D30")) s.camera_red = -1;
}

}  // namespace

// A walk reads each sub-directory once and at most 16,384 directory entries: sub-directory lists and
// maker notes can make a small file name the same entries over and over.
void read_tiff_directories(TCameraRawState& s, int64_t base) {
  s.tiff_entries_left = int64_t(1) << 14;
  raw_seek(s, base);
  // Both halves of a TIFF byte-order mark are equal (0x4949 or 0x4D4D), so it reads the same
  // whatever order was set before. The numbers after it depend on it.
  s.order = read_u16(s);
  read_u16(s);
  std::set<int64_t> seen, subdirectories;
  // Held back because their use depends on the make, which is settled only when the chain has been
  // read.
  int32_t width = 0, height = 0;
  int64_t strip_value = 0, strip_word = 0;
  for (;;) {
    // The first round reads the link in the header; later rounds read the one that follows a
    // directory's last entry, where the entry loop leaves the position.
    const int64_t directory = base + read_u32(s);
    // A link of 0 makes directory equal base and ends the chain. The set of seen offsets stops a
    // chain that points back into itself.
    if (directory == base || directory < 0 || directory >= s.size || !seen.insert(directory).second) break;
    raw_seek(s, directory);
    const int entries = read_u16(s);
    for (int i = 0; i < entries && raw_tell(s) < s.size && s.tiff_entries_left > 0; ++i) {
      const TEntry e = read_entry(s, true);
      const int64_t kept = raw_tell(s);
      // Follows the value before the tag is known: cases that read data start here, while those
      // that use e.value as a number ignore the position.
      raw_seek(s, base + e.value);
      switch (e.tag) {
        // Fixed point with eight fraction bits: 384 gives 1.5.
        case 17: s.camera_red = float(e.value / 256.0); break;
        case 18: s.camera_blue = float(e.value / 256.0); break;
        case 256: width = int32_t(e.value); break;
        case 257: height = int32_t(e.value); break;
        case 271: read_text(s, s.make); break;
        case 272: read_text(s, s.model); break;
        case 273:
          // Keeps both readings of the tag, the value itself and the word it points to. After the
          // chain, Canon takes the first and OLYMPUS the second.
          strip_value = e.value;
          strip_word = read_u32(s);
          break;
        case 291:
          s.curve_offset = e.value;
          s.curve_length = int32_t(std::min<uint32_t>(e.count, 0x7FFFFFFF));
          break;
        case 305: {
          char software[64];
          read_text(s, software);
          // An emptied make keeps the Canon and OLYMPUS steps after the chain from applying,
          // unless a later tag fills it again.
          if (starts_with(software, "Adobe")) s.make[0] = 0;
          break;
        }
        case 324:
          copy_text(s.make, "Leaf");
          // TIFF sorts entries by tag, so 256 and 257 have already set width and height here.
          s.raw_width = width;
          s.raw_height = height;
          s.data_offset = e.count < 2 ? int64_t(e.value) : int64_t(read_u32(s));
          break;
        case 330: {
          int64_t count = e.count;
          if (!std::strcmp(s.make, "Kodak")) count = std::min<int64_t>(count, 2);
          // A single offset is stored in the entry itself, and the position already stands on that
          // sub-directory. With more, the value points to a list of offsets.
          if (count == 1) {
            if (subdirectories.insert(raw_tell(s)).second) read_raw_subdirectory(s, base);
            break;
          }
          // Only offsets the file holds are read.
          const int64_t list = base + e.value;
          for (int64_t k = 0; k < count && list + 4 * k + 4 <= s.size; ++k) {
            raw_seek(s, list + 4 * k);
            raw_seek(s, base + read_u32(s));
            if (subdirectories.insert(raw_tell(s)).second) read_raw_subdirectory(s, base);
          }
          break;
        }
        case 33405: read_text(s, s.model2); break;
        case 34665: read_exif_directory(s, base); break;
        default: break;
      }
      raw_seek(s, kept);
    }
  }
  if (starts_with(s.make, "OLYMPUS")) {
    // Cuts the make to its first seven characters, so that longer forms compare equal to
    // "OLYMPUS".
    s.make[7] = 0;
    s.raw_width = width;
    // Rounds an odd height up to even, 1703 to 1704, in 64 bits so that adding 1 cannot overflow.
    s.raw_height = int32_t((int64_t(height) + 1) & ~int64_t(1));
    s.data_offset = strip_word;
  }
  if (!std::strcmp(s.make, "Canon") && std::strcmp(s.model, "EOS D2000C") != 0) s.data_offset = strip_value;
  if (!s.make[0] && width == 680 && height == 680) {
    copy_text(s.make, "Imacon");
    copy_text(s.model, "Ixpress");
  }
}

// Expects the position on the entry count. Values go straight into the state, so when several
// sub-directories give a size or offset, the last one read counts.
void read_raw_subdirectory(TCameraRawState& s, int64_t base) {
  const int entries = read_u16(s);
  for (int i = 0; i < entries && raw_tell(s) < s.size && s.tiff_entries_left > 0; ++i) {
    const TEntry e = read_entry(s, true);
    const int64_t kept = raw_tell(s);
    switch (e.tag) {
      case 256: s.raw_width = int32_t(e.value); break;
      case 257: s.raw_height = int32_t(e.value); break;
      case 259: s.tiff_compression = int32_t(e.value); break;
      case 262: s.photometric = int32_t(e.value); break;
      case 273:
        // One strip has its offset in the entry; for several, the value leads to a list whose
        // first offset is taken.
        if (e.count == 1) {
          s.data_offset = e.value;
        } else {
          raw_seek(s, base + e.value);
          s.data_offset = read_u32(s);
        }
        break;
      case 291:
        s.curve_offset = e.value;
        s.curve_length = int32_t(std::min<uint32_t>(e.count, 0x7FFFFFFF));
        break;
      default: break;
    }
    raw_seek(s, kept);
  }
}

// The make must be known by now, as it decides whether the maker note is read; in sorted entries
// tag 271 comes well before 34665.
void read_exif_directory(TCameraRawState& s, int64_t base) {
  const int entries = read_u16(s);
  for (int i = 0; i < entries && raw_tell(s) < s.size && s.tiff_entries_left > 0; ++i) {
    const TEntry e = read_entry(s, false);
    const int64_t kept = raw_tell(s);
    if (e.tag == 37500 && (starts_with(s.make, "NIKON") || starts_with(s.make, "OLYMPUS"))) {
      raw_seek(s, base + e.value);
      read_maker_note(s);
    }
    raw_seek(s, kept);
  }
}

void read_maker_note(TCameraRawState& s) {
  // A Nikon note can carry its own byte order, so the caller's is put back at the end; otherwise
  // the rest of the outer directory would be misread.
  const uint16_t order = s.order;
  char head[10];
  raw_read(s, head, 10);
  // Offsets count from the file's start unless a Nikon header sets its own base.
  int64_t base = 0;
  if (!std::memcmp(head, "Nikon", 6)) {
    base = raw_tell(s);
    s.order = read_u16(s);
    read_u16(s);
    // The order mark, the word after it and this offset are 8 bytes already read, so an offset of
    // 8 skips nothing.
    raw_skip(s, int64_t(read_u32(s)) - 8);
  } else if (!std::strncmp(head, "OLYMP", 5)) {
    // This head is 8 bytes long, so two of the ten read are given back; a note without a known
    // head gets back all ten.
    raw_skip(s, -2);
  } else {
    raw_skip(s, -10);
  }
  const int entries = read_u16(s);
  // Entries are not read through read_entry here, so the test itself takes one from the allowance.
  for (int i = 0; i < entries && raw_tell(s) < s.size && s.tiff_entries_left-- > 0; ++i) {
    const uint16_t tag = read_u16(s);
    const uint16_t type = read_u16(s);
    read_u32(s);
    uint32_t value;
    if (type == 3) {
      value = read_u16(s);
      read_u16(s);
    } else {
      value = read_u32(s);
    }
    const int64_t kept = raw_tell(s);
    if (tag == 12) {
      raw_seek(s, base + value);
      const double a = read_u32(s), b = read_u32(s), c = read_u32(s), d = read_u32(s);
      s.camera_red = ratio(a, b);
      s.camera_blue = ratio(c, d);
    } else if (tag == 140) {
      s.curve_offset = base + value + 2112;
    } else if (tag == 150) {
      s.curve_offset = base + value + 2;
    } else if (tag == 151) {
      if (!std::strcmp(s.model, "NIKON D100 ")) {
        raw_seek(s, base + value + 72);
        const double a = read_u16(s), b = read_u16(s);
        s.camera_red = float(a / 256);
        s.camera_blue = float(b / 256);
      } else if (!std::strcmp(s.model, "NIKON D2H") || !std::strcmp(s.model, "NIKON D70")) {
        const bool d2h = !std::strcmp(s.model, "NIKON D2H");
        raw_seek(s, base + value + (d2h ? 10 : 20));
        const double a = read_u16(s), b = read_u16(s), c = read_u16(s), d = read_u16(s);
        s.camera_red = ratio(a, b);
        s.camera_blue = d2h ? ratio(d, c) : ratio(c, d);
      }
    } else if (tag == 4119) {
      s.camera_red = float(value / 256.0);
    } else if (tag == 4120) {
      s.camera_blue = float(value / 256.0);
    }
    raw_seek(s, kept);
  }
  s.order = order;
}

void read_ciff_heap(TCameraRawState& s, int64_t start, int64_t length) {
  int budget = kCiffRecords;
  ciff_level(s, start, length, 0, budget);
}

// Expects the position at the start of the record's data. An unexpected head or bit width leaves
// s.white as it was.
void read_canon_white_samples(TCameraRawState& s) {
  static const uint16_t key[2] = {0x5A3C, 0x0E71};
  read_u16(s);
  if (read_u32(s) != 0x80008) return;
  if (read_u32(s) == 0) return;
  const int bits = read_u16(s);
  if (bits != 10 && bits != 12) return;
  uint32_t buffer = 0;
  int count = 0, words = 0;
  for (auto& row : s.white) {
    for (uint16_t& sample : row) {
      // One word is enough, as bits is at most 12, and count stays below 32. With 10 bits, the
      // first word leaves 6 over and the second makes 22.
      if (count < bits) {
        buffer = buffer << 16 | uint16_t(read_u16(s) ^ key[words++ & 1]);
        count += 16;
      }
      // Takes the oldest unread bits and scales them to 14 bits: a 10-bit 1023 becomes 1023 << 4 =
      // 16368.
      sample = uint16_t(((buffer >> (count - bits)) & ((1u << bits) - 1)) << (14 - bits));
      count -= bits;
    }
  }
}

void read_rollei_header(TCameraRawState& s) {
  raw_seek(s, 0);
  int64_t thumb_width = 0, thumb_height = 0;
  char record[129];
  for (;;) {
    // The extra byte stays 0, so a full record of 128 characters still ends in a NUL.
    std::memset(record, 0, sizeof record);
    if (raw_read(s, record, 128) == 0) break;
    if (!std::strncmp(record, "EOHD", 4)) break;
    const char* equals = std::strchr(record, '=');
    const std::string key = equals ? std::string(record, size_t(equals - record)) : std::string(record);
    const char* text = equals ? equals + 1 : "";
    // A decimal number of 32 bits; anything else reads as 0.
    int64_t value = 0;
    bool digits = *text != 0;
    for (const char* p = text; *p; ++p) {
      if (*p < '0' || *p > '9') {
        digits = false;
        break;
      }
      value = value * 10 + (*p - '0');
      if (value > 0xFFFFFFFFLL) {
        digits = false;
        break;
      }
    }
    if (!digits) value = 0;
    if (key == "HDR") s.data_offset = value;
    if (key == "X  ") s.raw_width = int32_t(std::min<int64_t>(value, 0x7FFFFFFF));
    if (key == "Y  ") s.raw_height = int32_t(std::min<int64_t>(value, 0x7FFFFFFF));
    if (key == "TX ") thumb_width = value;
    if (key == "TY ") thumb_height = value;
  }
  // Past any file, yet far from overflowing when a loader skips on from it.
  constexpr int64_t kPastAnyFile = int64_t(1) << 62;
  int64_t thumbnail = 0;
  // The data follows a thumbnail of two bytes per pixel: HDR 2048, TX 320 and TY 240 give 2048 +
  // 153600 = 155648. Two 32-bit sizes can overflow the product, hence the checked multiplication.
  if (__builtin_mul_overflow(thumb_width * 2, thumb_height, &thumbnail)) thumbnail = kPastAnyFile;
  s.data_offset = std::min(s.data_offset + std::min(thumbnail, kPastAnyFile), kPastAnyFile);
  copy_text(s.make, "Rollei");
  copy_text(s.model, "d530flex");
}

namespace {

// A little-endian 32-bit value through the read-ahead buffer.
uint32_t getc_u32(TCameraRawState& s) {
  uint32_t value = 0;
  // A negative result at the end of the file counts as a 0 byte instead of setting every bit.
  for (int k = 0; k < 4; ++k) value |= uint32_t(std::max(0, raw_getc(s))) << (8 * k);
  return value;
}

// The texts of a "CAMF" block: each NUL-terminated, the one after "CAMMANUF" the make and the one
// after "CAMMODEL" the model. Only the first 64 characters of a text count.
class TCamfTexts {
public:
  explicit TCamfTexts(TCameraRawState& s) : s_(s) {}
  void add(char c) {
    if (c == 0) return end();
    if (length_ < sizeof text_ - 1) text_[length_] = c;
    ++length_;
    pending_ = true;
  }
  // The last text, when the block ends without its NUL.
  void finish() {
    if (pending_) end();
  }

private:
  void end() {
    text_[std::min(length_, sizeof text_ - 1)] = 0;
    // The text after a marker is a value whatever it says, so this test comes before the marker
    // comparisons.
    if (wanted_) {
      copy_text(wanted_, text_);
      wanted_ = nullptr;
    } else if (length_ < sizeof text_ - 1 && !std::strcmp(text_, "CAMMANUF")) {
      wanted_ = s_.make;
    } else if (length_ < sizeof text_ - 1 && !std::strcmp(text_, "CAMMODEL")) {
      wanted_ = s_.model;
    }
    length_ = 0;
    pending_ = false;
  }
  TCameraRawState& s_;
  char text_[65] = {};
  // Goes on counting past the 64 characters stored, which is how end() tells a cut text from a
  // whole one.
  size_t length_ = 0;
  bool pending_ = false;
  char* wanted_ = nullptr;
};

}  // namespace

void parse_foveon(TCameraRawState& s) {
  s.order = 0x4949;
  raw_seek(s, s.size - 4);
  // The file's last four bytes give the position from which the "CAMF" mark is sought in steps of
  // four bytes.
  const int64_t p = read_u32(s);
  raw_seek(s, p);
  constexpr uint32_t kCamf = 'C' | 'A' << 8 | 'M' << 16 | uint32_t('F') << 24;
  while (raw_tell(s) < s.size && getc_u32(s) != kCamf) {
  }
  int64_t q = getc_u32(s);
  raw_seek(s, q + 8);
  // Skips a 24-byte head and 8 bytes per counted item: from q = 1000, a count of 3 puts the texts
  // at 1048.
  q += int64_t(read_u32(s)) * 8 + 24;
  // The block lies between q and p, both inside the file: the low byte of each 16-bit value, read
  // a large piece at a time.
  if (q >= 0 && q < p && p <= s.size) {
    TCamfTexts texts(s);
    std::vector<uint8_t> piece;
    raw_seek(s, q);
    for (int64_t left = (p - q) / 2; left > 0;) {
      const int64_t n = std::min<int64_t>(left, 32768);
      piece.resize(size_t(n) * 2);
      raw_read(s, piece.data(), n * 2);
      for (int64_t k = 0; k < n; ++k) texts.add(char(piece[size_t(k) * 2]));
      left -= n;
    }
    texts.finish();
  }
  raw_seek(s, 248);
  s.raw_width = int32_t(std::min<uint32_t>(read_u32(s), 0x7FFFFFFF));
  s.raw_height = int32_t(std::min<uint32_t>(read_u32(s), 0x7FFFFFFF));
}

}  // namespace kvraw
