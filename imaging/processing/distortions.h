// Geometric and lighting effects: the lens, the circular wave, bump-map lighting, the radial
// polynomial stretch and rounded corners in the alpha channel.
#pragma once
#include <cstdint>

#include "imaging/core/pixel_format.h"
#include "imaging/core/progress.h"

class TKVBitmap;

// A refracting lens inside the ellipse of the box (clipped to the image); kv24RGB only.
// Refraction 1 or less (and NaN) changes nothing.
void _lens(TKVBitmap* bitmap, int32_t centreX, int32_t centreY, int32_t width, int32_t height, double refraction,
           TProgressRec& progress);
// A circular wave around the centre, bilinear; kv24RGB only; amplitude or wavelength 0: nothing.
void _wave(TKVBitmap* bitmap, int32_t amplitude, int32_t wavelength, int32_t phase, bool reflect,
           TProgressRec& progress);
// Lights the half-open rectangle with the relief of its own grey values; kv24RGB only.
void _BumpMapping(TKVBitmap* bitmap, int32_t lightX, int32_t lightY, int32_t lightWidth, int32_t lightHeight,
                  int32_t sourcePercent, TRGB colour, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                  TProgressRec& progress);
// Each channel reads from the centre's distance scaled by ((a r + b) r + c) r + d, r in units of
// half the shorter side; kv24RGB only, the alpha channel kept.
void _KVRadialStretch(TKVBitmap* bitmap, double redA, double redB, double redC, double redD, double greenA,
                      double greenB, double greenC, double greenD, double blueA, double blueB, double blueC,
                      double blueD, const TKVProgressEvent& onProgress, void* sender);
// Makes the four corners transparent along a Bezier quarter curve of the radii; any format.
// A radius below 1 changes nothing.
void _KVRoundImage(TKVBitmap* bitmap, int32_t radiusX, int32_t radiusY, const TKVProgressEvent& onProgress,
                   void* sender);
