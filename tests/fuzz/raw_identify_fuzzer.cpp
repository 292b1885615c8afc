// Feeds arbitrary bytes to camera identification, as the detection test and on a state of its own.
// An identified file has a geometry the reader can allocate and leaves the stream at its data.
#include "imaging/formats/camera_raw.h"
#include "raw_fuzz_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzStream stream(data, size);
  stream.SetPosition(int64_t(size / 3));
  const bool detected = KVRAWTryStream(stream);
  FuzzCheck(stream.GetPosition() == int64_t(size / 3));
  (void)detected;
  TRawFuzzState f(data, size);
  kvraw::TCameraRawState& s = *f.state;
  try {
    if (kvraw::identify_camera(s)) {
      FuzzCheck(s.load_raw != kvraw::TRawLoadRoutine::none);
      FuzzCheck(s.width >= 3 && s.height >= 3 && s.width <= 65535 && s.height <= 65535);
      FuzzCheck(int64_t(s.width) * s.height * 8 <= (int64_t(1) << 30));
      FuzzCheck(kvraw::raw_tell(s) == s.data_offset);
    }
  } catch (const std::exception&) {
  }
  f.CheckTexts();
  return 0;
}
