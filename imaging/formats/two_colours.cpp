#include "imaging/formats/two_colours.h"

TKVTwoColours KVTwoColoursOf(const TRGB* table, int32_t count) {
  if (count <= 0) return TKVTwoColours::asStored;
  const TRGB black{0, 0, 0}, white{255, 255, 255};
  const TRGB first = table[0], second = count > 1 ? table[1] : black;
  if (first == black && second == white) return TKVTwoColours::asStored;
  if (first == white && second == black) return TKVTwoColours::inverted;
  return TKVTwoColours::colours;
}
