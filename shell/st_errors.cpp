/*
 * Formats message texts and throws the library's exceptions with their code. The class-reference
 * routines leave the throw to the function they are given, while the container ones build
 * ECbContainerError themselves.
 */
#include "shell/st_errors.h"

#include "shell/system_errors.h"

std::string CbFormat(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone "%" at the end is kept as text. "%s: 50%%" with "x" gives "x: 50%"; unknown
    // specifiers pass through unchanged and surplus arguments are ignored.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    char spec = format[++i];
    if (spec == '%') {
      out += '%';
    } else if (spec == 's' || spec == 'd') {
      if (next >= args.size()) throw Exception("Format '" + format + "' invalid or incompatible with argument");
      out += args[next++];
    } else {
      out += '%';
      out += spec;
    }
  }
  return out;
}

void RaiseStError(ECbExceptionClass exceptionClass, int32_t code) {
  exceptionClass(CobblestepStr(code), code);
  throw Exception("unreachable");  // a class reference always throws
}

void RaiseStWin32Error(ECbExceptionClass exceptionClass, int32_t code) {
  exceptionClass(SysErrorMessage(code), code);
  throw Exception("unreachable");
}

void RaiseStWin32ErrorEx(ECbExceptionClass exceptionClass, int32_t code, const std::string& info) {
  exceptionClass(SysErrorMessage(code) + " [" + info + "]", code);
  throw Exception("unreachable");
}

void RaiseContainerError(int32_t code) {
  ECbContainerError e(code);
  // The constructor uses the code only for the message and leaves ErrorCode at 0.
  e.ErrorCode = code;
  throw e;
}

void RaiseContainerErrorFmt(int32_t code, const std::vector<std::string>& args) {
  ECbContainerError e(code, args);
  e.ErrorCode = code;
  throw e;
}
