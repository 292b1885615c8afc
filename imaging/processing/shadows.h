// Shadows made from the alpha channel: the drop shadow, the inner shadow and the two
// rectangle-limited shadows of drawn objects.
#pragma once
#include <cstdint>

#include "imaging/core/pixel_format.h"
#include "imaging/core/progress.h"

class TKVBitmap;

// The margin a shadow needs: max(2 x max(|offsetX|, |offsetY|) + trunc(radius x 5), 1), held
// within int32.
int32_t KVShadowMargin(double radius, int32_t offsetX, int32_t offsetY);
// Whether the canvas grown by that margin is within a drop shadow's budget: at most four times the
// picture's pixels, or 64 megapixels for a small picture. Nothing is allocated.
bool KVCanEnlargeForShadow(TKVBitmap& bitmap, double radius, int32_t offsetX, int32_t offsetY);

// A blurred, moved copy of the alpha channel lies under the picture: where the picture was
// transparent the pixel takes the shadow alpha (kv24RGB the colour, kv1g a clear bit; other
// formats keep their colours). enlarge first grows the canvas by the margin, the picture centred;
// nothing changes when that canvas is past the budget. All or nothing: what the shadow needs
// (grown picture and alpha channel, blurred copy) is made aside first, so that std::bad_alloc
// leaves the picture and its alpha channel as they were.
void _KVAddSoftShadow(TKVBitmap* bitmap, double radius, int32_t offsetX, int32_t offsetY, bool enlarge, TRGB colour,
                      const TKVProgressEvent& onProgress, void* sender);
// kv24RGB pixels move towards the colour where the blurred, moved alpha falls below 255; the
// alpha channel stays as it is.
void _KVAddInnerShadow(TKVBitmap* bitmap, double radius, int32_t offsetX, int32_t offsetY, TRGB colour,
                       const TKVProgressEvent& onProgress, void* sender);
// The shadow of the object drawn in the alpha channel inside x1..x2, y1..y2; radius 0 blurs with
// the "Blur" preset. Returns the margin.
int32_t _KVAddSoftShadowRect(TKVBitmap* bitmap, double radius, int32_t offsetX, int32_t offsetY, int32_t x1,
                             int32_t y1, int32_t x2, int32_t y2);
// A Gaussian splat of size x size laid on every edge pixel of the object, moved by the offsets.
// The cost is the edge pixels times the splat's part inside the area (up to size x size each):
// seconds for a size of 100 on a large alpha with many edges. Nothing in the product calls it.
void _KVAddSoftShadowRect2(TKVBitmap* bitmap, int32_t size, double intensity, int32_t offsetX, int32_t offsetY,
                           int32_t x1, int32_t y1, int32_t x2, int32_t y2);
