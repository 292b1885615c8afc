// Equalisation, white balance and automatic enhancement of the processing component.
#include "imaging/processing/auto_enhance.h"
#include "imaging/processing/equalization.h"
#include "imaging/processing/kelvora_proc_color_frame.h"
#include "imaging/processing/white_balance.h"

// ---- equalisation and white balance ----

void TKelvoraProc::HistAutoEqualize() {
  // Passes the frame's rectangle along with the work bitmap. KVAutoSBHist and the white balance
  // routines below take the bitmap alone and so cover all of it.
  KVRunColorFrame(*this, {kv24RGB}, "HistAutoEqualize",
                  [&](TKVColorWork& w) { _HistAutoEqualize(w.bitmap, w.x1, w.y1, w.x2, w.y2, OnProgress, this); });
}

void TKelvoraProc::HistEqualize(TRGB low, TRGB high) {
  KVRunColorFrame(*this, {kv24RGB}, "HistEqualize", [&](TKVColorWork& w) {
    _HistEqualize(w.bitmap, low, high, w.x1, w.y1, w.x2, w.y2, OnProgress, this);
  });
}

void TKelvoraProc::AdjustLumSatHistogram(double saturationAmount, double brightnessAmount) {
  KVRunColorFrame(*this, {kv24RGB}, "AdjustLumSatHistogram", [&](TKVColorWork& w) {
    // The settings arrive as double but the routine works with float, so digits beyond float
    // precision are dropped here.
    KVAutoSBHist(w.bitmap, static_cast<float>(saturationAmount), static_cast<float>(brightnessAmount), OnProgress,
                 this);
  });
}

void TKelvoraProc::WhiteBalance_coef(double red, double green, double blue) {
  KVRunColorFrame(*this, {kv24RGB}, "WhiteBalance_coef", [&](TKVColorWork& w) {
    // The array is in blue, green, red order, the reverse of the parameters: red 1.2, green 1.0
    // and blue 0.8 become {0.8, 1.0, 1.2}. Filling it in parameter order would swap the red and
    // blue gains without any error.
    const double coefficients[3] = {blue, green, red};
    KVApplyCoefficients(w.bitmap, coefficients, OnProgress, this);
  });
}

void TKelvoraProc::WhiteBalance_GrayWorld() {
  KVRunColorFrame(*this, {kv24RGB}, "WhiteBalance_GrayWorld",
                  [&](TKVColorWork& w) { KVWhiteBalance_grayworld(w.bitmap, OnProgress, this); });
}

void TKelvoraProc::WhiteBalance_AutoWhite() {
  KVRunColorFrame(*this, {kv24RGB}, "WhiteBalance_AutoWhite",
                  [&](TKVColorWork& w) { KVWhiteBalance_2(w.bitmap, OnProgress, this); });
}

void TKelvoraProc::WhiteBalance_WhiteAt(int32_t x, int32_t y) {
  KVRunColorFrame(*this, {kv24RGB}, "WhiteBalance_WhiteAt", [&](TKVColorWork& w) {
    // The reference point is given in image coordinates and moved to those of the work bitmap: y =
    // 75 with a selection box starting at row 50 reads row 25.
    KVWhiteBalance_3(w.bitmap, x - w.originX, y - w.originY, OnProgress, this);
  });
}

void TKelvoraProc::AdjustGainOffset() {
  // Both formats are listed, so a kv48RGB image is worked on at its own depth instead of being
  // brought down to 24 bits first.
  KVRunColorFrame(*this, {kv24RGB, kv48RGB}, "AdjustGainOffset",
                  [&](TKVColorWork& w) { KVAdjustGainOffset(w.bitmap, OnProgress, this); });
}

// ---- automatic enhancement ----

void TKelvoraProc::AutoKelvorahance1(int32_t size, int32_t angle, int32_t limit, int32_t radius) {
  KVRunColorFrame(*this, {kv24RGB}, "AutoKelvorahance1",
                  [&](TKVColorWork& w) { KVACE(w.bitmap, size, angle, limit, radius, OnProgress, this); });
}

void TKelvoraProc::AutoKelvorahance2(int32_t scales, int32_t scaleMode, double dynamic, int32_t maxScale,
                                     bool luminanceOnly) {
  KVRunColorFrame(*this, {kv24RGB}, "AutoKelvorahance2", [&](TKVColorWork& w) {
    // Only dynamic is narrowed to float; the scale settings stay integers and go through
    // unchecked.
    KVRetinex(w.bitmap, scales, scaleMode, static_cast<float>(dynamic), maxScale, luminanceOnly, OnProgress, this);
  });
}

void TKelvoraProc::AutoSharp(int32_t intensity, double rate) {
  KVRunColorFrame(*this, {kv24RGB}, "AutoSharp",
                  [&](TKVColorWork& w) { KVAutoSharp(w.bitmap, intensity, rate, OnProgress, this); });
}
