// Portable bitmap, graymap and pixmap reader, writer and content test.
#pragma once

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

void PXMReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void PXMWriteStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
bool TryPXM(TStream& stream);
