#include "shell/namespace_find_data.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/namespace_paths.h"
#include "shell/shell_folder_impl.h"

namespace {

// Days from 1899-12-30 to a civil date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t unixDays = era * 146097 + int64_t(doe) - 719468;
  return unixDays + 25569;
}

double EncodeDateTime(int64_t y, unsigned m, unsigned d, unsigned h, unsigned n, unsigned s) {
  return double(DaysFromCivil(y, m, d)) + (h * 3600.0 + n * 60.0 + s) / 86400.0;
}

}  // namespace

bool IsFileCompressed(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  int flags = 0;
  bool compressed = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_COMPR_FL);
  close(fd);
  return compressed;
}

bool GetFindData(const std::string& path, TWin32FindData& data) {
  struct stat lst, st;
  if (lstat(path.c_str(), &lst) != 0) return false;
  data = TWin32FindData();
  data.IsLink = S_ISLNK(lst.st_mode);
  if (!data.IsLink || stat(path.c_str(), &st) != 0) st = lst;
  data.nFileSize = lst.st_size;
  data.ftLastWriteTime = lst.st_mtim.tv_sec;
  data.cFileName = PathBaseName(path);
  if (S_ISDIR(st.st_mode)) data.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!data.cFileName.empty() && data.cFileName[0] == '.') data.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
  if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  if (IsFileCompressed(path, st))
    data.dwFileAttributes |= FILE_ATTRIBUTE_COMPRESSED;
  return true;
}

bool SHGetDataFromIDListA(ShellFolder* folder, const ITEMIDLIST* pidl, int format, TWin32FindData& data) {
  auto* own = dynamic_cast<TNamespaceFolder*>(folder);
  if (!own || format != SHGDFIL_FINDDATA) return false;
  std::optional<TShellObject> object = own->Child(pidl);
  if (!object || !object->HasRealPath()) return false;
  return GetFindData(object->Path, data);
}

uint32_t DosDateTimeFromTime(int64_t time) {
  time_t t = static_cast<time_t>(time);
  struct tm local;
  if (!localtime_r(&t, &local)) return 0;
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0;
  uint32_t date = uint32_t((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  uint32_t clock = uint32_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return date << 16 | clock;
}

double FileDateToDateTime(uint32_t dos) {
  uint32_t date = dos >> 16, clock = dos & 0xFFFF;
  return EncodeDateTime(1980 + (date >> 9), (date >> 5) & 15, date & 31, clock >> 11, (clock >> 5) & 63,
                        (clock & 31) * 2);
}

double DateTimeFromTime(int64_t time) {
  time_t t = static_cast<time_t>(time);
  struct tm local;
  if (!localtime_r(&t, &local)) return 0;
  return EncodeDateTime(int64_t(local.tm_year) + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday),
                        unsigned(local.tm_hour), unsigned(local.tm_min), unsigned(local.tm_sec));
}

int FindFirst(const std::string& path, int32_t attributes, TSearchRec& rec) {
  TWin32FindData data;
  if (!GetFindData(path, data)) return errno ? errno : ENOENT;
  const uint32_t special = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
  if (data.dwFileAttributes & special & ~uint32_t(attributes)) return ENOENT;
  rec.FindData = data;
  rec.Size = data.nFileSize;
  rec.Attr = int32_t(data.dwFileAttributes);
  rec.Time = int32_t(DosDateTimeFromTime(data.ftLastWriteTime));
  rec.Name = data.cFileName;
  return 0;
}
