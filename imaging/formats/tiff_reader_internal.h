// The state of one TIFF read, shared by the reader's files.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/mask.h"
#include "imaging/core/pixel_format.h"
#include "imaging/core/progress.h"
#include "imaging/formats/tiff_tags.h"

class TKVBitmap;
class TIOParamsVals;

namespace tiff {

enum TPhotometric : int32_t { phWhiteIsZero = 0, phBlackIsZero = 1, phRGB = 2, phPalette = 3, phSeparated = 5,
                              phYCbCr = 6, phCIELab = 8 };

struct TReader {
  TReader(TProgressRec& rec) : progressRec(rec), aborting(rec.Aborting ? *rec.Aborting : localAbort) {}
  TProgressRec& progressRec;
  std::atomic<bool> localAbort{false};
  std::atomic<bool>& aborting;

  TTIFFEnv env;
  TKVBitmap* bitmap = nullptr;
  TIOParamsVals* params = nullptr;
  TKVMask* mask = nullptr;
  std::unique_ptr<TKVMask> ownMask;  // a mask made here, until it is handed to the caller
  bool ignoreAlpha = false;

  int32_t width = 0, height = 0;
  int32_t samples = 1, bits = 1;
  int64_t rowsPerStrip = 0;
  int64_t tileWidth = -1, tileHeight = -1;
  int32_t photometric = phRGB, planar = 1, orientation = 1, compression = 1, predictor = 1;
  int32_t t4Options = 0, fillOrder = 1, resolutionUnit = 2;
  int32_t jpegProcess = 0;
  int64_t jpegInterchange = 0;
  int32_t extraSamples = 0;
  int32_t sampleFormat = 1;
  std::vector<TRGB> colorMap;
  std::vector<uint8_t> jpegTables;
  std::vector<int64_t> stripOffsets, stripCounts, tileOffsets, tileCounts;
  std::string software;

  int32_t rowsDone = 0;
  std::vector<uint8_t> rowBuffer, spreadBuffer;  // reused by every strip and tile

  bool Aborted() const { return aborting; }
  void Abort() { aborting = true; }
  // Sets the abort flag with a one-line reason for the caller.
  void Fail(const std::string& reason);
  void RowDone();
  bool IsCCITT() const { return compression >= 2 && compression <= 4; }
};

// Compressions whose rows are decoded here (old-style JPEG aside).
bool IsDecodedCompression(int32_t compression);
// Compressions whose rows may be stored as differences (the predictor tag).
bool UsesPredictor(int32_t compression);
// Bytes of a row of width pixels of the given samples.
int64_t RowBytes(const TReader& r, int64_t width, int32_t samples);
// Planes of a planar page that are decoded: a separated page keeps only its first four inks.
int32_t StoredPlanes(const TReader& r);
// Pixels across a strip or tile.
int64_t DecodeWidth(const TReader& r);
// Bytes of the row buffers the decoding of one strip or tile holds, for rows of width pixels.
int64_t DecodeBufferBytes(const TReader& r, int64_t width);
// Reads the metadata tags of the main and EXIF directories into the parameters.
void ReadMetadata(TReader& r, const TTIFFEnv* exif);
// The byte ranges (start, end) of the strips or tiles that are decoded, as they are read and
// clipped to the stream, one for each block: blocks that share bytes give the same range.
std::vector<std::pair<int64_t, int64_t>> DecodedBlockRanges(const TReader& r);
// Bytes of the stream that carry the page's image data: of those ranges, a byte shared by several
// blocks counted once; JPEG blocks only up to their end of image. Counting stops once enough(bytes).
int64_t PageDataBytes(const TReader& r, std::vector<std::pair<int64_t, int64_t>> ranges,
                      const std::function<bool(int64_t)>& enough);
// Decodes the image data into the allocated bitmap.
void ReadStrips(TReader& r);
void ReadTiles(TReader& r);
// The conversion that stores a layout's rows; rkNone for layouts that are not stored.
enum TRowKind { rkNone, rkRGB555, rkRGB, rkPalette, rkBilevel, rkGrey, rkSeparated, rkCIELab };
TRowKind ClassifyRows(const TReader& r);
// Stores one decoded row of count pixels of `samples` samples each at column x of bitmap row y.
void StoreRow(TReader& r, uint8_t* row, int32_t y, int32_t x, int32_t count, int32_t samples);

}  // namespace tiff
