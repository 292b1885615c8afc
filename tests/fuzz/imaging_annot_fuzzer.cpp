// Feeds arbitrary bytes to the imaging annotation parser, builds tag data from what it kept and
// parses that again: the same marks must come back.
#include <cstring>

#include "fuzz_input.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/core/view_globals.h"

namespace {

bool SameImage(TKVBitmap* a, TKVBitmap* b) {
  // Two missing images match; a missing one never matches a present one.
  if (!a || !b) return a == b;
  if (a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight() || a->GetPixelFormat() != b->GetPixelFormat())
    return false;
  // Any format other than kv1g is compared as 24 bits a pixel, so only kv1g rows can end inside a
  // byte.
  const int32_t bits = a->GetPixelFormat() == kv1g ? a->GetWidth() : a->GetWidth() * 24;
  for (int32_t y = 0; y < a->GetHeight(); ++y) {
    const uint8_t *ra = a->GetScanLine(y), *rb = b->GetScanLine(y);
    if (std::memcmp(ra, rb, size_t(bits / 8)) != 0) return false;
    // Padding bits after the last pixel are left out: a kv1g row 10 wide compares one whole byte,
    // then the top two bits of the next (mask 0xC0). With no bits left over, the byte past the
    // pixels is not read.
    const uint8_t mask = uint8_t(0xFF00 >> (bits % 8));
    if (bits % 8 && (ra[bits / 8] & mask) != (rb[bits / 8] & mask)) return false;
  }
  return true;
}

// An absent text equals an empty one, so a mark may come back with either.
bool SameMark(const TKVImagingObject& a, const TKVImagingObject& b) {
  return std::memcmp(a.Attributes, b.Attributes, sizeof(a.Attributes)) == 0 && a.Points == b.Points &&
         a.Text.value_or("") == b.Text.value_or("") && SameImage(a.Image.get(), b.Image.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gSystemDPIX = gSystemDPIY = 96;  // creation scales then convert heights exactly
  TKVImagingAnnot first;
  first.LoadFromStandardBuffer(data, int64_t(size));
  const std::vector<uint8_t> built = first.SaveToStandardBuffer();
  FuzzCheck(built.empty() == (first.GetObjectsCount() == 0));
  TKVImagingAnnot second;
  second.LoadFromStandardBuffer(built.data(), int64_t(built.size()));
  // Equal counts, checked first, keep the index below valid in both lists.
  FuzzCheck(second.GetObjectsCount() == first.GetObjectsCount());
  for (int32_t i = 0; i < first.GetObjectsCount(); ++i) FuzzCheck(SameMark(*first.GetObject(i), *second.GetObject(i)));
  return 0;
}
