#include "imaging/io/exif_search.h"

// The EXIF reader is not written yet: no stream holds EXIF data for now.
int64_t KVSearchEXIFInfo(TStream&) { return -1; }

bool KVLoadEXIFFromTIFF(TStream&, TIOParamsVals&) { return false; }
