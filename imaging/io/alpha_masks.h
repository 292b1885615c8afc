// Hand-over between an image's alpha channel and the masks that readers return and writers take.
#pragma once
#include <memory>

class TKVBitmap;
class TKVMask;

// The mask becomes the image's alpha channel; a mask of another size is ignored.
void KVAlphaFromMask(TKVMask& mask, TKVBitmap& image);
// An 8-bit mask of the image's alpha channel; null without one.
std::unique_ptr<TKVMask> KVMaskFromAlpha(TKVBitmap& image);
