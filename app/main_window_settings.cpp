// The window's settings dialog and file associations.
#include "app/associations.h"
#include "app/main_window.h"

void TForm1::RegisterFileTypes() { ::RegisterFileTypes(windowTitle().toStdString(), exePath_, ExeFolder, Exts); }
