/*
 * Raises an Exception from the constructor, so no quantiser object comes into being, and from the
 * index lookup as well.
 */
#include "imaging/processing/color_quantizer.h"

#include "platform/exceptions.h"

TKVQuantizer::TKVQuantizer(TKVBitmap*, std::span<TRGB>, int32_t, int32_t, int32_t) {
  throw Exception("The colour quantiser is not available yet");
}

TKVQuantizer::~TKVQuantizer() = default;

int32_t TKVQuantizer::GetRGBIndex(TRGB) { throw Exception("The colour quantiser is not available yet"); }
