#include "imaging/params/lzw_coders.h"

// The coders live with their codecs; the slots hold them from the start, so no start-up call
// is needed before the first load or save.
#include "imaging/formats/gif_lzw.h"
#include "imaging/formats/tiff_lzw.h"

TTIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC = TIFFLZWDecompress;
TTIFFLZWCompFunc DefTIFF_LZWCOMPFUNC = TIFFLZWCompress;
TGIFLZWDecompFunc DefGIF_LZWDECOMPFUNC = GIFLZWDecompress;
TGIFLZWCompFunc DefGIF_LZWCOMPFUNC = GIFLZWCompress;
