// The codec's stream over a TStream, the temporary file stream and the chroma tables.
#include <cmath>
#include <unistd.h>

#include "imaging/core/temp_files.h"
#include "imaging/formats/jpeg2000_internal.h"
#include "platform/temp_path.h"

namespace {

// The codec's buffer between it and our stream. 64 KiB keeps it off the page-mapping path of the
// allocator (the codec's default of 1 MiB maps and unmaps pages on every read) at no cost in calls.
constexpr OPJ_SIZE_T kChunk = OPJ_SIZE_T(1) << 16;
// All bits set is the codec's mark for a callback that moved no data, so zero must not be returned
// in its place.
constexpr OPJ_SIZE_T kFailed = static_cast<OPJ_SIZE_T>(-1);

TJ2KStreamContext& Context(void* data) { return *static_cast<TJ2KStreamContext*>(data); }

OPJ_SIZE_T ReadCallback(void* buffer, OPJ_SIZE_T count, void* data) {
  TJ2KStreamContext& c = Context(data);
  try {
    const int64_t got = c.stream.Read(buffer, int64_t(count));
    // End of data and a failed read look the same to the codec, since a count of zero becomes
    // kFailed too.
    return got > 0 ? OPJ_SIZE_T(got) : kFailed;
  } catch (...) {
    // An exception must not unwind through the C library's frames, so it is parked in the context
    // and the codec sees a plain failure. J2KWriteStream rethrows it once the codec is done.
    c.error = std::current_exception();
    return kFailed;
  }
}

OPJ_SIZE_T WriteCallback(void* buffer, OPJ_SIZE_T count, void* data) {
  TJ2KStreamContext& c = Context(data);
  try {
    const int64_t put = c.stream.Write(buffer, int64_t(count));
    // A short write counts as failure, because the codec would otherwise carry on with bytes
    // missing.
    return put == int64_t(count) ? count : kFailed;
  } catch (...) {
    c.error = std::current_exception();
    return kFailed;
  }
}

bool MoveTo(TJ2KStreamContext& c, int64_t target) {
  // Positions before the origin belong to whatever precedes the image in the stream, so they are
  // refused.
  if (target < c.origin) return false;
  try {
    return c.stream.Seek(target, soFromBeginning) == target;
  } catch (...) {
    c.error = std::current_exception();
    return false;
  }
}

OPJ_OFF_T SkipCallback(OPJ_OFF_T count, void* data) {
  TJ2KStreamContext& c = Context(data);
  int64_t pos = 0;
  try {
    pos = c.stream.GetPosition();
  } catch (...) {
    c.error = std::current_exception();
    return -1;
  }
  return MoveTo(c, pos + count) ? count : -1;
}

OPJ_BOOL SeekCallback(OPJ_OFF_T offset, void* data) {
  TJ2KStreamContext& c = Context(data);
  // The codec counts from the start of the image: with an origin of 100, offset 20 seeks to 120.
  return MoveTo(c, c.origin + offset) ? OPJ_TRUE : OPJ_FALSE;
}

void Quiet(const char*, void*) {}

TJ2KChromaTables BuildChromaTables() {
  TJ2KChromaTables t{};
  const float kr = 0.299f, kg = 0.587f, kb = 0.114f;
  for (int c = 0; c < 256; ++c) {
    // Chroma is stored with 128 as neutral. For c = 255, d is 127, giving 178 for red (127 *
    // 1.402) and -91 for crToGreen. The green tables hold negated values, so they are added like
    // the others.
    const float d = float(c - 128);
    t.crToRed[c] = int32_t(std::lround(d * (2 - 2 * kr)));
    t.cbToBlue[c] = int32_t(std::lround(d * (2 - 2 * kb)));
    t.crToGreen[c] = -int32_t(std::lround(d * (kr * (2 - 2 * kr) / kg)));
    t.cbToGreen[c] = -int32_t(std::lround(d * (kb * (2 - 2 * kb) / kg)));
  }
  return t;
}


}  // namespace

opj_stream_t* J2KCreateStream(TJ2KStreamContext& context, bool input) {
  opj_stream_t* s = opj_stream_create(kChunk, input ? OPJ_TRUE : OPJ_FALSE);
  if (!s) return nullptr;
  // No free function is given, so the context stays the caller's and must outlive the stream.
  opj_stream_set_user_data(s, &context, nullptr);
  if (input) {
    const int64_t left = context.stream.GetSize() - context.origin;
    // An origin past the end would turn into a huge unsigned length without the clamp to 0.
    opj_stream_set_user_data_length(s, OPJ_UINT64(left > 0 ? left : 0));
    opj_stream_set_read_function(s, ReadCallback);
  } else {
    opj_stream_set_write_function(s, WriteCallback);
  }
  opj_stream_set_skip_function(s, SkipCallback);
  opj_stream_set_seek_function(s, SeekCallback);
  return s;
}

void J2KQuietCodec(opj_codec_t* codec) {
  opj_set_info_handler(codec, Quiet, nullptr);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_error_handler(codec, Quiet, nullptr);
}

const TJ2KChromaTables& J2KChromaTables() {
  // Built on the first call; later calls share the same tables, and C++ makes that initialisation
  // thread-safe.
  static const TJ2KChromaTables tables = BuildChromaTables();
  return tables;
}

TKVTmpStream::TKVTmpStream() {
  const std::string dir = KVTempDirectory();
  if (DefTEMPPATH.empty()) KVForceDirectories(dir);
  file_ = KVCreateTempFile("kelvora", dir, FullName);
}

TKVTmpStream::~TKVTmpStream() {
  // The file object is let go before its name is removed.
  file_.reset();
  ::unlink(FullName.c_str());
}
