// ICC profiles made with lcms2 for the tests, as the bytes a file would hold.
#pragma once
#include <lcms2.h>

#include <cstdint>
#include <vector>

// The profile's bytes; the profile is closed.
inline std::vector<uint8_t> ProfileBytes(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

inline std::vector<uint8_t> SRGBProfileBytes() { return ProfileBytes(cmsCreate_sRGBProfile()); }

// An RGB space with wide primaries and gamma 1.8, unlike sRGB: colours change visibly through it.
inline std::vector<uint8_t> WideRGBProfileBytes() {
  cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1}, {0.1596, 0.8404, 1}, {0.0366, 0.0001, 1}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE p = cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves);
  cmsFreeToneCurve(gamma);
  return ProfileBytes(p);
}
