// KVV streams: writing, reading (checked aside, then adopted), files, the TIFF tag and the
// layers-and-objects stream.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "imaging/core/bitmap.h"
#include "imaging/formats/tiff_editor.h"
#include "imaging/formats/zlib_streams.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/vector/vector_codec.h"
#include "imaging/vector/vector_view.h"
#include "platform/exceptions.h"
#include "platform/safe_save.h"
#include "platform/stream.h"

// What a parse yields before the view is touched. LoadFromStreamKVV and LoadFromStreamAll let
// ParseKVV fill it, and AdoptLayer moves its contents into the view once everything has been
// checked. If the parse fails it is dropped with all it owns.
struct TKelvoraVect::TParsedLayer {
  double scale = 1.0;
  std::vector<std::unique_ptr<TKVBitmap>> bitmaps;  // by table entry; nil where none was stored
  TKVVReadRecords records;
  size_t used = 0;  // bytes of the stream, from its header
};

namespace {

// The alpha rows of versions '7' to '<': bottom row first, rows padded to 4 bytes.
void ReadAlphaRows(TKVVReader& in, TKVBitmap& bitmap) {
  const size_t length = in.Count(in.Int(), 1);
  const size_t width = size_t(bitmap.GetWidth()), height = size_t(bitmap.GetHeight());
  // Rounded up to a multiple of 4: a width of 5 takes 8 bytes a row.
  const size_t rowLen = (width + 3) / 4 * 4;
  std::vector<uint8_t> rows;
  KVVInflate(in.Here(), length, rowLen * height, rows, true);
  in.Skip(length);
  // Checked before the copy below, which reads height full rows out of the buffer.
  if (rows.size() < rowLen * height) throw EKVVDamaged{};
  TKVBitmap* alpha = bitmap.GetAlphaChannel();
  for (size_t y = 0; y < height; ++y)
    std::memcpy(alpha->GetScanLine(int32_t(height - 1 - y)), rows.data() + y * rowLen, width);
}

// Reads one picture and leaves the reader just after it. Versions '3' and up hold a PNG, earlier
// ones a BMP file; anything that does not decode throws EKVVDamaged.
std::unique_ptr<TKVBitmap> ReadImage(TKVVReader& in, uint8_t version) {
  std::unique_ptr<TKVBitmap> bitmap;
  if (version >= '3') {
    const size_t length = KVVPngLength(in);
    bitmap = KVVDecodePng(in.Here(), length);
    in.Skip(length);
  } else {
    if (in.Left() < 14 || in.Here()[0] != 'B' || in.Here()[1] != 'M') throw EKVVDamaged{};
    // A BMP file states its whole size in the four bytes after "BM". They are copied out because
    // the position need not be aligned.
    uint32_t length;
    std::memcpy(&length, in.Here() + 2, 4);
    // At least the 14 bytes of the file header, and no more than what is left, so the decoder
    // stays inside the data.
    if (length < 14 || length > in.Left()) throw EKVVDamaged{};
    bitmap = KVVDecodeBmp(in.Here(), length);
    in.Skip(length);
  }
  if (!bitmap) throw EKVVDamaged{};
  // Versions are compared as characters, and in ASCII ':', ';' and '<' follow '9', so the range
  // covers six versions.
  if (version >= '7' && version <= '<') ReadAlphaRows(in, *bitmap);
  return bitmap;
}

// The first window of bytes a record is read from when its stream is not in memory.
constexpr size_t kRecordWindow = 4096;

// The whole stream after the four header bytes, read aside.
std::vector<uint8_t> ReadRest(TStream& stream) {
  const int64_t left = stream.GetSize() - stream.GetPosition();
  // A position past the end gives a negative rest, which is read as an empty one.
  std::vector<uint8_t> bytes(size_t(std::max<int64_t>(left, 0)));
  stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  return bytes;
}

// Fills in a value that was not known when its place was written, then returns to where writing
// had got to. The stream must allow seeking.
void WriteUInt32At(TStream& stream, int64_t at, uint32_t value) {
  const int64_t end = stream.GetPosition();
  stream.SetPosition(at);
  stream.WriteBuffer(&value, 4);
  stream.SetPosition(end);
}

}  // namespace

// ---- writing ----

void TKelvoraVect::SaveToStreamKVV(TStream& stream) {
  // A stream the reader would refuse is not written.
  if (order_.size() > kKVVMaxObjects) throw EWriteError("The view holds more objects than a vector stream carries");
  size_t points = 0;
  for (int32_t h : order_) points += store_[size_t(h)]->PolylinePoints.size();
  if (points > kKVVMaxPolylinePoints) throw EWriteError("The polylines hold more points than a vector stream carries");
  // Comes before the length check, so the text now in the editor is measured too.
  CopyEditedTextToObject();
  for (int32_t h : order_)
    if (store_[size_t(h)]->Text.size() > kKVVMaxTextLength || store_[size_t(h)]->Name.size() > kKVVMaxTextLength)
      throw EWriteError("A text is longer than a vector stream carries");
  // Afterwards each table entry holds a bitmap, and the indices written in the records match the
  // order in which the pictures are written.
  PackBMP();
  const int64_t start = stream.GetPosition();
  TKVVWriter head;
  head.Raw("KVV", 3);
  head.Byte(uint8_t(KVVVER));
  // Place of the total length, at offset 4 from the header; it is filled in at the end.
  head.UInt(0);
  head.Double(scale_);
  head.UInt(uint32_t(bitmaps_.size()));
  stream.WriteBuffer(head.bytes.data(), int64_t(head.bytes.size()));
  for (size_t i = 0; i < bitmaps_.size(); ++i) {
    // The template is not saved, so its reference is taken off: 3 with the template among them is
    // written as 2. An entry used by the template alone is written as 0 with no picture after it,
    // yet keeps its number.
    const uint32_t count = uint32_t(bitmaps_[i].RefCount - (template_.BitmapIdx == int32_t(i) ? 1 : 0));
    stream.WriteBuffer(&count, 4);
    if (int32_t(count) <= 0) continue;
    const std::string png = KVVEncodePng(bitmaps_[i].Bitmap.get());
    stream.WriteBuffer(png.data(), int64_t(png.size()));
  }
  TKVVWriter records;
  records.UInt(uint32_t(order_.size()));
  for (int32_t h : order_) KVVWriteRecord(records, h, *store_[size_t(h)]);
  // The records are first gathered in memory and then compressed as one block; the header and
  // pictures before them are not part of it.
  TZCompressionStream z(stream, zcDefault);
  z.WriteBuffer(records.bytes.data(), int64_t(records.bytes.size()));
  // The compressor may still hold bytes back, so it must finish before the position is taken as
  // the stream's end.
  z.Finish();
  const int64_t length = stream.GetPosition() - start;
  if (length > int64_t(UINT32_MAX)) throw EWriteError("The vector stream would pass 4 GiB");
  WriteUInt32At(stream, start + 4, uint32_t(length));
}

// Writes bare records, without header, pictures or compression; ReadObj reads them back and must
// be told the version. Handles -3 and -4 write all objects in drawing order, and other negative
// handles write nothing.
void TKelvoraVect::SaveObj(TStream& stream, int32_t hobj) {
  // Only a record of the edited object takes the editor's text: writing the others one by one
  // does not copy a long text each time.
  if (hobj == -3 || hobj == -4 || IsTextEdited(hobj)) CopyEditedTextToObject();
  TKVVWriter out;
  if (hobj == -3 || hobj == -4) {
    for (int32_t h : order_) KVVWriteRecord(out, h, *store_[size_t(h)]);
  } else if (hobj >= 0) {
    if (const PKVVObject o = Live(hobj)) KVVWriteRecord(out, hobj, *o);
  }
  stream.WriteBuffer(out.bytes.data(), int64_t(out.bytes.size()));
}

// ---- reading ----

namespace {

// Parses a whole KVV stream held in bytes (from its magic); throws EKVVDamaged.
void ParseKVV(const uint8_t* data, size_t size, const TKVVObject& templ, std::vector<std::unique_ptr<TKVBitmap>>& bitmaps,
              TKVVReadRecords& records, double& scale, size_t& used) {
  TKVVReader in(data, size);
  char magic[3];
  in.Raw(magic, 3);
  const uint8_t version = in.Byte();
  if (std::memcmp(magic, "KVV", 3) != 0 || version < '1' || version > uint8_t(KVVVER)) throw EKVVDamaged{};
  // The stored length is passed over: the end is found by reading, and reported through used.
  in.Skip(4);
  // Version '1' holds the scale as an integer, later versions as a double.
  scale = version == '1' ? double(in.Int()) : in.Double();
  if (!std::isfinite(scale) || scale == 0) throw EKVVDamaged{};
  bitmaps.resize(in.Count(in.UInt(), 4));
  // An entry with count 0 has no picture behind it and stays null, but still takes up an index.
  // The count itself is not kept, as AdoptLayer counts again.
  for (auto& bitmap : bitmaps)
    if (in.UInt() > 0) bitmap = ReadImage(in, version);
  // The list is read as it inflates: a count past a budget is refused before what it counts is
  // inflated.
  TKVVReader rec(in.Here(), in.Left(), kKVVMaxRecordBytes);
  const uint32_t stated = rec.UInt();
  KVVCheckObjectCount(stated);
  const size_t count = rec.Count(stated, 40);
  for (size_t i = 0; i < count; ++i) KVVReadRecord(rec, version, templ, records);
  // The records' reader works on its own view of the data, so the main one is moved on by the
  // compressed bytes it took.
  in.Skip(rec.Finish());
  used = in.Position();
  // A record that uses a bitmap must name a stored one or -1. Checking here lets AdoptLayer hand
  // the indices on without a test.
  for (const TKVVReadRecord& r : records) {
    const int32_t idx = r.object.BitmapIdx;
    if (!r.group && r.object.UsesBitmap() && idx != -1 && (idx < 0 || size_t(idx) >= bitmaps.size() || !bitmaps[size_t(idx)]))
      throw EKVVDamaged{};
  }
}

}  // namespace

// Reads a whole layer and replaces the view's objects with it. Nothing in the view changes until
// the parse has succeeded; a damaged layer returns false and leaves the stream just after the four
// header bytes.
bool TKelvoraVect::LoadFromStreamKVV(TStream& stream) {
  const int64_t start = stream.GetPosition();
  uint8_t head[4] = {};
  if (stream.Read(head, 4) != 4 || std::memcmp(head, "KVV", 3) != 0 || head[3] < '1' || head[3] > uint8_t(KVVVER))
    return false;
  TParsedLayer layer;
  try {
    // A memory stream's bytes are parsed where they are; other streams are read aside first.
    std::vector<uint8_t> bytes;
    const uint8_t* data;
    size_t size;
    if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream)) {
      data = static_cast<const uint8_t*>(memory->Memory()) + start;
      size = size_t(std::max<int64_t>(memory->GetSize() - start, 0));
    } else {
      // ParseKVV starts at the magic, so the four bytes already taken are put in front of the
      // rest.
      bytes.assign(head, head + 4);
      const std::vector<uint8_t> rest = ReadRest(stream);
      bytes.insert(bytes.end(), rest.begin(), rest.end());
      data = bytes.data();
      size = bytes.size();
    }
    ParseKVV(data, size, template_, layer.bitmaps, layer.records, layer.scale, layer.used);
  } catch (const EKVVDamaged&) {
    stream.SetPosition(start + 4);
    return false;
  } catch (const Exception&) {
    stream.SetPosition(start + 4);
    return false;
  } catch (const std::bad_alloc&) {
    stream.SetPosition(start + 4);
    return false;
  }
  AdoptLayer(layer);
  // Bytes after the layer belong to the caller, so the stream stops right behind what was used,
  // though the rest may have been read.
  stream.SetPosition(start + int64_t(layer.used));
  return true;
}

void TKelvoraVect::AdoptLayer(TParsedLayer& layer) {
  const bool share = ShareBitmaps;
  // Sharing is forced on while objects are added, so each takes a reference to its loaded entry;
  // otherwise every object would get a copy and no entry would gain a count.
  ShareBitmaps = true;
  std::unique_ptr<TKVBitmap> templateBitmap;
  if (TKVBitmap* b = GetObjBitmap(-1)) {
    // The template keeps its picture across the load, but the whole table is replaced, so a copy
    // is held aside.
    templateBitmap = std::make_unique<TKVBitmap>();
    templateBitmap->Assign(static_cast<TKVBaseBitmap*>(b));
  }
  FreeBitmap(template_.BitmapIdx);
  // Must precede RemoveAllObjects, which would otherwise carry the template's bitmap over as entry
  // 0.
  template_.BitmapIdx = -1;
  const bool autoUndo = ObjAutoUndo;
  // Switched off for the removal, so loading takes no undo snapshot there.
  ObjAutoUndo = false;
  RemoveAllObjects();
  ObjAutoUndo = autoUndo;
  scale_ = layer.scale;
  RecalcCoef();
  bitmaps_.clear();
  // Entries start at 0 and are counted up by the objects that use them, whatever count the stream
  // gave.
  for (auto& bitmap : layer.bitmaps) bitmaps_.push_back(TKVVBitmap{std::move(bitmap), 0});
  // Records are released one by one as their objects are stored, so both lists are not held in
  // full at once.
  for (; !layer.records.empty(); layer.records.pop_front()) {
    TKVVReadRecord& r = layer.records.front();
    if (r.group) continue;
    // Taken out first, since storing the object clears its user data.
    std::vector<uint8_t> userData = std::move(r.object.UserData);
    const int32_t userDataLength = r.object.UserDataLength;
    TKVVObject& added = *store_[size_t(AddVObject(std::move(r.object)))];
    added.UserData = std::move(userData);
    added.UserDataLength = userDataLength;
  }
  // Entries no object took are not kept.
  for (TKVVBitmap& entry : bitmaps_)
    if (entry.RefCount == 0) entry.Bitmap.reset();
  ShareBitmaps = share;
  // Done with the view's own sharing setting back in place, so the template joins an equal loaded
  // picture when sharing is on. A null leaves the template without a bitmap.
  SetObjBitmapNU(-1, templateBitmap.get());
  Update();
}

// Adds the object, or the group's members, read at the stream's position, and returns the last
// handle, or -4 when the first record is a group. A damaged record throws and puts the stream back
// where it was.
int32_t TKelvoraVect::ReadObj(TStream& stream, char version, bool keepBitmapIdx) {
  const int64_t start = stream.GetPosition();
  TKVVReadRecords records;
  size_t used = 0;
  try {
    used = ReadRecordAt(stream, uint8_t(version), records);
  } catch (const EKVVDamaged&) {
    stream.SetPosition(start);
    throw EReadError("A vector object record is damaged or cut short");
  }
  // An index is kept on request, and then just if this view's table has a bitmap there; records
  // hold no pictures of their own.
  for (TKVVReadRecord& r : records)
    if (!keepBitmapIdx || (r.object.UsesBitmap() && !GetBitmap(r.object.BitmapIdx))) r.object.BitmapIdx = -1;
  stream.SetPosition(start + int64_t(used));
  int32_t handle = -4;
  for (TKVVReadRecord& r : records) {
    if (r.group) continue;
    handle = AddVObject(r.object);
    store_[size_t(handle)]->UserData = std::move(r.object.UserData);
    store_[size_t(handle)]->UserDataLength = r.object.UserDataLength;
  }
  return records.front().group ? -4 : handle;
}

// One record (with its group) from the stream's position: a memory stream's bytes are read where
// they are; from other streams a window of bytes that grows until the record fits in it. The
// bytes the record took; throws EKVVDamaged.
size_t TKelvoraVect::ReadRecordAt(TStream& stream, uint8_t version, TKVVReadRecords& records) {
  const int64_t start = stream.GetPosition();
  const size_t left = size_t(std::max<int64_t>(stream.GetSize() - start, 0));
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream)) {
    const uint8_t* bytes = static_cast<const uint8_t*>(memory->Memory());
    // With nothing left the pointer stays at the start of the memory, so none is formed beyond its
    // end.
    TKVVReader in(left > 0 ? bytes + start : bytes, left);
    KVVReadRecord(in, version, template_, records);
    return in.Position();
  }
  std::vector<uint8_t> window;
  // Grows fourfold up to the rest of the stream: with 10000 bytes left the tries take 4096 and
  // then 10000.
  for (size_t size = std::min<size_t>(left, kRecordWindow);; size = std::min(left, size * 4)) {
    stream.SetPosition(start);
    window.resize(size);
    stream.ReadBuffer(window.data(), int64_t(size));
    TKVVReader in(window.data(), size);
    // A failed try may have left some of the group's records in the list.
    records.clear();
    try {
      KVVReadRecord(in, version, template_, records);
      return in.Position();
    } catch (const EKVVDamaged&) {
      // A short window looks the same as a damaged record, so the error counts once the whole rest
      // has been tried.
      if (size >= left) throw;
    }
  }
}

// ---- files ----

void TKelvoraVect::SaveToFileKVV(const std::string& fileName) {
  TSafeSaveFile file(fileName);
  SaveToStreamKVV(file.Stream());
  // Reached when the stream was written without an exception.
  file.Commit();
}

bool TKelvoraVect::LoadFromFileKVV(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  return LoadFromStreamKVV(stream);
}

void TKelvoraVect::SaveObjectsToTIFF(const std::string& fileName, int32_t page) {
  TKVTIFFHandler tiff;
  if (!tiff.ReadFile(fileName)) throw EFOpenError("Cannot read " + fileName + " as a TIFF file");
  TMemoryStream kvv;
  SaveToStreamKVV(kvv);
  // The page's tag holds a complete KVV stream as plain bytes, header included, the same as a file
  // from SaveToFileKVV.
  tiff.SetValueRAW(page, uint16_t(kvgObjectsTIFFTag), ttByte, uint32_t(kvv.GetSize()), kvv.Memory());
  tiff.WriteFile(fileName);
}

bool TKelvoraVect::LoadObjectsFromTIFF(const std::string& fileName, int32_t page) {
  TKVTIFFHandler tiff;
  if (!tiff.ReadFile(fileName) || page < 0 || page >= tiff.GetPagesCount()) return false;
  const int32_t entry = tiff.FindTag(page, uint16_t(kvgObjectsTIFFTag));
  if (entry < 0) return false;
  const uint8_t* data = tiff.GetValueRAW(page, entry, 0);
  const int64_t length = tiff.GetTagLengthInBytes(page, entry);
  if (!data || length <= 0) return false;
  TCustomMemoryStream stream;
  // The stream is laid over the tag's bytes without copying them, so tiff has to live until the
  // load is done. The cast is harmless as the bytes are just read.
  stream.SetPointer(const_cast<uint8_t*>(data), length);
  return LoadFromStreamKVV(stream);
}

// Writes a four-byte position, the layers, and then the objects as a KVV stream. The position
// counts from the beginning of the stream, not from this block, so the block must be read back at
// the offset where it was written.
void TKelvoraVect::SaveToStreamAll(TStream& stream, int32_t format) {
  const int64_t start = stream.GetPosition();
  const uint32_t placeholder = 0;
  stream.WriteBuffer(&placeholder, 4);
  LayersSaveToStream(stream, format);
  const int64_t at = stream.GetPosition();
  if (at > int64_t(UINT32_MAX)) throw EWriteError("The vector objects would start past 4 GiB of the stream");
  WriteUInt32At(stream, start, uint32_t(at));
  SaveToStreamKVV(stream);
}

bool TKelvoraVect::LoadFromStreamAll(TStream& stream) {
  const int64_t start = stream.GetPosition();
  uint32_t at = 0;
  // The objects cannot begin before the end of the position field itself, nor past the end of the
  // stream.
  if (stream.Read(&at, 4) != 4 || int64_t(at) > stream.GetSize() || int64_t(at) < start + 4) {
    stream.SetPosition(start);
    return false;
  }
  // The objects are read and checked before the layers are touched.
  TParsedLayer layer;
  const int64_t layersAt = stream.GetPosition();
  try {
    stream.SetPosition(at);
    const std::vector<uint8_t> bytes = ReadRest(stream);
    ParseKVV(bytes.data(), bytes.size(), template_, layer.bitmaps, layer.records, layer.scale, layer.used);
    stream.SetPosition(layersAt);
    // If the layers fail to load, the parsed objects are dropped and the view keeps its own.
    if (!LayersLoadFromStream(stream)) {
      stream.SetPosition(start);
      return false;
    }
  } catch (const EKVVDamaged&) {
    stream.SetPosition(start);
    return false;
  } catch (const Exception&) {
    stream.SetPosition(start);
    return false;
  } catch (const std::bad_alloc&) {
    stream.SetPosition(start);
    return false;
  }
  // Comes last, when both parts have been read; the stream is then placed after the objects, which
  // lie behind the layers.
  AdoptLayer(layer);
  stream.SetPosition(int64_t(at) + int64_t(layer.used));
  return true;
}

void TKelvoraVect::SaveToFileAll(const std::string& fileName, int32_t format) {
  TSafeSaveFile file(fileName);
  SaveToStreamAll(file.Stream(), format);
  file.Commit();
}

bool TKelvoraVect::LoadFromFileAll(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  return LoadFromStreamAll(stream);
}
