#include "imaging/params/lzw_coders.h"

// The GIF coders live with the GIF codec; the slots hold them from the start, so no start-up
// call is needed before the first GIF load or save.
#include "imaging/formats/gif_lzw.h"

TTIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC = nullptr;
TTIFFLZWCompFunc DefTIFF_LZWCOMPFUNC = nullptr;
TGIFLZWDecompFunc DefGIF_LZWDECOMPFUNC = GIFLZWDecompress;
TGIFLZWCompFunc DefGIF_LZWCOMPFUNC = GIFLZWCompress;
