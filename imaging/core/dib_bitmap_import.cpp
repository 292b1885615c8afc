// Packed DIBs read into a DIB-section bitmap.
#include "imaging/core/dib_bitmap.h"

int32_t _KVCopyDIB2Bitmap2Ex(std::span<const uint8_t> dib, TKVDibbitmap* bitmap, TDibBits bits) {
  if (!bitmap) return 0;
  const int32_t result = _CopyDIB2BitmapEx(dib, bitmap, bits);
  if (result == 0) bitmap->FreeBits();  // an unreadable DIB leaves no stale pixels behind
  return result;
}

int32_t _KVCopyDIB2Bitmap2Ex(const GlobalBlock& dib, TKVDibbitmap* bitmap, TDibBits bits) {
  return _KVCopyDIB2Bitmap2Ex(dib.Bytes(), bitmap, bits);
}
