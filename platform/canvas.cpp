#include "platform/canvas.h"

TCanvas::TCanvas(TCanvasTarget* target) : target_(target) {}

TCanvas::~TCanvas() = default;
