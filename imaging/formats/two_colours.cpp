/*
 * Sorts a colour table into plain black and white, inverted or coloured, and reduces an image of
 * at most two colours to 1-bit indices with their colours. KVTwoColourImage tries the two-colour
 * conversion first and scans for a single colour when that yields no bits. Where it inverts bits
 * it swaps the colours too, so a pixel keeps its colour.
 */
#include "imaging/formats/two_colours.h"

#include <optional>

#include "imaging/core/engines/color_basics.h"
#include "imaging/core/engines/color_reduction.h"
#include "imaging/core/engines/rgb_rows.h"

namespace {

const TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255};

// The one colour of the image, if it has only one.
std::optional<TRGB> SingleColour(TKVBitmap& image) {
  TRGBRowReader reader(image);
  const TRGB first = reader.Read(0)[0];
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    const TRGB* row = reader.Read(y);
    for (int32_t x = 0; x < reader.Width(); ++x)
      if (!(row[x] == first)) return std::nullopt;
  }
  return first;
}

// Index 0 wins when both table entries are the colour. With a table of red, blue and an all-blue
// image, the colours stay red, blue and the bits are filled with 255.
TKVTwoColourImage OfSingleColour(TKVBitmap& image, TRGB colour, const TRGB* table, int32_t count) {
  TKVTwoColourImage result;
  result.bits = std::make_unique<TKVBitmap>(image.GetWidth(), image.GetHeight(), kv1g);
  bool set = false;
  if (colour == kBlack || colour == kWhite) {
    result.colours[0] = kBlack, result.colours[1] = kWhite;
    set = colour == kWhite;
  } else if (count >= 2 && (table[0] == colour || table[1] == colour)) {
    result.colours[0] = table[0], result.colours[1] = table[1];
    set = !(table[0] == colour);
  } else {
    result.colours[0] = result.colours[1] = colour;
  }
  result.bits->Fill(set ? 255 : 0);
  return result;
}

}  // namespace

TKVTwoColours KVTwoColoursOf(const TRGB* table, int32_t count) {
  if (count <= 0) return TKVTwoColours::asStored;
  // A lone white entry gets black as its second and counts as inverted; a lone black one gives
  // black twice and counts as colours.
  const TRGB first = table[0], second = count > 1 ? table[1] : kBlack;
  if (first == kBlack && second == kWhite) return TKVTwoColours::asStored;
  if (first == kWhite && second == kBlack) return TKVTwoColours::inverted;
  return TKVTwoColours::colours;
}

TKVTwoColourImage KVTwoColourImage(TKVBitmap& image, const TRGB* table, int32_t count) {
  TKVTwoColourImage result;
  if (image.IsEmpty()) return result;
  TRGB& dark = result.colours[0];
  TRGB& light = result.colours[1];
  result.bits = _ConvertTo1bitEx(&image, dark, light);
  if (!result.bits) {
    if (const std::optional<TRGB> single = SingleColour(image)) return OfSingleColour(image, *single, table, count);
    return result;
  }
  const bool tableReversed = count >= 2 && table[0] == light && table[1] == dark;
  // A black and white pair is left alone even when the table lists white first, so its bits stay
  // plain kv1g.
  if (tableReversed && !result.IsBlackAndWhite()) {
    _Negative1BitEx(result.bits.get());
    std::swap(dark, light);
  }
  return result;
}
