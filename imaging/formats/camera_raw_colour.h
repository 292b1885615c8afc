// The colour steps of the camera RAW reader by rows, for the reader's single pass over the cells.
#pragma once

#include "imaging/formats/camera_raw_state.h"

namespace kvraw {

// The multipliers of scale_and_balance (white level less black, measured or camera balance, the
// red and blue scales), without touching the cells.
void balance_multipliers(TCameraRawState& s);
// After balance_multipliers: scale_and_balance's black and multipliers, bilinear_interpolate when
// interpolate is set, and make_rgb_and_histogram, in one pass over the rows with the result of the
// three steps run one after the other.
void colour_rows(TCameraRawState& s, bool interpolate);

}  // namespace kvraw
