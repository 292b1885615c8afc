#include "imaging/formats/tiff_pages.h"

#include <algorithm>
#include <map>
#include <set>

#include "imaging/formats/tiff_bounded_reader.h"
#include "imaging/formats/tiff_tags.h"
#include "platform/safe_save.h"
#include "platform/stream.h"

namespace {

// The source TIFF, read with bounds checks in its own byte order.
class TTiffSource : public TKVTiffBoundedReader {
public:
  explicit TTiffSource(TStream& s) : TKVTiffBoundedReader(s, false) {
    std::vector<uint8_t> head;
    if (Bytes(0, 4, head) && head[0] == head[1] && (head[0] == 'I' || head[0] == 'M')) {
      valid_ = true;
      SetBig(head[0] == 'M');
      std::copy(head.begin(), head.end(), header_);
    }
  }
  bool Valid() const { return valid_; }
  const uint8_t* Header() const { return header_; }
  // Directory offsets of the chain as the reader walks it: stops at 0, a repeated offset, an
  // empty directory or one whose link lies outside the stream.
  std::vector<uint32_t> Directories() {
    std::vector<uint32_t> dirs;
    std::set<uint32_t> seen;
    uint32_t at = 0, count = 0;
    if (!valid_ || !Number(4, 4, at)) return dirs;
    while (at != 0 && seen.insert(at).second && Number(at, 2, count) && count != 0) {
      uint32_t next = 0;
      if (!Number(int64_t(at) + 2 + int64_t(count) * 12, 4, next)) break;
      dirs.push_back(at);
      at = next;
    }
    return dirs;
  }

  // Counts bytes copied out of the source: false once they would pass its size.
  bool Take(int64_t count) {
    taken_ += count;
    return taken_ <= Size();
  }
  // Where a value or block already copied from this source went.
  std::map<std::pair<int64_t, int64_t>, uint32_t> copied;

private:
  int64_t taken_ = 0;
  bool valid_ = false;
  uint8_t header_[4] = {};
};

// The TIFF being built, in the byte order of its source; offsets count from its first byte.
class TTiffBuild {
public:
  explicit TTiffBuild(bool big) : big_(big) {}
  std::vector<uint8_t> bytes;
  bool full = false;  // something did not fit below 4 GiB: the build is void
  uint32_t Offset() const { return uint32_t(bytes.size()); }
  // Whether count more bytes (and a padding byte) stay within the positions a classic TIFF holds.
  bool Fits(int64_t count) {
    if (int64_t(bytes.size()) + 1 + count <= kKVTiffMaxClassicPosition) return true;
    full = true;
    return false;
  }
  void Even() {
    if (bytes.size() & 1) bytes.push_back(0);
  }
  uint32_t Append(const std::vector<uint8_t>& data) {
    if (!Fits(int64_t(data.size()))) return 0;
    Even();
    const uint32_t at = Offset();
    bytes.insert(bytes.end(), data.begin(), data.end());
    return at;
  }
  void Put(uint8_t* p, uint32_t v, int32_t size) const {
    for (int32_t i = 0; i < size; ++i) p[big_ ? size - 1 - i : i] = uint8_t(v >> (8 * i));
  }
  void Add(uint32_t v, int32_t size) {
    uint8_t b[4];
    Put(b, v, size);
    bytes.insert(bytes.end(), b, b + size);
  }
  void SetAt(uint32_t at, uint32_t v) { Put(bytes.data() + at, v, 4); }

private:
  bool big_;
};

using TEntry = TKVTiffRawEntry;

class TPageCopier {
  using TLengths = std::map<uint16_t, std::vector<uint32_t>>;

public:
  TPageCopier(TTiffSource& src, TTiffBuild& dst) : src_(src), dst_(dst) {}
  // Copies the directory at offset with everything it points to; its new offset, 0 on failure.
  uint32_t Copy(uint32_t offset, int32_t depth = 0) {
    uint32_t n = 0;
    std::vector<uint8_t> raw;
    if (depth > 4 || !visiting_.insert(offset).second) return 0;
    if (!src_.Number(offset, 2, n) || !src_.Take(2 + int64_t(n) * 12) || !src_.Bytes(int64_t(offset) + 2, int64_t(n) * 12, raw))
      return Done(offset, 0);
    std::vector<TEntry> entries;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = raw.data() + i * 12;
      const TEntry entry = KVTiffRawEntryOf(e, src_.Big());
      if (KVTAGSIZE(entry.type) != 0) entries.push_back(entry);
    }
    std::vector<TEntry> kept;
    const std::vector<TEntry> read = entries;  // the count tags as read, whatever the order
    TLengths lengths;  // the byte counts of the blocks copied, by count tag
    for (TEntry& e : entries) {
      if (IsCountOfCopiedBlocks(e.tag, read)) kept.push_back(e);  // rewritten below, once the blocks are copied
      else if (CopyValue(e, read, lengths, depth)) kept.push_back(e);
      else if (KVTiffIsBlockTag(e.tag) || dst_.full) return Done(offset, 0);
    }
    for (TEntry& e : kept)
      if (IsCountOfCopiedBlocks(e.tag, read)) {
        if (!lengths.count(e.tag)) return Done(offset, 0);
        Store(e, lengths[e.tag]);
      }
    // No entry left is no page: the reader's walk would end there.
    if (kept.empty() || dst_.full || !dst_.Fits(2 + 12 * int64_t(kept.size()) + 4)) return Done(offset, 0);
    dst_.Even();
    const uint32_t at = dst_.Offset();
    dst_.Add(uint32_t(kept.size()), 2);
    for (const TEntry& e : kept) {
      dst_.Add(e.tag, 2), dst_.Add(e.type, 2), dst_.Add(e.count, 4);
      dst_.bytes.insert(dst_.bytes.end(), e.value, e.value + 4);
    }
    dst_.Add(0, 4);
    return Done(offset, at);
  }

private:
  bool IsCountOfCopiedBlocks(uint16_t tag, const std::vector<TEntry>& entries) const {
    for (uint16_t blocks : {273, 324, 513})
      if (KVTiffCountTagOf(blocks) == tag && Find(entries, blocks)) return true;
    return false;
  }
  uint32_t Done(uint32_t offset, uint32_t result) {
    visiting_.erase(offset);
    return result;
  }
  uint64_t Size(const TEntry& e) const { return uint64_t(e.count) * uint64_t(KVTAGSIZE(e.type)); }
  uint32_t Element(const TEntry& e, const std::vector<uint8_t>& data, uint32_t i) const {
    const int32_t size = KVTAGSIZE(e.type);
    return src_.Number((Size(e) <= 4 ? e.value : data.data()) + size_t(i) * size_t(size), size);
  }
  bool Elements(const TEntry& e, std::vector<uint32_t>& out) {
    if (e.type != 3 && e.type != 4) return false;
    std::vector<uint8_t> data;
    if (Size(e) > 4 && (!src_.Take(int64_t(Size(e))) || !src_.Bytes(src_.Number(e.value, 4), int64_t(Size(e)), data)))
      return false;
    out.clear();
    for (uint32_t i = 0; i < e.count; ++i) out.push_back(Element(e, data, i));
    return true;
  }
  const TEntry* Find(const std::vector<TEntry>& entries, uint16_t tag) const {
    for (const TEntry& e : entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
  // The bytes at offset copied to the destination once; their new position, or false.
  bool CopyRange(int64_t offset, int64_t length, uint32_t& at) {
    const auto key = std::make_pair(offset, length);
    if (const auto done = src_.copied.find(key); done != src_.copied.end()) {
      at = done->second;
      return true;
    }
    std::vector<uint8_t> data;
    if (!dst_.Fits(length) || !src_.Take(length) || !src_.Bytes(offset, length, data)) return false;
    at = src_.copied[key] = dst_.Append(data);
    return true;
  }
  // Places values (as SHORT or LONG elements) in the entry or in the destination.
  void Store(TEntry& e, const std::vector<uint32_t>& values) {
    if (e.type != 3 || std::any_of(values.begin(), values.end(), [](uint32_t v) { return v > 0xFFFF; })) e.type = 4;
    e.count = uint32_t(values.size());
    const int32_t size = KVTAGSIZE(e.type);
    std::vector<uint8_t> bytes(values.size() * size_t(size));
    for (size_t i = 0; i < values.size(); ++i) dst_.Put(bytes.data() + i * size_t(size), values[i], size);
    std::fill(e.value, e.value + 4, 0);
    if (bytes.size() <= 4) std::copy(bytes.begin(), bytes.end(), e.value);
    else dst_.Put(e.value, dst_.Append(bytes), 4);
  }
  // Copies the blocks (strips, tiles or a JPEG stream) as far as the file holds them. A block
  // without a byte count ends at the next higher block offset or at the end of the file.
  bool CopyBlocks(TEntry& e, const std::vector<TEntry>& entries, uint16_t countTag, TLengths& counted) {
    std::vector<uint32_t> offsets, counts;
    if (!Elements(e, offsets)) return false;
    const TEntry* countEntry = Find(entries, countTag);
    if (countEntry && (!Elements(*countEntry, counts) || counts.size() != offsets.size())) return false;
    std::vector<uint32_t> starts = offsets;
    std::sort(starts.begin(), starts.end());
    std::vector<uint32_t> moved, lengths;
    for (size_t i = 0; i < offsets.size(); ++i) {
      const int64_t offset = offsets[i];
      if (offset >= src_.Size()) return false;
      int64_t length = countEntry ? int64_t(counts[i]) : 0;
      if (!countEntry) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), offsets[i]);
        length = (next == starts.end() ? src_.Size() : int64_t(*next)) - offset;
      }
      length = std::min(length, src_.Size() - offset);
      uint32_t at = 0;
      if (!CopyRange(offset, length, at)) return false;
      moved.push_back(at);
      lengths.push_back(uint32_t(length));
    }
    Store(e, moved);
    counted[countTag] = lengths;
    return true;
  }
  bool CopyValue(TEntry& e, const std::vector<TEntry>& entries, TLengths& counted, int32_t depth) {
    if (KVTiffIsBlockTag(e.tag)) return CopyBlocks(e, entries, KVTiffCountTagOf(e.tag), counted);
    if (KVTiffIsSubDirectoryTag(e.tag)) {
      std::vector<uint32_t> dirs;
      if (!Elements(e, dirs)) return false;
      for (uint32_t& d : dirs)
        if ((d = Copy(d, depth + 1)) == 0) return false;
      Store(e, dirs);
      return true;
    }
    if (Size(e) <= 4) return true;
    uint32_t at = 0;
    if (!CopyRange(src_.Number(e.value, 4), int64_t(Size(e)), at)) return false;
    dst_.Put(e.value, at, 4);
    return true;
  }

  TTiffSource& src_;
  TTiffBuild& dst_;
  std::set<uint32_t> visiting_;
};

// A new TIFF holding the listed pages of each source in order, each page linked from the one before.
struct TPageList {
  TTiffSource* source;
  uint32_t directory;
};

// The pages written, or -1 when a page cannot be copied or the file would pass what classic TIFF
// positions address; out then holds nothing.
int32_t BuildTiff(const uint8_t header[4], bool big, const std::vector<TPageList>& pages, std::vector<uint8_t>& out) {
  out.clear();
  TTiffBuild build(big);
  build.bytes.assign(header, header + 4);
  build.Add(0, 4);
  uint32_t link = 4;
  for (const TPageList& page : pages) {
    TPageCopier copier(*page.source, build);
    const uint32_t at = copier.Copy(page.directory);
    if (at == 0) return -1;
    build.SetAt(link, at);
    link = at + 2 + 12 * (big ? uint32_t(build.bytes[at] << 8 | build.bytes[at + 1])
                              : uint32_t(build.bytes[at] | build.bytes[at + 1] << 8));
  }
  out = std::move(build.bytes);
  return int32_t(pages.size());
}

void WriteAll(TStream& dest, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) dest.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

}  // namespace

int32_t _EnumTIFFImStream(TStream& stream) {
  int32_t count = 0;
  TTIFFEnv env;
  TIFFLoadTags(stream, count, -1, env);
  return count;
}

int32_t _DeleteTIFFImStreamGroup(TStream& stream, const int32_t* indexes, int32_t count) {
  const int64_t start = stream.GetPosition();
  TTiffSource src(stream);
  if (!src.Valid()) return 0;
  const std::vector<uint32_t> dirs = src.Directories();
  const std::set<int32_t> removed(indexes, indexes + std::max(count, 0));
  std::vector<TPageList> kept;
  for (size_t i = 0; i < dirs.size(); ++i)
    if (!removed.count(int32_t(i))) kept.push_back({&src, dirs[i]});
  std::vector<uint8_t> bytes;
  const int32_t written = BuildTiff(src.Header(), src.Big(), kept, bytes);
  if (written < 0) return -1;
  stream.SetSize(start);
  stream.SetPosition(start);
  WriteAll(stream, bytes);
  return written;
}

int32_t _DeleteTIFFImStream(TStream& stream, int32_t index) { return _DeleteTIFFImStreamGroup(stream, &index, 1); }

void _ExtractTIFFImStream(TStream& source, int32_t index, TStream& dest) {
  const int64_t at = dest.GetPosition();
  TTiffSource src(source);
  if (!src.Valid()) return;
  const std::vector<uint32_t> dirs = src.Directories();
  if (index < 0 || size_t(index) >= dirs.size()) return;
  std::vector<uint8_t> bytes;
  if (BuildTiff(src.Header(), src.Big(), {{&src, dirs[size_t(index)]}}, bytes) <= 0) return;  // no page: no file
  dest.SetPosition(at);
  WriteAll(dest, bytes);
}

void _InsertTIFFImStream(TStream& stream, TStream& insertStream, int32_t index, TStream& dest) {
  TTiffSource src(stream), ins(insertStream);
  if (!src.Valid() || !ins.Valid() || src.Big() != ins.Big()) return;
  const std::vector<uint32_t> dirs = src.Directories(), added = ins.Directories();
  std::vector<TPageList> pages;
  for (size_t i = 0; i <= dirs.size(); ++i) {
    if (int64_t(i) == int64_t(index) || (i == dirs.size() && (index < 0 || size_t(index) > dirs.size())))
      for (uint32_t d : added) pages.push_back({&ins, d});
    if (i < dirs.size()) pages.push_back({&src, dirs[i]});
  }
  std::vector<uint8_t> bytes;
  if (BuildTiff(src.Header(), src.Big(), pages, bytes) <= 0) return;
  WriteAll(dest, bytes);
}

bool KVDeleteTIFFPagesInFile(const std::string& fileName, const std::vector<int32_t>& indexes) {
  TMemoryStream data;
  data.LoadFromFile(fileName);
  data.SetPosition(0);
  std::vector<int32_t> sorted = indexes;
  std::sort(sorted.begin(), sorted.end());
  if (_EnumTIFFImStream(data) == 0) return false;
  data.SetPosition(0);
  if (_DeleteTIFFImStreamGroup(data, sorted.data(), int32_t(sorted.size())) < 0) return false;
  TSafeSaveFile out(fileName);
  out.Stream().WriteBuffer(data.Memory(), data.GetSize());
  out.Commit();
  return true;
}

bool KVInsertTIFFPagesInFile(const std::string& fileName, const std::string& insertFileName, int32_t index) {
  TMemoryStream data, insert, result;
  data.LoadFromFile(fileName);
  insert.LoadFromFile(insertFileName);
  _InsertTIFFImStream(data, insert, index, result);
  if (result.GetSize() == 0) return false;
  TSafeSaveFile out(fileName);
  out.Stream().WriteBuffer(result.Memory(), result.GetSize());
  out.Commit();
  return true;
}
