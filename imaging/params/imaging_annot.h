// Imaging annotations of a TIFF page (tag 32932): marks drawn over the image by document-imaging
// software. Each mark keeps its 164-byte attribute record byte for byte, with its points, text and
// image. The tag's data is parsed and built in imaging/io/imaging_annot_buffer.cpp, the vector-layer
// conversions and drawing live in imaging/vector/vector_annot.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/graphics_types.h"

class TKVBitmap;
class TKelvoraVect;
class TStream;

// Mark types of the attribute record.
enum : int32_t {
  kvmEmbeddedImage = 1, kvmImageReference = 2, kvmStraightLine = 3, kvmFreehandLine = 4, kvmHollowRect = 5,
  kvmFilledRect = 6, kvmTypedText = 7, kvmTextFromFile = 8, kvmTextStamp = 9, kvmAttachedNote = 10, kvmForm = 12,
};

// Offsets inside the attribute record.
constexpr int32_t KVANNOT_ATTRSIZE = 164;
constexpr int32_t KVANNOT_TYPE = 0;
constexpr int32_t KVANNOT_BOUNDS = 4;  // left, top, right, bottom
constexpr int32_t KVANNOT_COLOR1 = 20;
constexpr int32_t KVANNOT_COLOR2 = 24;
constexpr int32_t KVANNOT_HIGHLIGHT = 28;
constexpr int32_t KVANNOT_TRANSPARENT = 32;
constexpr int32_t KVANNOT_LINESIZE = 36;
constexpr int32_t KVANNOT_FONT = 48;  // a 60-byte LOGFONT
constexpr int32_t KVANNOT_TIME = 112;
constexpr int32_t KVANNOT_VISIBLE = 116;
constexpr int32_t KVANNOT_FLAGS = 120;
constexpr int32_t KVANNOT_NEWFLAGS = 0x000FF83F;

// The points of a mark: its own, or those of a default block, held once for every mark that
// takes it (read only; a change makes them the mark's own).
class TKVMarkPoints {
public:
  TKVMarkPoints() = default;
  TKVMarkPoints(std::vector<TPoint> points);
  TKVMarkPoints(std::initializer_list<TPoint> points) : TKVMarkPoints(std::vector<TPoint>(points)) {}
  static TKVMarkPoints Shared(std::shared_ptr<const std::vector<TPoint>> points);

  const std::vector<TPoint>& Get() const;
  operator const std::vector<TPoint>&() const { return Get(); }
  size_t size() const { return Get().size(); }
  bool empty() const { return Get().empty(); }
  const TPoint& operator[](size_t i) const { return Get()[i]; }
  std::vector<TPoint>::const_iterator begin() const { return Get().begin(); }
  std::vector<TPoint>::const_iterator end() const { return Get().end(); }
  void push_back(const TPoint& point);
  // Taken from a default block.
  bool IsShared() const { return shared_; }
  // The same held points (a default block's, for marks that share one).
  bool SameData(const TKVMarkPoints& other) const { return data_ == other.data_; }

  friend bool operator==(const TKVMarkPoints& a, const TKVMarkPoints& b) { return a.Get() == b.Get(); }
  friend bool operator==(const TKVMarkPoints& a, const std::vector<TPoint>& b) { return a.Get() == b; }

private:
  std::shared_ptr<std::vector<TPoint>> data_;
  bool shared_ = false;
};

// The text of a mark, absent when none: its own, or a default block's held once for every mark
// that takes it.
class TKVMarkText {
public:
  TKVMarkText() = default;
  TKVMarkText(std::nullopt_t) {}
  TKVMarkText(std::string text) : data_(std::make_shared<const std::string>(std::move(text))) {}
  TKVMarkText(const char* text) : TKVMarkText(std::string(text)) {}
  static TKVMarkText Shared(std::shared_ptr<const std::string> text);

  bool has_value() const { return data_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // Only when present.
  const std::string& operator*() const { return *data_; }
  const std::string* operator->() const { return data_.get(); }
  std::string value_or(const std::string& absent) const { return data_ ? *data_ : absent; }
  bool IsShared() const { return shared_; }
  bool SameData(const TKVMarkText& other) const { return data_ == other.data_; }

  friend bool operator==(const TKVMarkText& a, const TKVMarkText& b) {
    return a.has_value() == b.has_value() && (!a.data_ || *a.data_ == *b.data_);
  }
  friend bool operator==(const TKVMarkText& a, const std::string& b) { return a.data_ && *a.data_ == b; }
  friend bool operator==(const TKVMarkText& a, const char* b) { return a.data_ && *a.data_ == b; }
  friend std::ostream& operator<<(std::ostream& out, const TKVMarkText& t) {
    return t.data_ ? out << '"' << *t.data_ << '"' : out << "(none)";
  }

private:
  std::shared_ptr<const std::string> data_;
  bool shared_ = false;
};

class TKVImagingObject {
public:
  TKVImagingObject();
  ~TKVImagingObject();
  TKVImagingObject(const TKVImagingObject&) = delete;
  TKVImagingObject& operator=(const TKVImagingObject&) = delete;
  // Copy of attributes, points, text and image (held points and text are read only: shared).
  void Assign(const TKVImagingObject& source);

  uint8_t Attributes[KVANNOT_ATTRSIZE] = {};
  // Relative to the top-left corner of the bounds.
  TKVMarkPoints Points;
  // Windows-1252 bytes without the closing zero, lines separated by CR LF; absent when none.
  TKVMarkText Text;
  std::unique_ptr<TKVBitmap> Image;

  int32_t GetPointsCount() const { return int32_t(Points.size()); }
  // Little-endian int32 fields of the attribute record.
  int32_t GetInt(int32_t offset) const;
  void SetInt(int32_t offset, int32_t value);
  int32_t GetMarkType() const { return GetInt(KVANNOT_TYPE); }
  // Left, top, right, bottom as stored.
  TRect GetBounds() const;
  void SetBounds(const TRect& bounds);
  // Colours stored blue, green, red, 0, as TColor.
  TColor GetColor(int32_t offset) const;
  void SetColor(int32_t offset, TColor color);
};

class TKVImagingAnnot {
public:
  TKVImagingAnnot() = default;
  ~TKVImagingAnnot();
  TKVImagingAnnot(const TKVImagingAnnot&) = delete;
  TKVImagingAnnot& operator=(const TKVImagingAnnot&) = delete;

  void Clear();
  int32_t GetObjectsCount() const { return int32_t(objects_.size()); }
  // nullptr outside the list.
  TKVImagingObject* GetObject(int32_t index) const;
  // Takes ownership; appended at the front of the drawing order.
  TKVImagingObject* AddObject(std::unique_ptr<TKVImagingObject> object);
  void Assign(const TKVImagingAnnot& source);

  // Appends the marks of tag 32932 data. Every size is checked against the buffer: a negative or
  // oversized one ends parsing with the marks read so far.
  void LoadFromStandardBuffer(const uint8_t* buffer, int64_t length);
  // Builds tag 32932 data; empty when the list is.
  std::vector<uint8_t> SaveToStandardBuffer() const;

  // One vector object per convertible mark, appended to the view. With lastOfSame, a run of the
  // same mark one after another (the same attributes and held data) gives one object: a burn lays
  // each pixel opaque or masked, so that drawing it again changes nothing. Points and text held
  // for several marks are copied into their objects within an allowance of the bytes held.
  void CopyToTKelvoraVect(TKelvoraVect& vect, bool lastOfSame = false) const;
  // Replaces the list with one mark per convertible vector object.
  void CopyFromTKelvoraVect(TKelvoraVect& vect);
  // Draws the marks onto the bitmap through a scratch vector view.
  void DrawToBitmap(TKVBitmap* bitmap, bool antialias) const;

  // The parameter stream carries no annotations: nothing is written or read.
  void SaveToStream(TStream&) const {}
  void LoadFromStream(TStream&) {}

private:
  std::vector<std::unique_ptr<TKVImagingObject>> objects_;
};
