// Wireless bitmap reader and writer.
#pragma once

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

void WBMPReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void WBMPWriteStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
