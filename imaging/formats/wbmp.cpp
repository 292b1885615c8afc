// Wireless bitmap type 0: a header of multi-byte integers, then 1-bit rows, set bits white.
#include <algorithm>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/default_resolution.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/formats/wbmp.h"
#include "imaging/formats/writer_support.h"
#include "imaging/params/io_params.h"

namespace {

// Seven bits a byte, most significant group first, at most four bytes; false at the end.
bool ReadMultiByte(TStream& stream, int64_t& value) {
  // 0x81 0x48 gives 1, then 1 << 7 | 0x48 = 200. Four groups hold 28 bits, so the result is at
  // most 268435455 and fits an int32_t.
  value = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (stream.Read(&b, 1) != 1) return false;
    value = value << 7 | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return true;
}

// Splits value into 7-bit groups, lowest first, then sends them in reverse with the top bit set on
// all but the last. 200 is stored as 0x48, 0x01 and goes out as 0x81 0x48. The do loop gives zero
// its one byte, and 32 bits need at most the five bytes reserved.
void WriteMultiByte(TKVCheckedWriter& out, uint32_t value) {
  uint8_t bytes[5];
  int n = 0;
  do {
    bytes[n++] = uint8_t(value & 0x7F);
    value >>= 7;
  } while (value);
  for (int i = n - 1; i >= 0; --i) out.Byte(uint8_t(bytes[i] | (i ? 0x80 : 0)));
}

}  // namespace

void WBMPReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview) {
  int64_t type = 0, fixed = 0, width = 0, height = 0;
  if (!ReadMultiByte(stream, type) || !ReadMultiByte(stream, fixed) || !ReadMultiByte(stream, width) ||
      !ReadMultiByte(stream, height) || type != 0 || fixed != 0 || width == 0 || height == 0)
    return KVAbort(progress, "not a wireless bitmap of type 0");
  const int64_t rowBytes = (width + 7) / 8;
  // Checked before the bitmap is allocated, so a header that claims more rows than the stream has
  // bytes for is refused early. A row of 10 pixels takes 2 bytes.
  if (!KVRasterFits(rowBytes, height, stream.GetSize() - stream.GetPosition()))
    return KVAbort(progress, "wireless bitmap is larger than its data");
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.Width = int32_t(width);
  params.Height = int32_t(height);
  params.SetDpiX(gDefaultDPIX);
  params.SetDpiY(gDefaultDPIY);
  params.FreeColorMap();
  // A preview ends here with params filled in and the bitmap untouched.
  if (preview) return;
  try {
    bitmap.Allocate(int32_t(width), int32_t(height), kv1g);
    for (int32_t y = 0; y < height; ++y) {
      if (stream.Read(bitmap.GetScanLine(y), rowBytes) != rowBytes)
        return KVAbort(progress, "wireless bitmap data ends before the last row");
      if (progress.OnProgress) progress.OnProgress(progress.Sender, int32_t(int64_t(y) * 100 / height));
    }
  } catch (const std::bad_alloc&) {
    KVAbort(progress, "not enough memory for the wireless bitmap");
  } catch (const std::exception& e) {
    KVAbort(progress, e.what());
  }
}

void WBMPWriteStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals&, TProgressRec& progress) {
  std::unique_ptr<TKVBitmap> holder;
  // holder owns the converted copy when one is made, so it has to live as long as image is used.
  TKVBitmap& image = KVWorkImage(bitmap, kv1g, holder);
  const int32_t w = image.GetWidth(), h = image.GetHeight();
  TKVCheckedWriter out(stream, progress);
  // The type and the fixed header, the two zeros WBMPReadStream insists on.
  out.Byte(0);
  out.Byte(0);
  WriteMultiByte(out, uint32_t(w));
  WriteMultiByte(out, uint32_t(h));
  for (int32_t y = 0; y < h && !out.Failed(); ++y) {
    out.Put(image.GetScanLine(y), (int64_t(w) + 7) / 8);
    out.Progress(y, h);
  }
}
