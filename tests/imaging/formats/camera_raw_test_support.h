// A camera raw decoder state over bytes of a test, for the camera_raw_* tests.
#pragma once
#include <memory>

#include "imaging/formats/camera_raw_state.h"
#include "platform/stream.h"
#include "tests/support/raw_fixtures.h"

struct RawFile {
  rawfix::Bytes bytes;
  TCustomMemoryStream stream;
  std::unique_ptr<kvraw::TCameraRawState> state = std::make_unique<kvraw::TCameraRawState>();
  explicit RawFile(rawfix::Bytes b) : bytes(std::move(b)) {
    stream.SetPointer(bytes.data(), int64_t(bytes.size()));
    kvraw::raw_attach(*state, stream);
  }
  kvraw::TCameraRawState& s() { return *state; }
  bool Identify() { return kvraw::identify_camera(*state); }
};
