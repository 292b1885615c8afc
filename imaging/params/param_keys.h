// The text keys of the per-image parameters, in lookup order.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "imaging/core/pixel_format.h"

class TIOParamsVals;

enum TParamKeyClass : uint8_t {
  pkInteger,      // decimal; enumerations as their ordinal
  pkFlag,         // Boolean: "1", "TRUE" or "T" in any case is true
  pkNumberBool,   // Boolean: 1 true, 0 or no number false, other numbers leave it alone
  pkColor,        // "red,green,blue"
  pkReal,         // "." or "," as decimal separator
  pkDate,         // "YYYY-MM-DD"
  pkText,
  pkFileTypeStr,  // the file-type description, read only
  pkColorMapItem, // "COLORMAPITEM" followed by the palette index
};

// The field a key reads and, unless it has a setter, writes. Enumerations are reached as bytes.
using TParamFieldRef = std::variant<std::monostate, int32_t*, uint8_t*, bool*, TRGB*, double*, std::string*>;
// A setter that keeps paired fields (or the attached view) in step.
using TParamSetter = std::variant<std::monostate, void (TIOParamsVals::*)(int32_t),
                                  void (TIOParamsVals::*)(double), void (TIOParamsVals::*)(bool)>;

struct TParamKey {
  const char* Name;
  TParamKeyClass Class;
  int32_t Fallback;  // the integer stored when a value text does not parse
  bool ReadOnly;
  TParamFieldRef (*Field)(TIOParamsVals&);  // null for the two special classes
  TParamSetter Setter;
};

// All 160 keys; the first whose name equals the key decides.
std::span<const TParamKey> KVParamKeys();
