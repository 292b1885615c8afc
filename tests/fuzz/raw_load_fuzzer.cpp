// Feeds arbitrary bytes to the raw load routines: the first 8 bytes pick the routine, a small
// geometry, margins, half size and a make and model; the rest is the camera file.
#include <iterator>

#include "raw_fuzz_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  static const char* const names[][2] = {{"Canon", "EOS 20D"}, {"NIKON", "E995"}, {"NIKON", "E5700"}, {"KODAK", "DC25"},
                                         {"Nucore", "BMQ"},    {"KODAK", "DCS460"}, {"SIGMA", "SD10"}, {"Sony", "DSC-F828"},
                                         {"KODAK", "DC40"}};
  TRawFuzzState f(data + 8, size - 8);
  kvraw::TCameraRawState& s = *f.state;
  s.load_raw = kvraw::TRawLoadRoutine(1 + data[0] % uint8_t(kvraw::TRawLoadRoutine::kodak_dc120_jpeg));
  s.height = 3 + data[1] % 64;
  s.width = 3 + data[2] % 128;
  s.raw_height = s.height + data[3] % 16;
  s.raw_width = s.width + data[4] % 32 - 8;
  s.top_margin = data[5] & 7;
  s.left_margin = (data[5] >> 3) & 15;
  s.shrink = data[5] >> 7;
  const auto& name = names[data[6] % std::size(names)];
  kvraw::copy_text(s.make, name[0]);
  kvraw::copy_text(s.model, name[1]);
  s.filters = data[7] & 1 ? 0x94949494 : 0x61616161;
  s.tiff_compression = data[7] & 2 ? 34713 : 0;
  s.data_offset = data[7] >> 2;
  s.curve_offset = s.data_offset / 2;
  s.curve_length = data[7];
  kvraw::allocate_cells(s);
  kvraw::raw_seek(s, s.data_offset);
  try {
    kvraw::run_load_routine(s);
  } catch (const std::exception&) {
  }
  return 0;
}
