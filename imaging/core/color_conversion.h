// Colour-space conversions of single pixels.
#pragma once
#include "imaging/core/pixel_format.h"

// CIE L*a*b* (D65) of an sRGB colour: L byte = L* x 2.5, a and b signed.
TCIELab KVRGB2CIELAB(TRGB rgb);
// Complemented CMYK (255 = no ink): k = max(R, G, B) (1 for black), c = R x 255 div k, ...
TCMYK KVRGB2CMYK(TRGB rgb);
