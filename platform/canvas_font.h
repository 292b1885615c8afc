// The Qt font that the canvas draws text with.
#pragma once
#include <QFont>

#include "platform/graphics_objects.h"

// Needs the GUI application object.
QFont QFontOf(const TFont& font);
