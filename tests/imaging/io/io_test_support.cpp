/*
 * Helpers for imaging I/O tests, covering plugin loading and counters, synthetic image bytes,
 * parameter checks, files and streams. LoadTestPlugins has to run before the two counter helpers,
 * which look a plugin up among the libraries already loaded. PutFieldsOfAShownFile and
 * FieldsOfAShownFileLeft work as a pair around an operation that should clear the parameters.
 */
#include "io_test_support.h"

#include <dlfcn.h>

#include <fstream>
#include <iterator>

#include "platform/temp_path.h"
#include "imaging/io/plugins.h"
#include "platform/exceptions.h"
#include "imaging/params/io_params.h"

std::string PluginPath(const std::string& name) { return std::string(KVT_PLUGIN_DIR) + "/" + name + ".so"; }

void LoadTestPlugins() {
  static bool loaded = false;
  if (loaded) return;
  // Set before the plugins are added, so a call that throws is not repeated by the next test.
  loaded = true;
  KVAddExtIOPlugin(PluginPath("kvt_three"));
  KVAddExtIOPlugin(PluginPath("kvt_one"));
}

namespace {
// RTLD_NOLOAD yields a handle only to a library already in the process, so the counters reached
// are those of the running plugin. It still adds a reference, which each caller gives back with
// dlclose.
void* TestLibrary(const std::string& name) { return dlopen(PluginPath(name).c_str(), RTLD_NOW | RTLD_NOLOAD); }
}  // namespace

int TestPluginMaxInside(const std::string& name) {
  void* handle = TestLibrary(name);
  auto fn = reinterpret_cast<int (*)()>(dlsym(handle, "KVT_MaxInside"));
  // -1 tells a missing symbol from a real count.
  const int result = fn ? fn() : -1;
  dlclose(handle);
  return result;
}

void ResetTestPluginMaxInside(const std::string& name) {
  void* handle = TestLibrary(name);
  if (auto fn = reinterpret_cast<void (*)()>(dlsym(handle, "KVT_ResetMaxInside"))) fn();
  dlclose(handle);
}

std::vector<uint8_t> TestImageBytes(const char* magic, int32_t width, int32_t height, int32_t pixelFormat,
                                    int32_t flags, const std::vector<uint8_t>& rows) {
  // Exactly four characters are taken, so magic needs no terminator. With the four little-endian
  // integers the header is 20 bytes; a width of 258 is stored as 2, 1, 0, 0.
  std::vector<uint8_t> bytes(magic, magic + 4);
  for (int32_t v : {width, height, pixelFormat, flags})
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  bytes.insert(bytes.end(), rows.begin(), rows.end());
  return bytes;
}

void PutFieldsOfAShownFile(TIOParamsVals& params) {
  params.EXIF_HasEXIF = true;
  params.EXIF_Make = "ProbeMake";
  params.SetEXIF_Orientation(6);
  params.TIFF_Compression = ioTIFF_JPEG;
  params.GIF_XPos = 20;
  params.PNG_TextKeys.Add("Comment");
  params.PNG_TextValues.Add("ProbeText");
}

// Returns the groups still set, each with a leading space, such as " EXIF text"; empty means none
// was found.
std::string FieldsOfAShownFileLeft(const TIOParamsVals& params) {
  std::string left;
  if (params.EXIF_HasEXIF || !params.EXIF_Make.empty()) left += " EXIF";
  if (params.TIFF_Orientation != 1) left += " orientation";
  if (params.TIFF_Compression == ioTIFF_JPEG) left += " compression";
  if (params.GIF_XPos != 0) left += " frame position";
  if (params.PNG_TextKeys.Count() != 0) left += " text";
  return left;
}

std::string TempFile(const std::string& name) {
  // Keeps paths distinct within one process even when the same name is passed twice.
  static int counter = 0;
  return DefTEMPPATH + std::to_string(++counter) + "_" + name;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector, just as an empty file does.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TBytesStream::TBytesStream(const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end; readers must start at the first byte.
  SetPosition(0);
}

std::vector<uint8_t> TBytesStream::Bytes() {
  const auto* p = static_cast<const uint8_t*>(Memory());
  return std::vector<uint8_t>(p, p + GetSize());
}

int64_t TThrowingStream::Read(void*, int64_t) { throw EReadError("stream read failed"); }
int64_t TThrowingStream::Write(const void*, int64_t) { throw EWriteError("stream write failed"); }
int64_t TThrowingStream::Seek(int64_t, int) { throw EReadError("stream seek failed"); }
