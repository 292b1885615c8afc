// Colour-space conversions of single pixels.
#pragma once
#include <atomic>
#include <cstdint>

#include "imaging/core/icc_profile.h"
#include "imaging/core/pixel_format.h"

// HSL as doubles: hue 0..1 (one turn), saturation 0..1, lightness 0..1.
void RGB2HSL(const TRGB& rgb, double& H, double& S, double& L);
void HSL2RGB(TRGB& rgb, double H, double S, double L);
// The nearest byte (halves to even), clamped to 0..255; NaN gives 0.
uint8_t KVNearestByte(double x);

// CIE L*a*b* (D65) of an sRGB colour: L byte = L* x 2.5, a and b signed.
TCIELab KVRGB2CIELAB(TRGB rgb);
// Complemented CMYK (255 = no ink): k = max(R, G, B) (1 for black), c = R x 255 div k, ...
TCMYK KVRGB2CMYK(TRGB rgb);
TRGB KVCMYK2RGB(const TCMYK& cmyk);
TRGB KVCIELAB2RGB(const TCIELab& lab);
void KVRGB2YCbCr(const TRGB& rgb, int32_t& y, int32_t& cb, int32_t& cr);
void KVYCbCr2RGB(TRGB& rgb, int32_t y, int32_t cb, int32_t cr);

// The colour converter of the JPEG and TIFF codecs: converts count pixels between two layouts,
// through the ICC profiles when colour management is on and both are valid, else by the
// built-in rules. Pairs without a rule leave output untouched. input is never written. The form
// taking the parameter object is in imaging/params/param_color_conversion.h.
using TKVConvertColorFunction = void (*)(const void* input, TKVColorSpace inputSpace, void* output,
                                         TKVColorSpace outputSpace, int32_t count, TKVICC* inputICC,
                                         TKVICC* outputICC);
void KVDefaultConvertColorFunction(const void* input, TKVColorSpace inputSpace, void* output,
                                   TKVColorSpace outputSpace, int32_t count, TKVICC* inputICC, TKVICC* outputICC);
// Read by I/O worker threads.
extern std::atomic<bool> kvgEnableCMS;
extern TKVConvertColorFunction KVConvertColorFunction;
