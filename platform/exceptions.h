// Exception classes of the platform layer. Every error the system raises derives from Exception.
#pragma once
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

#define BRELLWICK_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                              \
  public:                                                                 \
    explicit Name(const std::string& message) : Base(message) {}          \
  };

BRELLWICK_EXCEPTION(EStreamError, Exception)
BRELLWICK_EXCEPTION(EReadError, EStreamError)
BRELLWICK_EXCEPTION(EWriteError, EStreamError)
BRELLWICK_EXCEPTION(EFCreateError, EStreamError)
BRELLWICK_EXCEPTION(EFOpenError, EStreamError)
BRELLWICK_EXCEPTION(EListError, Exception)
BRELLWICK_EXCEPTION(EInvalidCast, Exception)
BRELLWICK_EXCEPTION(EInvalidGraphic, Exception)
BRELLWICK_EXCEPTION(EAbstractError, Exception)

#undef BRELLWICK_EXCEPTION
