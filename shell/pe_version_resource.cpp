/*
 * Finds the version resource in a PE file through bounds-checked reads and turns its bytes into a
 * tree that can be searched by path. ReadPeVersionBlock opens the file and lets ReadBlock walk the
 * headers, the section table and three directory levels. A failed read or check is thrown as
 * ReadFailure and comes back as the returned status. ParseVersionBlock then needs only the bytes,
 * and QueryVersionNode returns pointers into the tree its caller holds.
 */
#include "shell/pe_version_resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr uint32_t kRtVersion = 16;
// Caps the allocation that a size field read from the file can cause at 1048576 bytes.
constexpr uint64_t kMaxVersionBlock = 1 << 20;
// The root is depth 0, so nine levels pass and the recursion of ParseNode stays bounded whatever
// the block holds.
constexpr int kMaxDepth = 8;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct ReadFailure {
  TPeResourceStatus status;
};

// A read-only file whose reads must lie inside it.
class FileReader {
public:
  explicit FileReader(const std::string& name) {
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) throw ReadFailure{TPeResourceStatus::Unreadable};
    size_ = uint64_t(st.st_size);
  }
  ~FileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Comparing count with the remainder, not offset + count with the size, avoids wrap-around: with
  // size_ 100, offset 90 and count 20, 20 <= 10 fails. A zero count fits even at the very end.
  bool Fits(uint64_t offset, uint64_t count) const { return offset <= size_ && count <= size_ - offset; }

  // Reads exactly count bytes at offset or raises with the given status.
  void Read(uint64_t offset, void* buffer, uint64_t count, TPeResourceStatus onFailure) const {
    if (!Fits(offset, count)) throw ReadFailure{onFailure};
    auto* out = static_cast<uint8_t*>(buffer);
    // pread may deliver less than asked, so the loop goes on from where it stopped. A return of 0,
    // as when the file shrank after fstat, counts as a failure and prevents an endless loop.
    while (count > 0) {
      ssize_t n = ::pread(fd_, out, count, off_t(offset));
      if (n <= 0) throw ReadFailure{TPeResourceStatus::Unreadable};
      out += n;
      offset += uint64_t(n);
      count -= uint64_t(n);
    }
  }

private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

struct Section {
  uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

constexpr auto kBroken = TPeResourceStatus::Unreadable;
constexpr auto kNone = TPeResourceStatus::NoVersionInfo;

// The file offset of an RVA, inside the raw data of its section.
uint64_t RvaToOffset(const std::vector<Section>& sections, uint32_t rva) {
  for (const Section& s : sections) {
    // The larger size decides which section owns the address, so one in the part without raw data
    // finds its section and then fails the delta check. With virtualAddress 0x1000, rawOffset
    // 0x400 and rawSize 0x200, RVA 0x1010 gives 0x410.
    uint64_t span = std::max(s.virtualSize, s.rawSize);
    if (rva >= s.virtualAddress && rva - s.virtualAddress < span) {
      uint64_t delta = rva - s.virtualAddress;
      if (delta >= s.rawSize) throw ReadFailure{kBroken};
      return uint64_t(s.rawOffset) + delta;
    }
  }
  throw ReadFailure{kBroken};
}

struct DirEntry {
  uint32_t name;
  uint32_t offset;
};

// The entries of the resource directory at base + offset.
std::vector<DirEntry> ReadDirectory(const FileReader& f, uint64_t base, uint32_t offset) {
  uint8_t header[16];
  f.Read(base + offset, header, sizeof header, kBroken);
  // The header counts named and numbered entries separately in 16 bits each. The sum is taken in
  // 32 bits, so it can't wrap and the entry table stays just under 1 MiB.
  uint32_t count = uint32_t(U16(header + 12)) + U16(header + 14);
  std::vector<uint8_t> raw(uint64_t(count) * 8);
  f.Read(base + offset + 16, raw.data(), raw.size(), kBroken);
  std::vector<DirEntry> entries(count);
  for (uint32_t i = 0; i < count; ++i) entries[i] = {U32(&raw[i * 8]), U32(&raw[i * 8 + 4])};
  return entries;
}

constexpr uint32_t kHighBit = 0x80000000u;

// The pointer leads into the given vector and is valid only while that vector lives unchanged.
const DirEntry* FindId(const std::vector<DirEntry>& entries, uint32_t id) {
  for (const DirEntry& e : entries)
    if (e.name == id) return &e;
  return nullptr;
}

// Walks type (version), name (1 or the first) and language (the first) down to the data.
void ReadBlock(const FileReader& f, std::vector<uint8_t>& block) {
  uint8_t dos[64];
  // Up to the signature check, failures mean the file is not PE and give kNone. After it, a
  // structure that leaves the file gives kBroken.
  f.Read(0, dos, sizeof dos, kNone);
  if (dos[0] != 'M' || dos[1] != 'Z') throw ReadFailure{kNone};
  uint64_t pe = U32(dos + 0x3C);
  // Holds the 4 signature bytes and the 20-byte file header, so the section count lies at 2 + 4
  // and the optional header's size at 16 + 4.
  uint8_t sig[24];
  f.Read(pe, sig, sizeof sig, kNone);
  if (std::memcmp(sig, "PE\0\0", 4) != 0) throw ReadFailure{kNone};
  uint16_t sectionCount = U16(sig + 6);
  uint16_t optionalSize = U16(sig + 20);
  std::vector<uint8_t> opt(optionalSize);
  f.Read(pe + 24, opt.data(), opt.size(), kBroken);
  if (opt.size() < 2) throw ReadFailure{kBroken};
  uint16_t magic = U16(opt.data());
  // The directory count sits at 92 in a PE32 optional header and at 108 in a PE32+ one. Skipping
  // the count and the first two 8-byte entries puts the resource entry at 112 or 128.
  size_t countAt = magic == 0x10b ? 92 : magic == 0x20b ? 108 : 0;
  if (countAt == 0) throw ReadFailure{kBroken};
  size_t resourceAt = countAt + 4 + 2 * 8;
  // The resource entry is the third, so a count below 3 means that the file has no resources.
  if (opt.size() < resourceAt + 8 || U32(&opt[countAt]) < 3) throw ReadFailure{kNone};
  uint32_t resourceRva = U32(&opt[resourceAt]);
  if (resourceRva == 0) throw ReadFailure{kNone};

  std::vector<uint8_t> raw(uint64_t(sectionCount) * 40);
  f.Read(pe + 24 + optionalSize, raw.data(), raw.size(), kBroken);
  std::vector<Section> sections(sectionCount);
  for (size_t i = 0; i < sectionCount; ++i) {
    const uint8_t* s = &raw[i * 40];
    // The values follow the field order of Section, which differs from the order in the file.
    sections[i] = {U32(s + 12), U32(s + 8), U32(s + 16), U32(s + 20)};
  }
  // Directory offsets count from this base, while the data entry at the end holds an RVA, which is
  // why RvaToOffset is needed a second time.
  uint64_t base = RvaToOffset(sections, resourceRva);

  std::vector<DirEntry> types = ReadDirectory(f, base, 0);
  const DirEntry* type = FindId(types, kRtVersion);
  if (!type) throw ReadFailure{kNone};
  // A set high bit marks a subdirectory. The type and name levels must have it and the language
  // level must not, which fixes the walk at three levels.
  if (!(type->offset & kHighBit)) throw ReadFailure{kBroken};
  std::vector<DirEntry> names = ReadDirectory(f, base, type->offset & ~kHighBit);
  if (names.empty()) throw ReadFailure{kNone};
  const DirEntry* name = FindId(names, 1);
  if (!name) name = &names.front();
  if (!(name->offset & kHighBit)) throw ReadFailure{kBroken};
  std::vector<DirEntry> languages = ReadDirectory(f, base, name->offset & ~kHighBit);
  if (languages.empty()) throw ReadFailure{kNone};
  if (languages.front().offset & kHighBit) throw ReadFailure{kBroken};

  uint8_t data[16];
  f.Read(base + languages.front().offset, data, sizeof data, kBroken);
  uint32_t size = U32(data + 4);
  // ParseNode needs six header bytes, so a smaller block could not hold even an empty root.
  if (size < 6 || size > kMaxVersionBlock) throw ReadFailure{kBroken};
  uint64_t offset = RvaToOffset(sections, U32(data));
  block.resize(size);
  f.Read(offset, block.data(), size, kBroken);
}

// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    // A high surrogate joins only with a low one right after it, which ++i consumes: D83D DE00
    // becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Rounds up to a multiple of four, 7 to 8 while 8 stays. Applied to indices of the whole block, it
// aligns from the block's start, not the node's.
size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

// Parses the node at [start, limit) of the block; false when it leaves its parent.
bool ParseNode(const std::vector<uint8_t>& b, size_t start, size_t limit, int depth, TVersionNode& node) {
  // The subtraction is unsigned, so callers must pass start <= limit.
  if (depth > kMaxDepth || limit - start < 6) return false;
  size_t length = U16(&b[start]);
  size_t valueLength = U16(&b[start + 2]);
  node.IsText = U16(&b[start + 4]) == 1;
  if (length < 6 || length > limit - start) return false;
  size_t end = start + length;
  size_t pos = start + 6;
  std::vector<uint16_t> units;
  for (;; pos += 2) {
    if (end - pos < 2) return false;
    uint16_t u = U16(&b[pos]);
    if (u == 0) break;
    units.push_back(u);
  }
  node.Key = Utf16ToUtf8(units);
  // Steps over the key's terminator and its padding. Clamping to end keeps the later end - pos
  // from wrapping when the padding would pass the node.
  pos = std::min(Align4(pos + 2), end);
  // The length field counts UTF-16 units for text but bytes for binary values.
  size_t valueBytes = node.IsText ? valueLength * 2 : valueLength;
  if (node.IsText) {
    // An overlong text value is cut to the node, whereas an overlong binary value fails the parse.
    valueBytes = std::min(valueBytes, end - pos);
    units.clear();
    for (size_t i = 0; i + 1 < valueBytes; i += 2) {
      uint16_t u = U16(&b[pos + i]);
      if (u == 0) break;
      units.push_back(u);
    }
    node.Text = Utf16ToUtf8(units);
  } else {
    if (valueBytes > end - pos) return false;
    node.Bytes.assign(b.begin() + long(pos), b.begin() + long(pos + valueBytes));
  }
  pos = std::min(Align4(pos + valueBytes), end);
  while (end - pos >= 6) {
    // A zero length word is taken as padding and ends the children; parsed as a child it would
    // fail the whole block.
    if (U16(&b[pos]) == 0) break;
    TVersionNode child;
    if (!ParseNode(b, pos, end, depth + 1, child)) return false;
    // The child's length was checked to be at least 6, so the position moves forward on each
    // round.
    pos = std::min(Align4(pos + U16(&b[pos])), end);
    node.Children.push_back(std::move(child));
  }
  return true;
}

bool SameKey(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The casts matter because tolower is undefined for negative values, which bytes of UTF-8 keys
  // can be as plain char.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

TPeResourceStatus ReadPeVersionBlock(const std::string& fileName, std::vector<uint8_t>& block) {
  try {
    FileReader f(fileName);
    ReadBlock(f, block);
    return TPeResourceStatus::Found;
  } catch (const ReadFailure& failure) {
    // Drops bytes of a partial read, so a caller sees content only with Found.
    block.clear();
    return failure.status;
  }
}

std::optional<TVersionNode> ParseVersionBlock(const std::vector<uint8_t>& block) {
  TVersionNode root;
  if (!ParseNode(block, 0, block.size(), 0, root)) return std::nullopt;
  return root;
}

// The result points into root and must not outlive it. The root's own key is not part of the path,
// and among children with equal keys the first wins.
const TVersionNode* QueryVersionNode(const TVersionNode& root, const std::string& path) {
  const TVersionNode* node = &root;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find('\\', pos);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(pos, next - pos);
    pos = next + 1;
    // Skipping empty parts makes "" and "\" name the root and lets leading, doubled or trailing
    // separators pass.
    if (part.empty()) continue;
    const TVersionNode* found = nullptr;
    for (const TVersionNode& child : node->Children)
      if (SameKey(child.Key, part)) {
        found = &child;
        break;
      }
    if (!found) return nullptr;
    node = found;
  }
  return node;
}
