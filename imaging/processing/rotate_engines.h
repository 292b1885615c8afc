// The rotation engines behind _RotateEx and its relatives.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/core/progress.h"

class TKVBitmap;

// The remainder of a turn: any finite angle in degrees as -360 < a < 360, the same turn.
double KVTurnRemainder(double degrees);
// The angle in whole thousandths of a degree, remainder of a full turn (sign kept), as _RotateEx
// quantises it.
double KVQuantisedDegrees(double angle);

// Where NearestRotate takes each pixel of a w x h source turned by angle (a remainder of a turn,
// not a whole turn of 90, 180 or 270): the result is dw x dh; destination (x, y) reads source
// (ax[x] + Bx(y), ay[x] + By(y)), or near 0 the rounded sums of the unrounded parts.
struct TKVNearestGeometry {
  TKVNearestGeometry(int32_t width, int32_t height, double angle);
  // Fills the per-column parts (ax, ay and, near 0, axd, ayd).
  void MakeColumns();
  double Bxd(int32_t y) const { return (y - cyD) * s + cxS; }
  double Byd(int32_t y) const { return (y - cyD) * c + cyS; }
  // The source pixel of destination (x, y), given Bxd(y) and Byd(y).
  void Source(int32_t x, double bxd, double byd, int32_t& sx, int32_t& sy) const;

  int32_t w, h, dw, dh;
  bool nearZero;
  double c, s, cxD, cyD, cxS, cyS;
  std::vector<double> axd, ayd;
  std::vector<int32_t> ax, ay;
};

// The three shears of a W x H image by degrees (-45 .. 45, not 0): a horizontal shear into W1 x H,
// a vertical one into W1 x H2, a horizontal one into W3 x H2. Without blending, pass 1 puts
// source (k, r) at (Shift1(r) + k, r), pass 2 pass-1 (x, r) at (x, Shift2(x) + r), pass 3 pass-2
// (x, r) at (Shift3(r) + x, r), each only inside its target.
struct TKVShearGeometry {
  TKVShearGeometry(int32_t width, int32_t height, double degrees);
  int32_t Shift1(int32_t r) const;
  int32_t Shift2(int32_t x) const;
  int32_t Shift3(int32_t r) const;

  double t = 0, s = 0;
  bool positive = false;
  int32_t w = 0, h = 0, w1 = 0, h2 = 0, w3 = 0, dx = 0, dy = 0;
};

// Three-shear rotation of a bitmap of 1 or 3 bytes a pixel by degrees (a whole number of
// thousandths, -360 < degrees < 360): quarter turns first bring it into -45 .. 45. background is
// one pixel. blend: linear antialiasing in 12-bit weights. The alpha channel is left alone.
void ShearRotate(TKVBitmap& bitmap, double degrees, bool blend, const uint8_t* background,
                 const TKVProgressEvent& onProgress, void* sender);

// Nearest-pixel rotation of any pixel format into result (allocated here, palette copied).
// Angles 90, -90, 270, 180 and -180 turn whole pixels. background is one pixel in the format
// (for kv1g: 0 or 1 in its first byte). Progress after each row of the general case.
void NearestRotate(TKVBitmap& source, double angle, const uint8_t* background, TKVBitmap& result,
                   const TKVProgressEvent& onProgress, void* sender);
