// EXIF payloads of JPEG APP1 markers ("Exif", two zero bytes, a small TIFF file) and turning an
// image by its EXIF orientation.
#pragma once
#include <cstdint>
#include <vector>

class TKVBitmap;
class TStream;
class TIOParamsVals;

// The payload of the EXIF fields of params: page 0 holds the fields, page 1 the EXIF_Bitmap
// thumbnail as old-style JPEG when there is one and withThumbnail is set.
std::vector<uint8_t> SaveEXIFToStandardBuffer(TIOParamsVals& params, bool withThumbnail = true);
// Reads a payload into params (fields, EXIF_HasEXIF, thumbnail); false without the signature.
bool LoadEXIFFromStandardBuffer(const uint8_t* buffer, int64_t length, TIOParamsVals& params);
// Copies the EXIF fields a TIFF read left in source into target (not EXIF_HasEXIF or the thumbnail).
void KVCopyEXIFFields(TIOParamsVals& source, TIOParamsVals& target);
// Turns bitmap upright for EXIF orientation 2..8; other values leave it alone.
void KVAdjustEXIFOrientation(TKVBitmap& bitmap, int32_t orientation);
// Page index of the TIFF at position at: its parameters only (preview), else its pixels in
// thumbnail mode. False when the read stopped early.
bool KVReadTiffPage(TStream& stream, int64_t at, TKVBitmap& bitmap, TIOParamsVals& params, int32_t index,
                    bool preview);
// The position of the TIFF header of EXIF data from the stream position on; -1 when none.
int64_t KVSearchEXIFInfo(TStream& stream);
// Reads EXIF fields and the thumbnail from the TIFF header at the position; false when there are none.
bool KVLoadEXIFFromTIFF(TStream& stream, TIOParamsVals& params);
