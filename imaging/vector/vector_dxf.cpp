// DXF import: the lines, circles and arcs of a drawing's text form become line, ellipse and arc
// objects, its extents fitted to the image with the y axis turned downwards.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/vector/vector_view.h"
#include "platform/float_text.h"
#include "platform/stream.h"

namespace {

// Lines ending at LF or CR LF, read through a buffer.
class TLineReader {
public:
  explicit TLineReader(TStream& stream) : stream_(stream) {}
  bool Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (at_ == size_) {
        size_ = size_t(std::max<int64_t>(stream_.Read(buffer_, sizeof buffer_), 0));
        at_ = 0;
        if (size_ == 0) break;
      }
      any = true;
      const void* found = std::memchr(buffer_ + at_, '\n', size_ - at_);
      const size_t end = found ? size_t(static_cast<const char*>(found) - buffer_) : size_;
      line.append(buffer_ + at_, end - at_);
      at_ = end;
      if (found) {
        ++at_;
        break;
      }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
  }

private:
  TStream& stream_;
  char buffer_[65536];
  size_t size_ = 0;
  size_t at_ = 0;
};

bool Blank(char c) { return c == ' ' || c == '\t'; }

// An integer with blanks around it, else -1.
int32_t GroupCode(const std::string& line) {
  size_t a = 0, b = line.size();
  while (a < b && Blank(line[a])) ++a;
  while (b > a && Blank(line[b - 1])) --b;
  size_t i = a;
  const bool negative = i < b && line[i] == '-';
  if (i < b && (line[i] == '-' || line[i] == '+')) ++i;
  if (i == b) return -1;
  int64_t value = 0;
  for (; i < b; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    value = value * 10 + (line[i] - '0');
    if (value > INT32_MAX) return -1;
  }
  return int32_t(negative ? -value : value);
}

struct TPair {
  int32_t code = -1;
  std::string value;
};

// The reading failed: a number that is not one, or the end of the file inside an entity.
struct TDxfError {};

class TDxfReader {
public:
  explicit TDxfReader(TStream& stream) : lines_(stream) {}

  // False at the end of the file.
  bool Read(TPair& pair) {
    if (held_) {
      pair = *held_;
      held_.reset();
      return true;
    }
    std::string code;
    if (!lines_.Next(code) || !lines_.Next(pair.value)) return false;
    pair.code = GroupCode(code);
    return true;
  }
  // The pair is read again by the next Read.
  void Hold(const TPair& pair) { held_ = pair; }

  // The numbers of the given codes, each from its first pair. The search stops at a pair of a
  // stop code (held for the caller, giving false) and raises at the end of the file.
  bool Values(std::initializer_list<int32_t> codes, std::initializer_list<int32_t> stops, std::map<int32_t, double>& out) {
    out.clear();
    TPair pair;
    while (out.size() < codes.size()) {
      if (!Read(pair)) throw TDxfError{};
      for (int32_t stop : stops)
        if (pair.code == stop) {
          Hold(pair);
          return false;
        }
      for (int32_t code : codes)
        if (pair.code == code && !out.count(code)) out[code] = Number(pair.value);
    }
    return true;
  }

private:
  static double Number(const std::string& text) {
    long double value = 0;
    if (!TryStrToFloat(text, value) || !std::isfinite(double(value))) throw TDxfError{};
    return double(value);
  }

  TLineReader lines_;
  std::optional<TPair> held_;
};

const char* const kSections[] = {"HEADER", "CLASSES", "TABLES", "BLOCKS", "ENTITIES", "OBJECTS"};

int32_t SectionNumber(const std::string& name) {
  for (int32_t i = 0; i < 6; ++i)
    if (name == kSections[i]) return i + 1;
  return 0;
}

// Drawing extents to image pixels, y turned downwards.
class TDxfMapping {
public:
  TDxfMapping(int32_t w, int32_t h) : w_(w), h_(h) { Fit(); }

  // The extents are taken as a pair at $EXTMAX; not finite or running backwards, they are ignored.
  void SetMin(double x, double y) { headerMinX_ = x, headerMinY_ = y; }
  void SetMax(double x, double y) {
    headerMaxX_ = x, headerMaxY_ = y;
    if (!Valid()) return;
    minX_ = headerMinX_, minY_ = headerMinY_, maxX_ = x, maxY_ = y;
    Fit();
  }
  // False when the pixel does not fit in int32.
  bool Map(double x, double y, int32_t& px, int32_t& py) const {
    const double mx = std::trunc((x - minX_) * s_);
    const double my = double(h_) - std::trunc((y - minY_) * s_) - o_;
    if (!(std::abs(mx) <= INT32_MAX) || !(std::abs(my) <= INT32_MAX)) return false;
    px = int32_t(mx), py = int32_t(my);
    return true;
  }

private:
  bool Valid() const {
    return std::isfinite(headerMinX_) && std::isfinite(headerMinY_) && std::isfinite(headerMaxX_) &&
           std::isfinite(headerMaxY_) && headerMaxX_ >= headerMinX_ && headerMaxY_ >= headerMinY_ &&
           std::isfinite(headerMaxX_ - headerMinX_ + 1) && std::isfinite(headerMaxY_ - headerMinY_ + 1);
  }
  void Fit() {
    s_ = std::min(h_ / (maxY_ - minY_ + 1), w_ / (maxX_ - minX_ + 1));
    o_ = h_ - std::trunc((maxY_ - minY_) * s_);
  }

  double w_, h_;
  double minX_ = 0, minY_ = 0, maxX_ = 1000, maxY_ = 1000;
  double headerMinX_ = 0, headerMinY_ = 0, headerMaxX_ = 1000, headerMaxY_ = 1000;
  double s_ = 1, o_ = 0;
};

// A new object's record: the template with plain line ends and a one-pixel pen.
TKVVObject DxfRecord(const TKVVObject& templ, TKVVObjectKind kind) {
  TKVVObject o = templ;
  o.Kind = kind;
  o.BeginShape = o.EndShape = kvsNONE;
  o.ShapeWidth = 10;
  o.ShapeHeight = 20;
  o.PenWidth = 1;
  o.LabelPos = kvlEnd;
  return o;
}

// One entity after its type line; types other than LINE, CIRCLE and ARC add nothing. An entity
// missing a value or reaching outside int32 is dropped.
void ImportEntity(TKelvoraVect& view, TDxfReader& reader, const std::string& type, const TDxfMapping& mapping) {
  std::map<int32_t, double> v;
  TKVVObject o;
  if (type == "LINE") {
    if (!reader.Values({10, 20, 11, 21}, {0}, v)) return;
    o = DxfRecord(*view.GetObj(-1), kvkLINE);
    if (!mapping.Map(v[10], v[20], o.x1, o.y1) || !mapping.Map(v[11], v[21], o.x2, o.y2)) return;
  } else if (type == "CIRCLE") {
    if (!reader.Values({10, 20, 40}, {0}, v)) return;
    o = DxfRecord(*view.GetObj(-1), kvkELLIPSE);
    const double r = v[40];
    if (!mapping.Map(v[10] - r, v[20] - r, o.x1, o.y1) || !mapping.Map(v[10] + r, v[20] + r, o.x2, o.y2)) return;
  } else if (type == "ARC") {
    if (!reader.Values({10, 20, 40, 50, 51}, {0}, v)) return;
    o = DxfRecord(*view.GetObj(-1), kvkARC);
    const double r = v[40];
    if (!mapping.Map(v[10] + r, v[20] + r, o.x1, o.y1) || !mapping.Map(v[10] - r, v[20] - r, o.x2, o.y2)) return;
    o.ArcStartingAngle = 2 * std::numbers::pi - v[50] * std::numbers::pi / 180;
    o.ArcEndingAngle = 2 * std::numbers::pi - v[51] * std::numbers::pi / 180;
  } else {
    return;
  }
  view.AddVObject(o);
}

}  // namespace

bool TKelvoraVect::ImportDXF(const std::string& fileName) {
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
  } catch (const std::exception&) {
    Update();
    return false;
  }
  return ImportDXF(*file);
}

bool TKelvoraVect::ImportDXF(TStream& stream) {
  TKVBitmap* image = GetKVBitmap();
  TDxfMapping mapping(image ? image->GetWidth() : 0, image ? image->GetHeight() : 0);
  TDxfReader reader(stream);
  bool complete = true;
  try {
    int32_t section = 0;
    TPair pair;
    std::map<int32_t, double> v;
    while (reader.Read(pair)) {
      if (pair.code == 0 && pair.value == "SECTION") {
        if (!reader.Read(pair)) break;
        section = pair.code == 2 ? SectionNumber(pair.value) : 0;
      } else if (pair.code == 0 && section == 5) {
        ImportEntity(*this, reader, pair.value, mapping);
      } else if (pair.code == 9 && section == 1 && (pair.value == "$EXTMIN" || pair.value == "$EXTMAX")) {
        const bool max = pair.value == "$EXTMAX";
        if (!reader.Values({10, 20}, {0, 9}, v)) continue;
        if (max)
          mapping.SetMax(v[10], v[20]);
        else
          mapping.SetMin(v[10], v[20]);
      }
    }
  } catch (const TDxfError&) {
    complete = false;
  }
  Update();
  return complete;
}
