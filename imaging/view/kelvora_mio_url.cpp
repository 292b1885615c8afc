// Multi-image I/O component: loading from an http:// address.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

#include "imaging/core/helper_streams.h"
#include "imaging/core/temp_files.h"
#include "imaging/io/format_detection.h"
#include "imaging/io/kelvora_io_url.h"
#include "imaging/view/kelvora_mio.h"
#include "platform/stream.h"

// The subtype of a Content-Type, as a file extension that cannot leave its folder: cut at ";",
// letters and digits only, at most 8 of them.
std::string KVContentTypeExtension(const std::string& contentType) {
  // "image/svg+xml; charset=utf-8" gives "svgxml", and "image/vnd.microsoft.icon" is cut to
  // "vndmicro". Without a ";" the count passed to substr is huge and simply means the rest of the
  // string.
  const size_t slash = contentType.find('/');
  if (slash == std::string::npos) return "";
  const std::string subtype = contentType.substr(slash + 1, contentType.find(';', slash) - slash - 1);
  std::string extension;
  // The cast matters because isalnum is undefined for negative char values.
  for (char c : subtype)
    if (std::isalnum(static_cast<unsigned char>(c)) && extension.size() < 8) extension += c;
  return extension;
}

void TKelvoraMIO::LoadFromURL(const std::string& url) {
  if (!HttpLibraryReady()) {
    Aborting = true;
    return;
  }
  Aborting = false;
  THttpRequest request;
  const auto percent = [this](int64_t received, int64_t expected) {
    Progress(int32_t(std::nearbyint(double(received) * 100.0 / double(expected))));
  };
  // The second callback lets a running transfer see Aborting.
  if (!KVImageRequest(url, ProxyAddress, ProxyUser, ProxyPassword, percent, [this] { return Aborting.load(); },
                      request)) {
    FailWithFinish();
    return;
  }
  const THttpResult reply = HttpGet(request);
  // Stopped by the caller: nothing more happens.
  if (Aborting) return;
  if (!reply.Succeeded()) {
    FailWithFinish();
    return;
  }
  TKVMemStream stream(const_cast<uint8_t*>(reply.body.data()), int64_t(reply.body.size()));
  // These four formats are read straight from memory; anything else goes through a temporary file
  // and LoadFromFile.
  switch (FindStreamFormat(stream)) {
    case 1: return LoadFromStreamTIFF(stream);
    case 2: return LoadFromStreamGIF(stream);
    case 6: return LoadFromStreamICO(stream);
    case 19: return LoadFromStreamDCX(stream);
    default: break;
  }
  const std::string fileName = KVGetTempFileName2() + "." + KVContentTypeExtension(reply.contentType);
  // Tells a failed creation from a failed write. Creation is exclusive, so if it fails the name
  // may belong to a file that is not ours and must not be removed.
  bool created = false;
  try {
    TFileStream file(fileName, fmCreateExclusive);
    created = true;
    file.WriteBuffer(reply.body.data(), int64_t(reply.body.size()));
  } catch (...) {
    // The stream was closed when the try block unwound, so the partial file can be deleted.
    if (created) std::remove(fileName.c_str());
    FailWithFinish();
    return;
  }
  // A failed load must not skip the removal below, so the exception ends here as Aborting.
  try {
    LoadFromFile(fileName);
  } catch (...) {
    Aborting = true;
  }
  std::remove(fileName.c_str());
}
