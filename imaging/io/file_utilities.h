// Operations on JPEG and TIFF files that leave their image data coded as it is: lossless JPEG
// transforms (also in place), the quality estimate of a JPEG, and copying TIFF pages.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/formats/jpeg.h"
#include "platform/graphics_types.h"
#include "platform/stream.h"

// True when the transform did not fail.
bool JpegLosslessTransformStream(TStream& Source, TStream& Dest, TKVJpegTransform Transform, bool GrayScale,
                                 TKVJpegCopyMarkers CopyMarkers, const TRect& CutRect);
// DestFile is replaced only when the transform succeeded; it may be SourceFile. False also when
// a file cannot be opened or created.
bool JpegLosslessTransform(const std::string& SourceFile, const std::string& DestFile, TKVJpegTransform Transform,
                           bool GrayScale, TKVJpegCopyMarkers CopyMarkers, const TRect& CutRect);
// The transform in place; a failure puts the untouched file back under its name.
bool JpegLosslessTransform2(const std::string& FileName, TKVJpegTransform Transform, bool GrayScale,
                            TKVJpegCopyMarkers CopyMarkers, const TRect& CutRect);

// The mean of the quality estimates of the first DQT segment's tables; 0 without tables.
int32_t KVCalcJpegStreamQuality(TStream& Stream);
// Raises EFOpenError when the file cannot be opened.
int32_t KVCalcJpegFileQuality(const std::string& FileName);

// Page Index of a TIFF as a one-page TIFF.
void ExtractTIFFImageStream(TStream& Source, TStream& Dest, int32_t Index);
void ExtractTIFFImageFile(const std::string& SourceFile, const std::string& DestFile, int32_t Index);
// The pages of Stream with all pages of InsertStream placed before page Index.
void InsertTIFFImageStream(TStream& Stream, TStream& InsertStream, TStream& Dest, int32_t Index);
void InsertTIFFImageFile(const std::string& FileName, const std::string& InsertFileName,
                         const std::string& DestFileName, int32_t Index);
