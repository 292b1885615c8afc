/*
 * Stores annotation marks and copies them between lists. A TKVImagingAnnot owns its marks, and
 * each mark keeps its raw attribute record as the only source of type, bounds and colours: getters
 * decode the bytes on each call and setters write them back. Points and text sit behind shared
 * pointers, so Assign shares them between marks, and points separate on the first push_back. An
 * image is given a bitmap of its own instead.
 */
#include "imaging/params/imaging_annot.h"

#include <cstring>

#include "imaging/core/bitmap.h"

TKVMarkPoints::TKVMarkPoints(std::vector<TPoint> points)
    : data_(std::make_shared<std::vector<TPoint>>(std::move(points))) {}

TKVMarkPoints TKVMarkPoints::Shared(std::shared_ptr<const std::vector<TPoint>> points) {
  TKVMarkPoints held;
  // never changed through this: a change makes the points the mark's own
  held.data_ = std::const_pointer_cast<std::vector<TPoint>>(std::move(points));
  // Null points give an ordinary empty value, not a shared one.
  held.shared_ = held.data_ != nullptr;
  return held;
}

const std::vector<TPoint>& TKVMarkPoints::Get() const {
  static const std::vector<TPoint> none;
  return data_ ? *data_ : none;
}

void TKVMarkPoints::push_back(const TPoint& point) {
  // Points from a default block, or still held by another copy, are copied before the write, so
  // the other marks keep theirs. The new value has shared_ false, so later calls append in place
  // while nobody else holds the data.
  if (!data_ || shared_ || data_.use_count() > 1) *this = TKVMarkPoints(std::vector<TPoint>(Get()));
  data_->push_back(point);
}

TKVMarkText TKVMarkText::Shared(std::shared_ptr<const std::string> text) {
  TKVMarkText held;
  held.data_ = std::move(text);
  held.shared_ = held.data_ != nullptr;
  return held;
}

// Defined here because the header only declares TKVBitmap, and deleting Image needs the full type.
TKVImagingObject::TKVImagingObject() = default;
TKVImagingObject::~TKVImagingObject() = default;

void TKVImagingObject::Assign(const TKVImagingObject& source) {
  if (&source == this) return;
  std::memcpy(Attributes, source.Attributes, sizeof(Attributes));
  Points = source.Points;
  Text = source.Text;
  Image.reset();
  if (source.Image) {
    Image = std::make_unique<TKVBitmap>();
    Image->Assign(source.Image.get());
  }
}

int32_t TKVImagingObject::GetInt(int32_t offset) const {
  const uint8_t* p = Attributes + offset;
  // The casts before the shifts keep a top byte of 128 or more from overflowing int. Bytes 44, 1,
  // 0, 0 give 44 + 256 = 300.
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void TKVImagingObject::SetInt(int32_t offset, int32_t value) {
  for (int i = 0; i < 4; ++i) Attributes[offset + i] = uint8_t(uint32_t(value) >> (8 * i));
}

TRect TKVImagingObject::GetBounds() const {
  return TRect{GetInt(KVANNOT_BOUNDS), GetInt(KVANNOT_BOUNDS + 4), GetInt(KVANNOT_BOUNDS + 8),
               GetInt(KVANNOT_BOUNDS + 12)};
}

void TKVImagingObject::SetBounds(const TRect& bounds) {
  SetInt(KVANNOT_BOUNDS, bounds.Left);
  SetInt(KVANNOT_BOUNDS + 4, bounds.Top);
  SetInt(KVANNOT_BOUNDS + 8, bounds.Right);
  SetInt(KVANNOT_BOUNDS + 12, bounds.Bottom);
}

TColor TKVImagingObject::GetColor(int32_t offset) const {
  const uint8_t* p = Attributes + offset;  // blue, green, red
  // Red ends up in the low byte: stored bytes 0x10, 0x20, 0x30 give 0x102030.
  return TColor(p[2] | p[1] << 8 | p[0] << 16);
}

void TKVImagingObject::SetColor(int32_t offset, TColor color) {
  Attributes[offset] = uint8_t(color >> 16);
  Attributes[offset + 1] = uint8_t(color >> 8);
  Attributes[offset + 2] = uint8_t(color);
  Attributes[offset + 3] = 0;
}

TKVImagingAnnot::~TKVImagingAnnot() { Clear(); }

void TKVImagingAnnot::Clear() { objects_.clear(); }

TKVImagingObject* TKVImagingAnnot::GetObject(int32_t index) const {
  if (index < 0 || index >= GetObjectsCount()) return nullptr;
  return objects_[size_t(index)].get();
}

TKVImagingObject* TKVImagingAnnot::AddObject(std::unique_ptr<TKVImagingObject> object) {
  objects_.push_back(std::move(object));
  return objects_.back().get();
}

void TKVImagingAnnot::Assign(const TKVImagingAnnot& source) {
  if (&source == this) return;
  Clear();
  for (const auto& object : source.objects_) {
    auto copy = std::make_unique<TKVImagingObject>();
    copy->Assign(*object);
    objects_.push_back(std::move(copy));
  }
}
