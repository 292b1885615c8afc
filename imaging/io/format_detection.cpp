/*
 * Determines a file type number from content, going from short signature checks to the codecs'
 * tests, then the registered entries' tests and finally camera raw. A stage runs only when the
 * earlier ones found nothing, and the stream is rewound between tests because they move it. The
 * search by file name runs the same stages through a buffer and then weighs the result against the
 * extension.
 */
#include "imaging/io/format_detection.h"

#include <cstring>
#include <functional>

#include "imaging/core/helper_streams.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/formats/dcx.h"
#include "imaging/formats/ico.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/metafile.h"
#include "imaging/formats/png.h"
#include "imaging/formats/pxm.h"
#include "imaging/formats/tga.h"
#include "imaging/formats/tiff.h"
#include "imaging/io/file_open.h"
#include "imaging/io/format_registry.h"
#include "platform/stream.h"

namespace {

// The first count bytes at start, or false when the stream holds fewer.
bool Peek(TStream& stream, int64_t start, uint8_t* buffer, int64_t count) {
  stream.SetPosition(start);
  const bool ok = stream.Read(buffer, count) == count;
  stream.SetPosition(start);
  return ok;
}

// The first `length` bytes as text up to the first zero byte.
std::string TextOf(const uint8_t* bytes, size_t length) {
  const void* zero = std::memchr(bytes, 0, length);
  return std::string(reinterpret_cast<const char*>(bytes),
                     zero ? static_cast<const uint8_t*>(zero) - bytes : length);
}

int32_t ByHeaders(TStream& stream, int64_t start, int64_t size) {
  uint8_t b[128];
  // Comparing five bytes with a four-letter word demands a zero byte after it: "JFIF" followed by
  // 0 matches, "JFIFX" does not.
  if (size > 12 && Peek(stream, start, b, 12) && TextOf(b, 5) == "JFIF") return 3;
  if (size > 13 && Peek(stream, start, b, 13) && std::memcmp(b, "GIF", 3) == 0) return 2;
  if (size > 12 && Peek(stream, start, b, 12) && TextOf(b, 5) == "PCX2") return 4;
  if (size > 4 && Peek(stream, start, b, 4) && TextOf(b, 4) == "PCX") return 4;
  // The letters "BM" are 0x42 and 0x4D, read low byte first as 0x4D42.
  if (size > 14 && Peek(stream, start, b, 14) && (b[0] | b[1] << 8) == 0x4D42) return 5;
  // Only two bytes decide here, so the stream must also be longer than the 128-byte PCX header.
  if (size > 128 && Peek(stream, start, b, 128) && b[0] == 0x0A && b[1] <= 5) return 4;
  if (size > 12 && Peek(stream, start, b, 12) && TextOf(b, 5) == "TIFF") return 1;
  return 0;
}

// The codecs' own tests, in order, each from the start position.
int32_t ByCodecs(TStream& stream, int64_t start, int64_t size) {
  // The order settles which type wins when several tests would accept the same bytes. A DNG stream
  // also passes as TIFF, so the first test turns it down and leaves it to later tests, camera raw
  // among them; the comma expression rewinds between the two checks.
  const std::pair<std::function<bool()>, int32_t> tests[] = {
      {[&] { return IsTIFFStream(stream) && (stream.SetPosition(start), !IsDNGStream(stream)); }, 1},
      {[&] { return size > 8 && IsPNGStream(stream); }, 8},
      {[&] { return ICOTryStream(stream); }, 6},
      {[&] { return CURTryStream(stream); }, 7},
      {[&] { return TryTGA(stream); }, 11},
      {[&] { return TryPXM(stream); }, 12},
      {[&] { return JpegTryStream(stream) >= 0; }, 3},
      {[&] { return J2KTryStreamJP2(stream); }, 13},
      {[&] { return J2KTryStreamJ2K(stream); }, 14},
      {[&] {
         // Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are left out of the
         // comparison.
         uint8_t b[12];
         return Peek(stream, start, b, 12) && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
       }, 15},
      {[&] { return KVDCXTryStream(stream); }, 19},
      {[&] { return KVWMFTryStream(stream); }, 9},
      {[&] { return KVEMFTryStream(stream); }, 10},
  };
  for (const auto& [test, fileType] : tests) {
    stream.SetPosition(start);
    const bool found = test();
    stream.SetPosition(start);
    if (found) return fileType;
  }
  // The built-in entries carry a placeholder test that returns false, so this loop serves entries
  // added with a test of their own.
  for (auto& info : kvgFileFormats()) {
    if (!info->TryFunction) continue;
    stream.SetPosition(start);
    const bool found = info->TryFunction(stream, info->FileType);
    stream.SetPosition(start);
    if (found) return info->FileType;
  }
  return 0;
}

}  // namespace

int32_t FindStreamFormat(TStream& stream) {
  int64_t start = 0;
  int32_t result = 0;
  try {
    start = stream.GetPosition();
    const int64_t size = stream.GetSize();
    result = ByHeaders(stream, start, size);
    if (result == 0) result = ByCodecs(stream, start, size);
    stream.SetPosition(start);
    if (result == 0 && KVRAWTryStream(stream)) result = 20;
  } catch (...) {
  }
  // This rewind also covers a test that raised midway. It has its own try block because seeking
  // can raise too, and a result already found is still returned.
  try {
    stream.SetPosition(start);
  } catch (...) {
  }
  return result;
}

int32_t FindFileFormat(const std::string& fileName, bool verifyExtension) {
  if (fileName.empty()) return 0;
  int32_t result = 0;
  try {
    const std::unique_ptr<TStream> file = KVOpenFileForReading(fileName);
    // The tests read the first bytes over and over: one buffer serves them.
    TKVBufferedReadStream buffered(*file, 4096);
    result = FindStreamFormat(buffered);
  } catch (...) {
    return 0;
  }
  const TKVFileFormatInfo* byExtension = KVFileFormatGetInfo2(ExtractFileExt(fileName));
  // Many camera raw formats are TIFF containers, so TIFF content in a file named "a.nef" becomes
  // 20, even when verifyExtension is false.
  if (byExtension && byExtension->FileType == 20 && result == 1) result = 20;
  if (!verifyExtension || result == 0) return result;
  if (!byExtension) return 0;
  // For icon and cursor content the extension decides: content found as 6 in a file named "a.cur"
  // returns 7.
  if (result == 6 || result == 7) return byExtension->FileType;
  return result == byExtension->FileType ? result : 0;
}
