/*
 * Turns vector objects into a flat run of bytes and back, with pictures embedded as PNG, or BMP
 * when reading. Fields carry no tags, so KVVWriteRecord and KVVReadRecord must visit them in the
 * same order; the reader also takes older layouts, chosen by a version character. Reads pass
 * through TKVVReader::Ensure, which checks the bytes at hand or inflates more of a zlib stream, so
 * pointers from Here() hold only until the next read. Counts are checked against bytes and budgets
 * before memory is set aside for them, and damage ends the read with EKVVDamaged.
 */
#include "imaging/vector/vector_codec.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

#include "imaging/core/bitmap.h"
#include "imaging/core/raster_prefault.h"
#include "imaging/formats/png.h"
#include "imaging/io/kelvora_io.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

// KVVReadRecord calls itself once for each level of nesting, so this bounds the stack a stream can
// use: depths 0 to 16 are read, 17 is refused.
constexpr int kMaxGroupDepth = 16;
// The fewest bytes any record takes (version '1', every list empty).
constexpr size_t kMinRecordBytes = 40;

uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void WriteFont(TKVVWriter& out, const std::optional<LOGFONT>& font) {
  out.Byte(font ? 1 : 0);
  // The structure goes out as it lies in memory, which makes its size and layout part of the
  // format.
  if (font) out.Raw(&*font, sizeof(LOGFONT));
}

std::optional<LOGFONT> ReadFont(TKVVReader& in) {
  if (!in.Bool()) return std::nullopt;
  LOGFONT font;
  in.Raw(&font, sizeof(LOGFONT));
  // The face name must hold its terminating zero within the array, or code treating it as a C
  // string would run past the end.
  if (!std::memchr(font.lfFaceName, 0, sizeof(font.lfFaceName))) throw EKVVDamaged{};
  return font;
}

LOGFONT TemplateFont(const TKVVObject& templ, int32_t height) {
  LOGFONT font = templ.LogFont.value_or(LOGFONT{});
  font.lfHeight = height;
  // The whole name is cleared first, as the copy writes five letters and no terminator: over
  // "Times New Roman" it would otherwise leave "Arial New Roman".
  std::memset(font.lfFaceName, 0, sizeof(font.lfFaceName));
  std::memcpy(font.lfFaceName, "Arial", 5);
  return font;
}

// Versions are compared as character codes, where the digits come before ':', ';', '<', '=', '?'
// and '@', and those before the letters; so v >= '?' also holds for 'B'. A field its version lacks
// keeps the object's default. A line label passes through the label, line end and text blocks, in
// that order.
void ReadKindPart(TKVVReader& in, uint8_t v, TKVVObject& o) {
  const TKVVObjectKind k = o.Kind;
  if (k == kvkLINELABEL) {
    o.LabelBrushColor = in.Int();
    o.LabelBrushStyle = TBrushStyle(in.Byte());
    o.LabelPos = TKVLabelPos(in.Byte());
  }
  if (k == kvkLINE || k == kvkLINELABEL) {
    o.BeginShape = TKVShape(in.Byte());
    o.EndShape = TKVShape(in.Byte());
    o.ShapeWidth = in.Int();
    o.ShapeHeight = in.Int();
  }
  if (k == kvkARC) {
    o.ArcStartingAngle = in.Double();
    o.ArcEndingAngle = in.Double();
  }
  if (k == kvkBITMAP) {
    o.BitmapIdx = in.Int();
    // The version test stands first so that the byte is read only where it exists; reading it in
    // an older record would shift every field after it.
    o.BitmapBorder = v >= 'B' && in.Bool();
    if (v >= 'F') o.Text = in.String();
  }
  if (k == kvkTEXT || k == kvkLINELABEL) {
    if (v >= '4') o.TextAlign = TKVAlignment(in.Byte());
    if (v >= '9') o.TextAutoSize = in.Bool();
    o.Text = in.String();
    o.LogFont = ReadFont(in);
    // Stays at -10 unless a curve with points follows; the writer stores a rotation only after a
    // non-empty curve.
    o.TextCurveCharRot = -10;
    if (v >= '?') {
      const int32_t c = in.Int();
      if (c > 0) {
        o.CurvePoints.resize(in.Count(c, 16));
        // The braces fix the order, x read before y; the arguments of a function call would carry
        // no such promise.
        for (TKVDPoint& p : o.CurvePoints) p = TKVDPoint{in.Double(), in.Double()};
        o.TextCurveCharRot = in.Int();
      }
    }
  }
  if (k == kvkMEMO) {
    o.Text = in.String();
    o.LogFont = ReadFont(in);
    // Before version 'C' the index is there without a flag; from 'C' on a byte tells whether it
    // follows.
    if (v < 'C' || in.Bool()) {
      // One index for each byte of the text, so its length is not stored: a text of 10 bytes needs
      // 40 more bytes here.
      std::vector<int32_t> index(in.Count(int64_t(o.Text.size()), 4));
      for (int32_t& i : index) i = in.Int();
      o.MemoCharIndex = std::move(index);
    }
    o.MemoCharInfo.resize(in.Count(in.UInt(), sizeof(TKVCharInfo)));
    for (TKVCharInfo& info : o.MemoCharInfo) in.Raw(&info, sizeof(TKVCharInfo));
    // Every index must name an entry read just above, so later lookups into MemoCharInfo stay in
    // range; several characters may share one entry.
    if (o.MemoCharIndex)
      for (int32_t i : *o.MemoCharIndex)
        if (i < 0 || size_t(i) >= o.MemoCharInfo.size()) throw EKVVDamaged{};
    o.FontLocked = in.Bool();
    o.TextAutoSize = in.Bool();
    o.MemoLineSpace = in.Int();
    o.MemoBorderColor = in.Int();
    o.MemoBorderStyle = TPenStyle(in.Byte());
    o.TextAlign = TKVAlignment(in.Byte());
    o.MemoFixedHeight = in.Int();
    o.MemoHasBitmap = v >= 'I' && in.Bool();
    if (o.MemoHasBitmap) {
      o.BitmapIdx = in.Int();
      o.BitmapBorder = in.Bool();
    }
    if (v >= 'H') {
      o.MemoMarginLeft = in.Double();
      o.MemoMarginTop = in.Double();
      o.MemoMarginRight = in.Double();
      o.MemoMarginBottom = in.Double();
    }
  }
}

// Kept apart from ReadKindPart because the TextEditable byte lies between the two parts in the
// record.
void ReadTailParts(TKVVReader& in, uint8_t v, const TKVVObject& templ, TKVVObject& o) {
  if (o.Kind == kvkRULER) {
    o.RulerUnit = templ.RulerUnit;
    o.RulerType = templ.RulerType;
    if (v >= '5') {
      o.RulerUnit = TKVUnits(in.Byte());
      o.RulerType = TKVVRulerType(in.Byte());
      if (v >= 'A') o.LogFont = ReadFont(in);
    }
    // Reached by versions before 'A' and by newer records whose font flag is 0, so a ruler leaves
    // here with a font in either case.
    if (!o.LogFont) o.LogFont = TemplateFont(templ, 12);
  }
  if (o.Kind == kvkPOLYLINE && v >= '8') {
    in.PolylinePoints(in.Int(), o.PolylinePoints);
    o.PolylineBox = TRect{in.Int(), in.Int(), in.Int(), in.Int()};
    o.PolylineClosed = v >= ';' && in.Bool();
  }
  if (o.Kind == kvkANGLE) {
    // The template's points serve versions before ':'; the pointer difference is the index of the
    // point in both arrays.
    for (TPoint& p : o.AnglePoints) p = templ.AnglePoints[&p - o.AnglePoints];
    if (v >= ':')
      for (TPoint& p : o.AnglePoints) p = TPoint{in.Int(), in.Int()};
    if (v >= 'K') o.LogFont = ReadFont(in);
    if (!o.LogFont) o.LogFont = TemplateFont(templ, 10);
  }
}

}  // namespace

void TKVVWriter::String(const std::string& s) {
  // The length counts bytes and no terminator follows. The reader refuses a string longer than
  // kKVVMaxTextLength.
  Int(int32_t(s.size()));
  Raw(s.data(), s.size());
}

struct TKVVReader::TInflater {
  z_stream z{};
  std::vector<uint8_t> window;
  // inflated counts the output so far and is held to limit; used counts the input taken out of
  // size bytes.
  size_t limit = 0, inflated = 0, used = 0, size = 0;
  const uint8_t* data = nullptr;
  bool ended = false;

  // z starts zeroed, so this is harmless even when inflateInit failed and the constructor threw.
  ~TInflater() { inflateEnd(&z); }
  // Inflates up to room more bytes into out; throws for a damaged stream or one past the limit.
  size_t More(uint8_t* out, size_t room) {
    if (ended) return 0;
    // avail_in is narrower than size_t on 64-bit systems, so a long input is fed at most 1 GiB at
    // a time.
    const size_t feed = std::min<size_t>(size - used, 1u << 30);
    z.next_in = const_cast<Bytef*>(data + used);
    z.avail_in = uInt(feed);
    z.next_out = out;
    z.avail_out = uInt(room);
    const int status = inflate(&z, Z_NO_FLUSH);
    used += feed - z.avail_in;
    const size_t got = room - z.avail_out;
    inflated += got;
    // Z_BUF_ERROR with a full output buffer only asks for more room. With room left it means the
    // input ran out before the stream's end, which is how a cut stream stops the callers' loops.
    if (status == Z_STREAM_END) ended = true;
    else if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_out == 0)) throw EKVVDamaged{};
    if (inflated > limit) throw EKVVDamaged{};
    return got;
  }
};

namespace {
constexpr size_t kInflateChunk = 65536;
}

TKVVReader::TKVVReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

TKVVReader::TKVVReader(const uint8_t* data, size_t size, size_t limit)
    : data_(nullptr), size_(0), inflater_(std::make_unique<TInflater>()) {
  if (inflateInit(&inflater_->z) != Z_OK) throw EKVVDamaged{};
  // Only the pointer is kept, so the compressed bytes must outlive the reader.
  inflater_->data = data, inflater_->size = size, inflater_->limit = limit;
}

// Defined here, where TInflater is complete; the header only declares it, and unique_ptr needs the
// full type to delete it.
TKVVReader::~TKVVReader() = default;

bool TKVVReader::Ensure(size_t count) {
  if (count <= Left()) return true;
  // Position() counts inflated bytes, which stay within the limit, so the subtraction cannot wrap.
  if (!inflater_ || count > inflater_->limit - Position()) return false;
  std::vector<uint8_t>& window = inflater_->window;
  // Bytes already read are dropped and added to base_, so Position() does not jump: base 1000 and
  // position 300 become 1300 and 0.
  window.erase(window.begin(), window.begin() + ptrdiff_t(pos_));
  base_ += pos_, pos_ = 0;
  // Grows with what the stream holds, not with what a count claims.
  while (window.size() < count && !inflater_->ended) {
    const size_t had = window.size();
    // Adds at least 64 KiB and otherwise at most doubles: a claim of 100 MB starting from an empty
    // window tries 64, 128, then 256 KiB, and a short stream ends long before the claim is met.
    // The second resize trims to what really came.
    window.resize(had + std::max(kInflateChunk, std::min(count - had, had)));
    window.resize(had + inflater_->More(window.data() + had, window.size() - had));
  }
  // Erasing and resizing may have moved the storage, so the pointer is taken afresh.
  data_ = window.data(), size_ = window.size();
  return count <= Left();
}

size_t TKVVReader::Finish() {
  if (!inflater_) return 0;
  std::vector<uint8_t> scrap(kInflateChunk);
  while (!inflater_->ended) inflater_->More(scrap.data(), scrap.size());
  return inflater_->used;
}

void TKVVReader::Skip(size_t count) {
  if (!Ensure(count)) throw EKVVDamaged{};
  pos_ += count;
}

void TKVVReader::Raw(void* out, size_t count) {
  if (!Ensure(count)) throw EKVVDamaged{};
  // An empty source may have a null pointer, which memcpy must not be given even for 0 bytes.
  if (count) std::memcpy(out, data_ + pos_, count);
  pos_ += count;
}

uint8_t TKVVReader::Byte() {
  uint8_t v;
  Raw(&v, 1);
  return v;
}

int32_t TKVVReader::Int() {
  int32_t v;
  // memcpy allows any alignment, and the value takes the machine's byte order, which the format
  // expects to be little-endian.
  Raw(&v, 4);
  return v;
}

uint32_t TKVVReader::UInt() {
  uint32_t v;
  Raw(&v, 4);
  return v;
}

double TKVVReader::Double() {
  double v;
  Raw(&v, 8);
  return v;
}

std::string TKVVReader::String() {
  // refused before its bytes are inflated
  const int32_t length = Int();
  if (length < 0 || uint64_t(length) > kKVVMaxTextLength) throw EKVVDamaged{};
  const size_t n = Count(length, 1);
  // Here() is taken after Count, whose Ensure may have moved the window; the bytes are then known
  // to be present.
  std::string s(reinterpret_cast<const char*>(Here()), n);
  pos_ += n;
  return s;
}

size_t TKVVReader::Count(int64_t count, size_t itemSize) {
  // Dividing first keeps the product from wrapping. 5 items of 16 bytes need 80 bytes at hand;
  // nothing is consumed, and itemSize must not be 0.
  if (count < 0 || uint64_t(count) > SIZE_MAX / itemSize || !Ensure(size_t(count) * itemSize)) throw EKVVDamaged{};
  return size_t(count);
}

void TKVVReader::PolylinePoints(int64_t count, std::vector<TPoint>& out) {
  // The budget before the bytes: a count past it is refused without inflating its points.
  if (count < 0 || uint64_t(count) > pointsLeft_) throw EKVVDamaged{};
  const size_t n = size_t(count);
  out.clear();
  // Room for as many as the bytes left can hold (deflate expands a byte 1032 times at most),
  // on huge pages where the system has them: fresh small pages cost more than the points.
  size_t most = Left();
  if (inflater_) most += std::min((inflater_->size - inflater_->used) * 1032, inflater_->limit - Position());
  // A point takes 8 bytes, so a count of 4000000 over a plain block with 8000 bytes left reserves
  // room for 1000.
  out.reserve(std::min(n, most / 8));
  KVAdviseHugePages(out.data(), out.capacity() * sizeof(TPoint));
  // A piece at a time, so that the inflated window stays small.
  constexpr size_t kPiece = kInflateChunk / 8;
  for (size_t done = 0; done < n;) {
    // A piece is 8192 points, or 64 KiB: 20000 points come as 8192, 8192 and 3616.
    const size_t piece = std::min(n - done, kPiece);
    if (!Ensure(piece * 8)) throw EKVVDamaged{};
    out.resize(done + piece);
    // Taken anew for each piece, as Ensure may have moved the window.
    const uint8_t* p = data_ + pos_;
    for (size_t i = 0; i < piece; ++i, p += 8) {
      std::memcpy(&out[done + i].x, p, 4);
      std::memcpy(&out[done + i].y, p + 4, 4);
    }
    pos_ += piece * 8;
    done += piece;
  }
  // The budget is shared by all polylines this reader reads, and is charged once the points are
  // in.
  pointsLeft_ -= n;
}

void KVVCheckObjectCount(int64_t count) {
  if (count < 0 || uint64_t(count) > kKVVMaxObjects) throw EKVVDamaged{};
}

void KVVReadRecord(TKVVReader& in, uint8_t v, const TKVVObject& templ, TKVVReadRecords& out, int depth) {
  // Checked on entry, so nested groups meet the same limits as top-level records.
  if (depth > kMaxGroupDepth || out.size() >= kKVVMaxObjects) throw EKVVDamaged{};
  TKVVObject o;
  if (v >= '<') in.Int();  // the handle it had
  o.x1 = in.Int(), o.y1 = in.Int(), o.x2 = in.Int(), o.y2 = in.Int();
  const uint8_t kind = in.Byte();
  // Checked before the cast, with kvkLINELABEL taken as the highest kind; a kind added after it
  // must move this bound.
  if (kind > kvkLINELABEL) throw EKVVDamaged{};
  o.Kind = TKVVObjectKind(kind);
  // Stands for versions before '=', which store no shadow.
  o.SoftShadow = TKVVSoftShadow{false, 3.0, 2, 2};
  if (v >= '=') {
    o.SoftShadow.Enabled = in.Bool();
    o.SoftShadow.Radius = in.Double();
    o.SoftShadow.OffsetX = in.Int();
    o.SoftShadow.OffsetY = in.Int();
  }
  o.Name = in.String();
  o.ID = in.Int();
  o.PenColor = in.Int();
  o.PenStyle = TPenStyle(in.Byte());
  o.PenWidth = in.Int();
  o.BrushColor = in.Int();
  o.BrushStyle = TBrushStyle(in.Byte());
  o.Style = TKVVStyle::FromBits(in.Byte() & 0x0F);
  if (v >= '=') o.Transparency = in.Int();
  if (v >= '@') o.BoxHighLight = in.Bool();
  if (v >= 'I') {
    const size_t n = in.Count(in.Int(), 1);
    o.UserData.assign(in.Here(), in.Here() + n);
    o.UserDataLength = int32_t(n);
    in.Skip(n);
  }
  if (o.Kind == kvkNONE) {
    const uint32_t stated = in.UInt();
    // Counts what is already read, the group itself and its children: with 99990 records read, a
    // group of 9 passes and one of 10 is refused. The sum is made in 64 bits so a huge stated
    // count cannot wrap.
    KVVCheckObjectCount(int64_t(out.size()) + 1 + stated);
    const size_t count = in.Count(stated, kMinRecordBytes);
    // The group goes in before its children, which gives reading order; the children land in the
    // same list, marked only by following it.
    out.push_back(TKVVReadRecord{std::move(o), true});
    for (size_t i = 0; i < count; ++i) KVVReadRecord(in, v, templ, out, depth + 1);
    return;
  }
  ReadKindPart(in, v, o);
  if (v >= 'J') o.TextEditable = in.Bool();
  ReadTailParts(in, v, templ, o);
  out.push_back(TKVVReadRecord{std::move(o), false});
}

void KVVWriteRecord(TKVVWriter& out, int32_t handle, const TKVVObject& o) {
  out.Int(handle);
  out.Int(o.x1), out.Int(o.y1), out.Int(o.x2), out.Int(o.y2);
  out.Byte(o.Kind);
  out.Byte(o.SoftShadow.Enabled);
  out.Double(o.SoftShadow.Radius);
  out.Int(o.SoftShadow.OffsetX);
  out.Int(o.SoftShadow.OffsetY);
  out.String(o.Name);
  out.Int(o.ID);
  out.Int(o.PenColor), out.Byte(o.PenStyle), out.Int(o.PenWidth);
  out.Int(o.BrushColor), out.Byte(o.BrushStyle);
  out.Byte(uint8_t(o.Style.Bits()));
  out.Int(o.Transparency);
  out.Byte(o.BoxHighLight);
  // The length written is the vector's own size, so it matches the bytes that follow even if
  // UserDataLength differs; a length of 0 or less writes no user data.
  out.Int(o.UserDataLength > 0 ? int32_t(o.UserData.size()) : 0);
  if (o.UserDataLength > 0) out.Raw(o.UserData.data(), o.UserData.size());
  const TKVVObjectKind k = o.Kind;
  if (k == kvkNONE) {
    // A group is written without children, its count being 0.
    out.UInt(0);
    return;
  }
  if (k == kvkLINELABEL) {
    out.Int(o.LabelBrushColor);
    out.Byte(o.LabelBrushStyle);
    out.Byte(o.LabelPos);
  }
  if (k == kvkLINE || k == kvkLINELABEL) {
    out.Byte(o.BeginShape), out.Byte(o.EndShape);
    out.Int(o.ShapeWidth), out.Int(o.ShapeHeight);
  }
  if (k == kvkARC) out.Double(o.ArcStartingAngle), out.Double(o.ArcEndingAngle);
  if (k == kvkBITMAP) {
    out.Int(o.BitmapIdx);
    out.Byte(o.BitmapBorder);
    out.String(o.Text);
  }
  if (k == kvkTEXT || k == kvkLINELABEL) {
    out.Byte(o.TextAlign);
    out.Byte(o.TextAutoSize);
    out.String(o.Text);
    WriteFont(out, o.LogFont);
    out.Int(int32_t(o.CurvePoints.size()));
    for (const TKVDPoint& p : o.CurvePoints) out.Double(p.x), out.Double(p.y);
    if (!o.CurvePoints.empty()) out.Int(o.TextCurveCharRot);
  }
  if (k == kvkMEMO) {
    out.String(o.Text);
    WriteFont(out, o.LogFont);
    out.Byte(o.MemoCharIndex ? 1 : 0);
    // The reader takes the number of indexes from the text length, so the list is cut or padded
    // with 0 to fit: 5 characters with 3 indexes write two zeros.
    if (o.MemoCharIndex)
      for (size_t i = 0; i < o.Text.size(); ++i) out.Int(i < o.MemoCharIndex->size() ? (*o.MemoCharIndex)[i] : 0);
    out.UInt(uint32_t(o.MemoCharInfo.size()));
    for (const TKVCharInfo& info : o.MemoCharInfo) out.Raw(&info, sizeof(TKVCharInfo));
    out.Byte(o.FontLocked), out.Byte(o.TextAutoSize);
    out.Int(o.MemoLineSpace), out.Int(o.MemoBorderColor);
    out.Byte(o.MemoBorderStyle), out.Byte(o.TextAlign);
    out.Int(o.MemoFixedHeight);
    out.Byte(o.MemoHasBitmap);
    if (o.MemoHasBitmap) out.Int(o.BitmapIdx), out.Byte(o.BitmapBorder);
    out.Double(o.MemoMarginLeft), out.Double(o.MemoMarginTop);
    out.Double(o.MemoMarginRight), out.Double(o.MemoMarginBottom);
  }
  // Written for every kind that gets this far, ahead of the ruler, polyline and angle parts, as
  // the reader expects.
  out.Byte(o.TextEditable);
  if (k == kvkRULER) {
    out.Byte(o.RulerUnit), out.Byte(o.RulerType);
    WriteFont(out, o.LogFont);
  }
  if (k == kvkPOLYLINE) {
    out.Int(int32_t(o.PolylinePoints.size()));
    for (const TPoint& p : o.PolylinePoints) out.Int(p.x), out.Int(p.y);
    out.Int(o.PolylineBox.Left), out.Int(o.PolylineBox.Top), out.Int(o.PolylineBox.Right), out.Int(o.PolylineBox.Bottom);
    out.Byte(o.PolylineClosed);
  }
  if (k == kvkANGLE) {
    for (const TPoint& p : o.AnglePoints) out.Int(p.x), out.Int(p.y);
    WriteFont(out, o.LogFont);
  }
}

size_t KVVPngLength(const TKVVReader& reader) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const uint8_t* p = reader.Here();
  const size_t size = reader.Left();
  if (size < 8 || std::memcmp(p, kSignature, 8) != 0) throw EKVVDamaged{};
  size_t at = 8;
  for (;;) {
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, hence 12 bytes
    // besides the data. A first chunk with 13 bytes of data moves at from 8 to 33. Only this
    // framing is checked; the content is left to the decoder.
    if (size - at < 12) throw EKVVDamaged{};
    const uint32_t length = BigEndian32(p + at);
    // Compared with what is left instead of added to at, so a huge length cannot wrap past the
    // test.
    if (length > size - at - 12) throw EKVVDamaged{};
    const bool end = std::memcmp(p + at + 4, "IEND", 4) == 0;
    at += 12 + size_t(length);
    if (end) return at;
  }
}

namespace {

// An embedded picture through a fresh I/O component; null when it does not load whole.
std::unique_ptr<TKVBitmap> DecodeEmbedded(const uint8_t* data, size_t size, void (TKelvoraIO::*load)(TStream&)) {
  auto bitmap = std::make_unique<TKVBitmap>();
  TCustomMemoryStream stream;
  // The stream reads the caller's bytes in place, so they must stay put until the load is done.
  stream.SetPointer(const_cast<uint8_t*>(data), int64_t(size));
  TKelvoraIO io;
  io.SetAttachedKVBitmap(bitmap.get());
  try {
    (io.*load)(stream);
  } catch (const Exception&) {
    return nullptr;
  }
  // A load can also fail without an exception, leaving the Aborting flag set or the bitmap empty.
  if (io.Aborting || bitmap->IsEmpty()) return nullptr;
  return bitmap;
}

}  // namespace

std::unique_ptr<TKVBitmap> KVVDecodePng(const uint8_t* data, size_t size) {
  return DecodeEmbedded(data, size, &TKelvoraIO::LoadFromStreamPNG);
}

std::unique_ptr<TKVBitmap> KVVDecodeBmp(const uint8_t* data, size_t size) {
  // Older streams hold BMPs; a stream is saved with PNGs. A picture larger than a PNG can be is
  // refused, so that whatever loads also saves.
  std::unique_ptr<TKVBitmap> bitmap = DecodeEmbedded(data, size, &TKelvoraIO::LoadFromStreamBMP);
  if (bitmap && (bitmap->GetWidth() > KVPngMaxSide || bitmap->GetHeight() > KVPngMaxSide)) return nullptr;
  return bitmap;
}

std::string KVVEncodePng(TKVBitmap* bitmap) {
  TMemoryStream stream;
  TKelvoraIO io;
  io.SetAttachedKVBitmap(bitmap);
  io.SaveToStreamPNG(stream);
  // Raised as EWriteError, the type UndoSnapshot takes to mean that no snapshot is kept.
  if (io.Aborting) throw EWriteError("An object bitmap could not be written as PNG");
  return std::string(static_cast<const char*>(stream.Memory()), size_t(stream.GetSize()));
}

size_t KVVInflate(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out, bool stopAtLimit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EKVVDamaged{};
  out.clear();
  const size_t chunk = 65536;
  size_t used = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (out.size() >= limit) {
      if (stopAtLimit) break;
      // This z_stream has no owner to release it, so it is ended by hand before each of these
      // throws.
      inflateEnd(&z);
      throw EKVVDamaged{};
    }
    const size_t room = std::min(chunk, limit - out.size());
    const size_t had = out.size();
    out.resize(had + room);
    const size_t feed = std::min<size_t>(size - used, 1u << 30);
    z.next_in = const_cast<Bytef*>(data + used);
    z.avail_in = uInt(feed);
    z.next_out = out.data() + had;
    z.avail_out = uInt(room);
    status = inflate(&z, Z_NO_FLUSH);
    used += feed - z.avail_in;
    // Trimmed to the bytes that really came, so out.size() is the true total for the next limit
    // check.
    out.resize(had + room - z.avail_out);
    if (status == Z_STREAM_END) break;
    // Same rule as in TInflater::More: running out of output room is normal, running out of input
    // is damage.
    if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_out == 0)) {
      inflateEnd(&z);
      throw EKVVDamaged{};
    }
  }
  inflateEnd(&z);
  return used;
}
