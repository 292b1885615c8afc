// Annotation tag bytes built by hand: little-endian integers, named blocks and mark records.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/params/imaging_annot.h"
#include "platform/graphics_types.h"

struct TAnnotBytes {
  std::vector<uint8_t> b;

  // The tag's header (an empty builder writes bare data blocks).
  static TAnnotBytes Tag() {
    TAnnotBytes t;
    t.Int(0).Int(1);
    return t;
  }
  TAnnotBytes& Int(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  TAnnotBytes& Block(int32_t record, const char* name, const std::vector<uint8_t>& data) {
    Int(record).Int(12);
    char padded[8] = {};
    std::memcpy(padded, name, std::strlen(name));
    b.insert(b.end(), padded, padded + 8);
    Int(int32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return *this;
  }
  // A mark's attribute record: black, line size 3, visible, its font 12 points of "Arial".
  TAnnotBytes& Mark(int32_t type, const TRect& bounds) {
    Int(5).Int(KVANNOT_ATTRSIZE);
    uint8_t a[KVANNOT_ATTRSIZE] = {};
    const int32_t fields[][2] = {{KVANNOT_TYPE, type},         {KVANNOT_BOUNDS, bounds.Left},
                                 {KVANNOT_BOUNDS + 4, bounds.Top}, {KVANNOT_BOUNDS + 8, bounds.Right},
                                 {KVANNOT_BOUNDS + 12, bounds.Bottom}, {KVANNOT_LINESIZE, 3},
                                 {KVANNOT_FONT, -12},          {KVANNOT_VISIBLE, -1}};
    for (const auto& [offset, value] : fields) std::memcpy(&a[offset], &value, 4);
    std::memcpy(&a[KVANNOT_FONT + 28], "Arial", 5);
    b.insert(b.end(), a, a + KVANNOT_ATTRSIZE);
    return *this;
  }
  // The group "0" and index i blocks of the mark before, as document-imaging software writes them.
  TAnnotBytes& OwnGroupAndIndex(int i) {
    const std::string index = std::to_string(i);
    std::vector<uint8_t> text(index.begin(), index.end());
    text.push_back(0);
    return Block(6, "OiGroup", {'0', 0}).Block(6, "OiIndex", text);
  }
};
