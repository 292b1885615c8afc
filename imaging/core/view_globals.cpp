/*
 * Takes one snapshot of screen and platform values per process: KVInitViewGlobals runs
 * FillViewGlobals through std::call_once, and later calls leave the globals alone.
 */
#include "imaging/core/view_globals.h"

#include <mutex>

#include "imaging/core/system_helpers.h"
#include "platform/system_metrics.h"

int32_t gSystemColors = 0;
bool gIsRemoteSession = false;
int32_t gSystemDPIX = 0;
int32_t gSystemDPIY = 0;
bool gMMX = false;
int32_t gEdgeX = 0;
int32_t gEdgeY = 0;
int32_t gBorderX = 0;
int32_t gBorderY = 0;
int32_t gVScrollWidth = 0;
int32_t gHScrollHeight = 0;

namespace {
std::once_flag gViewGlobalsOnce;

void FillViewGlobals() {
  gSystemColors = 32;
  gIsRemoteSession = KVIsRemoteSession();
  gSystemDPIX = ScreenLogPixelsX();
  gSystemDPIY = ScreenLogPixelsY();
  gMMX = KVMMXSupported();
  gEdgeX = GetSystemMetrics(SM_CXEDGE);
  gEdgeY = GetSystemMetrics(SM_CYEDGE);
  gBorderX = GetSystemMetrics(SM_CXBORDER);
  gBorderY = GetSystemMetrics(SM_CYBORDER);
  gVScrollWidth = GetSystemMetrics(SM_CYHSCROLL);
  gHScrollHeight = GetSystemMetrics(SM_CXVSCROLL);
}
}  // namespace

// Callers arriving during the fill wait for it to finish; if it raises, the next call tries again.
void KVInitViewGlobals() { std::call_once(gViewGlobalsOnce, FillViewGlobals); }
