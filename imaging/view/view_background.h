// Backgrounds of the image controls: the styles painted around and behind the image, the
// gradient, the drop shadows and the 3-D frame.
#pragma once
#include <cstdint>

#include "imaging/view/view_types.h"
#include "platform/component.h"
#include "platform/graphics_objects.h"
#include "platform/graphics_types.h"

class TBitmap;
class TCanvas;
class TPicture;

enum TKVShadowType : uint8_t { kvstNone, kvstSolid, kvstSmooth1, kvstSmooth2 };

// Paints the area (x, y, x + width, y + height) of the canvas in the style; the image lies at
// (imgX1, imgY1)-(imgX2, imgY2). bitmap, when given, is the pf24bit bitmap that owns the canvas
// (the chessboard is then written into its rows, leaving out `covered`, an area that the caller
// paints over opaquely). The wallpaper is anchored at (0, 0).
void KVDrawBackground(TComponentState state, TCanvas* canvas, TBitmap* bitmap, TKVBackgroundStyle style,
                      TColor background, int32_t x, int32_t y, int32_t width, int32_t height, int32_t imgX1,
                      int32_t imgY1, int32_t imgX2, int32_t imgY2, int32_t chessboardSize,
                      TBrushStyle chessboardBrush, TColor gradientEndColor, const TPicture* wallPaper,
                      TKVWallPaperStyle wallPaperStyle, const TRect* covered = nullptr);

// A linear gradient from colour1 at the top (left) to colour2 at the far, excluded, edge.
// Always true.
bool KVDrawGradient(const TRect& rect, TCanvas* canvas, TColor colour1, TColor colour2, bool vertical);

// A shadow of thickness x2 - x1 + 1 right of an image (KVRightShadow), or y2 - y1 + 1 below it.
void KVRightShadow(TCanvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVShadowType type,
                   TColor colour);
void KVBottomShadow(TCanvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TKVShadowType type,
                    TColor colour);

// Top and left edges in topLeft, bottom and right in bottomRight; (x2, y1) is left out.
void KVDraw3DRect(TCanvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor topLeft,
                  TColor bottomRight);
