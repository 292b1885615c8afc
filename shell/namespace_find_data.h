// Find data of file-system items: size, time and attribute word, and the DOS time stamps.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "shell/item_id_list.h"

class ShellFolder;

// Attribute word of find data.
enum : uint32_t {
  FILE_ATTRIBUTE_READONLY = 0x1,
  FILE_ATTRIBUTE_HIDDEN = 0x2,
  FILE_ATTRIBUTE_SYSTEM = 0x4,
  FILE_ATTRIBUTE_DIRECTORY = 0x10,
  FILE_ATTRIBUTE_ARCHIVE = 0x20,
  FILE_ATTRIBUTE_COMPRESSED = 0x800,
  faAnyFile = 63,
};

constexpr int SHGDFIL_FINDDATA = 1;

struct TWin32FindData {
  uint32_t dwFileAttributes = 0;
  int64_t ftLastWriteTime = 0;  // seconds since 1970-01-01 UTC
  int64_t nFileSize = 0;
  bool IsLink = false;
  std::string cFileName;
};

// Whether the file system marks a file or directory compressed (links followed). Asked with
// statx, so nothing is opened.
bool IsFileCompressed(const std::string& path);

// Find data of a path of any length: the link's own size, time and link bit, the target's
// directory, write and compressed bits.
bool GetFindData(const std::string& path, TWin32FindData& data);
// The same for the entry `name` of an open directory.
bool GetFindDataAt(int dir, const char* name, TWin32FindData& data);
// Find data of an item of a folder; false for items without find data (Computer, Trash).
bool SHGetDataFromIDListA(ShellFolder* folder, const ITEMIDLIST* pidl, int format, TWin32FindData& data);

// DOS date (high word) and time (low word) of a time in local time; 0 outside 1980-2107.
uint32_t DosDateTimeFromTime(int64_t time);
// The date-time value (days since 1899-12-30) of a DOS stamp, and of a time in local time to
// the second.
double FileDateToDateTime(uint32_t dosDateTime);
double DateTimeFromTime(int64_t time);

struct TSearchRec {
  int32_t Time = 0;  // DOS stamp
  int64_t Size = 0;
  int32_t Attr = 0;
  std::string Name;
  TWin32FindData FindData;
};
// The entry at exactly this path when its attributes fit `attributes`; 0 when found, else an
// error number.
int FindFirst(const std::string& path, int32_t attributes, TSearchRec& rec);
// The same for the entry `name` of an open directory.
int FindFirstAt(int dir, const std::string& name, int32_t attributes, TSearchRec& rec);
