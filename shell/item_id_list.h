// Item-identifier lists: the shell's byte layout of a path through the namespace.
//
// A list is a run of ids, each a little-endian u16 `cb` counting itself followed by a payload,
// ended by a u16 0. Our payload is a kind byte, a flags byte and the name's bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct ITEMIDLIST;  // never defined: a list is only ever reached through its bytes

// Kinds of id.
enum : uint8_t {
  ilkRoot = 0x1F,       // Home, Computer or Trash, named "home", "computer", "trash"
  ilkVolume = 0x2F,     // a mounted volume, named by its mount point
  ilkDirectory = 0x31,  // a directory (also a symlink to one)
  ilkFile = 0x32,       // anything else
};
// Flags of an id.
enum : uint8_t { ilfSymlink = 0x01 };

constexpr uint32_t kILIdHeader = 4;       // cb, kind, flags
constexpr uint32_t kILMaxNameBytes = 0xFFFF - kILIdHeader;

// The nine list functions, as the shell's functions of the same names behave.
ITEMIDLIST* ILClone(const ITEMIDLIST* pidl);
ITEMIDLIST* ILCloneFirst(const ITEMIDLIST* pidl);
ITEMIDLIST* ILCombine(const ITEMIDLIST* first, const ITEMIDLIST* second);
ITEMIDLIST* ILGetNext(const ITEMIDLIST* pidl);
ITEMIDLIST* ILFindLastID(const ITEMIDLIST* pidl);
bool ILIsEqual(const ITEMIDLIST* a, const ITEMIDLIST* b);
bool ILRemoveLastID(ITEMIDLIST* pidl);
uint32_t ILGetSize(const ITEMIDLIST* pidl);
void ILFree(ITEMIDLIST* pidl);

struct TILDeleter {
  void operator()(ITEMIDLIST* pidl) const { ILFree(pidl); }
};
// Owner of a list.
using TPidl = std::unique_ptr<ITEMIDLIST, TILDeleter>;

// A new list naming the parent of the given one (the empty list stays empty).
TPidl GetParentPidl(const ITEMIDLIST* pidl);

// Building and reading ids.
TPidl ILEmpty();
// A one-id list; null when the name is too long for an id.
TPidl ILMakeId(uint8_t kind, uint8_t flags, std::string_view name);
// A copy of the list with a one-id list appended.
TPidl ILAppend(const ITEMIDLIST* list, const ITEMIDLIST* id);
uint16_t ILIdSize(const ITEMIDLIST* id);  // cb of the first id, 0 at the end
uint8_t ILIdKind(const ITEMIDLIST* id);
uint8_t ILIdFlags(const ITEMIDLIST* id);
std::string_view ILIdName(const ITEMIDLIST* id);
int ILCount(const ITEMIDLIST* pidl);
bool ILIsEmpty(const ITEMIDLIST* pidl);
// The list's bytes, terminator included.
std::string ILBytes(const ITEMIDLIST* pidl);
// The id at the given level (0 first); null beyond the end.
const ITEMIDLIST* ILIdAt(const ITEMIDLIST* pidl, int level);

// Whether `size` bytes at `data` start with a well-formed list: every cb at least the header
// and inside the block, a terminator inside the block. Lists from outside the process are
// checked with it before any walk.
bool ILIsValid(const void* data, size_t size);
// A copy of a checked list; null when it is not well formed.
TPidl ILFromBytes(const void* data, size_t size);
