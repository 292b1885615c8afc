// Finding and reading EXIF data inside an image stream: see imaging/formats/exif.h.
#pragma once
#include "imaging/formats/exif.h"
