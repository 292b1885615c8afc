// How an image of 1-bit palette indices is delivered: black and white as 1-bit grey, any other
// pair of colours in those colours.
#pragma once
#include "imaging/core/bitmap.h"

enum class TKVTwoColours {
  asStored,  // index 0 black, index 1 white
  inverted,  // index 0 white, index 1 black: the bits are inverted
  colours,   // anything else: a palette or 24-bit image
};

// The colours of index 0 and 1; count is the number of entries the file has (missing ones are
// black). A file without a table is black and white.
TKVTwoColours KVTwoColoursOf(const TRGB* table, int32_t count);
