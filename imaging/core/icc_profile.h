// One ICC colour profile and the conversion of pixel runs from it to another profile (lcms2).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/stream.h"

// Pixel layouts exchanged with the colour converter.
enum TKVColorSpace : uint8_t {
  kvcmsRGB,       // 3 bytes red, green, blue
  kvcmsBGR,       // 3 bytes blue, green, red (TRGB)
  kvcmsCMYK,      // TCMYK, inks complemented
  kvcmsCMYK6,     // 6 bytes, the first four c, m, y, k as ink amounts
  kvcmsCIELab,    // TCIELab
  kvcmsGray8,     // 1 byte grey
  kvcmsRGB48,     // 3 little-endian words red, green, blue
  kvcmsRGB48_SE,  // 3 big-endian words red, green, blue
  kvcmsYCBCR,     // 3 bytes
};

class TKVBitmap;

class TKVICC {
public:
  TKVICC() = default;
  ~TKVICC();
  TKVICC(const TKVICC&) = delete;
  TKVICC& operator=(const TKVICC&) = delete;

  void Clear();
  bool IsValid() const { return profile_ != nullptr; }

  // A size above INT32_MAX keeps no bytes and leaves the object invalid.
  void LoadFromBuffer(const void* buffer, int64_t size);
  // Without raw: an int32 size (little-endian) and the bytes; with raw: the bytes only.
  void SaveToStream(TStream& stream, bool raw) const;
  // Raises EReadError, leaving the object cleared, for a size that the stream cannot hold.
  void LoadFromStream(TStream& stream, bool raw);
  void Assign(const TKVICC& source);

  // The built-in sRGB profile; no bytes are kept.
  void Assign_sRGBProfile();
  // These leave the object without a profile.
  void Assign_LabProfile(double a, double b, double c);
  void Assign_LabProfileFromTemp(int32_t temperature);
  void Assign_LabProfileD50();
  void Assign_XYZProfile();

  void OpenProfileFromRaw();
  void CloseProfileFromRaw();
  void FreeTransform();

  // Converts count pixels from this profile to destProfile. The transform is cached and
  // re-made when the formats, the keys or the destination profile change. Only kvcmsBGR
  // output is written; other outputs, a profile whose colour space does not fit its layout
  // and a transform that cannot be made give false. The source is never written.
  bool Transform(TKVICC& destProfile, TKVColorSpace inFormat, TKVColorSpace outFormat, int32_t key1,
                 int32_t key2, const void* source, void* dest, int32_t count);
  // Row by row from source into dest (sized like source); stops at the first failing row.
  // False, with nothing converted, when the rows are too short for inFormat (Apply2: or for
  // the 3 bytes written per pixel).
  bool Apply(TKVBitmap& source, TKVColorSpace inFormat, TKVBitmap& dest, TKVColorSpace outFormat,
             TKVICC& destProfile, int32_t key1, int32_t key2);
  // The same in place.
  bool Apply2(TKVBitmap& bitmap, TKVColorSpace inFormat, TKVColorSpace outFormat, TKVICC& destProfile,
              int32_t key1, int32_t key2);

  const std::vector<uint8_t>& ProfileData() const { return data_; }
  // Number of transforms made by all profile objects of the process.
  static uint64_t TransformsCreated();

private:
  bool EnsureTransform(TKVICC& destProfile, TKVColorSpace inFormat, TKVColorSpace outFormat, int32_t key1,
                       int32_t key2);
  void Open(void* profile);

  std::vector<uint8_t> data_;
  void* profile_ = nullptr;     // cmsHPROFILE
  bool builtInSRGB_ = false;    // opened by Assign_sRGBProfile, without bytes
  uint64_t loadId_ = 0;         // unique per opened profile, so a reloaded destination is seen
  TKVColorSpace cachedIn_ = kvcmsRGB;
  TKVColorSpace cachedOut_ = kvcmsRGB;
  int32_t cachedKey1_ = 0;
  int32_t cachedKey2_ = 0;
  uint64_t cachedDestId_ = 0;
  void* transform_ = nullptr;  // cmsHTRANSFORM
};
