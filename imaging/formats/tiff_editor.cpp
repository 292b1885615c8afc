/*
 * Reads TIFF files into pages of tag entries, lets callers query and change them, and lays them
 * out as a new file. On reading, offsets are replaced by what they point at: strips, tiles and
 * JPEG streams become blocks, sub-directories become nested pages. Pages can therefore move
 * between files, and the writer computes new offsets. Entry data stays in the byte order given by
 * big_; pages from a file of the other order are converted before they are inserted. Getters
 * answer a bad index with a default value, while PageRef and EntryRef raise EListError.
 */
#include "imaging/formats/tiff_editor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "imaging/formats/tiff_bounded_reader.h"
#include "imaging/formats/tiff_tags.h"
#include "platform/exceptions.h"
#include "platform/safe_save.h"

namespace {

// Appends the low size bytes of v, the counterpart of KVTiffNumber: 0x0102 in 2 bytes gives 01 02
// when big, else 02 01. A negative number cast to uint32_t comes out as two's complement.
void PutNumber(std::vector<uint8_t>& out, uint32_t v, int32_t size, bool big) {
  for (int32_t i = 0; i < size; ++i) out.push_back(uint8_t(v >> (8 * (big ? size - 1 - i : i))));
}

// Reverses the bytes of each element (rationals: each half) for the other byte order.
void SwapElements(std::vector<uint8_t>& data, uint16_t type) {
  // A rational is two 4-byte numbers, so its halves are reversed separately; reversing all 8 bytes
  // would exchange numerator and denominator.
  const int32_t unit = type == ttRational || type == ttSRational ? 4 : KVTAGSIZE(type);
  if (unit <= 1) return;
  for (size_t i = 0; i + size_t(unit) <= data.size(); i += size_t(unit)) std::reverse(data.begin() + long(i), data.begin() + long(i) + unit);
}

// Reads directories of one stream with bounds checks.
class TDirReader : public TKVTiffBoundedReader {
public:
  using TKVTiffBoundedReader::TKVTiffBoundedReader;

  // The directory at offset, or false; next receives its link.
  bool Directory(uint32_t offset, TKVTIFFHandler::TPage& page, uint32_t& next, int32_t depth) {
    uint32_t n = 0;
    std::vector<uint8_t> raw;
    // depth is 0 for a page, and nesting ends 4 levels below it. The entries are read in one
    // piece, so a directory that runs past the end of the stream fails as a whole.
    if (depth > 4 || !Number(offset, 2, n) || !Bytes(int64_t(offset) + 2, int64_t(n) * 12, raw)) return false;
    // A link cut off by the end of the stream counts as the end of the chain.
    if (!Number(int64_t(offset) + 2 + int64_t(n) * 12, 4, next)) next = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = raw.data() + i * 12;
      const TKVTiffRawEntry stored = KVTiffRawEntryOf(e, Big());
      TKVTIFFHandler::TEntry entry;
      entry.tag = stored.tag, entry.type = stored.type, entry.count = stored.count;
      const int32_t unit = KVTAGSIZE(entry.type);
      // Without a known element size the length of the data cannot be told, so the entry is left
      // out.
      if (unit == 0) continue;
      // Worked out in 64 bits: a count near 2^32 times 8 bytes would wrap in 32 and could pass the
      // bounds check in Bytes.
      const uint64_t size = uint64_t(entry.count) * uint64_t(unit);
      // Up to 4 bytes sit in the entry itself: two SHORTs do, two LONGs are read from the offset.
      // When that offset is bad, only this entry is lost.
      if (size <= 4) entry.data.assign(stored.value, stored.value + size);
      else if (!Bytes(Number(stored.value, 4), int64_t(size), entry.data)) continue;
      page.push_back(std::move(entry));
    }
    // References are loaded on a copy: the count tags they read must stay as read.
    const TKVTIFFHandler::TPage read = page;
    std::vector<TKVTIFFHandler::TEntry> kept;
    for (auto& entry : page)
      if (LoadReferences(entry, read, depth)) kept.push_back(std::move(entry));
    page = std::move(kept);
    return true;
  }

private:
  std::vector<uint32_t> Elements(const TKVTIFFHandler::TEntry& e) const {
    std::vector<uint32_t> v;
    const int32_t unit = KVTAGSIZE(e.type);
    // Another type, or data that does not match the count, gives an empty list, which makes
    // LoadReferences drop the entry.
    if ((e.type != ttShort && e.type != ttLong) || e.data.size() != size_t(e.count) * size_t(unit)) return v;
    for (uint32_t i = 0; i < e.count; ++i) v.push_back(Number(e.data.data() + size_t(i) * size_t(unit), unit));
    return v;
  }
  const TKVTIFFHandler::TEntry* Find(const TKVTIFFHandler::TPage& page, uint16_t tag) const {
    for (const auto& e : page)
      if (e.tag == tag) return &e;
    return nullptr;
  }
  // Offset tags load their blocks and sub-directory tags their directories; false drops the entry.
  bool LoadReferences(TKVTIFFHandler::TEntry& e, const TKVTIFFHandler::TPage& page, int32_t depth) {
    if (KVTiffIsBlockTag(e.tag)) {
      const TKVTIFFHandler::TEntry* counts = Find(page, KVTiffCountTagOf(e.tag));
      const std::vector<uint32_t> offsets = Elements(e);
      const std::vector<uint32_t> lengths = counts ? Elements(*counts) : std::vector<uint32_t>();
      // Each block needs its own length: with 3 offsets and 2 counts there is no telling where the
      // third block ends.
      if (offsets.empty() || lengths.size() != offsets.size()) return false;
      for (size_t i = 0; i < offsets.size(); ++i) {
        e.blocks.emplace_back();
        if (!Bytes(offsets[i], lengths[i], e.blocks.back())) return false;
      }
      // The old offsets mean nothing once the blocks are in memory. TWriter::Page makes new ones,
      // as LONGs.
      e.type = ttLong;
      e.data.clear();
      return true;
    }
    if (KVTiffIsSubDirectoryTag(e.tag)) {
      const std::vector<uint32_t> offsets = Elements(e);
      if (offsets.empty()) return false;
      for (uint32_t offset : offsets) {
        // visiting_ holds the offsets on the path down to here, so a directory that leads back to
        // itself ends the descent. The offset is erased after the visit, so two entries may still
        // name the same directory.
        if (!visiting_.insert(offset).second) return false;
        TKVTIFFHandler::TPage sub;
        uint32_t next = 0;
        const bool ok = Directory(offset, sub, next, depth + 1);
        visiting_.erase(offset);
        if (!ok) return false;
        e.subDirectories.push_back(std::move(sub));
      }
      e.type = ttLong;
      e.data.clear();
    }
    return true;
  }

  std::set<uint32_t> visiting_;
};

// The values of a SHORT or LONG entry of the page in the given byte order; empty when absent.
std::vector<uint32_t> Values(const TKVTIFFHandler::TPage& page, uint16_t tag, bool big) {
  std::vector<uint32_t> v;
  for (const auto& e : page) {
    if (e.tag != tag || (e.type != ttShort && e.type != ttLong)) continue;
    const int32_t unit = KVTAGSIZE(e.type);
    for (size_t at = 0; at + size_t(unit) <= e.data.size(); at += size_t(unit)) v.push_back(KVTiffNumber(&e.data[at], unit, big));
    break;
  }
  return v;
}

// A page read in one byte order turned into the other: entries and uncompressed samples of 16,
// 32 or 64 bits are swapped. False, the page unchanged, when its samples cannot be swapped
// (coded data of more than 8 bits per sample, or samples of another size).
bool ConvertPage(TKVTIFFHandler::TPage& page, bool fromBig) {
  // Both tags are read in the old order, before anything is swapped. Without tag 258 a sample has
  // 1 bit, the TIFF default.
  const std::vector<uint32_t> compression = Values(page, 259, fromBig), bits = Values(page, 258, fromBig);
  const uint32_t sampleBits = bits.empty() ? 1 : *std::max_element(bits.begin(), bits.end());
  // Samples inside coded data cannot be reached to swap them. Those of 8 bits or less need no
  // swap, so such pages convert whatever their compression.
  if (sampleBits > 8 && ((!compression.empty() && compression[0] != 1) || (sampleBits != 16 && sampleBits != 32 && sampleBits != 64)))
    return false;
  // Works on a copy, as a sub-directory that cannot be converted must leave the page as it was.
  TKVTIFFHandler::TPage converted = page;
  for (auto& e : converted) {
    for (auto& sub : e.subDirectories)
      if (!ConvertPage(sub, fromBig)) return false;
    if (KVTiffIsBlockTag(e.tag)) {
      // The type only picks the unit for SwapElements: 2, 4 or 8 bytes. JPEG streams have a byte
      // order of their own and stay as they are.
      if (sampleBits > 8 && e.tag != 513)
        for (auto& block : e.blocks) SwapElements(block, sampleBits == 16 ? ttShort : sampleBits == 32 ? ttLong : ttDouble);
    } else if (!KVTiffIsSubDirectoryTag(e.tag)) {
      SwapElements(e.data, e.type);
    }
  }
  page = std::move(converted);
  return true;
}

void SortPage(TKVTIFFHandler::TPage& page) {
  // TIFF wants ascending tags. The stable sort keeps entries with equal tags in their order, so
  // FindTag still finds the same one.
  std::stable_sort(page.begin(), page.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
}

// Lays out pages into a file image.
class TWriter {
public:
  explicit TWriter(bool big) : big_(big) {}
  // The whole file from its first byte, so an index into it is also a file offset.
  std::vector<uint8_t> out;

  // Pads to an even position, where TIFF wants values and directories to begin.
  uint32_t Even() {
    if (out.size() & 1) out.push_back(0);
    return uint32_t(out.size());
  }
  // Raises when count more bytes would take the file past the positions classic TIFF addresses.
  void Check(size_t count) const {
    // The 1 stands for the pad byte that Even may add.
    if (int64_t(out.size()) + 1 + int64_t(count) > kKVTiffMaxClassicPosition)
      throw EWriteError("The TIFF file would pass 4 GiB, which classic TIFF cannot address");
  }
  uint32_t Append(const std::vector<uint8_t>& data) {
    Check(data.size());
    const uint32_t at = Even();
    out.insert(out.end(), data.begin(), data.end());
    return at;
  }
  // Writes the data of the page, then its directory; the directory's offset and the position of its link.
  uint32_t Page(const TKVTIFFHandler::TPage& source, uint32_t& linkAt) {
    // Data and sub-directories are appended while the slots are collected, so every offset is
    // known when the directory itself is written behind them.
    TKVTIFFHandler::TPage page = source;
    SortPage(page);
    const bool hasStrips = std::any_of(page.begin(), page.end(), [](const auto& e) { return e.tag == 273; });
    std::vector<std::array<uint8_t, 12>> slots;
    uint32_t scan = 0;
    bool jpeg = false;
    for (const auto& e : page) {
      std::vector<uint8_t> value = e.data;
      uint16_t type = e.type;
      uint32_t count = e.count;
      if (KVTiffIsBlockTag(e.tag)) {
        value.clear();
        type = ttLong;
        count = uint32_t(e.blocks.size());
        for (const auto& block : e.blocks) PutNumber(value, Append(block), 4, big_);
        if (e.tag == 513 && !hasStrips && !e.blocks.empty()) {
          jpeg = true;
          // Where the scan begins inside the JPEG stream: with the stream at 1,000 and the marker
          // FF DA at its byte 600, scan is 1,600. Without a marker it is the start of the stream.
          scan = KVTiffNumber(value.data(), 4, big_) + ScanStart(e.blocks[0]);
        }
      } else if (KVTiffIsSubDirectoryTag(e.tag)) {
        value.clear();
        type = ttLong;
        count = uint32_t(e.subDirectories.size());
        for (const auto& sub : e.subDirectories) {
          uint32_t subLink = 0;
          PutNumber(value, Page(sub, subLink), 4, big_);
        }
      }
      slots.push_back(Slot(e.tag, type, count, value));
    }
    if (jpeg) {
      std::vector<uint8_t> v;
      PutNumber(v, scan, 4, big_);
      slots.push_back(Slot(273, ttLong, 1, v));
    }
    std::vector<uint8_t> dir;
    PutNumber(dir, uint32_t(slots.size()), 2, big_);
    for (const auto& s : slots) dir.insert(dir.end(), s.begin(), s.end());
    PutNumber(dir, 0, 4, big_);
    const uint32_t at = Append(dir);
    // The last 4 bytes of the directory are its link, 0 until SetLink fills in the next page.
    linkAt = at + uint32_t(dir.size()) - 4;
    return at;
  }
  void SetLink(uint32_t at, uint32_t value) {
    std::vector<uint8_t> v;
    PutNumber(v, value, 4, big_);
    std::copy(v.begin(), v.end(), out.begin() + at);
  }

private:
  static uint32_t ScanStart(const std::vector<uint8_t>& jpeg) {
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
      if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return uint32_t(i);
    return 0;
  }
  std::array<uint8_t, 12> Slot(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> s;
    PutNumber(s, tag, 2, big_), PutNumber(s, type, 2, big_), PutNumber(s, count, 4, big_);
    // Short values are left-aligned in the 4 bytes and padded with zeros in either byte order.
    // Longer ones are appended to out and replaced by their offset.
    if (value.size() <= 4) {
      s.insert(s.end(), value.begin(), value.end());
      s.resize(12, 0);
    } else {
      PutNumber(s, Append(value), 4, big_);
    }
    std::array<uint8_t, 12> a{};
    std::copy(s.begin(), s.end(), a.begin());
    return a;
  }
  bool big_;
};

}  // namespace


bool TKVTIFFHandler::ReadFile(const std::string& fileName) {
  if (!std::filesystem::exists(fileName)) return false;
  TFileStream s(fileName, fmOpenRead);
  return ReadStream(s);
}

bool TKVTIFFHandler::ReadStream(TStream& stream) {
  const int64_t at = stream.GetPosition();
  uint8_t head[2] = {};
  if (stream.Read(head, 2) != 2 || head[0] != head[1] || (head[0] != 'I' && head[0] != 'M')) return false;
  stream.SetPosition(at);
  // Done only once the byte order mark is recognised, so a stream that is no TIFF leaves the
  // loaded pages alone.
  pages_.clear();
  if (!ReadHeader(stream)) return false;
  // ReadHeader has left the stream at the first directory, which is how ReadIFD gets its offset.
  // True only says that the header was read: a damaged chain gives fewer pages or none.
  ReadIFD(stream, 0);
  return true;
}

bool TKVTIFFHandler::ReadHeader(TStream& stream) {
  uint8_t head[8] = {};
  if (stream.Read(head, 8) != 8 || head[0] != head[1] || (head[0] != 'I' && head[0] != 'M')) return false;
  big_ = head[0] == 'M';
  stream.SetPosition(KVTiffNumber(head + 4, 4, big_));
  return true;
}

void TKVTIFFHandler::ReadIFD(TStream& stream, int32_t index) {
  TDirReader reader(stream, big_);
  std::set<int64_t> seen;
  int64_t offset = stream.GetPosition();
  int32_t at = std::clamp(index, 0, GetPagesCount());
  // Ends at a link of 0, at one beyond the stream and at one already followed, so a circular chain
  // cannot loop for ever.
  while (offset > 0 && offset < reader.Size() && seen.insert(offset).second) {
    TPage page;
    uint32_t next = 0;
    if (!reader.Directory(uint32_t(offset), page, next, 0)) break;
    const TEntry* compression = nullptr;
    for (const auto& e : page)
      if (e.tag == 259) compression = &e;
    const bool oldJpeg = compression && compression->type == ttShort && compression->data.size() == 2 &&
                         KVTiffNumber(compression->data.data(), 2, big_) == 6;
    const bool both = std::any_of(page.begin(), page.end(), [](auto& e) { return e.tag == 273; }) &&
                      std::any_of(page.begin(), page.end(), [](auto& e) { return e.tag == 513; });
    // When a page of compression 6 has both strips and a JPEG stream, the stream is kept, and
    // TWriter::Page makes a new tag 273 from it.
    if (oldJpeg && both)
      std::erase_if(page, [](const TEntry& e) { return e.tag == 273 || e.tag == 519 || e.tag == 520 || e.tag == 521; });
    SortPage(page);
    pages_.insert(pages_.begin() + at, std::move(page));
    ++at;
    offset = next;
  }
}

bool TKVTIFFHandler::InsertTIFFStream(TStream& stream, int32_t index) {
  // Read into a handler of its own: the insertion comes last, so when reading or converting fails,
  // the pages here are untouched.
  TKVTIFFHandler other;
  if (!other.ReadStream(stream)) return false;
  // An empty handler takes over the order of the inserted file, which spares a conversion that
  // might fail.
  if (pages_.empty()) big_ = other.big_;
  if (other.big_ != big_)
    for (auto& page : other.pages_)
      if (!ConvertPage(page, other.big_)) return false;
  // An index out of range goes to the nearer end: with 3 pages, -1 inserts at the front and 99
  // appends.
  index = std::clamp(index, 0, GetPagesCount());
  pages_.insert(pages_.begin() + index, std::make_move_iterator(other.pages_.begin()),
                std::make_move_iterator(other.pages_.end()));
  return true;
}

bool TKVTIFFHandler::InsertTIFFFile(const std::string& fileName, int32_t index) {
  if (!std::filesystem::exists(fileName)) return false;
  TFileStream s(fileName, fmOpenRead);
  return InsertTIFFStream(s, index);
}

void TKVTIFFHandler::WriteStream(TStream& stream) {
  const std::vector<uint8_t> bytes = Build();
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

std::vector<uint8_t> TKVTIFFHandler::Build() const {
  TWriter w(big_);
  w.out = {uint8_t(big_ ? 'M' : 'I'), uint8_t(big_ ? 'M' : 'I')};
  PutNumber(w.out, 42, 2, big_);
  PutNumber(w.out, 0, 4, big_);
  // The header's link field is at 4. Each page's offset goes into the link before it, and the link
  // of the last page stays 0.
  uint32_t link = 4;
  for (const TPage& page : pages_) {
    uint32_t nextLink = 0;
    const uint32_t at = w.Page(page, nextLink);
    w.SetLink(link, at);
    link = nextLink;
  }
  return std::move(w.out);
}

void TKVTIFFHandler::WriteFile(const std::string& fileName) {
  const std::vector<uint8_t> bytes = Build();  // before the file is touched
  TSafeSaveFile file(fileName);
  file.Stream().WriteBuffer(bytes.data(), int64_t(bytes.size()));
  file.Commit();
}

// Gives null instead of raising for a bad index. The pointer holds only until the page or the list
// of pages changes.
const TKVTIFFHandler::TEntry* TKVTIFFHandler::Entry(int32_t page, int32_t entry) const {
  if (page < 0 || page >= GetPagesCount() || entry < 0 || entry >= int32_t(pages_[size_t(page)].size())) return nullptr;
  return &pages_[size_t(page)][size_t(entry)];
}

TKVTIFFHandler::TPage& TKVTIFFHandler::PageRef(int32_t page) {
  if (page < 0 || page >= GetPagesCount()) throw EListError("TIFF page index out of bounds (" + std::to_string(page) + ")");
  return pages_[size_t(page)];
}

TKVTIFFHandler::TEntry& TKVTIFFHandler::EntryRef(int32_t page, int32_t entry) {
  TPage& p = PageRef(page);
  if (entry < 0 || entry >= int32_t(p.size())) throw EListError("TIFF tag index out of bounds (" + std::to_string(entry) + ")");
  return p[size_t(entry)];
}

uint32_t TKVTIFFHandler::Number(const uint8_t* p, int32_t size) const { return KVTiffNumber(p, size, big_); }

int32_t TKVTIFFHandler::GetTagsCount(int32_t page) const {
  return page >= 0 && page < GetPagesCount() ? int32_t(pages_[size_t(page)].size()) : 0;
}

int32_t TKVTIFFHandler::FindTag(int32_t page, uint16_t code) const {
  for (int32_t i = 0; i < GetTagsCount(page); ++i)
    if (pages_[size_t(page)][size_t(i)].tag == code) return i;
  return -1;
}

int32_t TKVTIFFHandler::GetTagCode(int32_t page, int32_t entry) const {
  const TEntry* e = Entry(page, entry);
  return e ? e->tag : -1;
}
int32_t TKVTIFFHandler::GetTagType(int32_t page, int32_t entry) const {
  const TEntry* e = Entry(page, entry);
  return e ? e->type : 0;
}
int32_t TKVTIFFHandler::GetTagLength(int32_t page, int32_t entry) const {
  const TEntry* e = Entry(page, entry);
  // Block tags count their blocks, since their data is cleared on reading.
  return e ? int32_t(KVTiffIsBlockTag(e->tag) ? e->blocks.size() : e->count) : 0;
}
int64_t TKVTIFFHandler::GetTagLengthInBytes(int32_t page, int32_t entry) const {
  const TEntry* e = Entry(page, entry);
  // For block tags this is the size of the offsets, not of the blocks: 3 strips give 3 * 4 = 12.
  return e ? int64_t(GetTagLength(page, entry)) * KVTAGSIZE(e->type) : 0;
}

const uint8_t* TKVTIFFHandler::GetValueRAWEx(int32_t page, int32_t entry, int32_t element, int32_t& type) const {
  const TEntry* e = Entry(page, entry);
  type = e ? e->type : 0;
  if (!e || element < 0) return nullptr;
  const size_t at = size_t(element) * size_t(KVTAGSIZE(e->type));
  // data holds whole elements, so when the start is inside, all of the element is. Block and
  // sub-directory tags have had their data cleared on reading and give null. The bytes are in the
  // order of big_.
  return at < e->data.size() ? e->data.data() + at : nullptr;
}

const uint8_t* TKVTIFFHandler::GetValueRAW(int32_t page, int32_t entry, int32_t element) const {
  int32_t type = 0;
  return GetValueRAWEx(page, entry, element, type);
}

int64_t TKVTIFFHandler::GetInteger(int32_t page, int32_t entry, int32_t element) const {
  int32_t type = 0;
  const uint8_t* p = GetValueRAWEx(page, entry, element, type);
  // 0 also stands for a missing value; FindTag tells whether the tag is there.
  if (!p) return 0;
  switch (type) {
    case ttByte:
    case ttAscii:
    case ttUndefined: return p[0];
    case ttSByte: return int8_t(p[0]);
    case ttShort:
    case ttSShort: return Number(p, 2);
    case ttLong: return Number(p, 4);
    case ttSLong: return int32_t(Number(p, 4));
    default: return 0;
  }
}

int64_t TKVTIFFHandler::GetIntegerByCode(int32_t page, uint16_t code, int32_t element) const {
  const int32_t entry = FindTag(page, code);
  return entry < 0 ? 0 : GetInteger(page, entry, element);
}

double TKVTIFFHandler::GetFloat(int32_t page, int32_t entry, int32_t element) const {
  int32_t type = 0;
  const uint8_t* p = GetValueRAWEx(page, entry, element, type);
  if (!p) return 0;
  switch (type) {
    case ttRational: {
      const uint32_t den = Number(p + 4, 4);
      // A zero denominator counts as 1, so 5 over 0 reads as 5.
      return double(Number(p, 4)) / (den == 0 ? 1.0 : double(den));
    }
    case ttSRational: {
      const int32_t den = int32_t(Number(p + 4, 4));
      return double(int32_t(Number(p, 4))) / (den == 0 ? 1.0 : double(den));
    }
    case ttFloat: {
      const uint32_t bits = Number(p, 4);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case ttDouble: {
      // Which half is the low one depends on the byte order, so the bits are put together as an
      // integer and then copied into the double.
      const uint64_t bits = uint64_t(Number(big_ ? p + 4 : p, 4)) | uint64_t(Number(big_ ? p : p + 4, 4)) << 32;
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default: return 0;
  }
}

std::string TKVTIFFHandler::GetString(int32_t page, int32_t entry) const {
  const TEntry* e = Entry(page, entry);
  return e ? std::string(e->data.begin(), e->data.end()) : std::string();
}

TKVTagValue TKVTIFFHandler::GetValue(int32_t page, int32_t entry, int32_t element) const {
  switch (GetTagType(page, entry)) {
    case ttAscii: return GetString(page, entry);
    case ttRational:
    case ttSRational:
    case ttFloat:
    case ttDouble: return GetFloat(page, entry, element);
    case ttByte:
    case ttShort:
    case ttLong:
    case ttSByte:
    case ttUndefined:
    case ttSShort:
    case ttSLong: return GetInteger(page, entry, element);
    default: return std::monostate{};
  }
}

namespace {

// value clamped to lo .. hi and truncated; NaN gives 0.
int64_t Clamped(double value, double lo, double hi) {
  if (std::isnan(value)) return 0;
  // Clamping must come before the cast, because converting a double outside the integer's range is
  // undefined. 2.9 becomes 2, and 300 with the limits 0 and 255 becomes 255.
  return int64_t(std::clamp(value, lo, hi));
}

}  // namespace

void TKVTIFFHandler::SetValue(int32_t page, uint16_t code, TKVTagType type, double value) {
  std::vector<uint8_t> data;
  switch (type) {
    case ttByte: data.push_back(uint8_t(Clamped(value, 0, 255))); break;
    case ttSByte: data.push_back(uint8_t(Clamped(value, -128, 127))); break;
    case ttShort: PutNumber(data, uint32_t(Clamped(value, 0, 65535)), 2, big_); break;
    case ttSShort: PutNumber(data, uint32_t(Clamped(value, -32768, 32767)), 2, big_); break;
    case ttLong: PutNumber(data, uint32_t(Clamped(value, 0, 4294967295.0)), 4, big_); break;
    case ttSLong: PutNumber(data, uint32_t(Clamped(value, -2147483648.0, 2147483647.0)), 4, big_); break;
    case ttRational:
      // The fixed denominator keeps four decimals: 0.5 is stored as 5000 over 10000. The largest
      // value is thus 429496.7295.
      PutNumber(data, uint32_t(Clamped(value * 10000, 0, 4294967295.0)), 4, big_);
      PutNumber(data, 10000, 4, big_);
      break;
    case ttSRational:
      PutNumber(data, uint32_t(Clamped(value * 10000, -2147483648.0, 2147483647.0)), 4, big_);
      PutNumber(data, 10000, 4, big_);
      break;
    case ttFloat: {
      const double limit = std::numeric_limits<float>::max();
      // A finite double beyond the range of float has no defined conversion, so it is clamped;
      // infinities become the largest float of their sign.
      const float f = std::isnan(value) ? 0.0f : float(std::clamp(value, -limit, limit));
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      PutNumber(data, bits, 4, big_);
      break;
    }
    case ttDouble: {
      const double d = std::isnan(value) ? 0.0 : value;
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      PutNumber(data, uint32_t(big_ ? bits >> 32 : bits), 4, big_);
      PutNumber(data, uint32_t(big_ ? bits : bits >> 32), 4, big_);
      break;
    }
    default: throw EListError("TIFF tag type " + std::to_string(int(type)) + " has no numeric value");
  }
  SetValueRAW(page, code, type, 1, data.data());
}

void TKVTIFFHandler::SetValue(int32_t page, uint16_t code, const std::string& text) {
  // The count includes the terminating zero that c_str supplies.
  SetValueRAW(page, code, ttAscii, uint32_t(text.size() + 1), text.c_str());
}

void TKVTIFFHandler::SetValueRAW(int32_t page, uint16_t code, TKVTagType type, uint32_t count, const void* data) {
  TPage& p = PageRef(page);
  const int32_t old = FindTag(page, code);
  // Replacing is deleting and appending, so the indices of later entries shift and the new entry
  // is the page's last until SortTags moves it. TWriter::Page sorts its own copy.
  if (old >= 0) DeleteTag(page, old);
  TEntry e;
  e.tag = code, e.type = type, e.count = count;
  // data must hold count elements in the handler's byte order; with null the zeros stay.
  e.data.assign(size_t(count) * size_t(KVTAGSIZE(type)), 0);
  if (data && !e.data.empty()) std::memcpy(e.data.data(), data, e.data.size());
  p.push_back(std::move(e));
}

void TKVTIFFHandler::ChangeTagCode(int32_t page, int32_t entry, uint16_t code) { EntryRef(page, entry).tag = code; }

void TKVTIFFHandler::DeleteTag(int32_t page, int32_t entry) {
  // Lets callers pass on the -1 that FindTag gives for an absent tag.
  if (entry < 0) return;
  // Called for its bounds check alone.
  EntryRef(page, entry);
  pages_[size_t(page)].erase(pages_[size_t(page)].begin() + entry);
}

void TKVTIFFHandler::DeletePage(int32_t page) {
  PageRef(page);
  pages_.erase(pages_.begin() + page);
}

void TKVTIFFHandler::SortTags(int32_t page) {
  if (page >= 0 && page < GetPagesCount()) SortPage(pages_[size_t(page)]);
}

void TKVTIFFHandler::SaveTagToFile(int32_t page, int32_t entry, const std::string& fileName) const {
  if (entry < 0) return;
  const TEntry* e = Entry(page, entry);
  // Raised before the file is created, so a bad index leaves no empty file behind.
  if (!e) throw EListError("TIFF tag index out of bounds (" + std::to_string(entry) + ")");
  TFileStream s(fileName, fmCreate);
  if (KVTiffIsBlockTag(e->tag)) {
    for (const auto& block : e->blocks)
      if (!block.empty()) s.WriteBuffer(block.data(), int64_t(block.size()));
  } else if (!e->data.empty()) {
    s.WriteBuffer(e->data.data(), int64_t(e->data.size()));
  }
}

std::string TKVTIFFHandler::GetTagDescription(int32_t page, int32_t entry) const {
  const TEntry* e = Entry(page, entry);
  return e ? GetTagDescription(e->tag) : "Unknown";
}
