// Small services shared by the image controls: scroll-bar and DrawDib wrappers and the hint box.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/core/dib_bitmap.h"
#include "platform/graphics_objects.h"
#include "platform/control.h"
#include "platform/graphics_types.h"

class TBitmap;
class TCanvas;
class TControl;

// What a TScrollInfo carries.
constexpr uint32_t SIF_RANGE = 0x1, SIF_PAGE = 0x2, SIF_POS = 0x4;

struct TScrollInfo {
  uint32_t cbSize = 28;
  uint32_t fMask = 0;
  int32_t nMin = 0;
  int32_t nMax = 0;
  uint32_t nPage = 0;
  int32_t nPos = 0;
  int32_t nTrackPos = 0;
};
static_assert(sizeof(TScrollInfo) == 28);

inline bool KVHasHorizontalBar(TScrollStyle style) { return style == ssHorizontal || style == ssBoth; }
inline bool KVHasVerticalBar(TScrollStyle style) { return style == ssVertical || style == ssBoth; }

// Scroll bars of a control (SB_HORZ, SB_VERT). Flat bars look like the plain ones here, so flat is
// ignored; redraw too, as the window shows every change.
bool KVSetScrollRange(TControl* control, int32_t bar, int32_t min, int32_t max, bool redraw, bool flat);
// The new position.
int32_t KVSetScrollInfo(TControl* control, int32_t bar, const TScrollInfo& info, bool redraw, bool flat);
// The page alone; range and position stay.
int32_t KVSetSBPageSize(TControl* control, int32_t bar, int32_t pageSize, bool redraw, bool flat);
// The previous position.
int32_t KVSetScrollPos(TControl* control, int32_t bar, int32_t pos, bool redraw, bool flat);
bool KVEnableScrollBar(TControl* control, int32_t bar, uint32_t arrows, bool flat);
bool KVShowScrollBar(TControl* control, int32_t bar, bool show, bool flat);

// DrawDib sessions by handle; any thread. Open gives a handle above 0.
uintptr_t KVDrawDibOpen();
bool KVDrawDibClose(uintptr_t handle);
// Draws the DIB area stretched into the destination; false for an unknown handle or a DIB that
// cannot be drawn.
bool KVDrawDibDraw(uintptr_t handle, TCanvas* canvas, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                   const TKVBitmapInfoHeader& header, const void* bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                   int32_t dySrc, uint32_t flags);
// No palette to realise: 0 colours changed.
uint32_t KVDrawDibRealize(uintptr_t handle, TCanvas* canvas, bool background);

// Draws a hint box with its text near (x, y), kept inside maxX x maxY; x and y return where it
// went. saveBitmap receives the area before drawing, for the caller to restore.
void KVDrawHint(TCanvas* canvas, int32_t& x, int32_t& y, const std::string& text, const TFont& font,
                const TBrush& brush, TBitmap& saveBitmap, int32_t maxX, int32_t maxY, TColor lightColor,
                TColor darkColor);
