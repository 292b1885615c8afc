// Pieces of the TIFF writer shared between its files.
#pragma once
#include <string>
#include <cstdint>
#include <vector>

#include "imaging/formats/tiff_tag_writer.h"
#include "imaging/params/io_param_types.h"
#include "imaging/params/lzw_coders.h"

class TKVBitmap;
class TKVQuantizer;
class TIOParamsVals;
struct TProgressRec;

// What the image data are written as.
struct TTiffImageData {
  TKVBitmap* image;
  TKVQuantizer* quantizer;  // grey and palette output
  TIOParamsVals* params;
  int32_t bits, samples;
  uint16_t compression;
  bool twoD, predictor, alpha;
  TIOJPEGColorspace jpegSpace;
  TTIFFLZWCompFunc lzw;
  int32_t outClass;  // 0 grey, 1 palette, 2 separated, 3 CIELab, 4 RGB, 5 YCbCr
};

// Writes the strips and their tags; false when aborted.
bool KVTiffWriteImageData(TTiffTagWriter& tags, TKVCheckedWriter& out, TStream& stream, const TTiffImageData& data,
                          TProgressRec& progress);
// Rows per strip for rows of rowLen bytes: about 512 KB a strip, at least one row.
int32_t KVTiffRowsPerStrip(int32_t height, int64_t rowLen);
// PackBits code of one row appended to out.
void KVPackBitsRow(const uint8_t* row, int64_t size, std::vector<uint8_t>& out);
// The IPTC standard buffer padded with zeros to whole 4-byte units; empty without records.
std::vector<uint8_t> KVTiffIPTCBlock(TIOParamsVals& params);
// The main directory's metadata and the EXIF and GPS directories it points to. An image page
// takes its resolution from the picture, an EXIF block (no image) from the block read.
// width and height are those of the image written (0 for a page without one): an XMP packet's
// layout fields are made to tell them and the orientation written.
void KVTiffWriteMetadataTags(TTiffTagWriter& tags, TIOParamsVals& params, bool imagePage, int32_t width = 0,
                             int32_t height = 0);
// packet with the values of its orientation and image size fields, where it has them, set to
// those given.
std::string KVXmpWithLayout(std::string packet, int32_t width, int32_t height, int32_t orientation);

// Where an appended directory is linked in: the link's position (from the header) and old value.
struct TTiffAppendPoint {
  int64_t position = 4;
  uint32_t oldValue = 0;
  int32_t directories = 0;
};
// Reads the "II" header at base and walks the chain to directory index (or the final 0 link).
bool KVTiffFindAppendPoint(TStream& stream, int64_t base, int32_t index, TTiffAppendPoint& point);
// Directories in the chain of the TIFF at base; stops at a repeated or out-of-stream offset.
int32_t KVTiffCountDirectories(TStream& stream, int64_t base);
