// The start-up trace: with BRELLWICK_START_TRACE set in the environment, each step of the start
// is written with the milliseconds since the process was started, to the error output or, when
// the variable holds an absolute path, appended to that file.
#pragma once

class TForm1;

// Whether the trace is on (read once).
bool StartTraceOn();
// Writes one step of the start when the trace is on.
void StartTrace(const char* step);
// Traces what the window draws on the screen: its first paint, the preview's first picture, the
// first thumbnail and the grid's visible thumbnails complete.
void TraceFirstPaints(TForm1& window);
