// Sizes of window parts and of the screen, as the controls draw them.
#pragma once
#include <cstdint>

constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;

// Reads the widget style's scroll-bar extent and the primary screen's resolution once, on the GUI
// thread; main calls it right after the application object exists. Elsewhere it does nothing.
void InitializePlatform();

// Edges are 2 pixels and borders 1; the scroll-bar extents are the widget style's, as read by
// InitializePlatform, on every thread (16 without an application object). 0 for other indexes.
int32_t GetSystemMetrics(int index);

// The primary screen's logical resolution, as read by InitializePlatform; 96 without a screen.
int32_t ScreenLogPixelsX();
int32_t ScreenLogPixelsY();
