// TKelvoraView: all layers, their settings and images, as one block in a stream or file.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/formats/zlib_streams.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/image_view.h"
#include "platform/exceptions.h"
#include "platform/safe_save.h"
#include "platform/stream.h"

namespace {

constexpr char kMagic[13] = {'R', 'I', 'V', 'A', 'D', 'I', 'V', 'U', 'R', 'A', 'Z', 'O', 'Z'};
constexpr int32_t kVersion = 6;
constexpr int64_t kHeaderSize = 25;

// ---- writing ----

void PutByte(TStream& stream, uint8_t value) { stream.WriteBuffer(&value, 1); }

void PutLittleEndian(TStream& stream, uint64_t value, int size) {
  uint8_t bytes[8];
  for (int i = 0; i < size; ++i) bytes[i] = uint8_t(value >> (8 * i));
  stream.WriteBuffer(bytes, size);
}

void PutInt32(TStream& stream, int32_t value) { PutLittleEndian(stream, uint32_t(value), 4); }
void PutInt64(TStream& stream, int64_t value) { PutLittleEndian(stream, uint64_t(value), 8); }

void PutDouble(TStream& stream, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  PutLittleEndian(stream, bits, 8);
}

void WriteRecord(TStream& stream, const TKVLayer& layer) {
  PutByte(stream, layer.Visible ? 1 : 0);
  PutByte(stream, layer.VisibleBox ? 1 : 0);
  PutInt32(stream, layer.Transparency);
  PutInt32(stream, layer.PosX);
  PutInt32(stream, layer.PosY);
  PutByte(stream, layer.Cropped ? 1 : 0);
  PutByte(stream, layer.Locked ? 1 : 0);
  PutByte(stream, layer.Magnify.Enabled ? 1 : 0);
  PutDouble(stream, layer.Magnify.Rate);
  PutByte(stream, layer.Magnify.Style);
  PutByte(stream, layer.Magnify.Source);
  PutByte(stream, layer.Operation);
  PutInt32(stream, layer.Width);
  PutInt32(stream, layer.Height);
  PutByte(stream, layer.ResampleFilter);
  PutByte(stream, layer.UseResampleFilter ? 1 : 0);
  if (layer.Name.size() > size_t(INT32_MAX)) throw Exception("Layer name too long");
  PutInt32(stream, int32_t(layer.Name.size()));
  stream.WriteBuffer(layer.Name.data(), int64_t(layer.Name.size()));
  const int32_t userDataLen = layer.UserData && layer.UserDataLen > 0 ? layer.UserDataLen : 0;
  PutInt32(stream, userDataLen);
  stream.WriteBuffer(layer.UserData, userDataLen);
  PutByte(stream, layer.IsMask ? 1 : 0);
  PutByte(stream, layer.Selectable ? 1 : 0);
  PutByte(stream, layer.DrawOuter ? 1 : 0);
}

void WriteRawImage(TStream& stream, TKVBitmap& bitmap) {
  TMemoryStream packed;
  {
    TZCompressionStream deflater(packed, zcDefault);
    bitmap.SaveRAWToBufferOrStream(nullptr, &deflater);
    deflater.Finish();
  }
  if (packed.GetSize() > INT32_MAX) throw Exception("Layer image too large: 2 GiB or more compressed");
  PutInt32(stream, int32_t(packed.GetSize()));
  stream.WriteBuffer(packed.Memory(), packed.GetSize());
}

// The view's I/O component works on one bitmap, on the calling thread, until the scope ends.
class TOneBitmapIO {
public:
  TOneBitmapIO(TKelvoraIO& io, TKVBitmap* bitmap)
      : io_(io), view_(io.GetAttachedKelvora()), image_(io.OwnsImage() ? nullptr : io.GetKVBitmap()),
        asynchronous_(io.Asynchronous) {
    io.Asynchronous = false;
    io.SetAttachedKVBitmap(bitmap);
  }
  ~TOneBitmapIO() {
    if (view_)
      io_.SetAttachedKelvora(view_);
    else if (image_)
      io_.SetAttachedKVBitmap(image_);
    else
      io_.SetAttachedKelvora(nullptr);
    io_.Asynchronous = asynchronous_;
  }
  TOneBitmapIO(const TOneBitmapIO&) = delete;
  TOneBitmapIO& operator=(const TOneBitmapIO&) = delete;

private:
  TKelvoraIO& io_;
  TKVView* view_;
  TKVBitmap* image_;
  bool asynchronous_;
};

class TNativeFormatScope {
public:
  TNativeFormatScope(TKelvoraIO& io, bool on) : io_(io), saved_(io.GetNativePixelFormat()) {
    if (on) io.SetNativePixelFormat(true);
  }
  ~TNativeFormatScope() { io_.SetNativePixelFormat(saved_); }
  TNativeFormatScope(const TNativeFormatScope&) = delete;
  TNativeFormatScope& operator=(const TNativeFormatScope&) = delete;

private:
  TKelvoraIO& io_;
  bool saved_;
};

void WriteFileImage(TKelvoraIO& io, TStream& stream, TKVBitmap& bitmap, int32_t index, int32_t fileType) {
  const TKVPixelFormat format = bitmap.GetPixelFormat();
  io.Params().BitsPerSample = format == kv1g ? 1 : 8;
  io.Params().SamplesPerPixel = format == kv1g || format == kv8g ? 1 : 3;
  // Writers turn other pixel formats into kv24RGB in place: they get a copy.
  std::unique_ptr<TKVBitmap> copy;
  TKVBitmap* written = &bitmap;
  if (format != kv24RGB && format != kv1g) {
    copy = std::make_unique<TKVBitmap>();
    copy->Assign(static_cast<TKVBaseBitmap*>(&bitmap));
    written = copy.get();
  }
  TOneBitmapIO scope(io, written);
  io.SaveToStream(stream, fileType);
  if (io.Aborting) {
    const std::string reason = io.GetAbortReason();
    throw Exception("Layer " + std::to_string(index) + " could not be saved" + (reason.empty() ? "" : ": " + reason));
  }
}

// ---- reading ----

// Thrown inside the reader for a block that is not what a writer leaves; the load gives false.
struct TDamagedBlock {};

// Reads little-endian fields, each checked against the bytes the stream has left.
class TBlockReader {
public:
  explicit TBlockReader(TStream& stream) : stream_(stream), size_(stream.GetSize()) {}
  TStream& Stream() { return stream_; }
  int64_t Size() const { return size_; }
  int64_t Left() { return size_ - stream_.GetPosition(); }
  void Need(int64_t count) {
    if (count < 0 || count > Left()) throw TDamagedBlock();
  }
  void Read(void* buffer, int64_t count) {
    Need(count);
    stream_.ReadBuffer(buffer, count);
  }
  uint64_t LittleEndian(int size) {
    uint8_t bytes[8];
    Read(bytes, size);
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
  }
  uint8_t Byte() { return uint8_t(LittleEndian(1)); }
  bool Bool() { return Byte() != 0; }
  int32_t Int32() { return int32_t(uint32_t(LittleEndian(4))); }
  int64_t Int64() { return int64_t(LittleEndian(8)); }
  double Double() {
    const uint64_t bits = LittleEndian(8);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
  }
  template <typename TEnum>
  TEnum Enum(TEnum last) {
    const uint8_t value = Byte();
    if (value > last) throw TDamagedBlock();
    return TEnum(value);
  }

private:
  TStream& stream_;
  int64_t size_;
};

// The smallest record of a version, its offset included.
int64_t MinRecordSize(int32_t version) {
  int64_t size = 35 + 8;
  if (version >= 3) size += 12;
  if (version >= 4) ++size;
  if (version >= 6) ++size;
  return size;
}

void ReadUserData(TBlockReader& in, TKVLayer& layer) {
  const int32_t length = in.Int32();  // negative: no bytes follow
  if (length <= 0) return;
  in.Need(length);
  void* block = std::malloc(size_t(length));
  if (!block) throw std::bad_alloc();
  layer.UserData = block;
  layer.UserDataLen = length;  // the layer frees it from here on
  in.Read(block, length);
}

// The fields of the version into layer; the others keep the layer's values.
void ReadRecord(TBlockReader& in, int32_t version, TKVLayer& layer) {
  layer.Visible = in.Bool();
  layer.VisibleBox = in.Bool();
  layer.Transparency = in.Int32();
  layer.PosX = in.Int32();
  layer.PosY = in.Int32();
  layer.Cropped = in.Bool();
  layer.Locked = in.Bool();
  layer.Magnify.Enabled = in.Bool();
  layer.Magnify.Rate = in.Double();
  if (!std::isfinite(layer.Magnify.Rate)) throw TDamagedBlock();
  layer.Magnify.Style = in.Enum(kvmEllipse);
  if (version >= 3) layer.Magnify.Source = in.Enum(kvmCanvas);
  layer.Operation = in.Enum(kvlLuminosity);
  layer.Width = in.Int32();
  layer.Height = in.Int32();
  if (layer.Width < 0 || layer.Height < 0) throw TDamagedBlock();
  if (version >= 3) {
    layer.ResampleFilter = in.Enum(rfProjectWB);
    layer.UseResampleFilter = in.Bool();
    const int32_t nameLength = in.Int32();
    in.Need(nameLength);
    layer.Name.assign(size_t(nameLength), '\0');
    in.Read(layer.Name.data(), nameLength);
    ReadUserData(in, layer);
    layer.IsMask = in.Bool();
  }
  if (version >= 4) layer.Selectable = in.Bool();
  if (version >= 6) layer.DrawOuter = in.Bool();
}

// The settings a record carries, without user data.
void CopySettings(const TKVLayer& from, TKVLayer& to) {
  to.Visible = from.Visible;
  to.VisibleBox = from.VisibleBox;
  to.Transparency = from.Transparency;
  to.PosX = from.PosX;
  to.PosY = from.PosY;
  to.Cropped = from.Cropped;
  to.Locked = from.Locked;
  to.Magnify = from.Magnify;
  to.Operation = from.Operation;
  to.Width = from.Width;
  to.Height = from.Height;
  to.ResampleFilter = from.ResampleFilter;
  to.UseResampleFilter = from.UseResampleFilter;
  to.Name = from.Name;
  to.IsMask = from.IsMask;
  to.Selectable = from.Selectable;
  to.DrawOuter = from.DrawOuter;
}

// A raw dump inflating from its packed bytes as it is read. Its size is the most those bytes can
// inflate to (a deflate code of two bits at the least gives 258 bytes), which bounds what the raw
// reader allocates before the rows arrive.
class TInflatingDump : public TZDecompressionStream {
public:
  TInflatingDump(TStream& packed, int64_t packedSize) : TZDecompressionStream(packed), most_(packedSize * 1032) {}
  int64_t GetSize() override { return most_; }

private:
  int64_t most_;
};

// An int32 byte count, then a zlib stream of a raw bitmap dump, all before end. The dump inflates
// straight into the bitmap's rows; the stream is inflated to its end and checked as a whole, so a
// damaged or cut zlib stream raises whatever the dump holds.
void ReadRawImage(TBlockReader& in, int64_t end, TKVBitmap& bitmap) {
  const int32_t count = in.Int32();
  if (count < 0 || count > end - in.Stream().GetPosition()) throw TDamagedBlock();
  // Read straight from a memory stream's block; other streams' bytes are read first.
  std::unique_ptr<uint8_t[]> read;
  const uint8_t* packed;
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&in.Stream())) {
    packed = static_cast<const uint8_t*>(memory->Memory()) + memory->GetPosition();
    memory->Seek(count, soFromCurrent);
  } else {
    read.reset(new uint8_t[size_t(count)]);
    in.Read(read.get(), count);
    packed = read.get();
  }
  TCustomMemoryStream source;
  source.SetPointer(const_cast<uint8_t*>(packed), count);
  TInflatingDump inflated(source, count);
  const bool loaded = bitmap.LoadRAWFromBufferOrStream(nullptr, 0, &inflated);
  inflated.Seek(0, soFromEnd);
  if (!inflated.Ended()) throw EZDecompressionError("buffer error");
  if (!loaded) throw TDamagedBlock();
}

void ReadFileImage(TKelvoraIO& io, TStream& stream, int32_t fileType, TKVLayer& layer) {
  TOneBitmapIO scope(io, layer.Bitmap);
  TNativeFormatScope native(io, layer.IsMask);  // an 8-bit grey mask stays 8-bit
  io.LoadFromStreamFormat(stream, fileType);
  if (io.Aborting) throw TDamagedBlock();
}

// A bitmap that loads an image for model to take over stores it as model would.
void StoreLike(TKVBitmap& model, TKVBitmap& bitmap) {
  if (model.GetLocation() == kvTBitmap || model.GetBitmapWrapped()) return;
  bitmap.MinFileSize = model.MinFileSize;
  bitmap.MemoryAllocator = model.MemoryAllocator;
  bitmap.SetLocation(model.GetLocation());
}

// A magnifier is a window over the screen; its display raster is made at each composition.
bool MagnifierFits(const TKVLayer& layer) {
  return !layer.Magnify.Enabled || (layer.GetWidth() <= kKVMaxMagnifierSide && layer.GetHeight() <= kKVMaxMagnifierSide);
}

// What merging a block's layers may build beyond their pixels: a merge of a large photo's size
// (5792 x 5792) with one layer stretched over it.
constexpr int64_t kMergeAllowance = int64_t(256) << 20;

// Raster bytes a stored byte of a block may stand for: photos and drawings keep well within it,
// while a uniform layer inflated a thousandfold from a few KB does not.
constexpr int64_t kStoredExpansion = 32;

// The most a merge of the layers may build: what their own pixels justify, and no more than the
// block's stored bytes do (storedBytes < 0: not stored yet), within the raster ceiling.
int64_t MergeBudget(const std::vector<TKVLayer*>& layers, int64_t storedBytes) {
  const int64_t ceiling = KVRasterCeiling();
  int64_t held = 0;
  for (const TKVLayer* layer : layers)
    held = std::min(held + KVMergeRasterBytes(layer->Bitmap->GetWidth(), layer->Bitmap->GetHeight()), ceiling);
  if (storedBytes >= 0) held = std::min(held, storedBytes > ceiling / kStoredExpansion ? ceiling : storedBytes * kStoredExpansion);
  return held > (ceiling - kMergeAllowance) / kPlainExpansion ? ceiling : held * kPlainExpansion + kMergeAllowance;
}

// Every layer's far edge is an int32, and merging all layers into the box around them and the
// origin (a kv24RGB raster with alpha, besides each layer's pixels at its display size) stays
// within the merge budget: a tiny layer shown huge, or layers far apart, are refused.
bool LayoutFits(const std::vector<TKVLayer*>& layers, int64_t storedBytes) {
  const int64_t budget = MergeBudget(layers, storedBytes);
  int64_t left = 0, top = 0, right = 0, bottom = 0, scratch = 0;
  for (size_t i = 0; i < layers.size(); ++i) {
    const TKVLayer& layer = *layers[i];
    const int64_t r = int64_t(layer.PosX) + layer.GetWidth(), b = int64_t(layer.PosY) + layer.GetHeight();
    if (r > INT32_MAX || b > INT32_MAX) return false;
    if (i > 0 && !MagnifierFits(layer)) return false;
    left = std::min<int64_t>(left, layer.PosX);
    top = std::min<int64_t>(top, layer.PosY);
    right = std::max(right, r);
    bottom = std::max(bottom, b);
    scratch = std::min(scratch + KVLayerMergeScratch(layer, layer.IsMask), budget + 1);
  }
  const int64_t width = right - left, height = bottom - top;
  if (width > INT32_MAX || height > INT32_MAX) return false;
  return KVMergeRasterBytes(width, height) + scratch <= budget;
}

std::vector<TKVLayer*> Layout(const std::vector<std::unique_ptr<TKVLayer>>& layers) {
  std::vector<TKVLayer*> layout;
  for (const auto& layer : layers) layout.push_back(layer.get());
  return layout;
}

}  // namespace

// ---- saving ----

void TKelvoraView::LayersSaveToStream(TStream& stream, int32_t format) {
  if (format == 1) format = 8;  // TIFF layers are written as PNG
  if (format != -1) {
    const TKVFileFormatInfo* info = KVFileFormatGetInfo(format);
    if (!info || !info->WriteFunction) throw Exception("Layers cannot be saved as file type " + std::to_string(format));
  }
  DoLayersSync();
  const int32_t count = GetLayersCount();
  // A layout the reader would refuse is not written: first by the layers' pixels, then by the
  // bytes they took.
  constexpr const char* kRefused = "The layers are laid out larger than a layers block may merge into";
  if (!LayoutFits(Layout(layers_), -1)) throw EWriteError(kRefused);
  const int64_t blockStart = stream.GetPosition();
  stream.WriteBuffer(kMagic, sizeof kMagic);
  PutInt32(stream, kVersion);
  PutInt32(stream, format);
  PutInt32(stream, count);
  std::vector<int64_t> offsetSlots;
  for (const auto& layer : layers_) {
    WriteRecord(stream, *layer);
    offsetSlots.push_back(stream.GetPosition());
    PutInt64(stream, 0);  // filled in when the image is written
  }
  for (int32_t i = 0; i < count; ++i) {
    const int64_t position = stream.GetPosition();
    stream.SetPosition(offsetSlots[size_t(i)]);
    PutInt64(stream, position);
    stream.SetPosition(position);
    TKVBitmap& bitmap = *layers_[size_t(i)]->Bitmap;
    if (format == -1)
      WriteRawImage(stream, bitmap);
    else
      WriteFileImage(*GetKelvoraIO(), stream, bitmap, i, format);
    stream.Seek(0, soFromEnd);
  }
  if (!LayoutFits(Layout(layers_), stream.GetPosition() - blockStart)) {
    stream.SetSize(blockStart);
    stream.SetPosition(blockStart);
    throw EWriteError(kRefused);
  }
}

void TKelvoraView::LayersSaveToFile(const std::string& fileName, int32_t format) {
  TSafeSaveFile file(fileName);
  LayersSaveToStream(file.Stream(), format);
  file.Commit();
}

// ---- loading ----

bool TKelvoraView::LayersLoadFromStream(TStream& stream) {
  const int64_t blockStart = stream.GetPosition();
  TBlockReader in(stream);
  if (in.Left() < kHeaderSize) return false;
  char magic[sizeof kMagic];
  in.Read(magic, sizeof magic);
  const int32_t version = in.Int32(), format = in.Int32(), count = in.Int32();
  if (std::memcmp(magic, kMagic, sizeof kMagic) != 0 || version < 1 || version > kVersion) return false;
  try {
    if (count < 0 || count > in.Left() / MinRecordSize(version)) return false;
    if (count == 0) {
      ReplaceLayers(nullptr, false, {});
      return true;
    }
    if (format != -1) {
      const TKVFileFormatInfo* info = KVFileFormatGetInfo(format);
      if (!info || !info->ReadFunction) return false;
    }
    // Everything is read and checked aside; the view changes only once the whole block is good.
    std::vector<std::unique_ptr<TKVLayer>> read;
    std::vector<int64_t> offsets;
    for (int32_t i = 0; i < count; ++i) {
      auto layer = std::make_unique<TKVLayer>(this, false, nullptr);
      if (i == 0) {
        CopySettings(*layers_[0], *layer);  // what the version lacks stays layer 0's
        StoreLike(*layers_[0]->Bitmap, *layer->Bitmap);
      }
      ReadRecord(in, version, *layer);
      offsets.push_back(in.Int64());
      read.push_back(std::move(layer));
    }
    // Images lie behind the records, each behind the one before, as the writer leaves them.
    const int64_t recordsEnd = stream.GetPosition();
    for (size_t i = 0; i < offsets.size(); ++i) {
      if (offsets[i] < recordsEnd || offsets[i] >= in.Size() || (i > 0 && offsets[i] <= offsets[i - 1])) return false;
    }
    for (size_t i = 0; i < read.size(); ++i) {
      stream.SetPosition(offsets[i]);
      if (format == -1)
        ReadRawImage(in, i + 1 < offsets.size() ? offsets[i + 1] : in.Size(), *read[i]->Bitmap);
      else
        ReadFileImage(*GetKelvoraIO(), stream, format, *read[i]);
    }
    if (!LayoutFits(Layout(read), in.Size() - blockStart)) return false;
    std::unique_ptr<TKVLayer> first = std::move(read.front());
    read.erase(read.begin());
    ReplaceLayers(first.get(), version >= 3, std::move(read));
    stream.SetPosition(recordsEnd);
    return true;
  } catch (const TDamagedBlock&) {
    return false;
  }
}

bool TKelvoraView::LayersLoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  return LayersLoadFromStream(file);
}

void TKelvoraView::ReplaceLayers(TKVLayer* first, bool withUserData, std::vector<std::unique_ptr<TKVLayer>> upper) {
  StoreCurrentImage();
  TKVLayer& base = *layers_[0];
  if (first) {
    // The loaded image was stored as layer 0's is: its storage moves over; a class-library bitmap
    // keeps its own and takes a copy (which may raise; nothing has changed yet).
    if (base.Bitmap->GetLocation() == kvTBitmap || base.Bitmap->GetBitmapWrapped())
      base.Bitmap->Assign(static_cast<TKVBaseBitmap*>(first->Bitmap));
    else
      first->Bitmap->SwitchTo(*base.Bitmap);
    CopySettings(*first, base);
    base.ClientAreaBox = TRect{};
    if (withUserData) {
      if (base.UserDataLen > 0) std::free(base.UserData);
      base.UserData = std::exchange(first->UserData, nullptr);
      base.UserDataLen = std::exchange(first->UserDataLen, 0);
    }
  }
  layersCurrent_ = 0;
  current_ = base.Bitmap;
  layers_.resize(1);
  for (auto& layer : upper) layers_.push_back(std::move(layer));
  MakeLayerCurrent(GetLayersCount() - 1);
}
