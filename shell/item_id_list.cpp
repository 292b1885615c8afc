/*
 * Builds, walks, compares and checks item-id lists stored as raw malloc blocks. The walks step
 * from id to id by the leading cb until it is 0, so they depend on a well-formed list; ILIsValid
 * does the one bounds-checked walk, and ILFromBytes clones only after it succeeds. Functions
 * returning a raw pointer hand over a new block, except ILGetNext and ILFindLastID, which point
 * into the caller's list and must not be freed.
 */
#include "shell/item_id_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const uint8_t* Bytes(const ITEMIDLIST* pidl) { return reinterpret_cast<const uint8_t*>(pidl); }

// Read byte by byte because an id can start at an odd address, for instance after one with a name
// of odd length.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void WriteU16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

ITEMIDLIST* Allocate(size_t size) {
  void* block = std::malloc(size);
  if (!block) throw std::bad_alloc();
  return static_cast<ITEMIDLIST*>(block);
}

// A new list of `size` bytes copied from `data` and a terminator after them.
ITEMIDLIST* Copy(const uint8_t* data, size_t size) {
  ITEMIDLIST* list = Allocate(size + 2);
  auto* out = reinterpret_cast<uint8_t*>(list);
  if (size) std::memcpy(out, data, size);
  WriteU16(out + size, 0);
  return list;
}

// Drops the low four bits, so ilkDirectory (0x31) and ilkFile (0x32) both become 0x30, while
// ilkVolume (0x2F) becomes 0x20.
int KindClass(uint8_t kind) { return kind & 0xF0; }

}  // namespace

uint16_t ILIdSize(const ITEMIDLIST* id) { return id ? ReadU16(Bytes(id)) : 0; }

// The size test keeps the terminator, whose cb is 0, from being read as an id with a kind byte.
uint8_t ILIdKind(const ITEMIDLIST* id) { return ILIdSize(id) >= kILIdHeader ? Bytes(id)[2] : 0; }

uint8_t ILIdFlags(const ITEMIDLIST* id) { return ILIdSize(id) >= kILIdHeader ? Bytes(id)[3] : 0; }

// The view points into the list and is valid only while the list lives. A cb of 8 gives a name of
// 4 bytes.
std::string_view ILIdName(const ITEMIDLIST* id) {
  uint16_t cb = ILIdSize(id);
  if (cb <= kILIdHeader) return {};
  return {reinterpret_cast<const char*>(Bytes(id)) + kILIdHeader, size_t(cb - kILIdHeader)};
}

uint32_t ILGetSize(const ITEMIDLIST* pidl) {
  if (!pidl) return 0;
  uint32_t size = 0;
  // Ids of 8 and 10 bytes sum to 18, and the terminator makes 20.
  for (const uint8_t* p = Bytes(pidl); uint16_t cb = ReadU16(p); p += cb) size += cb;
  return size + 2;
}

ITEMIDLIST* ILClone(const ITEMIDLIST* pidl) {
  if (!pidl) return nullptr;
  return Copy(Bytes(pidl), ILGetSize(pidl) - 2);
}

ITEMIDLIST* ILCloneFirst(const ITEMIDLIST* pidl) {
  if (!pidl) return nullptr;
  // For the empty list the size is 0, so the result is a bare terminator rather than null.
  return Copy(Bytes(pidl), ILIdSize(pidl));
}

ITEMIDLIST* ILCombine(const ITEMIDLIST* first, const ITEMIDLIST* second) {
  if (!first) return ILClone(second);
  if (!second) return ILClone(first);
  // The first list loses its terminator and the second brings its own: sizes 20 and 12 give 18 +
  // 12 = 30 bytes.
  size_t a = ILGetSize(first) - 2;
  size_t b = ILGetSize(second);
  ITEMIDLIST* list = Allocate(a + b);
  auto* out = reinterpret_cast<uint8_t*>(list);
  std::memcpy(out, Bytes(first), a);
  std::memcpy(out + a, Bytes(second), b);
  return list;
}

ITEMIDLIST* ILGetNext(const ITEMIDLIST* pidl) {
  uint16_t cb = ILIdSize(pidl);
  if (!cb) return nullptr;
  return reinterpret_cast<ITEMIDLIST*>(const_cast<uint8_t*>(Bytes(pidl)) + cb);
}

ITEMIDLIST* ILFindLastID(const ITEMIDLIST* pidl) {
  if (!pidl) return nullptr;
  const ITEMIDLIST* last = pidl;
  // An empty list never enters the loop, so the result is the list's own start, at the terminator.
  for (const ITEMIDLIST* p = pidl; ILIdSize(p); p = ILGetNext(p)) last = p;
  return const_cast<ITEMIDLIST*>(last);
}

// Compares kind class and name bytes id by id and ignores the flags. Null equals nothing, not even
// another null.
bool ILIsEqual(const ITEMIDLIST* a, const ITEMIDLIST* b) {
  if (!a || !b) return false;
  while (ILIdSize(a) && ILIdSize(b)) {
    if (KindClass(ILIdKind(a)) != KindClass(ILIdKind(b))) return false;
    if (ILIdName(a) != ILIdName(b)) return false;
    a = ILGetNext(a);
    b = ILGetNext(b);
  }
  return ILIdSize(a) == 0 && ILIdSize(b) == 0;
}

bool ILRemoveLastID(ITEMIDLIST* pidl) {
  if (!ILIdSize(pidl)) return false;
  // Shortens the list in place by writing a terminator over the last id's cb; the block keeps its
  // allocated size.
  WriteU16(reinterpret_cast<uint8_t*>(ILFindLastID(pidl)), 0);
  return true;
}

void ILFree(ITEMIDLIST* pidl) { std::free(pidl); }

TPidl GetParentPidl(const ITEMIDLIST* pidl) {
  TPidl parent(ILClone(pidl));
  // A null input passes through: the clone is null, nothing is removed, and null is returned.
  ILRemoveLastID(parent.get());
  return parent;
}

TPidl ILEmpty() { return TPidl(Copy(nullptr, 0)); }

TPidl ILMakeId(uint8_t kind, uint8_t flags, std::string_view name) {
  // The limit keeps cb within 16 bits. The name "home" gives cb 8 in a block of 10 bytes.
  if (name.size() > kILMaxNameBytes) return nullptr;
  size_t cb = kILIdHeader + name.size();
  TPidl list(Allocate(cb + 2));
  auto* out = reinterpret_cast<uint8_t*>(list.get());
  WriteU16(out, static_cast<uint16_t>(cb));
  out[2] = kind;
  out[3] = flags;
  if (!name.empty()) std::memcpy(out + kILIdHeader, name.data(), name.size());
  WriteU16(out + cb, 0);
  return list;
}

TPidl ILAppend(const ITEMIDLIST* list, const ITEMIDLIST* id) { return TPidl(ILCombine(list, id)); }

int ILCount(const ITEMIDLIST* pidl) {
  int count = 0;
  for (const ITEMIDLIST* p = pidl; ILIdSize(p); p = ILGetNext(p)) ++count;
  return count;
}

bool ILIsEmpty(const ITEMIDLIST* pidl) { return ILIdSize(pidl) == 0; }

std::string ILBytes(const ITEMIDLIST* pidl) {
  return pidl ? std::string(reinterpret_cast<const char*>(pidl), ILGetSize(pidl)) : std::string();
}

const ITEMIDLIST* ILIdAt(const ITEMIDLIST* pidl, int level) {
  const ITEMIDLIST* p = pidl;
  for (int i = 0; i < level && ILIdSize(p); ++i) p = ILGetNext(p);
  return ILIdSize(p) ? p : nullptr;
}

bool ILIsValid(const void* data, size_t size) {
  if (!data) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t pos = 0;
  while (true) {
    if (size - pos < 2) return false;  // pos never passes size
    uint16_t cb = ReadU16(p + pos);
    if (cb == 0) return true;
    // A cb below the header is refused, and one reaching past the block too. This keeps pos within
    // size, so the subtraction above cannot wrap around.
    if (cb < kILIdHeader || cb > size - pos) return false;
    pos += cb;
  }
}

TPidl ILFromBytes(const void* data, size_t size) {
  if (!ILIsValid(data, size)) return nullptr;
  return TPidl(ILClone(static_cast<const ITEMIDLIST*>(data)));
}
