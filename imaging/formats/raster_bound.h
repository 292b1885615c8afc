// The readers' raster bound lives with the DIB exchange, which applies it too.
#pragma once
#include "imaging/core/engines/raster_bound.h"
