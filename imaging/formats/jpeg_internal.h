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
// file of several scans, or a transform), one more for each coefficient. A legal page scanned at
// 1200 dpi, and as many coefficients again, load from any data; above that each byte of
// entropy-coded data pays for at most 512 more: a Huffman code spends at least a bit a block,
// and an arithmetic-coded image is held to the same. Markers, fill and padding pay for nothing.
inline constexpr int64_t kJpegPixelsPerCodedByte = 512;
inline constexpr int64_t kJpegFixedPixels = int64_t(10200) * 16800;
inline constexpr const char* kJpegTooShort = "JPEG data are too short for their image size";
inline constexpr const char* kJpegTooManyScans = "JPEG file has too many scans";

// A progressive file may repeat its scans without end, each a pass over the blocks of its
// components and the coefficients of its band; real encoders write a few dozen, together about
// three passes over every coefficient. A scan counts the coefficients of its band in each block
// it visits, at least kJpegBlockVisit of them (what visiting a block costs whatever its band),
// and at least a sixteenth of a full pass over the image: 128 scans of one coefficient cost as
// 16 full ones. A decode stops once its scans pass kJpegMaxScans or their coefficients pass
// kJpegMaxPasses times the image's.
inline constexpr int kJpegMaxScans = 256;
inline constexpr int64_t kJpegMaxPasses = 16;
inline constexpr int64_t kJpegBlockVisit = 8;

// The coefficients of a full pass over the image.
int64_t KVJpegImageCoefficients(const jpeg_decompress_struct& ci);
// What one scan over blocks blocks with the band ss..se counts towards the limit.
int64_t KVJpegScanWork(const jpeg_decompress_struct& ci, int64_t blocks, int ss, int se);

enum class KVJpegVerdict { fits, tooShort, tooManyScans };

// Installed on a decompressor, the watch counts the scans as the library takes them in and ends
// the decode by the error exit when they pass the limit, or when the bytes the library passed
// over after a scan's last block leave the data too short for the image; it says why.
struct KVJpegScanWatch {
  jpeg_progress_mgr pub;
  KVJpegVerdict refused;
  int counted;            // scans whose coefficients are counted
  int64_t coefficients;   // coefficients the counted scans count
  int64_t coded;          // bytes of the scans' data, as they stand in the stream
  int64_t needed;         // bytes the image needs; 0: any
  int64_t discarded;      // bytes the library passed over before the markers after its scans
};
void KVJpegWatchScans(jpeg_decompress_struct& cinfo, KVJpegScanWatch& watch);
// Called by the error manager for each warning: the watch of cinfo (if any) counts the bytes the
// library passed over after a scan.
void KVJpegNoteWarning(j_common_ptr cinfo);

// Reads the scan headers and data of the stream from soi on (the stream position is kept), and
// tells whether the data pay for the image the header declares and the scans stay within the
// limit; the watch, when given, is set to check the same as the library decodes.
// allCoefficients: the caller keeps every coefficient whatever the file.
KVJpegVerdict KVJpegCheckScans(const jpeg_decompress_struct& ci, TStream& stream, int64_t soi, bool allCoefficients,
                               KVJpegScanWatch* watch);

// What the entropy-coded segments of a stream hold, from the stream position on.
struct KVJpegScanTotals {
  int scans = 0;
  int64_t coded = 0;   // data bytes, without stuffing, restart markers and fill
  int64_t padding = 0; // of which the zero bytes that end an arithmetic-coded segment (which
                       // its decoder reads as nothing)
  int64_t work = 0;    // KVJpegScanWork of the scans
};
// Walks the segments until the EOI or the end of the stream, or with firstScanOnly the end of the
// first scan (all a decoder reads of a file of one scan); the position is kept. The scans'
// components are looked up in the frame of ci.
KVJpegScanTotals KVJpegWalkScans(TStream& stream, const jpeg_decompress_struct& ci, bool firstScanOnly = false);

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
  // Passes over bytes up to the next FF and returns it; -1 at the end. zeros then holds the
  // zero bytes just before it (added to what it held when none of the bytes passed was other).
  int NextFF();
  int NextFF(int64_t& zeros);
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
