// Multi-page PCX: content test, page count, reading, inserting and deleting a page. A DCX
// always starts at position 0 of its stream; its page offsets are absolute.
#pragma once
#include <cstdint>

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

// Reads the page params.DCX_ImageIndex (lowered to the last page) and writes the page index
// back; not a DCX, no pages or a negative index set the abort flag.
void KVDCXReadStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool preview);
// Inserts the bitmap as a new page before page params.DCX_ImageIndex (at the end when it equals
// the page count). An empty stream becomes a DCX. Not a DCX, one of 1024 pages, or one whose
// pages share data: the abort flag, and the stream is left as it was.
void KVDCXInsertStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
// Removes a page (an index past the end removes the last); not a DCX, no pages, a negative
// index or pages that share data leave the stream alone.
void KVDCXDeleteStream(TStream& stream, int32_t index);
bool KVDCXTryStream(TStream& stream);
// True when every page starts after the table at an offset of its own: no two pages share bytes.
bool KVDCXPagesApart(TStream& stream);
int32_t KVDCXCountStream(TStream& stream);
