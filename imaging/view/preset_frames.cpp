/*
 * Pairs PNG pictures linked in as byte arrays with the rectangle each leaves for the thumbnail,
 * and returns them as one shared table. The table is built on the first call and points into the
 * arrays without copying them.
 */
#include "imaging/view/preset_frames.h"

// The pictures, embedded by the build from imaging/view/presets/.
extern const uint8_t kvPresetFrameData0[], kvPresetFrameData1[], kvPresetFrameData2[], kvPresetFrameData3[];
extern const size_t kvPresetFrameSize0, kvPresetFrameSize1, kvPresetFrameSize2, kvPresetFrameSize3;

namespace {
constexpr int32_t kPngFileType = 8;

TKVPresetImage Preset(const uint8_t* data, size_t size, TRect inner) {
  return TKVPresetImage{static_cast<int32_t>(size), data, kPngFileType, inner};
}
}  // namespace

const std::vector<TKVPresetImage>& kvgPresetImages() {
  // List order is the frame index callers use.
  static const std::vector<TKVPresetImage> presets{
      Preset(kvPresetFrameData0, kvPresetFrameSize0, TRect{18, 29, 140, 119}),
      Preset(kvPresetFrameData1, kvPresetFrameSize1, TRect{13, 1, 95, 98}),
      Preset(kvPresetFrameData2, kvPresetFrameSize2, TRect{30, 14, 147, 92}),
      Preset(kvPresetFrameData3, kvPresetFrameSize3, TRect{17, 17, 131, 131}),
  };
  return presets;
}
