// Pieces of bitmaps that several operations of the processing component cut and fit.
#pragma once
#include <cstdint>
#include <memory>

class TKVBitmap;

// Makes a pasted bitmap the image's pixel format; kv8p takes the nearest entries of the image's
// palette. The alpha channel stays.
void KVConformTo(TKVBitmap& pasted, TKVBitmap& image);
// The rectangle of source (and of its alpha channel) as a new bitmap, palette included.
std::unique_ptr<TKVBitmap> KVCutOut(TKVBitmap& source, int32_t x, int32_t y, int32_t width, int32_t height);
// dest takes source's palette.
void KVCopyPalette(TKVBitmap& dest, TKVBitmap& source);
// An image kept in a class-library bitmap holds no kv32f, kvCMYK, kv48RGB or kvCIELab: a bitmap
// in one of those formats that is to be assigned to it is made kv24RGB first.
void KVFitLocation(TKVBitmap& incoming, TKVBitmap& image);
