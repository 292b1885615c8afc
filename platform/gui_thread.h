// Which thread runs the application's event loop.
#pragma once

// True on the thread of the application object (false when there is none).
bool InGuiThread();
