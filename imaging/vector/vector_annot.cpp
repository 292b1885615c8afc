// Imaging annotations as vector objects and back, and drawn through a scratch vector view.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "imaging/core/bitmap.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/vector/vector_view.h"
#include "imaging/core/view_globals.h"
#include "imaging/view/view_rounding.h"
#include "platform/codepage_1252.h"

namespace {

// Converts imaging annotation marks to vector objects and back, and draws annotations by way of
// such objects. AddMark builds one object from a mark and MarkOf does the reverse, each choosing
// by type or kind. Points of a mark are relative to the corner of its bounds, while objects use
// absolute positions, so both directions shift them. Font heights change between points in marks
// and pixels in objects. CopyToTKelvoraVect also limits how often data shared by several marks is
// duplicated.
LOGFONT FontOf(const TKVImagingObject& mark) {
  LOGFONT font;
  std::memcpy(&font, mark.Attributes + KVANNOT_FONT, sizeof(font));
  return font;
}

std::string FaceName(const LOGFONT& font) {
  return std::string(font.lfFaceName, strnlen(font.lfFaceName, sizeof(font.lfFaceName)));
}

// A highlighted line gets transparency 127 and a plain one 255; MarkOf tells them apart by a
// threshold of 200.
void LineSettings(TKelvoraVect& vect, int32_t h, const TKVImagingObject& mark) {
  vect.SetObjPenColor(h, mark.GetColor(KVANNOT_COLOR1));
  vect.SetObjPenStyle(h, psSolid);
  vect.SetObjPenWidth(h, mark.GetInt(KVANNOT_LINESIZE));
  vect.SetObjTransparency(h, mark.GetInt(KVANNOT_HIGHLIGHT) != 0 ? 127 : 255);
}

void MemoSettings(TKelvoraVect& vect, int32_t h, const TKVImagingObject& mark) {
  const TRect b = mark.GetBounds();
  // The kind comes first because it gives the object a font from the template, without which the
  // font setters below would do nothing.
  vect.SetObjKind(h, kvkMEMO);
  vect.SetObjRect(h, b);
  const bool note = mark.GetMarkType() == kvmAttachedNote;
  vect.SetObjPenColor(h, mark.GetColor(note ? KVANNOT_COLOR2 : KVANNOT_COLOR1));
  // A note has a fill in its first colour and text in its second. Typed text has no fill and takes
  // its text colour from the first.
  vect.SetObjBrushColor(h, note ? mark.GetColor(KVANNOT_COLOR1) : TColor(0xFFFFFF));
  vect.SetObjBrushStyle(h, note ? bsSolid : bsClear);
  vect.SetObjMemoBorderStyle(h, psClear);
  const LOGFONT font = FontOf(mark);
  // The mark holds points: 12 at 96 DPI becomes -16, where the minus sign makes it a character
  // height in LOGFONT terms.
  vect.SetObjFontHeight(h, -KVRound(font.lfHeight / 72.0 * gSystemDPIY));
  vect.SetObjFontName(h, Cp1252ToUtf8(FaceName(font)));
  vect.SetObjFontStyles(h, KVExtractStylesFromLogFont(&font));
  vect.SetObjTextAlign(h, kvjLeft);
  vect.SetObjFontLocked(h, true);
  vect.SetObjText(h, Cp1252ToUtf8(mark.Text.value_or("")));
}

// The object of one mark; nothing for marks without a vector form.
void AddMark(TKelvoraVect& vect, const TKVImagingObject& mark) {
  const int32_t type = mark.GetMarkType();
  const TRect b = mark.GetBounds();
  // Tested before AddNewObject so that an unsupported mark leaves no empty object behind. Types
  // within the range that have no case of their own become memos.
  const bool shown = type == kvmEmbeddedImage || (type >= kvmStraightLine && type <= kvmAttachedNote);
  if (!shown) return;
  const int32_t h = vect.AddNewObject();
  switch (type) {
    case kvmEmbeddedImage:
      vect.SetObjKind(h, kvkBITMAP);
      vect.SetObjRect(h, b);
      if (mark.Image) vect.SetObjBitmap(h, mark.Image.get());
      break;
    case kvmStraightLine: {
      vect.SetObjKind(h, kvkLINE);
      TRect line = b;
      // With fewer than two points the line runs along the diagonal of the bounds. Otherwise the
      // points are shifted: bounds at 100,50 with points (0,20) and (80,0) give 100,70,180,50, a
      // line that rises to the right.
      if (mark.GetPointsCount() >= 2) {
        const TPoint p = mark.Points[0], q = mark.Points[1];
        line = TRect{KVSaturate32(int64_t(p.x) + b.Left), KVSaturate32(int64_t(p.y) + b.Top),
                     KVSaturate32(int64_t(q.x) + b.Left), KVSaturate32(int64_t(q.y) + b.Top)};
      }
      vect.SetObjRect(h, line);
      LineSettings(vect, h, mark);
      vect.SetObjBeginShape(h, kvsNONE);
      vect.SetObjEndShape(h, kvsNONE);
      break;
    }
    case kvmFreehandLine: {
      vect.SetObjKind(h, kvkPOLYLINE);
      std::vector<TPoint> points;
      points.reserve(mark.Points.size());
      for (const TPoint& p : mark.Points)
        points.push_back(TPoint{KVSaturate32(int64_t(p.x) + b.Left), KVSaturate32(int64_t(p.y) + b.Top)});
      vect.SetObjPolylinePoints(h, points);
      LineSettings(vect, h, mark);
      break;
    }
    case kvmHollowRect:
    case kvmFilledRect: {
      const bool filled = type == kvmFilledRect;
      vect.SetObjKind(h, kvkBOX);
      vect.SetObjRect(h, b);
      // A filled box takes the colour as its brush and has no outline; a hollow one takes it as
      // its pen and has no fill.
      if (filled) {
        vect.SetObjBrushColor(h, mark.GetColor(KVANNOT_COLOR1));
        vect.SetObjBrushStyle(h, bsSolid);
        vect.SetObjPenStyle(h, psClear);
      } else {
        vect.SetObjPenColor(h, mark.GetColor(KVANNOT_COLOR1));
        vect.SetObjPenWidth(h, mark.GetInt(KVANNOT_LINESIZE));
        vect.SetObjPenStyle(h, psSolid);
        vect.SetObjBrushStyle(h, bsClear);
      }
      vect.SetObjBoxHighLight(h, mark.GetInt(KVANNOT_HIGHLIGHT) != 0);
      break;
    }
    default:
      MemoSettings(vect, h, mark);
      break;
  }
}

std::unique_ptr<TKVImagingObject> NewMark(int32_t type, const TRect& r) {
  auto mark = std::make_unique<TKVImagingObject>();
  mark->SetInt(KVANNOT_TYPE, type);
  // The bounds are sorted, so their left and top can serve as the origin for points even when an
  // object's corners are swapped.
  mark->SetBounds(TRect{std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
                        std::max(r.Top, r.Bottom)});
  mark->SetInt(KVANNOT_VISIBLE, -1);
  mark->SetInt(KVANNOT_FLAGS, KVANNOT_NEWFLAGS);
  return mark;
}

// The reverse of the shift in AddMark; both saturate instead of wrapping.
TPoint Relative(const TPoint& p, const TRect& bounds) {
  return TPoint{KVSaturate32(int64_t(p.x) - bounds.Left), KVSaturate32(int64_t(p.y) - bounds.Top)};
}

void TextMark(TKelvoraVect& vect, int32_t h, TKVImagingObject& mark) {
  LOGFONT font;
  // The reverse of MemoSettings: -16 pixels at 96 DPI become 12 points. The lower bound of 1
  // prevents a division by zero.
  font.lfHeight = -KVRound(vect.GetObjFontHeight(h) / double(std::max(gSystemDPIY, 1)) * 72);
  const TFontStyles styles = vect.GetObjFontStyles(h);
  font.lfWeight = styles.Contains(fsBold) ? 700 : 400;
  font.lfItalic = styles.Contains(fsItalic);
  font.lfUnderline = styles.Contains(fsUnderline);
  font.lfStrikeOut = styles.Contains(fsStrikeOut);
  const std::string face = Utf8ToCp1252(vect.GetObjFontName(h));
  std::memcpy(font.lfFaceName, face.data(), std::min<size_t>(face.size(), 31));
  std::memcpy(mark.Attributes + KVANNOT_FONT, &font, sizeof(font));
  std::string text;
  for (char c : Utf8ToCp1252(vect.GetObjText(h))) {
    // Marks hold CR LF line ends, while SetObjText keeps just the LF, so the CR is put back here.
    if (c == '\n') text += '\r';
    text += c;
  }
  mark.Text = std::move(text);
}

// The mark of one vector object; nullptr for kinds that have none.
std::unique_ptr<TKVImagingObject> MarkOf(TKelvoraVect& vect, int32_t h) {
  const TRect r = vect.GetObjRect(h);
  // Whether the brush is clear decides between a filled and a hollow box, and between a note and
  // typed text.
  const bool filled = vect.GetObjBrushStyle(h) != bsClear;
  const int32_t highlight = -1;
  std::unique_ptr<TKVImagingObject> mark;
  switch (vect.GetObjKind(h)) {
    case kvkLINE:
    case kvkPOLYLINE: {
      const bool line = vect.GetObjKind(h) == kvkLINE;
      mark = NewMark(line ? kvmStraightLine : kvmFreehandLine, r);
      mark->SetColor(KVANNOT_COLOR1, vect.GetObjPenColor(h));
      mark->SetInt(KVANNOT_LINESIZE, vect.GetObjPenWidth(h));
      mark->SetInt(KVANNOT_HIGHLIGHT, vect.GetObjTransparency(h) < 200 ? highlight : 0);
      const TRect bounds = mark->GetBounds();
      if (line) {
        // Taken from r, whose corners are unsorted, so the direction survives: 100,70,180,50 gives
        // back (0,20) and (80,0).
        mark->Points = {Relative(TPoint{r.Left, r.Top}, bounds), Relative(TPoint{r.Right, r.Bottom}, bounds)};
      } else {
        for (int32_t i = 0; i < vect.GetObjPolylinePointsCount(h); ++i)
          mark->Points.push_back(Relative(vect.GetObjPolylinePoints(h, i), bounds));
      }
      break;
    }
    case kvkBOX:
      mark = NewMark(filled ? kvmFilledRect : kvmHollowRect, r);
      mark->SetColor(KVANNOT_COLOR1, filled ? vect.GetObjBrushColor(h) : vect.GetObjPenColor(h));
      if (!filled) mark->SetInt(KVANNOT_LINESIZE, vect.GetObjPenWidth(h));
      mark->SetInt(KVANNOT_HIGHLIGHT, vect.GetObjBoxHighLight(h) ? highlight : 0);
      break;
    case kvkBITMAP:
      mark = NewMark(kvmEmbeddedImage, r);
      if (TKVBitmap* image = vect.GetObjBitmap(h)) {
        // The mark gets a bitmap of its own and does not share the one that belongs to the object.
        mark->Image = std::make_unique<TKVBitmap>();
        mark->Image->Assign(image);
      }
      break;
    case kvkTEXT:
    case kvkMEMO:
      mark = NewMark(filled ? kvmAttachedNote : kvmTypedText, r);
      mark->SetColor(KVANNOT_COLOR1, filled ? vect.GetObjBrushColor(h) : vect.GetObjPenColor(h));
      if (filled) mark->SetColor(KVANNOT_COLOR2, vect.GetObjPenColor(h));
      TextMark(vect, h, *mark);
      break;
    default:
      break;
  }
  return mark;
}

}  // namespace

// Works in two passes: the first adds up the distinct data held by the marks, the second adds the
// objects in order and charges repeated data to a budget based on that sum.
void TKVImagingAnnot::CopyToTKelvoraVect(TKelvoraVect& vect, bool lastOfSame) const {
  // A mark's attributes and the data it holds (marks taking one default block hold the same).
  const auto key = [](const TKVImagingObject& mark) {
    std::string k(reinterpret_cast<const char*>(mark.Attributes), KVANNOT_ATTRSIZE);
    // The addresses stand for the contents. Marks match if they share the same storage, while
    // equal text stored twice counts as different.
    const void* held[2] = {mark.Points.empty() ? nullptr : &mark.Points[0],
                           mark.Text.has_value() ? mark.Text->data() : nullptr};
    k.append(reinterpret_cast<const char*>(held), sizeof held);
    return k;
  };
  // Points and text held once for several marks are copied into each mark's object: together the
  // copies past the first of each hold at most kCopiesPerByte bytes for each byte the marks hold,
  // plus kCopyAllowance; a mark past that gives an object without them.
  constexpr int64_t kCopiesPerByte = 2, kCopyAllowance = int64_t(1) << 20;
  const auto bytesOf = [](const TKVImagingObject& mark, const void*& points, const void*& text) {
    points = mark.Points.empty() ? nullptr : &mark.Points[0];
    text = mark.Text.has_value() && !mark.Text->empty() ? mark.Text->data() : nullptr;
    return std::pair<int64_t, int64_t>(int64_t(mark.Points.size() * sizeof(TPoint)),
                                       mark.Text.has_value() ? int64_t(mark.Text->size()) : 0);
  };
  std::unordered_set<const void*> seen;
  int64_t held = 0;
  for (const auto& mark : objects_) {
    const void *points, *text;
    const auto [pointBytes, textBytes] = bytesOf(*mark, points, text);
    if (points && seen.insert(points).second) held += pointBytes;
    if (text && seen.insert(text).second) held += textBytes;
  }
  // Ten marks sharing a text of 1000 bytes give held = 1000 and a budget of 2000 + 1048576. Nine
  // repeats cost 9000, so they all fit.
  int64_t copiesLeft = kCopiesPerByte * held + kCopyAllowance;
  // Emptied so that the first use of each block is free again in the second pass.
  seen.clear();
  const auto add = [&](const TKVImagingObject& mark) {
    const void *points, *text;
    const auto [pointBytes, textBytes] = bytesOf(mark, points, text);
    int64_t copied = 0;
    if (points && !seen.insert(points).second) copied += pointBytes;
    if (text && !seen.insert(text).second) copied += textBytes;
    // A mark that is too large spends nothing, so a smaller one after it may still be copied in
    // full.
    if (copied <= copiesLeft) {
      copiesLeft -= copied;
      AddMark(vect, mark);
      return;
    }
    // With attributes alone, a straight line falls back to the diagonal of its bounds and a memo
    // comes out empty.
    TKVImagingObject bare;
    std::memcpy(bare.Attributes, mark.Attributes, KVANNOT_ATTRSIZE);
    AddMark(vect, bare);
  };
  // With lastOfSame, a mark followed at once by the same mark is left to that one: nothing is
  // drawn between them, and the budget it would spend goes to the one drawn.
  std::string next;
  for (size_t i = 0; i < objects_.size(); ++i) {
    const TKVImagingObject& mark = *objects_[i];
    // The key made for the look-ahead is reused as the current one, so it is not built twice. An
    // empty string means none was made, since a real key contains at least the attributes.
    std::string current = std::move(next);
    next.clear();
    if (lastOfSame && !mark.Image) {
      if (current.empty()) current = key(mark);
      if (i + 1 < objects_.size() && !objects_[i + 1]->Image) {
        next = key(*objects_[i + 1]);
        // In a run A, A, A, B the first two are skipped, and the third A and B are added. Marks
        // with an image are not compared.
        if (next == current) continue;
      }
    }
    add(mark);
  }
}

void TKVImagingAnnot::CopyFromTKelvoraVect(TKelvoraVect& vect) {
  // Existing marks are dropped first, so the result mirrors the view: objects are taken in index
  // order, and kinds without a mark are left out.
  Clear();
  for (int32_t i = 0; i < vect.GetObjectsCount(); ++i)
    if (auto mark = MarkOf(vect, vect.GetObjFromIndex(i))) AddObject(std::move(mark));
}

void TKVImagingAnnot::DrawToBitmap(TKVBitmap* bitmap, bool antialias) const {
  // The view is local and is discarded afterwards; the annotation's own marks are just read.
  TKelvoraVect view(nullptr);
  CopyToTKelvoraVect(view);
  view.SetObjGraphicRender(true);
  view.DrawObjectsToBitmap(bitmap, antialias);
}
