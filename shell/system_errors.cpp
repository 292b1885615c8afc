/*
 * Keeps one last-error code per thread and turns errno values into such codes and codes into
 * English text. A failing call's errno goes through SetLastErrorFromErrno, which maps it and
 * stores the result for GetLastError; SysErrorMessage then finds its text in a fixed table. For
 * example, ENOSPC becomes ERROR_DISK_FULL (112), whose text is "There is not enough space on the
 * disk".
 */
#include "shell/system_errors.h"

#include <cerrno>

namespace {

// Being thread_local, it needs no lock, but a code set on one thread cannot be read on another.
thread_local uint32_t lastError = ERROR_SUCCESS;

struct ErrorText {
  uint32_t code;
  const char* text;
};

// Searched from the top, so the first entry for a code wins. A code added to the header needs an
// entry here too, or its text is empty. ERROR_SUCCESS has none.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_INVALID_FUNCTION, "The function is not valid"},
    {ERROR_FILE_NOT_FOUND, "The file cannot be found"},
    {ERROR_PATH_NOT_FOUND, "The path cannot be found"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open"},
    {ERROR_ACCESS_DENIED, "Access is denied"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory is available to complete the operation"},
    {ERROR_NOT_SAME_DEVICE, "The file cannot be moved to another file system"},
    {ERROR_WRITE_PROTECT, "The file system is read-only"},
    {ERROR_GEN_FAILURE, "The operation failed"},
    {ERROR_SHARING_VIOLATION, "The file is in use"},
    {ERROR_NOT_SUPPORTED, "The request is not supported"},
    {ERROR_FILE_EXISTS, "The file exists"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect"},
    {ERROR_DISK_FULL, "There is not enough space on the disk"},
    {0x71, "The source and destination files are the same"},
    {0x72, "Several source names were given for one rename"},
    {0x73, "A rename cannot move the item to another folder"},
    {0x75, "The operation was cancelled"},
    {0x76, "The destination folder is inside the source folder"},
    {ERROR_INVALID_NAME, "The file name is not valid"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty"},
    {ERROR_ALREADY_EXISTS, "An object with that name already exists"},
    {ERROR_FILENAME_EXCED_RANGE, "The file name is too long"},
    {ERROR_DIRECTORY, "The directory name is invalid"},
    {ERROR_IO_DEVICE, "An input/output error occurred"},
    {ERROR_CANCELLED, "The operation was cancelled by the user"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The file has no resource of the requested type"},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved"},
};

}  // namespace

uint32_t GetLastError() { return lastError; }

void SetLastError(uint32_t code) { lastError = code; }

// Several errno values may share one code, so the mapping cannot be reversed. ENOENT gives
// ERROR_FILE_NOT_FOUND even when a folder in the path is what is absent.
uint32_t Win32ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    // EEXIST gives ERROR_ALREADY_EXISTS (183), not ERROR_FILE_EXISTS (80), so callers testing for
    // an existing file after an errno failure must compare with 183.
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EIO: return ERROR_IO_DEVICE;
    case ECANCELED: return ERROR_CANCELLED;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    // An unlisted errno still becomes a failure code, so it cannot be taken for success.
    default: return ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno(int errnoValue) { SetLastError(Win32ErrorFromErrno(errnoValue)); }

std::string FormatMessageA(uint32_t code) {
  for (const ErrorText& e : kErrorTexts)
    if (e.code == code) return e.text;
  return "";
}

std::string SysErrorMessage(uint32_t code) { return FormatMessageA(code); }
