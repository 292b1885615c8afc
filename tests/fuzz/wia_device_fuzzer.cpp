// Feeds arbitrary bytes as an image-acquisition device's answers, through the whole transfer
// path over the test source. Byte 0 % 5 picks a memory bitmap, a bitmap file or a JPEG page (the
// rest of the input is the page, its data header cut to byte 1 % 32 bytes when that is below
// 28), a camera thumbnail, or an attribute vector of 32-bit values (byte 0 / 5 picks the
// property). A page reported as acquired has a row for every line; a list holds no more values
// than its vector; nothing is read outside what the device gave. Pages stating more than
// FuzzMaxPixels are left out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "imaging/core/bitmap.h"
#include "imaging/io/wia.h"
#include "platform/test_scan_source.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

std::shared_ptr<TTestScanSource> Register(const char* name, bool camera) {
  auto source = std::make_shared<TTestScanSource>(name, name);
  source->camera = camera;
  source->jpegPages = {{0}};
  KVRegisterScanSource(source);
  return source;
}

// Whether a page's header states more than FuzzMaxPixels (kept out for speed): a DIB's at
// `skip` (a bitmap file's own header comes first), or any JPEG frame's.
bool PageTooLarge(const std::vector<uint8_t>& page, int format) {
  if (format == 2) return FuzzJpegDeclaresLargeFrame(page.data(), page.size());
  const size_t skip = format == 1 ? 14 : 0;
  if (page.size() < skip + 12) return false;
  const uint8_t* dib = page.data() + skip;
  uint32_t headerSize;
  std::memcpy(&headerSize, dib, 4);
  if (headerSize == 12) return FuzzTooLarge(dib[4] | dib[5] << 8, dib[6] | dib[7] << 8);
  int32_t width, height;
  std::memcpy(&width, dib + 4, 4);
  std::memcpy(&height, dib + 8, 4);
  return FuzzTooLarge(width, height);
}

void Page(const uint8_t* data, size_t size, TKVWiaHostile& hostile) {
  static const TWiaGuid* formats[] = {&WiaImgFmt_MEMORYBMP, &WiaImgFmt_BMP, &WiaImgFmt_JPEG};
  const std::vector<uint8_t> bytes(data + 2, data + size);
  if (PageTooLarge(bytes, data[0] % 5)) return;
  const size_t headerLength = data[1] % 32;
  hostile.page = [&](std::vector<uint8_t>& page) { page = bytes; };
  hostile.header = [&](std::vector<uint8_t>& header) {
    if (headerLength < header.size()) header.resize(headerLength);
  };
  TKVWia wia;
  TKVBitmap target;
  wia.TargetBitmap = &target;
  if (!wia.ConnectTo(0) || !wia.SetItemPropertyVariant(WIA_IPA_FORMAT, formats[data[0] % 5]->ToString())) __builtin_trap();
  if (wia.Transfer(false)) FuzzCheckBitmap(target);
}

void Thumbnail(const uint8_t* data, size_t size, TKVWiaHostile& hostile) {
  const std::vector<uint8_t> bytes(data + 1, data + size);
  hostile.thumbnail = [&](std::vector<uint8_t>& thumb) { thumb = bytes; };
  TKVWia wia;
  TKVWiaItem* item = nullptr;
  if (!wia.ConnectTo(1) || !wia.GetDefaultItem(item, false)) __builtin_trap();
  TKVBitmap thumb;
  if (wia.GetItemThumbnail(item, &thumb)) FuzzCheckBitmap(thumb);
}

void Attributes(const uint8_t* data, size_t size, TKVWiaHostile& hostile) {
  std::vector<int32_t> values((size - 1) / 4);
  if (!values.empty()) std::memcpy(values.data(), data + 1, values.size() * 4);
  static const int32_t ids[] = {WIA_IPA_DATATYPE, WIA_IPS_XRES, WIA_DPS_DOCUMENT_HANDLING_SELECT};
  const int32_t id = ids[(data[0] / 5) % 3];
  hostile.attributes[id] = values;
  TKVWia wia;
  if (!wia.ConnectTo(0)) __builtin_trap();
  TKVWiaAttrib attrib;
  TKVWiaValues result;
  wia.GetItemPropertyAttrib(id, id == WIA_DPS_DOCUMENT_HANDLING_SELECT ? wia.GetRoot() : nullptr, attrib, result);
  FuzzCheck(result.Count >= 0 && size_t(result.Count) == result.Values.size() && result.Values.size() <= values.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto scanner = Register("fuzz:0", false);
  static const auto camera = Register("fuzz:1", true);
  if (size < 2) return 0;
  TKVWiaHostile hostile;
  KVSetWiaHostile(&hostile);
  switch (data[0] % 5) {
    case 3: Thumbnail(data, size, hostile); break;
    case 4: Attributes(data, size, hostile); break;
    default: Page(data, size, hostile); break;
  }
  KVSetWiaHostile(nullptr);
  return 0;
}
