// Content test of portable maps: a known magic, then a width and a height above 0.
#include "imaging/formats/pxm.h"
#include "imaging/formats/pxm_tokens.h"

namespace {
constexpr int64_t kScanLimit = 64 << 10;
constexpr int32_t kTokenLimit = 501;
// Most streams fail at their first token: a small buffer keeps that cheap.
constexpr int32_t kBufferSize = 4096;
}  // namespace

bool TryPXM(TStream& stream) {
  const int64_t start = stream.GetPosition();
  bool ok = false;
  {
    TPxmTokens tokens(stream, kScanLimit, kBufferSize);
    TPxmHeader header;
    header.Read(tokens, nullptr, kTokenLimit);
    ok = header.Known() && header.width > 0 && header.height > 0;
  }
  stream.Seek(start, soFromBeginning);
  return ok;
}
