/*
 * Converts pixel rows between ICC profiles with Little CMS. A profile comes from raw bytes or the
 * built-in sRGB, and opening it gives it a load id. Transform widens source pixels to 16-bit
 * channels, runs a transform cached in the source profile object, and packs the result as 8-bit
 * BGR. Apply and Apply2 feed it bitmap rows, into a second bitmap or in place. Closing a profile
 * also drops its cached transform.
 */
#include "imaging/core/icc_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/bitmap_access.h"
#include "platform/exceptions.h"

namespace {

// Ids start at 1 because 0 stands for no open profile.
std::atomic<uint64_t> gNextLoadId{1};
std::atomic<uint64_t> gTransformsCreated{0};

cmsHPROFILE AsProfile(void* p) { return static_cast<cmsHPROFILE>(p); }

// The 16-bit layout the work array has for each pixel layout.
cmsUInt32Number WorkType(TKVColorSpace f) {
  switch (f) {
    case kvcmsRGB:
    case kvcmsBGR:
    case kvcmsRGB48:
    case kvcmsRGB48_SE:
      return TYPE_RGB_16;
    case kvcmsCMYK:
    case kvcmsCMYK6:
      return TYPE_CMYK_16;
    case kvcmsCIELab:
      return TYPE_Lab_16;
    case kvcmsGray8:
      return TYPE_GRAY_16;
    case kvcmsYCBCR:
      // This descriptor names no colour space, so ProfileFits falls to its default case and
      // accepts any profile space with three channels.
      return CHANNELS_SH(3) | BYTES_SH(2);
  }
  return 0;
}

int WorkChannels(TKVColorSpace f) { return T_CHANNELS(WorkType(f)); }

int32_t SourceBytes(TKVColorSpace f) {
  switch (f) {
    case kvcmsGray8: return 1;
    case kvcmsCMYK: return 4;
    case kvcmsCMYK6:
    case kvcmsRGB48:
    case kvcmsRGB48_SE: return 6;
    default: return 3;
  }
}

// Whether every row of the bitmap holds width pixels of bytesPerPixel bytes.
bool RowsHold(TKVBitmap& bitmap, int32_t bytesPerPixel) {
  // The product is formed in 64 bits so that a large width cannot overflow it.
  return int64_t{bitmap.GetWidth()} * bytesPerPixel <= bitmap.GetRowLen();
}

bool ProfileFits(cmsHPROFILE profile, TKVColorSpace f) {
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
  switch (T_COLORSPACE(WorkType(f))) {
    case PT_RGB: return space == cmsSigRgbData;
    case PT_CMYK: return space == cmsSigCmykData;
    case PT_Lab: return space == cmsSigLabData;
    case PT_GRAY: return space == cmsSigGrayData;
    default: return cmsChannelsOfColorSpace(space) == 3;
  }
}

// Multiplying by 257 repeats the byte in both halves, so 0 stays 0, 128 becomes 32896 and 255
// becomes 65535, the full range.
uint16_t Wide(uint8_t b) { return static_cast<uint16_t>(b * 257); }

// Widens count source pixels into 16-bit channels; the source is only read.
void Widen(TKVColorSpace f, const uint8_t* s, uint16_t* w, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    switch (f) {
      case kvcmsRGB:
      case kvcmsYCBCR:
        w[0] = Wide(s[0]), w[1] = Wide(s[1]), w[2] = Wide(s[2]);
        s += 3, w += 3;
        break;
      case kvcmsBGR:
        w[0] = Wide(s[2]), w[1] = Wide(s[1]), w[2] = Wide(s[0]);
        s += 3, w += 3;
        break;
      case kvcmsCMYK:
        // This layout is inverted: byte 255 becomes 0 and byte 0 becomes 65535. The six-byte
        // layout below is not inverted, and its last two bytes are skipped.
        for (int k = 0; k < 4; ++k) w[k] = static_cast<uint16_t>(65535 - Wide(s[k]));
        s += 4, w += 4;
        break;
      case kvcmsCMYK6:
        for (int k = 0; k < 4; ++k) w[k] = Wide(s[k]);
        s += 6, w += 4;
        break;
      case kvcmsCIELab:  // a and b are signed; the 16-bit encoding puts 0 at the middle
        // Flipping the top bit turns a signed byte into an offset one: -128 becomes 0, 0 becomes
        // 128 and 127 becomes 255.
        w[0] = Wide(s[0]), w[1] = Wide(s[1] ^ 0x80), w[2] = Wide(s[2] ^ 0x80);
        s += 3, w += 3;
        break;
      case kvcmsGray8:
        w[0] = Wide(s[0]);
        s += 1, w += 1;
        break;
      case kvcmsRGB48:
        // Low byte first: bytes 0x12 0x34 read as 0x3412 here and as 0x1234 in the swapped layout
        // below.
        for (int k = 0; k < 3; ++k) w[k] = static_cast<uint16_t>(s[2 * k] | s[2 * k + 1] << 8);
        s += 6, w += 3;
        break;
      case kvcmsRGB48_SE:
        for (int k = 0; k < 3; ++k) w[k] = static_cast<uint16_t>(s[2 * k] << 8 | s[2 * k + 1]);
        s += 6, w += 3;
        break;
    }
  }
}

}  // namespace

TKVICC::~TKVICC() { Clear(); }

uint64_t TKVICC::TransformsCreated() { return gTransformsCreated.load(); }

void TKVICC::Clear() {
  CloseProfileFromRaw();
  data_.clear();
  data_.shrink_to_fit();
}

void TKVICC::LoadFromBuffer(const void* buffer, int64_t size) {
  // The old data goes before the new is copied, so buffer must not point into this object's own
  // bytes. A null buffer or an unusable size leaves the object empty.
  Clear();
  if (buffer && size > 0 && size <= INT32_MAX) {  // the stream form carries an int32 size
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    data_.assign(bytes, bytes + size);
  }
  OpenProfileFromRaw();
}

void TKVICC::SaveToStream(TStream& stream, bool raw) const {
  if (!raw) {
    const uint32_t size = static_cast<uint32_t>(data_.size());
    const uint8_t le[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    stream.WriteBuffer(le, 4);
  }
  if (!data_.empty()) stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

void TKVICC::LoadFromStream(TStream& stream, bool raw) {
  Clear();
  int64_t size;
  if (raw) {
    // Raw form takes the whole stream as the profile, so a non-empty stream must stand at its
    // start; from a later position the size exceeds what remains and the check below raises.
    size = stream.GetSize();
  } else {
    uint8_t le[4];
    stream.ReadBuffer(le, 4);
    // The length is read as signed, so four 0xFF bytes give -1 and are refused. The object has
    // already been cleared by then and stays empty after an error.
    size = static_cast<int32_t>(le[0] | le[1] << 8 | le[2] << 16 | static_cast<uint32_t>(le[3]) << 24);
  }
  const int64_t remaining = stream.GetSize() - stream.GetPosition();
  if (size < 0 || size > remaining) throw EReadError("Invalid ICC profile size");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0) stream.ReadBuffer(bytes.data(), size);
  data_ = std::move(bytes);
  OpenProfileFromRaw();
}

void TKVICC::Assign(const TKVICC& source) {
  // Without this test, assigning an object to itself would clear the bytes it is about to copy.
  if (&source == this) return;
  // The built-in profile has no raw bytes to copy, so it is created anew.
  if (source.builtInSRGB_) {
    Assign_sRGBProfile();
    return;
  }
  Clear();
  data_ = source.data_;
  OpenProfileFromRaw();
}

void TKVICC::Assign_sRGBProfile() {
  Clear();
  // data_ stays empty here, so SaveToStream writes a length of 0 for this profile, or nothing in
  // raw form.
  Open(cmsCreate_sRGBProfile());
  builtInSRGB_ = IsValid();
}

void TKVICC::Assign_LabProfile(double, double, double) { Clear(); }
void TKVICC::Assign_LabProfileFromTemp(int32_t) { Clear(); }
void TKVICC::Assign_LabProfileD50() { Clear(); }
void TKVICC::Assign_XYZProfile() { Clear(); }

void TKVICC::OpenProfileFromRaw() {
  CloseProfileFromRaw();
  if (data_.empty() || data_.size() > UINT32_MAX) return;
  Open(cmsOpenProfileFromMem(data_.data(), static_cast<cmsUInt32Number>(data_.size())));
}

void TKVICC::Open(void* profile) {
  profile_ = profile;
  // Each successful open takes a new id, so a transform cached elsewhere against this object's
  // earlier profile no longer matches, even if the object's address is the same.
  loadId_ = profile ? gNextLoadId.fetch_add(1) : 0;
}

void TKVICC::CloseProfileFromRaw() {
  // The cached transform was built from the profile being closed and must not serve the next one.
  FreeTransform();
  if (profile_) cmsCloseProfile(AsProfile(profile_));
  profile_ = nullptr;
  builtInSRGB_ = false;
  loadId_ = 0;
  cachedIn_ = cachedOut_ = kvcmsRGB;
  cachedKey1_ = cachedKey2_ = 0;
  cachedDestId_ = 0;
}

void TKVICC::FreeTransform() {
  if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
  transform_ = nullptr;
}

bool TKVICC::EnsureTransform(TKVICC& destProfile, TKVColorSpace inFormat, TKVColorSpace outFormat,
                             int32_t key1, int32_t key2) {
  // The destination is compared by load id, which notices a reload between calls. The two keys
  // only take part in this comparison: changing either forces a rebuild but does not alter how the
  // transform is made.
  if (transform_ && inFormat == cachedIn_ && outFormat == cachedOut_ && key1 == cachedKey1_ &&
      key2 == cachedKey2_ && destProfile.loadId_ == cachedDestId_)
    return true;
  FreeTransform();
  // The cache fields are filled even if the steps below fail. That does no harm, since transform_
  // is then null and the next call tries again.
  cachedIn_ = inFormat, cachedOut_ = outFormat;
  cachedKey1_ = key1, cachedKey2_ = key2;
  cachedDestId_ = destProfile.loadId_;
  if (!IsValid() || !destProfile.IsValid()) return false;
  // Both profiles must suit their pixel layouts, because the work arrays are sized from the layout
  // and not from the profile.
  if (!ProfileFits(AsProfile(profile_), inFormat) || !ProfileFits(AsProfile(destProfile.profile_), outFormat))
    return false;
  transform_ = cmsCreateTransform(AsProfile(profile_), WorkType(inFormat), AsProfile(destProfile.profile_),
                                  WorkType(outFormat), INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC);
  if (transform_) gTransformsCreated.fetch_add(1);
  return transform_ != nullptr;
}

bool TKVICC::Transform(TKVICC& destProfile, TKVColorSpace inFormat, TKVColorSpace outFormat, int32_t key1,
                       int32_t key2, const void* source, void* dest, int32_t count) {
  if (outFormat != kvcmsBGR || count < 0) return false;
  if (!EnsureTransform(destProfile, inFormat, outFormat, key1, key2)) return false;
  // An empty run still reports whether a transform could be made.
  if (count == 0) return true;
  std::vector<uint16_t> in(static_cast<size_t>(count) * WorkChannels(inFormat));
  std::vector<uint16_t> out(static_cast<size_t>(count) * WorkChannels(outFormat));
  // The whole run is copied out before dest is written, so source and dest may be the same row, as
  // in Apply2.
  Widen(inFormat, static_cast<const uint8_t*>(source), in.data(), count);
  cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in.data(), out.data(),
                 static_cast<cmsUInt32Number>(count));
  auto* d = static_cast<uint8_t*>(dest);
  for (int32_t i = 0; i < count; ++i, d += 3) {
    const uint16_t* rgb = &out[static_cast<size_t>(i) * 3];
    // The work pixels are in RGB order and are stored as BGR. Taking the high byte undoes Wide
    // exactly: 32896 gives 128 again.
    d[0] = static_cast<uint8_t>(rgb[2] >> 8);
    d[1] = static_cast<uint8_t>(rgb[1] >> 8);
    d[2] = static_cast<uint8_t>(rgb[0] >> 8);
  }
  return true;
}

bool TKVICC::Apply(TKVBitmap& source, TKVColorSpace inFormat, TKVBitmap& dest, TKVColorSpace outFormat,
                   TKVICC& destProfile, int32_t key1, int32_t key2) {
  // The same bitmap is refused because allocating dest would replace the pixels still to be read.
  if (outFormat != kvcmsBGR || &source == &dest) return false;
  if (!RowsHold(source, SourceBytes(inFormat))) return false;
  const int32_t width = source.GetWidth(), height = source.GetHeight();
  // This happens before a transform is known to exist, so a failed call can still leave dest with
  // a new size and format.
  dest.Allocate(width, height, kv24RGB);
  TKVAccessScope reading(source, TKVDataAccess{kvdRead});
  TKVAccessScope writing(dest, TKVDataAccess{kvdWrite});
  // Stays false for a bitmap without rows.
  bool result = false;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = source.GetScanLine(y);
    result = Transform(destProfile, inFormat, outFormat, key1, key2, in, dest.GetScanLine(y), width);
    if (!result) break;
  }
  dest.FreeAllMaps();
  source.FreeAllMaps();
  return result;
}

bool TKVICC::Apply2(TKVBitmap& bitmap, TKVColorSpace inFormat, TKVColorSpace outFormat, TKVICC& destProfile,
                    int32_t key1, int32_t key2) {
  // Each row must hold the wider of the two layouts: 100 gray pixels take 100 bytes to read but
  // 300 to write, so a 100-byte row is refused.
  if (!RowsHold(bitmap, std::max(SourceBytes(inFormat), SourceBytes(outFormat)))) return false;
  const int32_t width = bitmap.GetWidth(), height = bitmap.GetHeight();
  bool result = false;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap.GetScanLine(y);
    // Results are packed from the row's start and the bitmap's own format is not changed. For 100
    // four-byte CMYK pixels, the first 300 bytes become BGR and the last 100 keep their old
    // values.
    result = Transform(destProfile, inFormat, outFormat, key1, key2, row, row, width);
    if (!result) break;
  }
  bitmap.FreeAllMaps();
  return result;
}
