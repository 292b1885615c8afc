// The decompressor as a set of procedures over an opaque handle. A fatal library error leaves
// each call as EKVJpegException.
#include <cstdlib>

#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg_internal.h"

// Wraps the library's decompression steps for callers that hold a bare pointer to its struct.
// KVJPEG_CreateErrMgr has to come before the calls that go through Forward, which finds the jump
// point and the message in h->err. The source is set after KVJPEG_CreateDecompress, because that
// call clears the struct. Library steps run as lambdas that leave their result in a local
// variable.
static_assert(sizeof(boolean) == sizeof(int), "fill handlers are declared returning int");

namespace {

KVJpegErrorMgr& ErrOf(TKVJpegDecomp h) { return *reinterpret_cast<KVJpegErrorMgr*>(h->err); }

// Runs f under the jump point and raises the library's message after a fatal error.
template <class F>
void Forward(TKVJpegDecomp h, F&& f) {
  // The throw comes after KVJpegGuarded has returned, so the exception does not pass through the
  // library's C frames.
  if (!KVJpegGuarded(ErrOf(h), f)) throw EKVJpegException(ErrOf(h).message);
}

}  // namespace

TKVJpegDecomp KVJPEG_CreateDecompStruct() {
  return static_cast<TKVJpegDecomp>(std::malloc(sizeof(jpeg_decompress_struct)));
}

void KVJPEG_FreeDecompStruct(TKVJpegDecomp h) { std::free(h); }

jpeg_error_mgr* KVJPEG_CreateErrMgr(TKVJpegDecomp h) {
  auto* mgr = new KVJpegErrorMgr;
  KVJpegInitErrorMgr(*mgr, nullptr);
  h->err = &mgr->pub;
  return &mgr->pub;
}

// pub is the manager's first member, so the pointer KVJPEG_CreateErrMgr returned is also the
// address of the whole object.
void KVJPEG_FreeErrMgr(jpeg_error_mgr* m) { delete reinterpret_cast<KVJpegErrorMgr*>(m); }

void KVJPEG_CreateDecompress(TKVJpegDecomp h) {
  jpeg_error_mgr* err = h->err;
  Forward(h, [&] { jpeg_CreateDecompress(h, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct)); });
  h->mem->max_memory_to_use = kJpegMaxMemory;
  h->err = err;
}

void KVJPEG_DestroyDecompress(TKVJpegDecomp h) {
  // The source was made with new, outside the library's pools, so jpeg_destroy_decompress would
  // not free it.
  KVJpegFreeSource(*h);
  jpeg_destroy_decompress(h);
}

void KVJPEG_SetReadStream(TKVJpegDecomp h, TStream& Stream) { KVJpegSetSource(*h, Stream, nullptr); }

void KVJPEG_SetFillInputBuffer(TKVJpegDecomp h, TKVJpegFillInputBuffer Handler) {
  // Needs h->src, which KVJPEG_SetReadStream creates; a later change of stream keeps this handler.
  h->src->fill_input_buffer = reinterpret_cast<boolean (*)(j_decompress_ptr)>(Handler);
}

void KVJPEG_SetNextInput(TKVJpegDecomp h, const uint8_t* Data, int64_t Count) {
  h->src->next_input_byte = Data;
  // A negative count becomes 0; cast to size_t it would be huge.
  h->src->bytes_in_buffer = Count > 0 ? static_cast<size_t>(Count) : 0;
}

int32_t KVJPEG_ReadHeader(TKVJpegDecomp h, bool RequireImage) {
  int32_t result = 0;
  Forward(h, [&] { result = jpeg_read_header(h, RequireImage ? TRUE : FALSE); });
  return result;
}

bool KVJPEG_StartDecompress(TKVJpegDecomp h) {
  bool result = false;
  Forward(h, [&] { result = jpeg_start_decompress(h) != FALSE; });
  return result;
}

uint32_t KVJPEG_GetOutputWidth(TKVJpegDecomp h) { return h->output_width; }
uint32_t KVJPEG_GetOutputHeight(TKVJpegDecomp h) { return h->output_height; }
int32_t KVJPEG_GetOutputComponents(TKVJpegDecomp h) { return h->output_components; }
uint32_t KVJPEG_GetOutputScanline(TKVJpegDecomp h) { return h->output_scanline; }

uint8_t** KVJPEG_AllocSArray(TKVJpegDecomp h, int32_t PoolId, uint32_t SamplesPerRow, uint32_t NumRows) {
  JSAMPARRAY rows = nullptr;
  Forward(h, [&] {
    // The rows belong to the pool PoolId and are released with it, not by the caller.
    rows = (*h->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(h), PoolId, SamplesPerRow, NumRows);
  });
  return rows;
}

uint32_t KVJPEG_ReadScanlines(TKVJpegDecomp h, uint8_t** Rows, uint32_t MaxLines) {
  uint32_t result = 0;
  Forward(h, [&] { result = jpeg_read_scanlines(h, Rows, MaxLines); });
  return result;
}

bool KVJPEG_FinishDecompress(TKVJpegDecomp h) {
  bool result = false;
  Forward(h, [&] { result = jpeg_finish_decompress(h) != FALSE; });
  return result;
}
