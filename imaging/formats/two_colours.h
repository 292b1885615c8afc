// How an image of 1-bit palette indices is delivered: black and white as 1-bit grey, any other
// pair of colours in those colours; and how an image of at most two colours is written as one.
#pragma once
#include <memory>

#include "imaging/core/bitmap.h"

enum class TKVTwoColours {
  asStored,  // index 0 black, index 1 white
  inverted,  // index 0 white, index 1 black: the bits are inverted
  colours,   // anything else: a palette or 24-bit image
};

// The colours of index 0 and 1; count is the number of entries the file has (missing ones are
// black). A file without a table is black and white.
TKVTwoColours KVTwoColoursOf(const TRGB* table, int32_t count);

// An image of at most two colours as 1-bit indices into colours.
struct TKVTwoColourImage {
  std::unique_ptr<TKVBitmap> bits;  // kv1g; empty when the image has more than two colours
  TRGB colours[2] = {};
  // Black at 0 and white at 1: the bits are a plain kv1g image.
  bool IsBlackAndWhite() const { return KVTwoColoursOf(colours, 2) == TKVTwoColours::asStored; }
};

// Black and white come as kv1g stores them (set bit white). Another pair keeps the order of
// table (the palette the image was read with) when its first two entries are that pair, else
// the darker colour is index 0. A single colour takes its place in the table when it is one of
// the first two entries, else both indexes.
TKVTwoColourImage KVTwoColourImage(TKVBitmap& image, const TRGB* table, int32_t count);
