// Resizing an image whose horizontal and vertical resolutions differ.
#pragma once

class TKVBitmap;
class TIOParamsVals;

// Returns bitmap itself when the resolutions are equal or one of them is 0. Resizing to equal
// resolution is not available yet: such an image raises Exception, which callers treat as a
// failed read.
TKVBitmap* KVAdjustDPI(TKVBitmap* bitmap, TIOParamsVals& params, bool filtered);
