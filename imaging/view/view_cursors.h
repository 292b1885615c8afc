// The view cursors of the screen's cursor table, indexes 1778 to 1810.
#pragma once

// Registers them once, on the GUI thread; a call from another thread does nothing.
void KVLoadViewCursors();
