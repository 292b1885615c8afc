// What is on the X screen: the whole screen, the foreground window with its frame, or its
// client area, optionally with the arrow cursor drawn in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics_types.h"

enum TKVCSSource : uint8_t { kvcsScreen, kvcsForegroundWindow, kvcsForegroundWindowClient };

// Blue, green, red pixels, top row first, 3 bytes each, rows unpadded.
struct TKVScreenShot {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Rows;
};

// The arrow drawn into captures: '#' black, '.' white, anything else transparent; its hot spot
// is the tip.
const std::vector<std::string>& KVCaptureArrowRows();
constexpr TPoint kvCaptureArrowHotSpot{1, 1};
// The arrow with its top-left corner at (x, y), clipped to the shot.
void KVDrawCaptureArrow(TKVScreenShot& shot, int32_t x, int32_t y);

// Every rectangle is clipped to the screen; false (shot untouched) when there is no X display,
// no foreground window, nothing left after clipping, or the screen cannot be read.
bool KVCaptureScreen(TKVCSSource source, bool withCursor, TKVScreenShot& shot);
