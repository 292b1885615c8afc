// Finding and reading EXIF data inside an image stream.
#pragma once
#include <cstdint>

class TStream;
class TIOParamsVals;

// The position of the TIFF header of EXIF data from the stream position on; -1 when none.
int64_t KVSearchEXIFInfo(TStream& stream);
// Reads EXIF fields from the TIFF header at the position; false when there are none.
bool KVLoadEXIFFromTIFF(TStream& stream, TIOParamsVals& params);
