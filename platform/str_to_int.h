// Text to integer with the conversion error of the class library.
#pragma once
#include <cstdint>
#include <string>

#include "platform/exceptions.h"

class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// Leading blanks, an optional sign and decimal digits in 32 bits; anything else raises
// EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& text);
