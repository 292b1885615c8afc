// Shared pieces of the JPEG codec files: the libjpeg managers over TStream and the jump point
// that turns a fatal library error into a return value.
#pragma once
#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>
#include <string>

#include <jpeglib.h>

#include "platform/stream.h"

class TIOParamsVals;
class TKVIPTCInfoList;
class TKVBitmap;
struct TProgressRec;

// The library's error record, then the caller's abort flag (may be null) and the jump point
// of the call in progress.
struct KVJpegErrorMgr {
  jpeg_error_mgr pub;
  std::atomic<bool>* aborting;
  int lastWarning;  // trace messages overwrite pub.msg_code after a warning
  std::jmp_buf jump;
  char message[200];
};

// Fills a new error manager from the template; the abort pointer is given.
void KVJpegInitErrorMgr(KVJpegErrorMgr& mgr, std::atomic<bool>* aborting);
// The text of a message code, every printf conversion written "?"; no allocation.
void KVJpegFormatMessage(const jpeg_error_mgr& err, int code, char* out, size_t size);
std::string KVJpegMessageText(const jpeg_error_mgr& err, int code);

// Runs f() under the error manager's jump point: false when the library raised a fatal error.
// f must hold no object with a destructor across a library call.
template <class F>
bool KVJpegGuarded(KVJpegErrorMgr& err, F&& f) {
  if (setjmp(err.jump) != 0) return false;
  f();
  return true;
}

inline constexpr int64_t kJpegIOBufferSize = 65536;
// The most the library may allocate for one image.
inline constexpr long kJpegMaxMemory = 2L << 30;

// A decode costs the image's pixels and, when the library keeps every block's coefficients (a
// file of several scans, or a transform), one more for each coefficient. Above a fixed
// allowance each byte of entropy-coded data pays for at most 512 of them: a Huffman code spends
// at least a bit a block, and an arithmetic-coded image is held to the same. Markers, fill and
// padding pay for nothing.
inline constexpr int64_t kJpegPixelsPerCodedByte = 512;
inline constexpr int64_t kJpegFixedPixels = int64_t(48) << 20;  // a blank 600-dpi legal page
inline constexpr const char* kJpegTooShort = "JPEG data are too short for their image size";

// True when the image the header declares costs more than the entropy-coded data of the stream
// from soi on pay for; the stream position is kept.
bool ImplausibleSize(const jpeg_decompress_struct& ci, TStream& stream, int64_t soi, bool allCoefficients);

// Bytes of entropy-coded data from the stream position on (the bytes after each scan header up
// to the next marker, without stuffing, restart markers and fill), counted until enough are
// found, the EOI or the end of the stream, or with firstScanOnly the end of the first scan (all
// a decoder reads of a file of one scan); the position is kept.
int64_t KVJpegCodedBytes(TStream& stream, int64_t enough, bool firstScanOnly = false);

// A progressive file may repeat its scans without end, each a pass over the blocks of its
// components and the coefficients of its band; real encoders write a few dozen, together about
// three passes over every coefficient. A scan counts at least kJpegScanFloor coefficients a
// block it visits, so that 256 scans of one coefficient cost as 16 full ones. Installed on a
// decompressor, the watch ends the decode by the error exit once the scans pass kJpegMaxScans or
// their coefficients pass kJpegMaxPasses times the image's, and says so in exceeded.
inline constexpr int kJpegMaxScans = 256;
inline constexpr int64_t kJpegMaxPasses = 16;
inline constexpr int kJpegScanFloor = 4;
struct KVJpegScanWatch {
  jpeg_progress_mgr pub;
  bool exceeded;
  int counted;            // scans whose coefficients are counted
  int64_t coefficients;   // block coefficients the counted scans cover
};
void KVJpegWatchScans(jpeg_decompress_struct& cinfo, KVJpegScanWatch& watch);

struct KVJpegSourceMgr {
  jpeg_source_mgr pub;
  TStream* stream;
  bool startOfFile;
  std::atomic<bool>* aborting;
  uint8_t* buffer;
  // A memory stream is handed to the library whole, without copies; its position then stands
  // at the end of what the library took.
  TCustomMemoryStream* memory;
  const uint8_t* memoryEnd;
};

// Installs the stream source on cinfo, or exchanges stream and abort pointer (dropping any
// buffered bytes) when one is already there. Freed by KVJpegFreeSource. A file stream is read
// in blocks of kJpegIOBufferSize.
void KVJpegSetSource(jpeg_decompress_struct& cinfo, TStream& stream, std::atomic<bool>* aborting);
void KVJpegFreeSource(jpeg_decompress_struct& cinfo);

struct KVJpegDestMgr {
  jpeg_destination_mgr pub;
  TStream* stream;
  std::atomic<bool>* aborting;
  uint8_t* buffer;
};

void KVJpegSetDest(jpeg_compress_struct& cinfo, TStream& stream, std::atomic<bool>* aborting);
void KVJpegFreeDest(jpeg_compress_struct& cinfo);

// A forward-only reader of a stream in 8,192-byte blocks, for the marker scans; a memory
// stream's bytes are read where they are, in one block.
class KVJpegByteReader {
public:
  explicit KVJpegByteReader(TStream& stream)
      : stream_(stream), memory_(dynamic_cast<TCustomMemoryStream*>(&stream)), pos_(stream.GetPosition()) {}
  KVJpegByteReader(const KVJpegByteReader&) = delete;  // it may point into its own buffer
  KVJpegByteReader& operator=(const KVJpegByteReader&) = delete;
  // -1 at the end of the stream.
  int Next() {
    if (at_ == len_ && !Fill()) return -1;
    ++pos_;
    return data_[at_++];
  }
  // Reads a big-endian 16-bit word; -1 at the end.
  int Word() {
    int hi = Next();
    int lo = Next();
    return (hi < 0 || lo < 0) ? -1 : (hi << 8 | lo);
  }
  // Passes over bytes up to the next FF and returns it; -1 at the end.
  int NextFF();
  // Skips n bytes; false when the stream ended first.
  bool Skip(int64_t n);
  // Reads n bytes into dest; false when the stream ended first.
  bool Read(uint8_t* dest, int64_t n);
  int64_t Position() const { return pos_; }

private:
  bool Fill();
  TStream& stream_;
  TCustomMemoryStream* memory_;
  const uint8_t* data_ = buf_;
  uint8_t buf_[8192];
  int64_t at_ = 0;
  int64_t len_ = 0;
  int64_t pos_;
};

// Metadata buffers whose parsers and builders are not part of this library yet: each reports
// failure and touches nothing.
// The EXIF payload of params for an APP1 marker: without its thumbnail when too big, empty when
// still too big.
std::vector<uint8_t> KVJpegEXIFPayload(TIOParamsVals& params);

// Copies the JPEG at the position of source to dest with block placed as an APP13 (0xED,
// IPTC rules) or APP1 (0xE1, EXIF rules) segment. False, with dest untouched, for a block that
// does not fit one segment.
bool KVJpegInjectBlock(TStream& source, TStream& dest, uint8_t marker, const std::string& block,
                       TProgressRec& progress);
