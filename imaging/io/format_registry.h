// The format registry: one entry per raster format the library reads or writes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// The registry, in lookup order; filled with the built-in entries on first use. Not locked:
// changed only while no load, save or dialog uses it.
std::vector<std::unique_ptr<TKVFileFormatInfo>>& kvgFileFormats();
// Puts the GIF and TIFF codecs' LZW coders into the slots that are still empty: a coder a
// caller installed first is kept. The registry does this before it is first built.
void KVInstallDefaultLZWCoders();

// Placeholders of the built-in entries: they only mark what a format can do.
void KVInternalReadPlaceholder(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec&, bool);
void KVInternalWritePlaceholder(TStream&, TKVBitmap&, TIOParamsVals&, TProgressRec&);
bool KVInternalTryPlaceholder(TStream&, int32_t);

// The first entry with that file type; null when none.
PKVFileFormatInfo KVFileFormatGetInfo(int32_t fileType);
// By extension, with or without one leading dot, any case; null when none.
PKVFileFormatInfo KVFileFormatGetInfo2(const std::string& extension);
// The index-th extension (from 0) of the entry; empty when the entry or the piece does not exist.
std::string KVFileFormatGetExt(int32_t fileType, int32_t index);
int32_t KVFileFormatGetExtCount(int32_t fileType);
// Appends a copy, its name and extensions cut to 80 characters; returns its index.
int32_t KVFileFormatAdd(const TKVFileFormatInfo& info);
void KVFileFormatRemove(int32_t fileType);
int32_t KVExtToFileFormat(const std::string& extension);
bool KVIsInternalFormat(const std::string& extension);
// ASCII letters in lower case.
std::string KVLowerCase(std::string text);
// The extension of the last piece of a path, with its dot; empty when it has none.
std::string ExtractFileExt(const std::string& fileName);
// The extension of fileName finds an entry that can be read.
bool IsKnownFormat(const std::string& fileName);
// GIF is readable and writable only while its LZW coders are installed.
void KVUpdateGIFStatus();
