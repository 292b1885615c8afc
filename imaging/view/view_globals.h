// The screen values moved down to the core, where the codecs read them too.
#pragma once
#include "imaging/core/view_globals.h"
