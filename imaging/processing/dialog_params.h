// TIPDialogParams: the settings of the processing-preview dialog, one value set per page. Kept as
// a 221-byte little-endian block in files and streams, and readable and settable as text by key.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "imaging/core/pixel_format.h"
#include "imaging/processing/convolution.h"

class TStream;

class TIPDialogParams {
public:
  static constexpr int32_t StoredSize = 221;

  TIPDialogParams();

  // One write of the 221 bytes at the stream's position.
  void SaveToStream(TStream& stream) const;
  // One read of up to 221 bytes over the stored image: a short stream changes only what it
  // covers, and the alignment gaps keep what was read there.
  void LoadFromStream(TStream& stream);
  // Through a file written beside the target; raises EFCreateError.
  void SaveToFile(const std::string& fileName) const;
  // Raises EFOpenError, leaving the record as it was.
  void LoadFromFile(const std::string& fileName);

  // Keys lose their control characters and are compared in upper case. "INVALID PROPERTY" for
  // an unknown key; an unknown key is ignored by SetProperty.
  std::string GetProperty(const std::string& key) const;
  void SetProperty(const std::string& key, const std::string& value);

  int32_t Contrast = 0, Brightness = 0;
  int32_t HsvHue = 0, HsvSat = 0, HsvVal = 0;
  int32_t HslHue = 0, HslSat = 0, HslLum = 0;
  int32_t Red = 0, Green = 0, Blue = 0;
  TGraphFilter UserFilter{{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0};
  TRGB ThresholdDown{0, 0, 0}, ThresholdUp{255, 255, 255};
  TRGB EqDown{0, 0, 0}, EqUp{255, 255, 255};
  int32_t BumpLeft = 0, BumpTop = 0, BumpWidth = 150, BumpHeight = 150;
  TRGB BumpColour{255, 255, 255};
  int32_t BumpSrc = 0;
  bool BumpAuto = true;
  int32_t LensLeft = 0, LensTop = 0, LensWidth = 150, LensHeight = 150;
  double LensRef = 1.7;
  bool LensAuto = true;
  int32_t WaveAmplitude = 10, WaveLength = 10, WavePhase = 0;
  bool WaveReflect = false;
  int32_t MorphFilter = 0, MorphWinSize = 1;
  double RotateAngle = 0;
  double Gamma = 1.0;
  int32_t SharpenAmount = 1, SharpenSize = 4;
  int32_t FftLeft = -1, FftTop = -1, FftRight = -1, FftBottom = -1;
  bool FftGrayScale = true;

private:
  using TBlock = std::array<uint8_t, StoredSize>;
  void Encode(TBlock& block) const;
  void Decode(const TBlock& block);
  // The last stored image; its alignment gaps are written back as they were read.
  TBlock stored_{};
};
