// Tag 32932 data: records of marks and their named blocks, all little-endian. Reads never leave
// the buffer: a size that is negative or runs past the end stops the parsing with the marks kept.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/dib_exchange.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/core/view_globals.h"
#include "imaging/view/view_rounding.h"

namespace {

constexpr int32_t kDefaultBlock = 2, kMarkRecord = 5, kMarkBlock = 6;

int32_t Le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

using TBlocks = std::map<std::string, std::span<const uint8_t>>;

class TAnnotParser {
public:
  TAnnotParser(const uint8_t* buffer, int64_t length, TKVImagingAnnot& annot)
      : data_(buffer), length_(length), annot_(annot) {}

  void Run() {
    if (length_ < 8) return;
    wideHeaders_ = Le32(data_ + 4) == 0;
    pos_ = 8;
    while (pos_ < length_ && Step()) {
    }
    Complete();
  }

private:
  bool Has(int64_t bytes) const { return bytes >= 0 && bytes <= length_ - pos_; }

  // One record; false ends the parsing.
  bool Step() {
    if (!Has(8)) return false;
    const int32_t type = Le32(data_ + pos_);
    const int32_t size = Le32(data_ + pos_ + 4);
    pos_ += 8;
    switch (type) {
      case kDefaultBlock: return NamedBlock(defaults_);
      case kMarkBlock: return NamedBlock(current_);
      case kMarkRecord:
        Complete();
        if (!Has(KVANNOT_ATTRSIZE)) return false;
        std::memcpy(attributes_, data_ + pos_, KVANNOT_ATTRSIZE);
        pos_ += KVANNOT_ATTRSIZE;
        return true;
      default:
        // A record of a kind not known here is passed over whole.
        if (!Has(size)) return false;
        pos_ += size;
        return true;
    }
  }

  bool NamedBlock(TBlocks& blocks) {
    const int64_t header = wideHeaders_ ? 16 : 12;
    if (!Has(header)) return false;
    const char* name = reinterpret_cast<const char*>(data_ + pos_);
    const std::string key(name, strnlen(name, 8));
    const int32_t size = Le32(data_ + pos_ + 8);
    pos_ += header;
    if (!Has(size)) return false;
    const std::span<const uint8_t> block(data_ + pos_, size_t(size));
    pos_ += size;
    const int32_t markType = Le32(attributes_);
    const bool known = key == "OiGroup" || key == "OiIndex" || key == "OiDIB" || key == "OiAnText" ||
                       key == "OiFilNam";
    const bool anoDat = key == "OiAnoDat" && ((markType >= 1 && markType <= 4) || markType == kvmForm);
    if (known || anoDat) blocks[key] = block;
    return true;
  }

  // The mark's own block, else the default one; shared tells which.
  std::span<const uint8_t> Find(const char* name, bool& shared) const {
    shared = false;
    auto it = current_.find(name);
    if (it != current_.end()) return it->second;
    it = defaults_.find(name);
    shared = it != defaults_.end();
    return shared ? it->second : std::span<const uint8_t>{};
  }
  bool Present(const char* name) const { return current_.count(name) || defaults_.count(name); }

  void Complete() {
    const int32_t markType = Le32(attributes_);
    if (markType >= 1) {
      auto object = std::make_unique<TKVImagingObject>();
      std::memcpy(object->Attributes, attributes_, KVANNOT_ATTRSIZE);
      if (markType == kvmStraightLine || markType == kvmFreehandLine) ReadPoints(*object);
      if (markType >= kvmTypedText && markType <= kvmAttachedNote) ReadText(*object);
      if (markType == kvmEmbeddedImage) ReadImage(*object);
      annot_.AddObject(std::move(object));
    }
    std::memset(attributes_, 0, sizeof(attributes_));
    current_.clear();
  }

  static std::vector<TPoint> PointsOf(std::span<const uint8_t> block) {
    // The count is capped by the points the block holds.
    const int64_t count = std::clamp<int64_t>(Le32(block.data() + 4), 0, int64_t(block.size() - 8) / 8);
    std::vector<TPoint> points(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
      const uint8_t* p = block.data() + 8 + i * 8;
      points[size_t(i)] = TPoint{Le32(p), Le32(p + 4)};
    }
    return points;
  }

  // A default block's points and text are read once and held by every mark that takes them.
  void ReadPoints(TKVImagingObject& object) {
    bool shared = false;
    const std::span<const uint8_t> block = Find("OiAnoDat", shared);
    if (block.size() < 8) return;
    if (!shared) {
      object.Points = PointsOf(block);
      return;
    }
    auto& held = sharedPoints_[block.data()];
    if (!held) held = std::make_shared<const std::vector<TPoint>>(PointsOf(block));
    object.Points = TKVMarkPoints::Shared(held);
  }

  void ReadText(TKVImagingObject& object) {
    bool shared = false;
    const std::span<const uint8_t> block = Find("OiAnText", shared);
    if (block.size() < 16) return;
    const char* text = reinterpret_cast<const char*>(block.data() + 16);
    if (!shared) {
      object.Text = std::string(text, strnlen(text, block.size() - 16));
    } else {
      auto& held = sharedTexts_[block.data()];
      if (!held) held = std::make_shared<const std::string>(text, strnlen(text, block.size() - 16));
      object.Text = TKVMarkText::Shared(held);
    }
    // The height was stored at the creation resolution; a scale of 0 keeps it.
    const int32_t scale = Le32(block.data() + 8);
    if (scale == 0 || gSystemDPIY <= 0) return;
    const int32_t height = object.GetInt(KVANNOT_FONT);
    object.SetInt(KVANNOT_FONT, KVRound(72000.0 / scale * height / gSystemDPIY));
  }

  // The marks' images together are bounded as one run-length frame made from the whole buffer:
  // a mark whose image would pass that loads without it.
  void ReadImage(TKVImagingObject& object) {
    if (!Present("OiDIB")) return;
    bool shared = false;  // images are bounded together below, shared or not
    const std::span<const uint8_t> dib = Find("OiDIB", shared);
    (void)shared;
    TDibFrame frame;
    if (!KVReadDibFrame(dib, std::nullopt, frame)) return;
    const int64_t pixels = imagePixels_ + int64_t(frame.width) * frame.height;
    if (!KVRunLengthFrameFits(pixels, 1, length_)) return;
    auto image = std::make_unique<TKVBitmap>();
    if (_CopyDIB2BitmapEx(dib, image.get()) > 0 && !image->IsEmpty()) {
      object.Image = std::move(image);
      imagePixels_ = pixels;
    }
  }

  const uint8_t* data_;
  int64_t length_;
  TKVImagingAnnot& annot_;
  int64_t pos_ = 0;
  bool wideHeaders_ = false;
  int64_t imagePixels_ = 0;  // of the images read so far
  // Default blocks' points and texts, by where their bytes are (each at most its bytes' worth).
  std::map<const uint8_t*, std::shared_ptr<const std::vector<TPoint>>> sharedPoints_;
  std::map<const uint8_t*, std::shared_ptr<const std::string>> sharedTexts_;
  uint8_t attributes_[KVANNOT_ATTRSIZE] = {};
  TBlocks defaults_, current_;
};

class TAnnotBuilder {
public:
  void Int(int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
  }
  void Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  // Record header, 8-byte name and the data size, filled in once the data is written.
  size_t BeginBlock(int32_t recordType, const char* name) {
    Int(recordType);
    Int(12);
    char padded[8] = {};
    std::memcpy(padded, name, std::min<size_t>(strlen(name), 8));
    Bytes(padded, 8);
    Int(0);
    return out.size();
  }
  void EndBlock(size_t start) {
    const int32_t size = int32_t(out.size() - start);
    for (int i = 0; i < 4; ++i) out[start - 4 + i] = uint8_t(uint32_t(size) >> (8 * i));
  }
  void TextBlock(int32_t recordType, const char* name, const std::string& text) {
    const size_t start = BeginBlock(recordType, name);
    Bytes(text.c_str(), text.size() + 1);
    EndBlock(start);
  }

  std::vector<uint8_t> out;
};

void PointsData(TAnnotBuilder& b, const std::vector<TPoint>& points) {
  b.Int(int32_t(points.size()));
  b.Int(int32_t(points.size()));
  for (const TPoint& p : points) b.Int(p.x), b.Int(p.y);
}

void TextData(TAnnotBuilder& b, const std::string& text) {
  b.Int(0);
  b.Int(1000);
  b.Int(gSystemDPIY > 0 ? 72000 / gSystemDPIY : 0);
  b.Int(int32_t(text.size()));
  b.Bytes(text.c_str(), text.size() + 1);
}

// The default blocks written so far, for marks that took theirs from one: a mark taking the one
// in force writes nothing of its own, one taking another writes it as the new default (right
// after its attribute record, where a reader keeps a default point list).
struct TWrittenDefaults {
  TKVMarkPoints points;
  TKVMarkText text;
  std::vector<uint8_t> image;  // the default image's block, empty when none
};

// The image block of an image mark; empty when it has none.
std::vector<uint8_t> ImageBlock(const TKVImagingObject& object) {
  if (object.GetMarkType() != kvmEmbeddedImage || !object.Image || object.Image->IsEmpty()) return {};
  const GlobalBlock dib = _CopyBitmaptoDIBEx(object.Image.get());
  if (dib.Size() <= 0) return {};
  return std::vector<uint8_t>(dib.Data(), dib.Data() + dib.Size());
}

// image and nextImage: the image blocks of this mark and of the next image mark.
void WriteMarkBlocks(TAnnotBuilder& b, const TKVImagingObject& object, TWrittenDefaults& defaults,
                     const std::vector<uint8_t>& image, const std::vector<uint8_t>& nextImage) {
  const int32_t markType = object.GetMarkType();
  if (markType == kvmEmbeddedImage) {
    size_t start = b.BeginBlock(kMarkBlock, "OiAnoDat");
    for (int32_t v : {1, 1000, gSystemDPIX, gSystemDPIY, gSystemDPIX, gSystemDPIY, 0, 0}) b.Int(v);
    for (int i = 0; i < 6; ++i) b.Int(0);
    b.EndBlock(start);
    // An image the same as the default in force is not written again; one the same as the next
    // image mark's becomes the default. A mark without its image is written without an image,
    // or with an empty one where a default is in force.
    if (image.empty() && defaults.image.empty()) return;
    if (!image.empty() && image == defaults.image) return;
    const bool becomesDefault = !image.empty() && image == nextImage;
    start = b.BeginBlock(becomesDefault ? kDefaultBlock : kMarkBlock, "OiDIB");
    b.Bytes(image.data(), image.size());
    b.EndBlock(start);
    if (becomesDefault) defaults.image = image;
  } else if (markType == kvmStraightLine || markType == kvmFreehandLine) {
    const bool shared = object.Points.IsShared();
    if (shared && object.Points.SameData(defaults.points)) return;
    const size_t start = b.BeginBlock(shared ? kDefaultBlock : kMarkBlock, "OiAnoDat");
    PointsData(b, object.Points);
    b.EndBlock(start);
    if (shared) defaults.points = object.Points;
  } else if (markType >= kvmTypedText && markType <= kvmAttachedNote) {
    const bool shared = object.Text.IsShared();
    if (shared && object.Text.SameData(defaults.text)) return;
    const size_t start = b.BeginBlock(shared ? kDefaultBlock : kMarkBlock, "OiAnText");
    TextData(b, object.Text.value_or(""));
    b.EndBlock(start);
    if (shared) defaults.text = object.Text;
  }
}

}  // namespace

void TKVImagingAnnot::LoadFromStandardBuffer(const uint8_t* buffer, int64_t length) {
  if (!buffer || length <= 0) return;
  TAnnotParser(buffer, length, *this).Run();
}

std::vector<uint8_t> TKVImagingAnnot::SaveToStandardBuffer() const {
  TAnnotBuilder b;
  if (objects_.empty()) return b.out;
  b.Int(0);
  b.Int(1);
  b.TextBlock(kDefaultBlock, "OiGroup", "0");
  b.TextBlock(kDefaultBlock, "OiIndex", "1");
  TWrittenDefaults defaults;
  std::vector<uint8_t> image, nextImage;
  size_t next = SIZE_MAX;  // the image mark whose block nextImage holds
  for (size_t i = 0; i < objects_.size(); ++i) {
    const TKVImagingObject& object = *objects_[i];
    b.Int(kMarkRecord);
    b.Int(KVANNOT_ATTRSIZE);
    b.Bytes(object.Attributes, KVANNOT_ATTRSIZE);
    if (object.GetMarkType() == kvmEmbeddedImage) {
      image = next == i ? std::move(nextImage) : ImageBlock(object);
      nextImage.clear();
      for (next = i + 1; next < objects_.size() && objects_[next]->GetMarkType() != kvmEmbeddedImage; ++next) {
      }
      if (next < objects_.size()) nextImage = ImageBlock(*objects_[next]);
    }
    WriteMarkBlocks(b, object, defaults, image, nextImage);
    b.TextBlock(kMarkBlock, "OiGroup", "0");
    b.TextBlock(kMarkBlock, "OiIndex", std::to_string(i));
  }
  return b.out;
}
