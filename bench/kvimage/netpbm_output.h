// Writing a TKVBitmap as a Netpbm image (P4, P5, P6 or P7).
#pragma once
#include <string>

class TKVBitmap;

// Throws on an unwritable file; the caller removes a partial file.
void WriteNetpbm(TKVBitmap& image, const std::string& fileName);
