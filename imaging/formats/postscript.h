// PostScript Level 2 documents, one image per page: Create writes the header, each Save appends a
// page, Close writes the trailer.
#pragma once
#include <cstdint>
#include <memory>

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

struct TKVPostScriptDocument {
  int64_t PageCountPosition = 0;  // where the "%%Pages: " line starts
  int64_t EndPosition = 0;        // where the next page or the trailer goes
};
using TKVPostScriptHandle = std::unique_ptr<TKVPostScriptDocument>;

// Writes the header at the stream's position; raises EWriteError on a short write.
TKVPostScriptHandle KVPostScriptCreate(TStream& stream, TIOParamsVals& params);
// Appends a kv1g or kv24RGB page. Any failure (short write, coder error, page 100000, other
// pixel formats) sets the abort flag; a page whose data could not be made writes nothing.
void KVPostScriptSave(TKVPostScriptHandle& handle, TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params,
                      TProgressRec& progress);
// Writes the trailer and frees the handle (null: nothing); raises EWriteError on a short write.
void KVPostScriptClose(TKVPostScriptHandle& handle, TStream& stream);
// The three in turn; failures set the abort flag.
void KVPostScriptSaveOneStep(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
