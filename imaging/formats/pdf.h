// PDF 1.4 documents, one image per page, built in memory: Create starts one, each Save adds a
// page, Close writes the whole file.
#pragma once
#include <memory>

class TStream;
class TKVBitmap;
class TIOParamsVals;
struct TProgressRec;

struct TKVPDFDocument;
struct TKVPDFDocumentDeleter {
  void operator()(TKVPDFDocument* document) const;
};
using TKVPDFHandle = std::unique_ptr<TKVPDFDocument, TKVPDFDocumentDeleter>;

TKVPDFHandle KVPDFCreate(TIOParamsVals& params);
// Adds a kv1g or kv24RGB page. A failure (coder error, missing LZW coder, other pixel formats)
// sets the abort flag and adds no page.
void KVPDFSave(TKVPDFHandle& handle, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
// Writes the document at the stream's position and frees the handle (null: nothing); raises
// EWriteError on a short write.
void KVPDFClose(TKVPDFHandle& handle, TStream& stream, TIOParamsVals& params);
// The three in turn; failures set the abort flag.
void KVPDFSaveOneStep(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
