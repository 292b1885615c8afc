/*
 * Holds the default image resolution, 300 on both axes until reassigned.
 */
#include "imaging/core/default_resolution.h"

int32_t gDefaultDPIX = 300, gDefaultDPIY = 300;
