// Colour reduction, black-and-white dithering and thresholds, 1-bit expansion and row repacking.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "imaging/core/pixel_conversion.h"
#include "imaging/core/pixel_format.h"
#include "imaging/core/progress.h"

class TBitmap;
class TKVBitmap;
class TKVQuantizer;

// The 8 x 8 ordered-dither matrix, indexed [x mod 8][y mod 8], values 0..63.
inline const auto& BWORDERPATTERN = KVOrderedDitherMatrix;
// Entry v: eight 24-bit pixels, pixel j white when bit 7 - j of v is set, else black.
extern const std::array<std::array<uint8_t, 24>, 256> C1TO24;

// Replaces each pixel of a kv24RGB image by the nearest of at most colours palette colours
// (TKVQuantizer). palette receives them; an empty span uses a palette of its own. Other formats
// and colours < 1: nothing.
void _ConvertToEx(TKVBitmap* bitmap, int32_t colours, std::span<TRGB> palette, const TKVProgressEvent& onProgress,
                  void* sender);

// kv24RGB becomes kv1g by 8 x 8 ordered dithering of grey / 4; pixels whose three channels are
// all 251 or more are white. Other formats: nothing; an abort leaves the image as it was.
void _ConvertToBWOrdered(TKVBitmap* bitmap, TProgressRec& progress);
// kv24RGB becomes kv1g through _ConvertToBWThresholdEx.
void _ConvertToBWThreshold(TKVBitmap* bitmap, int32_t threshold, TProgressRec& progress);
// Writes dest (allocated kv1g of the source's size; anything else: nothing) white where the grey
// of the source pixel is >= threshold. -1: the grey of the image's mean colour; -2: the
// maximum-entropy threshold of the grey histogram (with two grey levels, the upper one). A kv1g
// source is copied.
void _ConvertToBWThresholdEx(TKVBitmap* source, TKVBitmap* dest, int32_t threshold, TProgressRec& progress);
// Serpentine Floyd-Steinberg error diffusion of the grey; kv24RGB becomes kv1g.
void _KVfsdither(TKVBitmap* bitmap, const TKVProgressEvent& onProgress, void* sender);

// A new kv1g image when the image holds exactly two colours: the clear bit is the darker one
// (backColour), the set bit the other (foreColour); null otherwise.
std::unique_ptr<TKVBitmap> _ConvertTo1bitEx(TKVBitmap* bitmap, TRGB& backColour, TRGB& foreColour);

// Expands width 1-bit pixels to black and white 24-bit pixels (exactly width x 3 bytes).
void _ConvRow1To24(const uint8_t* source, uint8_t* dest, int32_t width);
// dest becomes a pf24bit black-and-white copy of the pf1bit source.
void _Conv1to24(TBitmap& source, TBitmap& dest, TProgressRec& progress);
// dest becomes a kv24RGB black-and-white copy of the kv1g source.
void _Conv1to24Ex(TKVBitmap* source, TKVBitmap* dest, TProgressRec& progress);

// Repacks one row of width pixels from sourceBits to destBits per pixel (pairs 1 -> 1, 4, 8,
// 24; 4 -> 4, 8, 24; 8 -> 1, 8, 24; 24 -> 4, 8, 24; 32 -> 24). Indexed sources read the palette
// (an index past it is black); 24 -> 4 and 8 index through the quantizer. 4-bit destinations
// are ORed into, 8 -> 1 sets the bit of every non-zero byte. Returns the destination's byte
// length for destBits 1, 4, 8 and 24 (else 0), also for pairs it does not convert.
int64_t _ConvertXBitsToYBits(const uint8_t* source, uint8_t* dest, int32_t sourceBits, int32_t destBits,
                             int32_t width, std::span<const TRGB> palette, const TKVQuantizer* quantizer);
