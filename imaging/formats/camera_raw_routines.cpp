// Runs the load routine identification picked, and the detection test of camera RAW files.
#include <memory>

#include "imaging/formats/camera_raw.h"
#include "imaging/formats/camera_raw_state.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace kvraw {

// Calls the loader that matches load_raw, and separately tests whether a stream holds a
// recognisable camera file. The dispatch needs a state whose identification has already set
// load_raw, and the chosen loader takes everything else from that same state. The detection test
// works on a state of its own, decodes no samples and puts the stream back where it found it.
void run_load_routine(TCameraRawState& s) {
  using R = TRawLoadRoutine;
  // There is no default case, so an enumerator added without a case here would return normally
  // with no samples loaded.
  switch (s.load_raw) {
    case R::none: throw Exception(": no load routine");
    case R::powershot600: powershot600_load_raw(s); break;
    case R::powershot_a5: powershot_a5_load_raw(s); break;
    case R::nikon_plain: nikon_plain_load_raw(s); break;
    case R::coolpix_e2100: coolpix_e2100_load_raw(s); break;
    case R::coolpix_e950: coolpix_e950_load_raw(s); break;
    case R::finepix_s2pro: finepix_s2pro_load_raw(s); break;
    case R::finepix_s5000:
      // The skip is relative, so the read position must already stand at the sample data when this
      // case runs.
      raw_skip(s, 11824);
      finepix_diagonal_load_raw(s, 1472, 1423, 2152);
      break;
    case R::finepix_s7000: finepix_diagonal_load_raw(s, 2048, 2047, 3080); break;
    case R::finepix_f700: finepix_f700_load_raw(s); break;
    case R::rollei_d530: rollei_d530_load_raw(s); break;
    case R::phase_one_masked: phase_one_masked_load_raw(s); break;
    case R::imacon: imacon_load_raw(s); break;
    case R::bitpacked12: bitpacked12_load_raw(s); break;
    // This and the next four cases share one loader and differ only in byte order and shift.
    case R::unpacked_be16: unpacked_load_raw(s, true, 0); break;
    case R::unpacked_be_high12: unpacked_load_raw(s, true, 2); break;
    case R::unpacked_be_low12: unpacked_load_raw(s, true, -2); break;
    case R::unpacked_be_low10: unpacked_load_raw(s, true, -4); break;
    case R::unpacked_le_high12: unpacked_load_raw(s, false, 2); break;
    case R::camedia_c: camedia_c_load_raw(s); break;
    case R::eight_bit: eight_bit_load_raw(s); break;
    case R::qv5700: qv5700_load_raw(s); break;
    case R::nucore: nucore_load_raw(s); break;
    case R::dc120_shift: dc120_shift_load_raw(s); break;
    case R::kodak_easy: kodak_easy_load_raw(s); break;
    case R::sony_f828: sony_f828_load_raw(s); break;
    case R::canon_compressed: canon_compressed_load_raw(s); break;
    case R::jpeg_lossless: jpeg_lossless_load_raw(s); break;
    case R::nikon_compressed: nikon_compressed_load_raw(s); break;
    case R::sigma: sigma_load_raw(s); break;
    case R::kodak_dc40: kodak_dc40_load_raw(s); break;
    case R::kodak_dcr: kodak_dcr_load_raw(s); break;
    case R::kodak_dcr_ycc: kodak_dcr_ycc_load_raw(s); break;
    case R::kodak_dc120_jpeg: kodak_dc120_jpeg_load_raw(s); break;
  }
}

}  // namespace kvraw

bool KVRAWTryStream(TStream& stream) {
  const int64_t position = stream.GetPosition();
  // The state embeds its buffers and tables, about 60 KB in all, so it goes on the heap instead of
  // the stack.
  auto state = std::make_unique<kvraw::TCameraRawState>();
  bool identified = false;
  try {
    kvraw::raw_attach(*state, stream);
    state->bitbuf = 0;
    state->vbits = 0;
    state->free_decode = 0;
    identified = kvraw::identify_camera(*state);
  } catch (...) {
    // An exception during parsing counts as not recognised, and control still reaches the restore
    // of the stream position.
    identified = false;
  }
  stream.SetPosition(position);
  return identified;
}
