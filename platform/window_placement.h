// Screen and window geometry of top-level windows.
#pragma once
#include <cstdint>

#include "platform/graphics_types.h"

class QWidget;

// The primary screen in desktop coordinates; empty when there is no screen.
TRect PrimaryScreenRect();
// The window's outer rectangle, frame included.
TRect WindowFrameRect(const QWidget* window);
// Moves the window's outer top-left corner to (x, y); its size, Z order and activation stay.
void MoveWindowTo(QWidget* window, int32_t x, int32_t y);
