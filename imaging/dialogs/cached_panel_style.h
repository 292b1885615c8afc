// The application's style, with an edit's panel kept: it is drawn once per size, state and
// palette and then copied, so that a dialog whose edits change on every step of a live preview
// spends its time on the image.
#pragma once

class QStyle;

// One style object for the process, owned by the application; set it on a widget with setStyle.
QStyle* KVCachedPanelStyle();
