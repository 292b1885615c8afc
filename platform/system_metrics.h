// Sizes of window parts and of the screen, as the controls draw them.
#pragma once
#include <cstdint>

constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;

// Edges are 2 pixels and borders 1; the scroll-bar extents are those of the widget style, read on
// the GUI thread (16 elsewhere or without an application). 0 for other indexes.
int32_t GetSystemMetrics(int index);

// The primary screen's logical resolution; 96 without a screen or off the GUI thread.
int32_t ScreenLogPixelsX();
int32_t ScreenLogPixelsY();
