// Image data of the PostScript and PDF pages, coded in memory: bilevel rows, fax coding, JPEG
// and colour channel rows.
#pragma once
#include <cstdint>
#include <vector>

#include "imaging/params/io_param_types.h"

class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

// Reports trunc(done x factor) when the record has an event.
void KVPageProgress(TProgressRec& progress, double factor, int64_t done);
// The rows of a kv1g image, top first, (width + 7) / 8 bytes each.
std::vector<uint8_t> KVBilevelRows(TKVBitmap& bitmap);
// Group 4 (or Group 3 two-dimensional) code of a kv1g image, set bits coded as black runs; false
// when the coder failed.
bool KVFaxCodePage(TKVBitmap& bitmap, bool group4, std::vector<uint8_t>& out);
// The JPEG file of a kv24RGB image. CMYK and YCbCrK requests are coded as YCbCr, which is
// returned in colorSpace with the other choices unchanged. Raises on a coder failure.
void KVJpegCodePage(TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, std::vector<uint8_t>& out,
                    TIOJPEGColorspace& colorSpace);
// One channel (0 red, 1 green, 2 blue) of a kv24RGB row.
void KVChannelRow(const uint8_t* bgrRow, int32_t width, int32_t channel, uint8_t* out);
