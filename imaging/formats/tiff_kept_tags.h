// Which TIFF and EXIF directory entries are kept as read: those that no field of the parameters
// holds and that do not describe the image data's layout.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/params/io_params.h"

// True for an entry of that directory a save writes back as it came.
bool KVTiffTagKept(TIOTagDirectory directory, uint16_t tag);
// True for an entry held by a number field of the parameters: it is kept too (with the others in
// EXIF_KeptTags), and written as it came while the field still holds the value read, so that a
// fraction or a count is not rounded or changed by the way through the field.
bool KVTiffTagFielded(TIOTagDirectory directory, uint16_t tag);
// The kept entry of a tag of that directory; null when the file had none.
const TIOKeptTag* KVTiffKeptEntry(const TIOParamsVals& params, TIOTagDirectory directory, uint16_t tag);
// The numbers of a kept entry as the reader takes them (a fraction as numerator / denominator, a
// denominator of 0 as 1); empty for texts and unknown types.
std::vector<double> KVTiffKeptNumbers(const TIOKeptTag& entry);
// Drops the kept entries that show the pixels as the file held them: the layers the picture was
// made of (37724) and the thumbnails among the image resources (34377; the other resources kept).
// For a save of pixels other than those read.
void KVTiffDropPixelBoundEntries(TIOParamsVals& params);
