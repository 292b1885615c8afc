// Writing a TKVBitmap as a Netpbm image (P4, P5, P6 or P7).
#pragma once
#include <ostream>

class TKVBitmap;

// Throws when the output fails.
void WriteNetpbm(TKVBitmap& image, std::ostream& out);
