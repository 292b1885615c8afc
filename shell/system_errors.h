// System error codes of the shell library: the thread's last error and the texts of the codes.
#pragma once
#include <cstdint>
#include <string>

// The codes the library records (the numbering follows the shell's own error numbers).
enum : uint32_t {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_NOT_SAME_DEVICE = 17,
  ERROR_WRITE_PROTECT = 19,
  ERROR_GEN_FAILURE = 31,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_FILE_EXISTS = 80,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_DISK_FULL = 112,
  ERROR_INVALID_NAME = 123,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_FILENAME_EXCED_RANGE = 206,
  ERROR_DIRECTORY = 267,
  ERROR_IO_DEVICE = 1117,
  ERROR_CANCELLED = 1223,
  ERROR_RESOURCE_TYPE_NOT_FOUND = 1813,
  ERROR_CANT_RESOLVE_FILENAME = 1921,
};

// The calling thread's last system error; each thread has its own.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// The code for an errno value (ERROR_GEN_FAILURE for one without its own code).
uint32_t Win32ErrorFromErrno(int errnoValue);
// SetLastError(Win32ErrorFromErrno(errnoValue)).
void SetLastErrorFromErrno(int errnoValue);

// The English text of a code; "" for a code the library does not produce.
std::string FormatMessageA(uint32_t code);
// FormatMessageA of the code.
std::string SysErrorMessage(uint32_t code);
