// The shell library's coded exceptions and the routines that raise them.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "shell/st_messages.h"

// Format with "%s" (and "%d", "%%") taking text arguments in order; a missing argument raises.
std::string CbFormat(const std::string& format, const std::vector<std::string>& args);

// Root of the library's errors: an English message and the table code in ErrorCode.
class ECbException : public Exception {
public:
  explicit ECbException(int32_t code) : Exception(CobblestepStr(code)) {}
  ECbException(int32_t code, const std::vector<std::string>& args)
      : Exception(CbFormat(CobblestepStr(code), args)) {}
  // The plain constructor with a ready message.
  explicit ECbException(const std::string& message) : Exception(message) {}

  int32_t ErrorCode = 0;
};

#define CB_EXCEPTION_AREA(Name)                                                     \
  class Name : public ECbException {                                                \
  public:                                                                           \
    using ECbException::ECbException;                                               \
  };

CB_EXCEPTION_AREA(ECbContainerError)
CB_EXCEPTION_AREA(ECbVersionInfoError)
CB_EXCEPTION_AREA(ECbShellError)
CB_EXCEPTION_AREA(ECbFileOpError)
CB_EXCEPTION_AREA(ECbTrayIconError)
CB_EXCEPTION_AREA(ECbInvalidFolder)
CB_EXCEPTION_AREA(ECbInvalidSortDir)
CB_EXCEPTION_AREA(ECbBufStreamError)
CB_EXCEPTION_AREA(ECbRegExError)
CB_EXCEPTION_AREA(ECbStringError)
CB_EXCEPTION_AREA(ECbShortcutError)
CB_EXCEPTION_AREA(ECbShellFormatError)
CB_EXCEPTION_AREA(ECbDropFilesError)

#undef CB_EXCEPTION_AREA

// A class reference for the raise routines: throws its class with a message and a code.
using ECbExceptionClass = void (*)(const std::string& message, int32_t code);

template <class E>
[[noreturn]] void CbThrow(const std::string& message, int32_t code) {
  E e(message);
  e.ErrorCode = code;
  throw e;
}

// The class reference of E, e.g. CbClass<ECbShellError>().
template <class E>
constexpr ECbExceptionClass CbClass() {
  return &CbThrow<E>;
}

// Raises the class with the code's message and ErrorCode set.
[[noreturn]] void RaiseStError(ECbExceptionClass exceptionClass, int32_t code);
// Raises the class with the system's message for a system error code.
[[noreturn]] void RaiseStWin32Error(ECbExceptionClass exceptionClass, int32_t code);
// As RaiseStWin32Error, the message followed by " [" info "]".
[[noreturn]] void RaiseStWin32ErrorEx(ECbExceptionClass exceptionClass, int32_t code,
                                      const std::string& info);
[[noreturn]] void RaiseContainerError(int32_t code);
[[noreturn]] void RaiseContainerErrorFmt(int32_t code, const std::vector<std::string>& args);

// Typed forms: RaiseStError<ECbInvalidFolder>(cbscInvalidFolder).
template <class E>
[[noreturn]] void RaiseStError(int32_t code) {
  RaiseStError(CbClass<E>(), code);
}
