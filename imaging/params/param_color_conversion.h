// The colour converter given a parameter object: the profiles it holds take part when colour
// management may use them.
#pragma once
#include <cstdint>

#include "imaging/core/icc_profile.h"

class TIOParamsVals;

// Through the parameter set's profiles when kvgEnableCMS is on, params already holds an input
// profile and both profiles are valid; else by the built-in rules. params may be nil.
void KVDefaultConvertColorFunction(const void* input, TKVColorSpace inputSpace, void* output,
                                   TKVColorSpace outputSpace, int32_t count, TIOParamsVals* params);
