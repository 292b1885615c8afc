// The libjpeg error, source and destination managers over TStream.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imaging/formats/jpeg_internal.h"

#include <jerror.h>

namespace {

// Formats the message into the manager, sets the abort flag and leaves by the jump point.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* mgr = reinterpret_cast<KVJpegErrorMgr*>(cinfo->err);
  if (mgr->aborting) *mgr->aborting = true;
  // The text goes into the manager's own array because the jump below runs no destructors, and the
  // caller reads it after the jump.
  KVJpegFormatMessage(mgr->pub, mgr->pub.msg_code, mgr->message, sizeof mgr->message);
  std::longjmp(mgr->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  // Level -1 is a warning about corrupt data, after which the library carries on; levels from 0 up
  // are trace messages and are dropped.
  if (level != -1) return;
  cinfo->err->num_warnings++;
  reinterpret_cast<KVJpegErrorMgr*>(cinfo->err)->lastWarning = cinfo->err->msg_code;
  KVJpegNoteWarning(cinfo);
}

void OutputMessage(j_common_ptr) {}

void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }

void ResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
  reinterpret_cast<KVJpegErrorMgr*>(cinfo->err)->lastWarning = 0;
}

// A printf conversion at p: its length, 0 when there is none.
size_t ConversionLength(const char* p) {
  // "%%" is an escaped percent sign and a "%" at the end of the text converts nothing.
  if (p[0] != '%' || p[1] == '%' || p[1] == 0) return 0;
  size_t n = 1;
  while (p[n] && !std::strchr("diouxXeEfgGcspn", p[n])) ++n;
  // For "%02x" the loop stops at the x with n = 3, giving a length of 4; a conversion cut off by
  // the end of the text gives 0.
  return p[n] ? n + 1 : 0;
}

// A conversion at p, optionally preceded by "0x": its length, 0 when there is none.
size_t PlaceholderLength(const char* p) {
  size_t prefix = (p[0] == '0' && p[1] == 'x') ? 2 : 0;
  size_t n = ConversionLength(p + prefix);
  return n ? prefix + n : 0;
}

void InitSource(j_decompress_ptr cinfo) {
  reinterpret_cast<KVJpegSourceMgr*>(cinfo->src)->startOfFile = true;
}

// The rest of a memory stream in one piece; false at its end.
bool HandOverMemory(KVJpegSourceMgr* src) {
  TCustomMemoryStream& memory = *src->memory;
  const int64_t position = memory.GetPosition(), size = memory.GetSize();
  // At the end of the stream FillInputBuffer then supplies an end marker instead.
  if (position >= size || !memory.Memory()) return false;
  src->pub.next_input_byte = static_cast<const uint8_t*>(memory.Memory()) + position;
  src->pub.bytes_in_buffer = static_cast<size_t>(size - position);
  src->memoryEnd = src->pub.next_input_byte + src->pub.bytes_in_buffer;
  // With the position at the end, the next request for data finds nothing left, so the same bytes
  // are not handed over twice.
  memory.SetPosition(size);
  src->startOfFile = false;
  return true;
}

// A memory stream's position goes back to the first byte the library has not taken.
void SettleMemoryPosition(KVJpegSourceMgr* src) {
  if (!src->memory || !src->memoryEnd) return;
  const uint8_t* next = src->pub.next_input_byte;
  const uint8_t* base = static_cast<const uint8_t*>(src->memory->Memory());
  // next lies outside the stream's memory once the library reads the substitute end marker from
  // src->buffer, and the memory may have been moved or resized meanwhile; in those cases the
  // position stays as it is.
  if (next && base && next >= base && next <= src->memoryEnd && src->memoryEnd == base + src->memory->GetSize())
    src->memory->SetPosition(next - base);
  // Forgetting the block keeps a second call from moving the position again.
  src->memoryEnd = nullptr;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<KVJpegSourceMgr*>(cinfo->src);
  if (src->memory && HandOverMemory(src)) return TRUE;
  int64_t got = src->memory ? 0 : src->stream->Read(src->buffer, kJpegIOBufferSize);
  if (got <= 0) {
    // Raises the abort flag just for a stream that gave no byte at all. Data that end later get
    // the marker below, and the library finishes with what it has.
    if (src->startOfFile && src->aborting) *src->aborting = true;
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    got = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = static_cast<size_t>(got);
  src->startOfFile = false;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  size_t n = static_cast<size_t>(count);
  // A skip of 70,000 with 65,536 bytes buffered leaves n = 4,464 for the next block.
  // FillInputBuffer supplies at least two bytes even past the end of the stream, so the loop ends
  // there too.
  while (n > src->bytes_in_buffer) {
    n -= src->bytes_in_buffer;
    (*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += n;
  src->bytes_in_buffer -= n;
}

// Nothing to do here: a memory stream's position is settled when the source is exchanged or freed.
void TermSource(j_decompress_ptr) {}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<KVJpegDestMgr*>(cinfo->dest);
  if (!dest->buffer) dest->buffer = new uint8_t[kJpegIOBufferSize];
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kJpegIOBufferSize;
}

void WriteOut(KVJpegDestMgr* dest, int64_t count) {
  // A short write does not stop the library; it is reported through the abort flag.
  if (dest->stream->Write(dest->buffer, count) != count && dest->aborting) *dest->aborting = true;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<KVJpegDestMgr*>(cinfo->dest);
  // Writes the whole buffer without looking at free_in_buffer, which the library does not keep up
  // to date when it calls this.
  WriteOut(dest, kJpegIOBufferSize);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kJpegIOBufferSize;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<KVJpegDestMgr*>(cinfo->dest);
  int64_t filled = kJpegIOBufferSize - static_cast<int64_t>(dest->pub.free_in_buffer);
  if (filled > 0) WriteOut(dest, filled);
}

}  // namespace

void KVJpegInitErrorMgr(KVJpegErrorMgr& mgr, std::atomic<bool>* aborting) {
  std::memset(&mgr, 0, sizeof mgr);
  // Has to follow the memset, which would wipe the message table, and precede the assignments
  // below, since it installs the library's own handlers.
  jpeg_std_error(&mgr.pub);  // the library's message table and counters
  mgr.pub.error_exit = ErrorExit;
  mgr.pub.emit_message = EmitMessage;
  mgr.pub.output_message = OutputMessage;
  mgr.pub.format_message = FormatMessage;
  mgr.pub.reset_error_mgr = ResetErrorMgr;
  mgr.aborting = aborting;
}

void KVJpegFormatMessage(const jpeg_error_mgr& err, int code, char* out, size_t size) {
  size_t n = 0;
  auto put = [&](char c) {
    // Text that does not fit is dropped, and one byte stays free for the closing zero.
    if (n + 1 < size) out[n++] = c;
  };
  if (code < 0 || code > err.last_jpeg_message || !err.jpeg_message_table || !err.jpeg_message_table[code]) {
    std::snprintf(out, size, "Corrupted");
    return;
  }
  const char* p = err.jpeg_message_table[code];
  while (*p) {
    size_t len = PlaceholderLength(p);
    if (!len) {
      // Steps over the first of two percent signs, so "%%" comes out as a single "%".
      if (p[0] == '%' && p[1] == '%') ++p;
      put(*p++);
      continue;
    }
    p += len;
    // Conversions separated only by blanks make one "?".
    for (;;) {
      const char* q = p;
      while (*q == ' ') ++q;
      size_t m = q != p ? PlaceholderLength(q) : 0;
      if (!m) break;
      p = q + m;
    }
    put('?');
  }
  out[n] = 0;
}

std::string KVJpegMessageText(const jpeg_error_mgr& err, int code) {
  char text[200];
  KVJpegFormatMessage(err, code, text, sizeof text);
  return text;
}

void KVJpegSetSource(jpeg_decompress_struct& cinfo, TStream& stream, std::atomic<bool>* aborting) {
  auto* src = reinterpret_cast<KVJpegSourceMgr*>(cinfo.src);
  if (!src) {
    src = new KVJpegSourceMgr{};
    // A memory stream needs the buffer as well, because FillInputBuffer writes its substitute end
    // marker there.
    src->buffer = new uint8_t[kJpegIOBufferSize];
    src->pub.init_source = InitSource;
    src->pub.fill_input_buffer = FillInputBuffer;
    src->pub.skip_input_data = SkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = TermSource;
    cinfo.src = &src->pub;
  }
  // Must run before stream and memory are replaced, since it puts back the position of the old
  // stream, which therefore still has to exist.
  SettleMemoryPosition(src);
  src->stream = &stream;
  src->memory = dynamic_cast<TCustomMemoryStream*>(&stream);
  src->aborting = aborting;
  src->pub.bytes_in_buffer = 0;  // bytes left from another stream are not this stream's
  src->pub.next_input_byte = nullptr;
}

void KVJpegFreeSource(jpeg_decompress_struct& cinfo) {
  auto* src = reinterpret_cast<KVJpegSourceMgr*>(cinfo.src);
  if (!src) return;
  SettleMemoryPosition(src);
  delete[] src->buffer;
  delete src;
  cinfo.src = nullptr;
}

void KVJpegSetDest(jpeg_compress_struct& cinfo, TStream& stream, std::atomic<bool>* aborting) {
  auto* dest = new KVJpegDestMgr{};
  dest->pub.init_destination = InitDestination;
  dest->pub.empty_output_buffer = EmptyOutputBuffer;
  dest->pub.term_destination = TermDestination;
  dest->stream = &stream;
  dest->aborting = aborting;
  cinfo.dest = &dest->pub;
}

void KVJpegFreeDest(jpeg_compress_struct& cinfo) {
  auto* dest = reinterpret_cast<KVJpegDestMgr*>(cinfo.dest);
  if (!dest) return;
  delete[] dest->buffer;
  delete dest;
  cinfo.dest = nullptr;
}

bool KVJpegByteReader::Fill() {
  at_ = 0;
  if (memory_) {
    const int64_t position = memory_->GetPosition();
    // A position past the end counts as no data.
    len_ = memory_->Memory() ? std::max<int64_t>(memory_->GetSize() - position, 0) : 0;
    data_ = static_cast<const uint8_t*>(memory_->Memory()) + (len_ > 0 ? position : 0);
    memory_->SetPosition(position + len_);
    return len_ > 0;
  }
  len_ = stream_.Read(buf_, sizeof buf_);
  if (len_ < 0) len_ = 0;
  return len_ > 0;
}

bool KVJpegByteReader::Skip(int64_t n) {
  while (n > 0) {
    if (at_ == len_ && !Fill()) return false;
    int64_t step = std::min(n, len_ - at_);
    at_ += step;
    // pos_ counts the bytes consumed, whereas the stream's own position is already at the end of
    // the block fetched.
    pos_ += step;
    n -= step;
  }
  return true;
}

bool KVJpegByteReader::Read(uint8_t* dest, int64_t n) {
  while (n > 0) {
    // On failure dest already holds the bytes that were read before the end.
    if (at_ == len_ && !Fill()) return false;
    int64_t step = std::min(n, len_ - at_);
    std::memcpy(dest, data_ + at_, static_cast<size_t>(step));
    at_ += step;
    pos_ += step;
    dest += step;
    n -= step;
  }
  return true;
}

int KVJpegByteReader::NextFF() {
  int64_t zeros = 0;
  return NextFF(zeros);
}

int KVJpegByteReader::NextFF(int64_t& zeros) {
  for (;;) {
    if (at_ == len_ && !Fill()) return -1;
    const void* hit = std::memchr(data_ + at_, 0xFF, static_cast<size_t>(len_ - at_));
    int64_t end = hit ? static_cast<const uint8_t*>(hit) - data_ : len_;
    int64_t nonZero = end;
    while (nonZero > at_ && data_[nonZero - 1] == 0) --nonZero;
    // For 12 00 00 FF, end is 3 and nonZero 1, so zeros becomes 2. If the block before ended in
    // three zeros and this one starts 00 FF, nonZero equals at_ and the count grows to 4.
    zeros = nonZero == at_ ? zeros + (end - at_) : end - nonZero;
    pos_ += end - at_;
    at_ = end;
    if (hit) return Next();
  }
}

namespace {

int64_t BlocksOf(const jpeg_component_info& c) { return int64_t(c.width_in_blocks) * c.height_in_blocks; }

void CountScans(j_common_ptr cinfo);

KVJpegScanWatch* WatchOf(j_common_ptr cinfo) {
  // The callback's address identifies the watch, so a progress manager of another kind is not read
  // as a KVJpegScanWatch.
  if (!cinfo->is_decompressor || !cinfo->progress || cinfo->progress->progress_monitor != CountScans) return nullptr;
  return reinterpret_cast<KVJpegScanWatch*>(cinfo->progress);
}

[[noreturn]] void Refuse(j_decompress_ptr d, KVJpegScanWatch& watch, KVJpegVerdict why) {
  watch.refused = why;
  // The code merely gives the error exit a valid message to format; the actual reason is in
  // watch.refused.
  d->err->msg_code = JERR_NOTIMPL;
  (*d->err->error_exit)(reinterpret_cast<j_common_ptr>(d));
  std::abort();  // the error exit does not return
}

// Called between the rows and scans the library takes in: each new scan counts the
// coefficients of its band in the blocks of its components, and the bytes passed over after the
// scans before it are no data.
void CountScans(j_common_ptr cinfo) {
  auto& d = *reinterpret_cast<j_decompress_ptr>(cinfo);
  auto& watch = *reinterpret_cast<KVJpegScanWatch*>(d.progress);
  // The library calls this many times during one scan, and the scan number lets each scan count
  // once.
  if (d.input_scan_number <= watch.counted) return;
  watch.counted = d.input_scan_number;
  // With needed at 0 this check is off.
  if (watch.needed > 0 && watch.coded - watch.discarded < watch.needed) Refuse(&d, watch, KVJpegVerdict::tooShort);
  int64_t blocks = 0;
  for (int i = 0; i < d.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
    if (d.cur_comp_info[i]) blocks += BlocksOf(*d.cur_comp_info[i]);
  watch.coefficients += KVJpegScanWork(d, blocks, d.Ss, d.Se);
  // Scan 256 still passes; scan 257 ends the decode.
  if (d.input_scan_number > kJpegMaxScans || watch.coefficients > kJpegMaxPasses * KVJpegImageCoefficients(d))
    Refuse(&d, watch, KVJpegVerdict::tooManyScans);
}

}  // namespace

void KVJpegNoteWarning(j_common_ptr cinfo) {
  KVJpegScanWatch* watch = WatchOf(cinfo);
  if (!watch || cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA) return;
  // For this warning the first parameter is the number of bytes skipped. Before the first scan the
  // scan number is 0, and such bytes are not counted.
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > 0) watch->discarded += cinfo->err->msg_parm.i[0];
}

int64_t KVJpegImageCoefficients(const jpeg_decompress_struct& ci) {
  int64_t blocks = 0;
  for (int i = 0; i < ci.num_components; ++i) blocks += BlocksOf(ci.comp_info[i]);
  return blocks * DCTSIZE2;
}

int64_t KVJpegScanWork(const jpeg_decompress_struct& ci, int64_t blocks, int ss, int se) {
  // The clamp keeps a band with se below ss, or one too wide, within 1 to 64; a sequential scan
  // carries all 64 coefficients.
  const int64_t band = ci.progressive_mode ? std::clamp(se - ss + 1, 1, DCTSIZE2) : DCTSIZE2;
  // A scan of band 0..0 over 1,000 blocks counts 8 a block, or 8,000. In an image of 10,000 blocks
  // a sixteenth of a full pass is 640,000 / 16 = 40,000, so it counts 40,000.
  return std::max(blocks * std::max(band, kJpegBlockVisit), KVJpegImageCoefficients(ci) / kJpegMaxPasses);
}

void KVJpegWatchScans(jpeg_decompress_struct& cinfo, KVJpegScanWatch& watch) {
  // Clears the byte counts too, so coded and needed have to be filled in after this call.
  watch = KVJpegScanWatch{};
  watch.pub.progress_monitor = CountScans;
  watch.refused = KVJpegVerdict::fits;
  // cinfo keeps a pointer to the watch, which must live as long as the decompressor uses it.
  cinfo.progress = &watch.pub;
}
