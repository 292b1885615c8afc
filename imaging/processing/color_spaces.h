// Conversions between 8-bit TRGB pixels and the HSL, HSV and HSB colour models, and the
// re-encoding of an image's luma weights.
#pragma once
#include <cstdint>

#include "imaging/core/color_conversion.h"  // RGB2HSL, HSL2RGB
#include "imaging/core/pixel_format.h"

// HSV as integers: hue in degrees 0..359, saturation 0..99, value 0..99.
void RGB2HSV(const TRGB& rgb, int32_t& H, int32_t& S, int32_t& V);
void HSV2RGB(TRGB& rgb, int32_t H, int32_t S, int32_t V);

// HSB as 16-bit integers: hue in degrees 0..359, saturation 0..255, brightness 0..255.
void KVRGBtoHSB(uint8_t R, uint8_t G, uint8_t B, uint16_t& H, uint16_t& S, uint16_t& Br);
void KVHSBtoRGB(uint16_t H, uint16_t S, uint16_t Br, uint8_t& R, uint8_t& G, uint8_t& B);

class TKVBitmap;

// Re-encodes every pixel of a kv24RGB image from one set of luma weights to another; other
// formats, and weights that would divide by zero (KrFrom or KbFrom 1, KgTo 0), change nothing.
void KVChangeYCbCrCoefficients(TKVBitmap* bitmap, double KrFrom, double KgFrom, double KbFrom, double KrTo,
                               double KgTo, double KbTo);
