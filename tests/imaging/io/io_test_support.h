// Helpers shared by the I/O component tests: the test format libraries, files in the private
// temporary folder, and streams the tests control.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

class TKVBitmap;
class TIOParamsVals;

// Registers kvt_three then kvt_one once per process; their formats get 4096..4099.
void LoadTestPlugins();
std::string PluginPath(const std::string& name);
// A calls-counting function of a loaded test library.
int TestPluginMaxInside(const std::string& name);
void ResetTestPluginMaxInside(const std::string& name);

// A test-library file: magic, width, height, pixel format, flags, then rows.
std::vector<uint8_t> TestImageBytes(const char* magic, int32_t width, int32_t height, int32_t pixelFormat,
                                    int32_t flags, const std::vector<uint8_t>& rows);
// Fields a camera photo or a TIFF page leaves in the parameters: EXIF with a make and orientation
// 6, JPEG compression, a frame position and a PNG text.
void PutFieldsOfAShownFile(TIOParamsVals& params);
// Those of the fields the parameters still hold, named; empty when none.
std::string FieldsOfAShownFileLeft(const TIOParamsVals& params);

// A fresh path in the private temporary folder.
std::string TempFile(const std::string& name);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

// A memory stream over a copy of the bytes.
class TBytesStream : public TMemoryStream {
public:
  explicit TBytesStream(const std::vector<uint8_t>& bytes = {});
  std::vector<uint8_t> Bytes();
};

// Every call raises.
class TThrowingStream : public TStream {
public:
  int64_t Read(void*, int64_t) override;
  int64_t Write(const void*, int64_t) override;
  int64_t Seek(int64_t, int) override;
};
