// Exception classes of the platform layer. Every error the system raises derives from Exception.
#pragma once
#include <stdexcept>
#include <string>

// Gives the platform's errors one root class, so a handler can catch a single kind, a family such
// as EStreamError, or everything through Exception. Because the root is a std::runtime_error,
// handlers for std::exception see these errors too.
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// Defines a class that adds only its own type to Base, for handlers to select on. Base must
// already be declared and take a message alone.
#define BRELLWICK_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                              \
  public:                                                                 \
    explicit Name(const std::string& message) : Base(message) {}          \
  };

BRELLWICK_EXCEPTION(EStreamError, Exception)
BRELLWICK_EXCEPTION(EReadError, EStreamError)
BRELLWICK_EXCEPTION(EWriteError, EStreamError)
BRELLWICK_EXCEPTION(EListError, Exception)

// File errors keep the system's error number (errno).
class EFileError : public EStreamError {
public:
  EFileError(const std::string& message, int sysError) : EStreamError(message), sysError_(sysError) {}
  int SysError() const { return sysError_; }

private:
  int sysError_;
};

// Written out rather than made by the macro because the base also needs an error number; 0 stands
// when the thrower gives none.
class EFCreateError : public EFileError {
public:
  explicit EFCreateError(const std::string& message, int sysError = 0) : EFileError(message, sysError) {}
};

class EFOpenError : public EFileError {
public:
  explicit EFOpenError(const std::string& message, int sysError = 0) : EFileError(message, sysError) {}
};
BRELLWICK_EXCEPTION(EInvalidCast, Exception)
BRELLWICK_EXCEPTION(EInvalidGraphic, Exception)
BRELLWICK_EXCEPTION(EAbstractError, Exception)

#undef BRELLWICK_EXCEPTION
