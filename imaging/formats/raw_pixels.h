// Headerless pixel data laid out as the parameters' raw-layout fields say.
#pragma once

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

// The bitmap is allocated by the caller.
void KVRealRAWReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
void KVRealRAWWriteStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
