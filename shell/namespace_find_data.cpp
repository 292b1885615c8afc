/*
 * Gathers the find data of items, converts their times and answers searches for a single entry.
 * Lookups by path and by open directory meet in GetFindDataAt, which reads the metadata with
 * statx; volumes take another route through the mount table. FindFirst and FindFirstAt pass the
 * outcome, together with errno, to SearchRecordOf, which filters by attributes and fills the
 * record.
 */
#include "shell/namespace_find_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/long_paths.h"
#include "shell/namespace_objects.h"
#include "shell/namespace_paths.h"
#include "shell/shell_folder.h"
#include "shell/time_limited_call.h"

namespace {

// Days from 1899-12-30 to a civil date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last, and grouped into eras of 400 years
  // or 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388
  // + 135080 - 719468 is 0, so the result is 25569.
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

bool IsFileCompressed(const std::string& path) {
  struct statx sx;
  // The bit counts only where the mask says that the file system reports it.
  return StatxPath(path, true, sx) == 0 && (sx.stx_attributes_mask & sx.stx_attributes & STATX_ATTR_COMPRESSED);
}

bool GetFindDataAt(int dir, const char* name, TWin32FindData& data) {
  constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME;
  struct statx own, target;
  if (statx(dir, name, AT_SYMLINK_NOFOLLOW, kMask, &own) != 0) return false;
  data = TWin32FindData();
  data.IsLink = S_ISLNK(own.stx_mode);
  // A dangling link stands in for its own target, so the lookup still succeeds, without the
  // directory bit.
  if (!data.IsLink || statx(dir, name, 0, kMask, &target) != 0) target = own;
  data.nFileSize = int64_t(own.stx_size);
  data.ftLastWriteTime = own.stx_mtime.tv_sec;
  data.cFileName = PathBaseName(name);
  if (S_ISDIR(target.stx_mode)) data.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!data.cFileName.empty() && data.cFileName[0] == '.') data.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
  if (!(target.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  if (target.stx_attributes_mask & target.stx_attributes & STATX_ATTR_COMPRESSED)
    data.dwFileAttributes |= FILE_ATTRIBUTE_COMPRESSED;
  return true;
}

bool GetFindData(const std::string& path, TWin32FindData& data) {
  TPathAt at(path);
  return at.Valid() && GetFindDataAt(at.Dir(), at.Leaf(), data);
}

// A volume's find data comes from the mount table. Only its time needs the file system: it is
// asked with a time limit, and never of network, automounted or removable volumes.
bool TShellNamespace::VolumeFindData(const TVolume& volume, TWin32FindData& data) {
  data = TWin32FindData();
  data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  if (volume.Mount.ReadOnly) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  data.cFileName = PathBaseName(volume.Mount.Target);
  if (volume.AvoidReading()) return true;
  const std::string target = volume.Mount.Target;
  int64_t time = 0;
  // The lambda carries its own copy of the path instead of referring to the volume, which a reload
  // of the mount table may replace. If the call gives no time, the write time stays 0 and the
  // volume still counts as found.
  if (RunTimeLimited("mtime " + target, kVolumeProbeLimit, [target]() -> int64_t {
        struct stat st;
        return lstat(target.c_str(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) : 0;
      }, time))
    data.ftLastWriteTime = time;
  return true;
}

bool TShellNamespace::FindData(const TShellObject& object, TWin32FindData& data) {
  if (object.Kind == TShellObjectKind::Volume) {
    const TVolume* volume = mounts_.FindVolume(object.Path);
    return volume && VolumeFindData(*volume, data);
  }
  return object.HasRealPath() && GetFindData(object.Path, data);
}

bool SHGetDataFromIDListA(ShellFolder* folder, const ITEMIDLIST* pidl, int format, TWin32FindData& data) {
  return folder && format == SHGDFIL_FINDDATA && folder->GetFindDataOf(pidl, data);
}

uint32_t DosDateTimeFromTime(int64_t time) {
  time_t t = static_cast<time_t>(time);
  struct tm local;
  if (!localtime_r(&t, &local)) return 0;
  int year = local.tm_year + 1900;
  // The year has seven bits counted from 1980, hence the limit 1980 + 127 = 2107.
  if (year < 1980 || year > 2107) return 0;
  uint32_t date = uint32_t((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  // Seconds are halved to fit five bits, so odd ones round down. 2024-03-15 10:30:44 gives the
  // date 0x586F and the clock 0x53D6.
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
  // A time that cannot be converted gives 0, which as a date-time value is 1899-12-30.
  if (!localtime_r(&t, &local)) return 0;
  return EncodeDateTime(int64_t(local.tm_year) + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday),
                        unsigned(local.tm_hour), unsigned(local.tm_min), unsigned(local.tm_sec));
}

namespace {

int SearchRecordOf(bool found, const TWin32FindData& data, int32_t attributes, TSearchRec& rec) {
  // Callers clear errno before the lookup, so a failure that sets none becomes ENOENT instead of
  // reporting an older error.
  if (!found) return errno ? errno : ENOENT;
  const uint32_t special = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
  // Hidden, system and directory entries need their bit in `attributes`; other bits do not filter.
  // A hidden directory (0x12) asked for with 0x10 leaves 0x2 and is not found, whereas faAnyFile
  // (63) covers all three.
  if (data.dwFileAttributes & special & ~uint32_t(attributes)) return ENOENT;
  rec.FindData = data;
  rec.Size = data.nFileSize;
  rec.Attr = int32_t(data.dwFileAttributes);
  // From 2044 on the year reaches the top bit and the signed stamp is negative, so convert it back
  // to uint32_t before decoding.
  rec.Time = int32_t(DosDateTimeFromTime(data.ftLastWriteTime));
  rec.Name = data.cFileName;
  return 0;
}

}  // namespace

int FindFirst(const std::string& path, int32_t attributes, TSearchRec& rec) {
  TWin32FindData data;
  errno = 0;
  bool found = GetFindData(path, data);
  return SearchRecordOf(found, data, attributes, rec);
}

int FindFirstAt(int dir, const std::string& name, int32_t attributes, TSearchRec& rec) {
  TWin32FindData data;
  errno = 0;
  bool found = GetFindDataAt(dir, name.c_str(), data);
  return SearchRecordOf(found, data, attributes, rec);
}
