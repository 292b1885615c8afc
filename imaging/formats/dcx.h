// Multi-page PCX: reading a page, inserting a page, content test.
#pragma once

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

// Reads the page params.DCX_ImageIndex.
void KVDCXReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
void KVDCXInsertStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
bool KVDCXTryStream(TStream& stream);
