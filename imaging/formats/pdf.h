// One-page PDF documents.
#pragma once

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

void KVPDFSaveOneStep(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
