// The JPEG codec: reader, writer, stream scans, marker injection and a thin procedural face of
// the decompressor, all over libjpeg (6b API).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/graphics_types.h"
#include "platform/stream.h"

class TKVBitmap;
class TIOParamsVals;
class TKVIPTCInfoList;
struct TProgressRec;
struct jpeg_decompress_struct;
struct jpeg_error_mgr;

// A fatal libjpeg error, carrying the message text.
class EKVJpegException : public Exception {
public:
  explicit EKVJpegException(const std::string& message) : Exception(message) {}
};

// Reads one JPEG image starting at or within 100 bytes after the position of Stream. TablesStream
// (may be null) holds an abbreviated tables-only datastream. Failure sets *Progress.Aborting.
void ReadJPegStream(TStream& Stream, TStream* TablesStream, TKVBitmap& Bitmap, TIOParamsVals& IOParams,
                    TProgressRec& Progress, bool Preview, bool RawYCbCr, bool ReadMetadata, bool InvertCMYK,
                    bool DropICCMarkers);

// Writes one JPEG image at the position of Stream. A library error sets the abort flag and
// raises EKVJpegException.
void WriteJPegStream(TStream& Stream, TKVBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress);

// Position of the first FF D8 FF starting within 100 bytes of the position, or -1; the
// position is restored.
int64_t JpegTryStream(TStream& Stream);

// Copy the JPEG from the position of Source to Dest with a new APP13 IPTC or APP1 EXIF block.
bool KVJpegInjectIPTC(TStream& Source, TStream& Dest, TKVIPTCInfoList& IPTCList, TProgressRec& Progress);
bool KVJpegInjectEXIF(TStream& Source, TStream& Dest, TIOParamsVals& IOParams, TProgressRec& Progress);

// Quality estimates of the tables of the first DQT segment; Estimates is resized to 15 and the
// result-many first entries are filled.
int32_t KVGetJpegQuality(TStream& Stream, std::vector<int32_t>& Estimates);

enum TKVJpegTransform : int32_t {
  jtNone,
  jtCut,
  jtHorizFlip,
  jtVertFlip,
  jtTranspose,   // across the upper-left to lower-right diagonal
  jtTransverse,  // across the upper-right to lower-left diagonal
  jtRotate90,    // clockwise
  jtRotate180,
  jtRotate270,
};

enum TKVJpegCopyMarkers : int32_t { jcCopyNone, jcCopyComments, jcCopyAll };

// Rearranges the DCT blocks of the JPEG at (or within 100 bytes after) the position of Source
// into a new JPEG on Dest, without decoding pixels. CutRect (inclusive right and bottom) is read
// only for jtCut. Failure sets *Progress.Aborting; Dest then holds what was written so far.
void KVJpegLosslessTransform(TStream& Source, TStream& Dest, TProgressRec& Progress, TKVJpegTransform Transform,
                             bool GrayScale, TKVJpegCopyMarkers CopyMarkers, const TRect& CutRect);

// Bytes from the position to the end of the first EOI (or of the stream); position restored.
int64_t KVGetJpegLength(TStream& Stream);

// Collects the embedded ICC profile into the parameters' input profile; position restored.
void KVGetJpegICC(TStream& Stream, TIOParamsVals& IOParams);

// The decompressor as the camera RAW reader drives it: one-line forwards over an opaque handle.
using TKVJpegDecomp = jpeg_decompress_struct*;
using TKVJpegFillInputBuffer = int (*)(jpeg_decompress_struct*);

TKVJpegDecomp KVJPEG_CreateDecompStruct();
void KVJPEG_FreeDecompStruct(TKVJpegDecomp h);
jpeg_error_mgr* KVJPEG_CreateErrMgr(TKVJpegDecomp h);
void KVJPEG_FreeErrMgr(jpeg_error_mgr* m);
void KVJPEG_CreateDecompress(TKVJpegDecomp h);
void KVJPEG_DestroyDecompress(TKVJpegDecomp h);
void KVJPEG_SetReadStream(TKVJpegDecomp h, TStream& Stream);
void KVJPEG_SetFillInputBuffer(TKVJpegDecomp h, TKVJpegFillInputBuffer Handler);
void KVJPEG_SetNextInput(TKVJpegDecomp h, const uint8_t* Data, int64_t Count);
int32_t KVJPEG_ReadHeader(TKVJpegDecomp h, bool RequireImage);
bool KVJPEG_StartDecompress(TKVJpegDecomp h);
uint32_t KVJPEG_GetOutputWidth(TKVJpegDecomp h);
uint32_t KVJPEG_GetOutputHeight(TKVJpegDecomp h);
int32_t KVJPEG_GetOutputComponents(TKVJpegDecomp h);
uint32_t KVJPEG_GetOutputScanline(TKVJpegDecomp h);
uint8_t** KVJPEG_AllocSArray(TKVJpegDecomp h, int32_t PoolId, uint32_t SamplesPerRow, uint32_t NumRows);
uint32_t KVJPEG_ReadScanlines(TKVJpegDecomp h, uint8_t** Rows, uint32_t MaxLines);
bool KVJPEG_FinishDecompress(TKVJpegDecomp h);
// Before a JPEG save: the IPTC block into the first APP13 (when the list changed, or has items
// and there are no markers) and the EXIF payload into the first EXIF APP1 (else first). False
// when the IPTC block is too big for a marker. An EXIF block read from the file is kept as it is
// while the fields hold what it held, with its orientation, its image size (width and height of
// the image saved, when above 0) patched in, and its thumbnail left out when EXIF_Bitmap was
// removed (null).
bool KVJpegPutMetadataMarkers(TIOParamsVals& params, int32_t width = 0, int32_t height = 0);
