// Colour and channel adjustments: hue, saturation and lightness offsets, grey, colour ranges,
// thresholds, negatives, transparency by colour, region recolouring, colourising, channel shifts,
// reordering and extraction. Rectangles are half-open and limited to the bitmap.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/engines/color_basics.h"
#include "imaging/core/pixel_format.h"
#include "imaging/core/progress.h"

class TBitmap;
class TKVBitmap;

// _GetSimilColor for many colours against one palette: each cell of a 32 x 32 x 32 grid keeps,
// once met, the entries that can be nearest to some colour in it, so a colour is compared with
// a few entries only. Gives _GetSimilColor's answer, ties included.
class TKVNearestPaletteIndex {
public:
  TKVNearestPaletteIndex(const TRGB* palette, int32_t count);
  int32_t Index(const TRGB& colour);

private:
  const std::vector<int32_t>& Candidates(int32_t cell);
  std::vector<TRGB> palette_;
  std::vector<std::vector<int32_t>> cells_;
  std::vector<uint8_t> built_;
};

// ---- kv24RGB rectangles (other formats: nothing) ----
void _HSLvar(TKVBitmap* bitmap, int32_t dHue, int32_t dSaturation, int32_t dLightness, int32_t x1, int32_t y1,
             int32_t x2, int32_t y2, const TKVProgressEvent& onProgress, void* sender);
void _HSVvar(TKVBitmap* bitmap, int32_t dHue, int32_t dSaturation, int32_t dValue, int32_t x1, int32_t y1, int32_t x2,
             int32_t y2, const TKVProgressEvent& onProgress, void* sender);
void _ConvertToGray(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    const TKVProgressEvent& onProgress, void* sender);
void _CastColorRange(TKVBitmap* bitmap, TRGB lowColour, TRGB highColour, TRGB newColour, int32_t x1, int32_t y1,
                     int32_t x2, int32_t y2, const TKVProgressEvent& onProgress, void* sender);
// Per channel: at or below downLimit takes downValue, then above upLimit takes upValue.
void _Threshold(TKVBitmap* bitmap, TRGB downLimit, TRGB upLimit, TRGB downValue, TRGB upValue, int32_t x1,
                int32_t y1, int32_t x2, int32_t y2, const TKVProgressEvent& onProgress, void* sender);

// ---- kv24RGB whole bitmaps ----
void KVThreshold2(TKVBitmap* bitmap, int32_t p1, int32_t p2, bool red, bool green, bool blue,
                  const TKVProgressEvent& onProgress, void* sender);
// Hue in degrees, saturation 0..99, grey x luminosity as the value.
void KVColorize(TKVBitmap* bitmap, int32_t hue, int32_t saturation, double luminosity,
                const TKVProgressEvent& onProgress, void* sender);
// The byte `channel` (0 blue, 1 green, 2 red) comes from (x - dx, y - dy); outside the image fill
// >= 0 gives fill, a negative fill the nearest pixel. Other channels or formats: nothing.
void KVShift(TKVBitmap* bitmap, int32_t dx, int32_t dy, int32_t channel, int32_t fill,
             const TKVProgressEvent& onProgress, void* sender);
// Three letters of B, G and R (any case) name the sources of the output blue, green and red;
// anything else changes nothing.
void KVDisposeChannels(TKVBitmap* bitmap, const std::string& order, const TKVProgressEvent& onProgress,
                       void* sender);

// ---- any format ----
// The complement of the rectangle; kv8p complements its palette instead.
void _Negative(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TKVProgressEvent& onProgress,
               void* sender);
// Creates the alpha channel; kv24RGB pixels within min..max (kv1g: clear pixels when min's red
// is 0, else set ones) get alpha; then the channel's Full is recomputed.
void _SetTransparentColors(TKVBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRGB minColour,
                           TRGB maxColour, int32_t alpha, const TKVProgressEvent& onProgress, void* sender);
// The magic-wand region around (x, y) takes the colour, or the alpha; nothing when the region's
// box is narrower or lower than two pixels. Raise while the magic wand is not available.
void KVCastColor(TKVBitmap* bitmap, int32_t x, int32_t y, TRGB colour, int32_t tolerance,
                 const TKVProgressEvent& onProgress, void* sender);
void KVCastAlpha(TKVBitmap* bitmap, int32_t x, int32_t y, int32_t alpha, int32_t tolerance,
                 const TKVProgressEvent& onProgress, void* sender);

// ---- channel extraction: new kv24RGB grey images, none for a source that is not kv24RGB ----
// 0 hue, 1 saturation, 2 value; other numbers as 0.
std::unique_ptr<TKVBitmap> _GetHSVChannel(TKVBitmap* bitmap, int32_t channel, const TKVProgressEvent& onProgress,
                                          void* sender);
// 0 blue, 1 green, 2 red; the channel is limited to 0..2.
std::unique_ptr<TKVBitmap> _GetRGBChannel(TKVBitmap* bitmap, int32_t channel, const TKVProgressEvent& onProgress,
                                          void* sender);
void _GetHSVChannelAll(TKVBitmap* source, TKVBitmap* hue, TKVBitmap* saturation, TKVBitmap* value,
                       const TKVProgressEvent& onProgress, void* sender);
void _GetRGBChannelAll(TKVBitmap* source, TKVBitmap* red, TKVBitmap* green, TKVBitmap* blue,
                       const TKVProgressEvent& onProgress, void* sender);
