// Screen and resolution values read by the views, the grid and the codecs.
#pragma once
#include <cstdint>

#include "imaging/core/default_resolution.h"

// Filled once by KVInitViewGlobals and read-only afterwards; call it before reading them.
extern int32_t gSystemColors;     // bits per pixel of the screen
extern bool gIsRemoteSession;
extern int32_t gSystemDPIX, gSystemDPIY;
extern bool gMMX;
extern int32_t gEdgeX, gEdgeY;
extern int32_t gBorderX, gBorderY;
extern int32_t gVScrollWidth;     // the horizontal bar's height
extern int32_t gHScrollHeight;    // the vertical bar's width

// Fills the globals above once (thread-safe), copying the screen values that the platform read on
// the GUI thread at start-up (InitializePlatform), whichever thread calls first.
void KVInitViewGlobals();
