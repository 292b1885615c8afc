// Multi-page TIFF editing without decoding pixels: count, extract, insert and delete pages.
// Offsets of the source count from position 0; the source's byte order is kept.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TStream;

// Directories of the TIFF at the current position (the position is not restored).
int32_t _EnumTIFFImStream(TStream& stream);
// Remove images (indexes ascending) and rebuild the stream in place; the images kept, 0 for a
// stream that is not a TIFF, -1 (the stream unchanged) when a page kept cannot be copied. Blocks
// are copied as far as the stream holds them; what is copied totals at most the stream's size.
int32_t _DeleteTIFFImStreamGroup(TStream& stream, const int32_t* indexes, int32_t count);
int32_t _DeleteTIFFImStream(TStream& stream, int32_t index);
// Image index of source as a one-image TIFF at the current position of dest; nothing when the
// source is no TIFF, has no such image or its pixels cannot be copied.
void _ExtractTIFFImStream(TStream& source, int32_t index, TStream& dest);
// The images of stream with all images of insertStream placed before image index (at the end
// when index is the image count), written to dest. Nothing when the byte orders differ or a page
// cannot be copied.
void _InsertTIFFImStream(TStream& stream, TStream& insertStream, int32_t index, TStream& dest);

// The same on files, each written through the safe-save path; false when nothing was changed.
bool KVDeleteTIFFPagesInFile(const std::string& fileName, const std::vector<int32_t>& indexes);
bool KVInsertTIFFPagesInFile(const std::string& fileName, const std::string& insertFileName, int32_t index);
