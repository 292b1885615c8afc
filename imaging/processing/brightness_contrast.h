// Brightness and contrast: the channel means that contrast pivots on.
#pragma once
#include <cstdint>

class TKVBaseBitmap;

// Mean of each channel on the 0..255 scale, any pixel format: each row's sum div the width,
// summed over the rows div the height. 16-bit samples count as v x 255 div 65535. An empty
// image gives 0, 0, 0.
void _GetMediaContrastRGB(TKVBaseBitmap* bitmap, int32_t& R, int32_t& G, int32_t& B);
