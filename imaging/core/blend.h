// The 38 ways of combining one source pixel into one destination pixel.
#pragma once
#include <cstdint>

#include "imaging/core/pixel_format.h"

enum TKVRenderOperation : uint8_t {
  kvlNormal,
  kvlAdd,
  kvlSub,
  kvlDiv,
  kvlMul,
  kvlOR,
  kvlAND,
  kvlXOR,
  kvlMAX,
  kvlMIN,
  kvlAverage,
  kvlScreen,
  kvlNegation,
  kvlExclusion,
  kvlOverlay,
  kvlHardLight,
  kvlSoftLight,
  kvlXFader,
  kvlColorEdge,
  kvlColorBurn,
  kvlInverseColorDodge,
  kvlInverseColorBurn,
  kvlSoftDodge,
  kvlSoftBurn,
  kvlReflect,
  kvlGlow,
  kvlFreeze,
  kvlEat,
  kvlSubtractive,
  kvlInterpolation,
  kvlStamp,
  kvlRed,
  kvlGreen,
  kvlBlue,
  kvlHue,
  kvlSaturation,
  kvlColor,
  kvlLuminosity,
};

// T[i] = round(64 - 64 cos(pi i / 255)), 256 entries, filled on first use.
const int32_t* KVInterpolationTable();

// dest := operation(source, dest); an operation above kvlLuminosity changes nothing.
void KVBlend(const TRGB& source, TRGB& dest, TKVRenderOperation operation);
// KVBlend on blue, green and red; both alpha bytes are left alone.
void KVBlendRGBA(const TRGBA& source, TRGBA& dest, TKVRenderOperation operation);
