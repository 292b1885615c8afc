/*
 * Makes image formats out of shared libraries that export a C interface. KVAddExtIOPlugin loads a
 * library once per format it offers and registers PluginRead, PluginWrite and PluginTry according
 * to its capabilities. The registry passes these a file type, by which they find the plug-in and
 * run one TPluginCall: lock, initialize, set callbacks, execute, finalize. The library reaches the
 * stream, parameters and progress only through callbacks that share one THostRecord. An exception
 * inside a callback is held there until End rethrows it, after the library has returned.
 */
#include "imaging/io/plugins.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <filesystem>

#include "imaging/core/bitmap.h"
#include "imaging/core/helper_streams.h"
#include "imaging/core/progress.h"
#include "imaging/formats/camera_raw.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/io/exif_search.h"
#include "imaging/io/format_registry.h"
#include "imaging/params/io_params.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

// What the callbacks of one call work on; the first exception a callback catches waits here.
struct THostRecord {
  TKVProgressEvent progress;
  void* sender = nullptr;
  TStream* stream = nullptr;
  // Null during a format test, so the parameter callbacks check it first.
  TIOParamsVals* params = nullptr;
  std::exception_ptr error;
};

// The user pointer is the record address TPluginCall gave to SetCallBacks, so the record has to
// outlive the call.
THostRecord& Host(void* user) { return *static_cast<THostRecord*>(user); }

// The plug-in interface counts in 32 bits: a size of 3 GB is reported as INT32_MAX and a negative
// value as 0.
int32_t Clamp31(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, 0, INT32_MAX)); }

// Runs a callback's body; an exception is kept and the fallback returned.
template <typename F, typename R>
R Guarded(void* user, R fallback, F body) {
  THostRecord& host = Host(user);
  try {
    return body(host);
  } catch (...) {
    // No exception may unwind through the library's own frames, so it stops here and the library
    // merely sees the fallback, for instance 0 bytes read. Later exceptions are dropped because
    // they may only follow from the first.
    if (!host.error) host.error = std::current_exception();
    return fallback;
  }
}

void CbProgress(int32_t percent, void* user) {
  // Guarded needs a result type, so callbacks without a result pass and return a dummy 0.
  Guarded(user, 0, [&](THostRecord& h) {
    if (h.progress) h.progress(h.sender, percent);
    return 0;
  });
}
int32_t CbRead(void* buffer, int32_t count, void* user) {
  // A zero or negative count never reaches the stream.
  return Guarded(user, 0, [&](THostRecord& h) { return count > 0 ? Clamp31(h.stream->Read(buffer, count)) : 0; });
}
int32_t CbWrite(const void* buffer, int32_t count, void* user) {
  return Guarded(user, 0, [&](THostRecord& h) { return count > 0 ? Clamp31(h.stream->Write(buffer, count)) : 0; });
}
void CbSetPosition(int32_t position, void* user) {
  Guarded(user, 0, [&](THostRecord& h) {
    h.stream->SetPosition(position);
    return 0;
  });
}
int32_t CbGetPosition(void* user) {
  return Guarded(user, 0, [&](THostRecord& h) { return Clamp31(h.stream->GetPosition()); });
}
int32_t CbGetSize(void* user) {
  return Guarded(user, 0, [&](THostRecord& h) { return Clamp31(h.stream->GetSize()); });
}
void CbGetParameter(const char* name, char* destination, void* user) {
  Guarded(user, 0, [&](THostRecord& h) {
    if (!h.params || !name || !destination) return 0;
    const std::string value = h.params->GetProperty(name);
    // The destination holds KVX_MAX_PARAMETER bytes including the terminator, so longer values are
    // cut. With a missing argument or no parameters the destination is left as it was.
    const size_t length = std::min<size_t>(value.size(), KVX_MAX_PARAMETER - 1);
    std::memcpy(destination, value.data(), length);
    destination[length] = 0;
    return 0;
  });
}
void CbSetParameter(const char* name, const char* value, void* user) {
  Guarded(user, 0, [&](THostRecord& h) {
    if (h.params && name && value) h.params->SetProperty(name, value);
    return 0;
  });
}

TKVIOPlugin* PluginOf(int32_t fileType) {
  for (auto& plugin : KVIOPlugins())
    if (plugin->FileType == fileType) return plugin.get();
  return nullptr;
}

// One operation on a plug-in format: the lock, a context with the callbacks, and the end.
class TPluginCall {
public:
  TPluginCall(TKVIOPlugin& plugin, THostRecord& host) : plugin_(plugin), host_(host) {
    // The lock is taken before Initialize and held until after Finalize, so contexts of a format
    // that has a lock never overlap. A format without one may run in several threads at once.
    if (plugin_.Lock) lock_ = std::unique_lock<std::mutex>(*plugin_.Lock);
    context_ = plugin_.Initialize(plugin_.FormatIndex);
    plugin_.SetCallBacks(context_, CbProgress, CbRead, CbWrite, CbSetPosition, CbGetPosition, CbGetSize,
                         CbGetParameter, CbSetParameter, &host_);
  }
  ~TPluginCall() {
    // Runs only when an exception skipped End. The lock member is released after this body, so
    // Finalize is still covered by it.
    if (context_) plugin_.Finalize(context_);
  }
  TPluginCall(const TPluginCall&) = delete;
  TPluginCall& operator=(const TPluginCall&) = delete;

  void* Context() const { return context_; }
  int32_t GetInt(int32_t key) {
    const void* value = plugin_.GetInfo(context_, key);
    int32_t result = 0;
    // A missing value reads as 0, which callers treat as no or as an invalid size. Copying the
    // bytes makes no demand on the pointer's alignment.
    if (value) std::memcpy(&result, value, sizeof result);
    return result;
  }
  // Finalizes, releases the lock, then rethrows what a callback caught.
  void End() {
    plugin_.Finalize(context_);
    // Keeps the destructor from finalizing the same context again.
    context_ = nullptr;
    if (lock_.owns_lock()) lock_.unlock();
    // Checked after Finalize, so an exception from a callback made during Finalize surfaces as
    // well.
    if (host_.error) std::rethrow_exception(host_.error);
  }

private:
  TKVIOPlugin& plugin_;
  THostRecord& host_;
  std::unique_lock<std::mutex> lock_;
  void* context_ = nullptr;
};

// Bits per sample and samples per pixel; the table below is indexed by pixel format minus one.
struct TSampleLayout {
  int32_t bits;
  int32_t samples;
};
// Pixel formats 1..9.
const TSampleLayout kLayouts[] = {{1, 1}, {8, 1}, {8, 1}, {16, 1}, {8, 3}, {32, 1}, {8, 4}, {16, 3}, {8, 3}};

// Copies one row from the plug-in's order into the bitmap's.
void CopyRowIn(uint8_t* dest, const uint8_t* source, int64_t rowLen, TKVPixelFormat format, int32_t width) {
  std::memcpy(dest, source, static_cast<size_t>(rowLen));
  // The plug-in's 24-bit pixels have their first and third bytes the other way round from the
  // bitmap's.
  if (format == kv24RGB)
    for (int32_t x = 0; x < width; ++x) std::swap(dest[3 * x], dest[3 * x + 2]);
  // For 48-bit pixels the two bytes within each 16-bit sample are exchanged, while the order of
  // the samples stays.
  if (format == kv48RGB)
    for (int64_t i = 0; i + 1 < int64_t(width) * 6; i += 2) std::swap(dest[i], dest[i + 1]);
}

// Fills bitmap from the library's rows; false when what it gave cannot be an image or cannot
// be held, and then the bitmap is as it was.
bool TakeRows(const uint8_t* rows, int32_t width, int32_t height, int32_t pixelFormat, TKVBitmap& bitmap,
              TIOParamsVals& params) {
  // The format check also guards the table index below.
  if (!rows || width < 1 || height < 1 || pixelFormat < 1 || pixelFormat > 9) return false;
  const TSampleLayout layout = kLayouts[pixelFormat - 1];
  // Rows are packed without padding and rounded up to whole bytes: 10 pixels of 1 bit take (10 +
  // 7) / 8 = 2 bytes, and 10 pixels of 3 x 8 bits take 30.
  const int64_t rowLen = (int64_t(width) * layout.bits * layout.samples + 7) / 8;
  const auto format = static_cast<TKVPixelFormat>(pixelFormat);
  // Formats the caller does not want natively are converted to kv24RGB, except 1-bit grey, which
  // is kept.
  const bool direct = params.IsNativePixelFormat || format == kv1g || format == kv24RGB;
  const int64_t ownRowLen = direct ? rowLen : int64_t(width) * 3;
  // Dividing the ceiling by the height avoids the overflow that multiplying row length by height
  // could cause. Both the source row and the converted row must fit.
  if (std::max(rowLen, ownRowLen) > INT32_MAX - 4 || std::max(rowLen, ownRowLen) > KVRasterCeiling() / height)
    return false;
  try {
    // The work is done in local bitmaps and assigned last, which is what leaves the caller's
    // bitmap alone on failure.
    TKVBitmap decoded;
    decoded.Allocate(width, height, format);
    for (int32_t y = 0; y < height; ++y) CopyRowIn(decoded.GetScanLine(y), rows + rowLen * y, rowLen, format, width);
    if (direct) {
      bitmap.Assign(&decoded);
      return true;
    }
    TKVBitmap converted;
    converted.Allocate(width, height, kv24RGB);
    converted.CopyAndConvertFormat(decoded);
    bitmap.Assign(&converted);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const Exception&) {
    return false;
  }
  return true;
}

void PluginReadOnce(TKVIOPlugin& plugin, TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params,
                    TProgressRec& progress, bool preview) {
  // The library reads through a buffer, so many small read callbacks need not each go to the
  // underlying stream.
  TKVBufferedReadStream buffered(stream, 8192);
  THostRecord host{progress.OnProgress, progress.Sender, &buffered, &params, nullptr};
  TPluginCall call(plugin, host);
  // The metadata search moves the stream, so this position is restored before the library reads
  // the image from it.
  const int64_t start = buffered.GetPosition();
  if (call.GetInt(KVX_KEY_WANTS_EXIF)) {
    const int64_t exif = KVSearchEXIFInfo(buffered);
    // Without an EXIF block the search falls back to CIFF data, starting again from the beginning.
    if (exif < 0) {
      buffered.SetPosition(start);
      KVCRWGetCIFFAsExif(buffered, params);
    } else {
      buffered.SetPosition(exif);
      KVLoadEXIFFromTIFF(buffered, params);
    }
    buffered.SetPosition(start);
  }
  // -1 asks for a preview and 0 for the image itself.
  plugin.ExecuteRead(call.Context(), preview ? -1 : 0);
  const int32_t width = call.GetInt(KVX_KEY_WIDTH);
  const int32_t height = call.GetInt(KVX_KEY_HEIGHT);
  const int32_t pixelFormat = call.GetInt(KVX_KEY_PIXELFORMAT);
  // These rows come from the plug-in's context, so TakeRows has to copy them before End finalizes
  // it.
  const auto* rows = static_cast<const uint8_t*>(plugin.GetInfo(call.Context(), KVX_KEY_ROWS));
  params.Width = width;
  params.Height = height;
  // An unknown pixel format leaves the sample fields unchanged; TakeRows then refuses the image.
  if (pixelFormat >= 1 && pixelFormat <= 9) {
    params.BitsPerSample = kLayouts[pixelFormat - 1].bits;
    params.SamplesPerPixel = kLayouts[pixelFormat - 1].samples;
  }
  params.FreeColorMap();
  // Unusable rows are reported through the abort flag, not by an exception. A preview takes no
  // rows, so the bitmap stays untouched.
  if (!preview && !TakeRows(rows, width, height, pixelFormat, bitmap, params) && progress.Aborting)
    *progress.Aborting = true;
  call.End();
}

void PluginRead(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  TKVIOPlugin* plugin = PluginOf(params.FileType);
  if (!plugin) return;
  if (progress.Aborting) *progress.Aborting = false;
  const int64_t start = stream.GetPosition();
  if (params.GetThumbnail) {
    // Cleared first so that a thumbnail from an earlier read is not taken for this file's.
    params.EXIF_Bitmap.reset();
    params.SetGetThumbnail(false);
    PluginReadOnce(*plugin, stream, bitmap, params, progress, true);
    params.SetGetThumbnail(true);
    // If the preview pass left a thumbnail it becomes the result, and the full image is not read.
    if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty()) {
      bitmap.Assign(params.EXIF_Bitmap.get());
      return;
    }
    // The preview pass moved the stream, so the full read that serves as fallback needs it
    // rewound.
    stream.SetPosition(start);
  }
  PluginReadOnce(*plugin, stream, bitmap, params, progress, preview);
}

void PluginWrite(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TKVIOPlugin* plugin = PluginOf(params.FileType);
  if (!plugin) return;
  if (progress.Aborting) *progress.Aborting = false;
  THostRecord host{progress.OnProgress, progress.Sender, &stream, &params, nullptr};
  TPluginCall call(*plugin, host);
  // SetInfo receives the addresses of these locals, which therefore stay in scope until the call
  // has ended.
  int32_t width = bitmap.GetWidth(), height = bitmap.GetHeight(), format = bitmap.GetPixelFormat();
  plugin->SetInfo(call.Context(), KVX_KEY_WIDTH, &width);
  plugin->SetInfo(call.Context(), KVX_KEY_HEIGHT, &height);
  plugin->SetInfo(call.Context(), KVX_KEY_PIXELFORMAT, &format);
  // Rows go out packed without padding, so 5 pixels of 24 bits take 15 bytes.
  const int64_t rowLen = (int64_t(width) * bitmap.GetBitCount() + 7) / 8;
  std::vector<uint8_t> block(static_cast<size_t>(rowLen * std::max(height, 0)));
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = block.data() + rowLen * y;
    std::memcpy(row, bitmap.GetScanLine(y), static_cast<size_t>(rowLen));
    // Mirrors the exchange CopyRowIn does on reading; it is made in the copy, so the caller's
    // bitmap does not change.
    if (format == kv24RGB)
      for (int32_t x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
  }
  plugin->SetInfo(call.Context(), KVX_KEY_ROWS, block.data());
  plugin->ExecuteWrite(call.Context());
  call.End();
}

bool PluginTry(TStream& stream, int32_t fileType) {
  TKVIOPlugin* plugin = PluginOf(fileType);
  if (!plugin) return false;
  THostRecord host{nullptr, nullptr, &stream, nullptr, nullptr};
  TPluginCall call(*plugin, host);
  const bool found = plugin->ExecuteTry(call.Context()) != 0;
  // A stream error during the test is rethrown here instead of passing for an unrecognized format.
  call.End();
  return found;
}

std::string BaseName(const std::string& fileName) { return std::filesystem::path(fileName).filename().string(); }

template <typename T>
bool Find(void* handle, const char* name, T& slot) {
  slot = reinterpret_cast<T>(dlsym(handle, name));
  return slot != nullptr;
}

// Loads the library once more and finds its nine exports; null when either fails.
std::unique_ptr<TKVIOPlugin> LoadFormat(const std::string& fileName) {
  // Opening a loaded library again only raises its reference count, so each format owns one
  // reference to close. RTLD_NOW makes unresolved symbols fail here and not in the middle of a
  // call; RTLD_LOCAL keeps the equal export names of different plug-ins apart.
  void* handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto p = std::make_unique<TKVIOPlugin>();
  p->Handle = handle;
  const bool complete = Find(handle, "KVX_Initialize", p->Initialize) && Find(handle, "KVX_Finalize", p->Finalize) &&
                        Find(handle, "KVX_SetCallBacks", p->SetCallBacks) && Find(handle, "KVX_GetInfo", p->GetInfo) &&
                        Find(handle, "KVX_SetInfo", p->SetInfo) && Find(handle, "KVX_ExecuteRead", p->ExecuteRead) &&
                        Find(handle, "KVX_ExecuteWrite", p->ExecuteWrite) &&
                        Find(handle, "KVX_ExecuteTry", p->ExecuteTry) &&
                        Find(handle, "KVX_AddParameter", p->AddParameter);
  if (!complete) {
    // Gives back just this reference; formats already loaded from the same library keep theirs.
    dlclose(handle);
    return nullptr;
  }
  p->FileName = fileName;
  return p;
}

std::string InfoText(TKVIOPlugin& p, void* context, int32_t key) {
  const char* text = static_cast<const char*>(p.GetInfo(context, key));
  if (!text) return std::string();
  // Reads at most 80 bytes, so text without a terminator cannot run on.
  return std::string(text, strnlen(text, 80));
}

}  // namespace

std::vector<std::unique_ptr<TKVIOPlugin>>& KVIOPlugins() {
  // The list holds pointers, so a plug-in keeps its address when the list grows while a call
  // refers to it.
  static std::vector<std::unique_ptr<TKVIOPlugin>> plugins;
  return plugins;
}

bool KVIsExtIOPluginLoaded(const std::string& fileName) {
  // Only the file name counts: the same name in another directory is taken as already loaded.
  const std::string base = BaseName(fileName);
  for (auto& plugin : KVIOPlugins())
    if (BaseName(plugin->FileName) == base) return true;
  return false;
}

// Returns the file type of the last format added, or 0 when the library was already present or did
// not load.
int32_t KVAddExtIOPlugin(const std::string& fileName) {
  if (KVIsExtIOPluginLoaded(fileName)) return 0;
  int32_t result = 0;
  for (int32_t i = 0;; ++i) {
    std::unique_ptr<TKVIOPlugin> p = LoadFormat(fileName);
    if (!p) break;
    void* context = p->Initialize(i);
    const int32_t* countValue = static_cast<const int32_t*>(p->GetInfo(context, KVX_KEY_FORMAT_COUNT));
    const int32_t count = countValue ? *countValue : 0;
    // Types follow the list length: the first format gets 4096, and with two loaded the next gets
    // 4098.
    p->FileType = 4096 + static_cast<int32_t>(KVIOPlugins().size());
    p->FormatIndex = i;
    TKVFileFormatInfo info;
    info.FileType = p->FileType;
    info.FullName = InfoText(*p, context, KVX_KEY_NAME);
    info.Extensions = InfoText(*p, context, KVX_KEY_EXTENSIONS);
    const int32_t* flags = static_cast<const int32_t*>(p->GetInfo(context, KVX_KEY_CAPABILITIES));
    p->Capabilities = flags ? *flags : 0;
    // Testing a stream is offered only together with reading.
    if (p->Capabilities & KVX_CAN_READ) {
      info.ReadFunction = PluginRead;
      info.TryFunction = PluginTry;
    }
    if (p->Capabilities & KVX_CAN_WRITE) info.WriteFunction = PluginWrite;
    if (!(p->Capabilities & KVX_THREAD_SAFE)) p->Lock = std::make_unique<std::mutex>();
    result = p->FileType;
    p->Finalize(context);
    // The plug-in enters the list before its format enters the registry, so PluginOf can find it
    // from the first registry call on.
    KVIOPlugins().push_back(std::move(p));
    KVFileFormatAdd(info);
    // The count comes from the library: with 3 the loop ends after index 2, and with a missing or
    // zero count after the first format.
    if (i + 1 >= count) break;
  }
  return result;
}

void KVFreeExtIOPlugins() {
  auto& plugins = KVIOPlugins();
  for (auto& plugin : plugins) {
    // The format leaves the registry before its library is closed, so no lookup can lead into
    // unloaded code.
    KVFileFormatRemove(plugin->FileType);
    dlclose(plugin->Handle);
  }
  plugins.clear();
}

namespace {
// The stop of the I/O unit at process exit: the plug-in formats leave the registry and their
// libraries are freed. The lists are made first, so that they outlive this object.
struct TIOUnitStop {
  TIOUnitStop() {
    kvgFileFormats();
    KVIOPlugins();
  }
  // After an earlier explicit KVFreeExtIOPlugins the list is empty and this does nothing.
  ~TIOUnitStop() { KVFreeExtIOPlugins(); }
} gIOUnitStop;
}  // namespace
