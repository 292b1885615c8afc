// One-page PostScript documents.
#pragma once

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

void KVPostScriptSaveOneStep(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
