// The camera table of the RAW decoder: the tests of its rows in order and the settings each sets.
#pragma once
#include <cstdint>

#include "imaging/formats/camera_raw_state.h"

namespace kvraw {

enum class TRowTest : uint8_t {
  model,           // the model is a or b
  model_prefix,    // the model starts with a
  canon_width,     // Canon flag and raw width `number`
  make,            // the make is a
  make_any_case,   // the make is a, letter case ignored
  minolta_prefix,  // make "MINOLTA" (any case), model starting with a
  minolta_other,   // make "MINOLTA" (any case)
  make_header,     // the make is a and the header starts with b
};

// Settings of a row whose logic goes beyond its plain values.
enum class TRowExtra : uint8_t { none, canon_2144, d100, e950, e990, e2100, dimage_g, phase_one, sinar, sigma, kodak };

// A value of -1 (0 for the multipliers) leaves the field as it is.
struct TCameraRow {
  TRowTest test;
  const char* a = nullptr;
  const char* b = nullptr;
  int32_t number = 0;
  int32_t height = -1, width = -1, raw_height = -1, raw_width = -1;
  int32_t top = -1, left = -1, colors = -1;
  int64_t filters = -1;
  TRawLoadRoutine routine = TRawLoadRoutine::none;
  int32_t black = -1, white = -1;
  float mul[4] = {0, 0, 0, 0};
  int64_t data_offset = -1;
  int32_t yrepeat = -1;
  TRowExtra extra = TRowExtra::none;
};

enum class TKodakTest : uint8_t { model, model2_prefix, model_any_case };

struct TKodakRow {
  TKodakTest test;
  const char* name = nullptr;
  int32_t narrower = 0;  // subtracted from the width
  int32_t left = -1, curve_length = -1, black = -1, colors = -1;
  int64_t filters = -1;
  float mul[4] = {0, 0, 0, 0};
  bool cmy = false;
};

extern const TCameraRow kCameraTable[];
extern const int kCameraTableRows;
extern const TKodakRow kKodakTable[];
extern const int kKodakTableRows;

// Make and model of the files known by their size alone.
struct TFileSizeRow {
  int64_t size;
  const char* make;
  const char* model;
};
extern const TFileSizeRow kFileSizeTable[16];

}  // namespace kvraw
