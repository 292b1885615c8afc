// Headerless pixel data laid out as the parameters' raw-layout fields say.
#pragma once

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

// The bitmap is allocated by the caller. A negative header size, a row alignment that is not a
// positive multiple of 8, an unknown planes value or a CIE Lab bitmap set the abort flag; a short
// stream leaves the rest of the bitmap as it was. The writer pads rows with zeros and never
// changes the bitmap.
void KVRealRAWReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
void KVRealRAWWriteStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
