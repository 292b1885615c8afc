// The camera RAW decoder's state over a fuzz input, for the raw_* targets.
#pragma once
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "imaging/formats/camera_raw_state.h"

struct TRawFuzzState {
  TFuzzStream stream;
  std::unique_ptr<kvraw::TCameraRawState> state = std::make_unique<kvraw::TCameraRawState>();
  TRawFuzzState(const uint8_t* data, size_t size) : stream(data, size) { kvraw::raw_attach(*state, stream); }
  // The texts the parsers fill stay within their 64-byte fields.
  void CheckTexts() const {
    FuzzCheck(std::memchr(state->make, 0, 64) && std::memchr(state->model, 0, 64) && std::memchr(state->model2, 0, 64));
  }
};
