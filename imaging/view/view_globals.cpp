/*
 * Defines the two default DPI values, both 300 at start.
 */
#include "imaging/view/view_globals.h"

int32_t gDefaultDPIX = 300;
int32_t gDefaultDPIY = 300;
