// Per-field getters and setters of objects. A handle naming no object gives zero or empty and
// changes nothing; setting a field of the template (-1) does not repaint.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "imaging/vector/vector_view.h"
#include "imaging/view/view_rounding.h"
#include "platform/codepage_1252.h"

// Reads and writes single fields of vector objects by handle. Getters resolve the handle with Live
// and fall back to an empty value, while setters mostly pass an edit to Change, which applies it
// to a live object and then calls RepaintFor. Text crosses this interface as UTF-8 but is stored
// as CP1252, and angles given in degrees for fonts and curved text are stored in tenths.
// Rectangles have inclusive right and bottom edges, and polyline points live in a box of their own
// that is scaled onto the rectangle.
template <typename F>
void TKelvoraVect::Change(int32_t hobj, F&& edit) {
  if (const PKVVObject o = Live(hobj)) {
    edit(*o);
    RepaintFor(hobj);
  }
}

namespace {
template <typename T, typename F>
T Read(PKVVObject o, F&& get) {
  return o ? get(*o) : T{};
}

// 45.5 degrees are stored as 455.
int32_t Tenths(double degrees) { return KVTrunc(degrees * 10); }

// The field has 32 bytes, so copying at most 31 after zeroing keeps a terminating 0 and leaves
// nothing of a longer old name.
void SetFaceName(LOGFONT& font, const std::string& bytes) {
  std::memset(font.lfFaceName, 0, sizeof(font.lfFaceName));
  std::memcpy(font.lfFaceName, bytes.data(), std::min<size_t>(bytes.size(), 31));
}
}  // namespace

// Makes a getter and setter pair for fields that need no extra work. The value is stored as given,
// with no range check; fields with side effects or conversions are written out below instead.
#define KV_FIELD(Type, Name, field)                                                       \
  Type TKelvoraVect::GetObj##Name(int32_t hobj) {                                         \
    return Read<Type>(Live(hobj), [](const TKVVObject& o) { return Type(o.field); });    \
  }                                                                                       \
  void TKelvoraVect::SetObj##Name(int32_t hobj, Type value) {                             \
    Change(hobj, [&](TKVVObject& o) { o.field = value; });                                \
  }

KV_FIELD(TColor, PenColor, PenColor)
KV_FIELD(TPenStyle, PenStyle, PenStyle)
KV_FIELD(int32_t, PenWidth, PenWidth)
KV_FIELD(TColor, BrushColor, BrushColor)
KV_FIELD(TBrushStyle, BrushStyle, BrushStyle)
KV_FIELD(bool, BoxHighLight, BoxHighLight)
KV_FIELD(int32_t, Transparency, Transparency)
KV_FIELD(int32_t, ID, ID)
KV_FIELD(TKVShape, BeginShape, BeginShape)
KV_FIELD(TKVShape, EndShape, EndShape)
KV_FIELD(int32_t, ShapeWidth, ShapeWidth)
KV_FIELD(int32_t, ShapeHeight, ShapeHeight)
KV_FIELD(TColor, LabelBrushColor, LabelBrushColor)
KV_FIELD(TBrushStyle, LabelBrushStyle, LabelBrushStyle)
KV_FIELD(TKVLabelPos, LabelPos, LabelPos)
KV_FIELD(double, ArcStartingAngle, ArcStartingAngle)
KV_FIELD(double, ArcEndingAngle, ArcEndingAngle)
KV_FIELD(bool, BitmapBorder, BitmapBorder)
KV_FIELD(TKVUnits, RulerUnit, RulerUnit)
KV_FIELD(TKVVRulerType, RulerType, RulerType)
KV_FIELD(bool, PolylineClosed, PolylineClosed)
KV_FIELD(TKVAlignment, TextAlign, TextAlign)
KV_FIELD(bool, TextAutoSize, TextAutoSize)
KV_FIELD(bool, TextEditable, TextEditable)
KV_FIELD(bool, FontLocked, FontLocked)
KV_FIELD(int32_t, MemoLineSpace, MemoLineSpace)
KV_FIELD(TColor, MemoBorderColor, MemoBorderColor)
KV_FIELD(TPenStyle, MemoBorderStyle, MemoBorderStyle)
KV_FIELD(bool, MemoHasBitmap, MemoHasBitmap)
KV_FIELD(double, MemoMarginLeft, MemoMarginLeft)
KV_FIELD(double, MemoMarginTop, MemoMarginTop)
KV_FIELD(double, MemoMarginRight, MemoMarginRight)
KV_FIELD(double, MemoMarginBottom, MemoMarginBottom)
#undef KV_FIELD

TKVVObjectKind TKelvoraVect::GetObjKind(int32_t hobj) {
  return Read<TKVVObjectKind>(Live(hobj), [](const TKVVObject& o) { return o.Kind; });
}

void TKelvoraVect::SetObjKind(int32_t hobj, TKVVObjectKind value) {
  // The editor of the old kind gives its text back first.
  if (const PKVVObject o = Live(hobj); o && IsTextEdited(hobj) && o->Kind != value) CancelInteracts();
  // Kinds that show text take the template's font when they have none (an absent text is the
  // empty text here).
  Change(hobj, [&](TKVVObject& o) {
    o.Kind = value;
    const bool shows = value == kvkTEXT || value == kvkLINELABEL || value == kvkRULER || value == kvkANGLE ||
                       value == kvkMEMO;
    // A font the object already has is kept, so changing the kind and back does not lose it. The
    // font setters further down do nothing while LogFont is absent, so code that fills in a new
    // text object has to set its kind first.
    if (shows && !o.LogFont) o.LogFont = template_.LogFont;
  });
}

TRect TKelvoraVect::GetObjRect(int32_t hobj) {
  return Read<TRect>(Live(hobj), [](const TKVVObject& o) { return TRect{o.x1, o.y1, o.x2, o.y2}; });
}

// The corners are stored as given and not sorted, so Left may exceed Right. Lines depend on this,
// because the order of the corners is their direction.
void TKelvoraVect::SetObjRect(int32_t hobj, const TRect& value) {
  Change(hobj, [&](TKVVObject& o) {
    o.x1 = value.Left, o.y1 = value.Top, o.x2 = value.Right, o.y2 = value.Bottom;
  });
}

int32_t TKelvoraVect::GetObjLeft(int32_t hobj) {
  return Read<int32_t>(Live(hobj), [](const TKVVObject& o) { return o.x1; });
}

// Moves the object and keeps its width: from 10..29, a left of 100 gives 100..119. x2 has to be
// worked out first, as it needs the old x1. The sum is made in 64 bits and saturated, so at the
// limit of the range the object gets narrower instead of wrapping round.
void TKelvoraVect::SetObjLeft(int32_t hobj, int32_t value) {
  Change(hobj, [&](TKVVObject& o) {
    o.x2 = KVSaturate32(int64_t(o.x2) + value - o.x1);
    o.x1 = value;
  });
}

int32_t TKelvoraVect::GetObjTop(int32_t hobj) {
  return Read<int32_t>(Live(hobj), [](const TKVVObject& o) { return o.y1; });
}

// Moves vertically in the same way as SetObjLeft, bottom edge first.
void TKelvoraVect::SetObjTop(int32_t hobj, int32_t value) {
  Change(hobj, [&](TKVVObject& o) {
    o.y2 = KVSaturate32(int64_t(o.y2) + value - o.y1);
    o.y1 = value;
  });
}

// Both edges belong to the object, hence the + 1: 10..29 is 20 wide. With swapped edges the result
// is zero or negative, for example -4 for 10..5.
int32_t TKelvoraVect::GetObjWidth(int32_t hobj) {
  return Read<int32_t>(Live(hobj), [](const TKVVObject& o) { return KVSaturate32(int64_t(o.x2) - o.x1 + 1); });
}

// Keeps the left edge and moves the right one: x1 = 10 and a width of 20 give x2 = 29. A width of
// 0 puts x2 one left of x1, which GetObjWidth reads back as 0.
void TKelvoraVect::SetObjWidth(int32_t hobj, int32_t value) {
  Change(hobj, [&](TKVVObject& o) { o.x2 = KVSaturate32(int64_t(o.x1) + value - 1); });
}

int32_t TKelvoraVect::GetObjHeight(int32_t hobj) {
  return Read<int32_t>(Live(hobj), [](const TKVVObject& o) { return KVSaturate32(int64_t(o.y2) - o.y1 + 1); });
}

// Keeps the top edge, with the same inclusive count as the width.
void TKelvoraVect::SetObjHeight(int32_t hobj, int32_t value) {
  Change(hobj, [&](TKVVObject& o) { o.y2 = KVSaturate32(int64_t(o.y1) + value - 1); });
}

TKVVStyle TKelvoraVect::GetObjStyle(int32_t hobj) {
  return Read<TKVVStyle>(Live(hobj), [](const TKVVObject& o) { return o.Style; });
}

void TKelvoraVect::SetObjStyle(int32_t hobj, TKVVStyle value) {
  if (!Live(hobj)) return;
  // An object that can no longer be selected must not stay in the selection, so it is taken out
  // before the new style is stored.
  if (!value.Contains(kvvsSelectable)) UnSelObject(hobj);
  Change(hobj, [&](TKVVObject& o) { o.Style = value; });
}

std::string TKelvoraVect::GetObjName(int32_t hobj) {
  return Read<std::string>(Live(hobj), [](const TKVVObject& o) { return Cp1252ToUtf8(o.Name); });
}

void TKelvoraVect::SetObjName(int32_t hobj, const std::string& value) {
  Change(hobj, [&](TKVVObject& o) { o.Name = Utf8ToCp1252(value); });
}

std::string TKelvoraVect::GetObjText(int32_t hobj) {
  // While the object is being edited the newest text is in the editor, so it is copied over before
  // reading.
  if (IsTextEdited(hobj)) CopyEditedTextToObject();
  return Read<std::string>(Live(hobj), [](const TKVVObject& o) { return Cp1252ToUtf8(o.Text); });
}

void TKelvoraVect::SetObjText(int32_t hobj, const std::string& value) {
  // An open editor would give its own text back over this one when it ends.
  if (IsTextEdited(hobj)) CancelInteracts();
  Change(hobj, [&](TKVVObject& o) {
    RemoveMemoTextData(o);
    std::string bytes = Utf8ToCp1252(value);
    // Line ends are kept as LF alone, so CR LF becomes LF and a single CR disappears.
    std::erase(bytes, '\r');
    o.Text = std::move(bytes);
  });
}

// Returns the owned copy once a length has been set, and otherwise the application's own pointer.
// A pointer to the copy stops being valid when the data or its length is set again.
void* TKelvoraVect::GetObjUserData(int32_t hobj) {
  const PKVVObject o = Live(hobj);
  if (!o) return nullptr;
  return o->UserDataLength > 0 ? static_cast<void*>(o->UserData.data()) : o->UserPointer;
}

// Keeps just the pointer and drops an earlier copy. The application must keep its data alive until
// SetObjUserDataLength has copied it, and must call the two in this order.
void TKelvoraVect::SetObjUserData(int32_t hobj, const void* data) {
  Change(hobj, [&](TKVVObject& o) {
    o.UserPointer = const_cast<void*>(data);
    o.UserData.clear();
    o.UserDataLength = 0;
  });
}

int32_t TKelvoraVect::GetObjUserDataLength(int32_t hobj) {
  return Read<int32_t>(Live(hobj), [](const TKVVObject& o) { return o.UserDataLength; });
}

// On the first call after SetObjUserData, value bytes are read from the application's pointer, so
// that many must be readable. Later calls resize the owned copy: going from 4 to 8 keeps the 4
// bytes and adds 4 zeros, going to 2 keeps the first two. A value of 0 or less drops the copy, and
// the original pointer is returned again.
void TKelvoraVect::SetObjUserDataLength(int32_t hobj, int32_t value) {
  Change(hobj, [&](TKVVObject& o) {
    // The bytes come from the pointer the application gave, or from the copy already owned.
    const uint8_t* source = o.UserDataLength > 0 ? o.UserData.data() : static_cast<const uint8_t*>(o.UserPointer);
    const size_t have = o.UserDataLength > 0 ? o.UserData.size() : size_t(std::max(value, 0));
    if (value <= 0 || !source) {
      o.UserData.clear();
      o.UserDataLength = 0;
      return;
    }
    // The new buffer is filled before it replaces UserData, because source may point into the old
    // one.
    std::vector<uint8_t> copy(size_t(value), 0);
    std::memcpy(copy.data(), source, std::min(have, copy.size()));
    o.UserData = std::move(copy);
    o.UserDataLength = value;
  });
}

int32_t TKelvoraVect::GetObjPolylinePointsCount(int32_t hobj) {
  return Read<int32_t>(Live(hobj), [](const TKVVObject& o) { return int32_t(o.PolylinePoints.size()); });
}

// Maps a stored point from PolylineBox to the present rectangle. With a box of 0..100 and a
// rectangle of 50..250 the scale is 2, so a stored x of 30 is returned as 110.
TPoint TKelvoraVect::GetObjPolylinePoints(int32_t hobj, int32_t index) {
  const PKVVObject o = Live(hobj);
  if (!o || index < 0 || index >= int32_t(o->PolylinePoints.size())) return TPoint{};
  double zx = 1, zy = 1;
  CalcZxZyPolyline(*o, zx, zy);
  const TPoint p = o->PolylinePoints[size_t(index)];
  return TPoint{KVRound(o->x1 + (double(p.x) - o->PolylineBox.Left) * zx),
                KVRound(o->y1 + (double(p.y) - o->PolylineBox.Top) * zy)};
}

void TKelvoraVect::SetObjPolylinePoints(int32_t hobj, const std::vector<TPoint>& points) {
  if (!Live(hobj)) return;
  SetObjPolylinePointsNU(hobj, points);
  Update();
}

// A box without width or height, as a straight vertical or horizontal polyline has, takes a scale
// of 1 to avoid dividing by zero.
void TKelvoraVect::CalcZxZyPolyline(const TKVVObject& o, double& zx, double& zy) {
  const double bw = double(o.PolylineBox.Right) - o.PolylineBox.Left;
  const double bh = double(o.PolylineBox.Bottom) - o.PolylineBox.Top;
  zx = bw == 0 ? 1.0 : (double(o.x2) - o.x1) / bw;
  zy = bh == 0 ? 1.0 : (double(o.y2) - o.y1) / bh;
}

void TKelvoraVect::AddPolyLinePoint(int32_t hobj, int32_t x, int32_t y) {
  const PKVVObject o = Live(hobj);
  if (!o) return;
  if (!o->PolylinePoints.empty()) {
    const int32_t last = int32_t(o->PolylinePoints.size()) - 1;
    // A point equal to the last one, compared in rectangle coordinates, is not added twice.
    if (GetObjPolylinePoints(hobj, last) == TPoint{x, y}) return;
  }
  // Points are kept in the space of the box, which matches the rectangle once grown.
  double zx = 1, zy = 1;
  CalcZxZyPolyline(*o, zx, zy);
  const bool first = o->PolylinePoints.empty();
  if (!first && (zx != 1.0 || zy != 1.0 || o->x1 != o->PolylineBox.Left || o->y1 != o->PolylineBox.Top)) {
    // If the object was moved or resized since its points were stored, they are first rewritten in
    // rectangle coordinates, so the new point shares their space. Box and rectangle must not
    // change until this loop ends, as each conversion reads both.
    for (size_t i = 0; i < o->PolylinePoints.size(); ++i) o->PolylinePoints[i] = GetObjPolylinePoints(hobj, int32_t(i));
  }
  o->PolylinePoints.push_back(TPoint{x, y});
  // The first point sets the rectangle by itself, whatever it held before; later points can just
  // widen it. After (5,7), adding (20,3) gives 5,3,20,7.
  o->x1 = std::min(first ? x : o->x1, x);
  o->y1 = std::min(first ? y : o->y1, y);
  o->x2 = std::max(first ? x : o->x2, x);
  o->y2 = std::max(first ? y : o->y2, y);
  // With the box equal to the rectangle again, the next call can skip the rewriting.
  o->PolylineBox = TRect{o->x1, o->y1, o->x2, o->y2};
}

// Points into the object itself, so it must not be kept beyond the object's life. Changes made
// through it do not pass through Change and cause no repaint.
TKVVSoftShadow* TKelvoraVect::GetObjSoftShadow(int32_t hobj) {
  const PKVVObject o = Live(hobj);
  return o ? &o->SoftShadow : nullptr;
}

double TKelvoraVect::GetObjTextCurveCharRot(int32_t hobj) {
  return Read<double>(Live(hobj), [](const TKVVObject& o) { return o.TextCurveCharRot / 10.0; });
}

void TKelvoraVect::SetObjTextCurveCharRot(int32_t hobj, double degrees) {
  Change(hobj, [&](TKVVObject& o) { o.TextCurveCharRot = Tenths(degrees); });
}

// Replaces the whole LOGFONT and, unlike the single font setters below, also works on an object
// that had none. LOGFONT has no colour, so the font's colour becomes the pen colour.
void TKelvoraVect::SetObjFont(int32_t hobj, const TFont& font) {
  Change(hobj, [&](TKVVObject& o) {
    LOGFONT lf;
    lf.lfHeight = font.GetHeight();
    lf.lfWeight = font.Style.Contains(fsBold) ? 700 : 400;
    lf.lfItalic = font.Style.Contains(fsItalic);
    lf.lfUnderline = font.Style.Contains(fsUnderline);
    lf.lfStrikeOut = font.Style.Contains(fsStrikeOut);
    lf.lfCharSet = 1;
    SetFaceName(lf, Utf8ToCp1252(font.Name));
    o.LogFont = lf;
    o.PenColor = font.Color;
  });
}

std::string TKelvoraVect::GetObjFontName(int32_t hobj) {
  const PKVVObject o = Live(hobj);
  if (!o || !o->LogFont) return "";
  // The length is bounded by the field, so a name that fills all 32 bytes without a 0 is not read
  // past its end.
  return Cp1252ToUtf8(std::string(o->LogFont->lfFaceName, strnlen(o->LogFont->lfFaceName, 32)));
}

void TKelvoraVect::SetObjFontName(int32_t hobj, const std::string& value) {
  Change(hobj, [&](TKVVObject& o) {
    if (o.LogFont) SetFaceName(*o.LogFont, Utf8ToCp1252(value));
  });
}

int32_t TKelvoraVect::GetObjFontHeight(int32_t hobj) {
  const PKVVObject o = Live(hobj);
  return o && o->LogFont ? o->LogFont->lfHeight : 0;
}

void TKelvoraVect::SetObjFontHeight(int32_t hobj, int32_t value) {
  Change(hobj, [&](TKVVObject& o) {
    if (o.LogFont) o.LogFont->lfHeight = value;
  });
}

double TKelvoraVect::GetObjFontAngle(int32_t hobj) {
  const PKVVObject o = Live(hobj);
  return o && o->LogFont ? o->LogFont->lfEscapement / 10.0 : 0.0;
}

// lfEscapement counts tenths of a degree, so 90 is stored as 900.
void TKelvoraVect::SetObjFontAngle(int32_t hobj, double degrees) {
  Change(hobj, [&](TKVVObject& o) {
    if (o.LogFont) o.LogFont->lfEscapement = Tenths(degrees);
  });
}

TFontStyles TKelvoraVect::GetObjFontStyles(int32_t hobj) {
  const PKVVObject o = Live(hobj);
  return o && o->LogFont ? KVExtractStylesFromLogFont(&*o->LogFont) : TFontStyles{};
}

// Sets all four styles at once: one that is missing from value is switched off. Face, height and
// angle stay as they are.
void TKelvoraVect::SetObjFontStyles(int32_t hobj, TFontStyles value) {
  Change(hobj, [&](TKVVObject& o) {
    if (!o.LogFont) return;
    o.LogFont->lfWeight = value.Contains(fsBold) ? 700 : 400;
    o.LogFont->lfItalic = value.Contains(fsItalic);
    o.LogFont->lfUnderline = value.Contains(fsUnderline);
    o.LogFont->lfStrikeOut = value.Contains(fsStrikeOut);
  });
}

int32_t TKelvoraVect::GetObjMemoFixedHeight(int32_t hobj) {
  return Read<int32_t>(Live(hobj), [](const TKVVObject& o) { return o.MemoFixedHeight; });
}

// Stored directly and not through Change, so no repaint follows.
void TKelvoraVect::SetObjMemoFixedHeight(int32_t hobj, int32_t value) {
  if (const PKVVObject o = Live(hobj)) o->MemoFixedHeight = value;
}
