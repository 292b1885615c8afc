// The format registry: one entry per raster format the library reads or writes.
#pragma once
#include <cstdint>
#include <string>

#include "platform/set.h"

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

// Pages of the parameters dialog that concern a format.
enum TPreviewParamsItems : uint8_t { ppALL, ppAUTO, ppJPEG, ppTIFF, ppGIF, ppBMP, ppPCX, ppPNG, ppTGA, ppJ2000 };
using TPreviewParams = TSet<TPreviewParamsItems>;

using TKVReadImageStream = void (*)(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params,
                                    TProgressRec& progress, bool preview);
using TKVWriteImageStream = void (*)(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params,
                                     TProgressRec& progress);
using TKVTryImageStream = bool (*)(TStream& stream, int32_t fileType);

struct TKVFileFormatInfo {
  int32_t FileType = 0;         // 1..20 built in, 4096 + n plug-in formats
  std::string FullName;         // at most 80 characters
  std::string Extensions;       // upper case, no dots, separated by ";"; at most 80 characters
  bool InternalFormat = false;  // read and written by the I/O component itself
  TPreviewParams DialogPage;
  TKVReadImageStream ReadFunction = nullptr;    // null: not readable
  TKVWriteImageStream WriteFunction = nullptr;  // null: not writable
  TKVTryImageStream TryFunction = nullptr;      // null: no content test
};
using PKVFileFormatInfo = TKVFileFormatInfo*;

// The first entry with that file type; null when none.
PKVFileFormatInfo KVFileFormatGetInfo(int32_t fileType);
// The index-th extension (from 0) of the entry; empty when the entry or the piece does not exist.
std::string KVFileFormatGetExt(int32_t fileType, int32_t index);
