// Turning objects about their centre or as the image turns.
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/vector/vector_view.h"
#include "imaging/view/view_rounding.h"

namespace {

// The angle a rotation uses: kvrImage turns only by whole quarters, given as 90, 180 or 270.
bool RotationAngle(double angle, TKVRotateCenter center, double& used) {
  // Infinity and NaN are refused here because the cast to int64_t below is undefined for them.
  if (!std::isfinite(angle)) return false;
  used = angle;
  if (center != kvrImage) return true;
  // Fractions are dropped and negative angles wrapped into 0 to 359: -90 becomes 270, and 450.7
  // becomes 90. A whole turn gives 0, which is refused.
  const int64_t whole = ((int64_t(std::trunc(std::fmod(angle, 360.0))) % 360) + 360) % 360;
  used = double(whole);
  return whole == 90 || whole == 180 || whole == 270;
}

// With y running down, a positive angle turns counter-clockwise: at 90 about (0, 0), the point
// (10, 0) goes to (0, -10). The rounded offset is added to the centre in 64 bits, then clamped to
// 32.
TPoint Turn(TPoint p, double sinA, double cosA, int32_t rx, int32_t ry) {
  const double dx = double(p.x) - rx, dy = double(p.y) - ry;
  return TPoint{KVSaturate32(int64_t(KVRound(dx * cosA + dy * sinA)) + rx),
                KVSaturate32(int64_t(KVRound(-dx * sinA + dy * cosA)) + ry)};
}

}  // namespace

void TKelvoraVect::CalcRotateValues(const TKVVObject& record, double angle, TKVRotateCenter center, int32_t& rx,
                                    int32_t& ry, double& sinA, double& cosA) {
  sinA = std::sin(angle * std::numbers::pi / 180);
  cosA = std::cos(angle * std::numbers::pi / 180);
  if (center == kvrObject) {
    // The sum is taken in 64 bits, as two large coordinates could overflow 32.
    rx = int32_t((int64_t(record.x1) + record.x2) / 2);
    ry = int32_t((int64_t(record.y1) + record.y2) / 2);
    return;
  }
  TKVBitmap* image = GetKVBitmap();
  const int32_t w = image ? image->GetWidth() : 0, h = image ? image->GetHeight() : 0;
  // The image's centre after the processing component turns it by the same angle.
  const int32_t quarter = int32_t(std::fmod(std::trunc(angle), 360.0));
  // A quarter turn swaps the image's sides, so one shared value for rx and ry both turns and
  // shifts. With w = 100 and h = 60, a turn by 90 about (50, 50) takes the corner (100, 0) to (0,
  // 0), and (x, y) to (y, 100 - x), inside the new 60 by 100 image.
  if (quarter == 90 || quarter == -270) {
    rx = ry = w / 2;
  } else if (quarter == 270 || quarter == -90) {
    rx = ry = h / 2;
  } else {
    rx = w / 2;
    ry = h / 2;
  }
}

// Changes coordinates and text angle only. Pixels are left to the callers, because several objects
// may share one bitmap entry.
void TKelvoraVect::TurnGeometry(TKVVObject& o, double angle, double sinA, double cosA, int32_t rx, int32_t ry) {
  const TPoint a = Turn(TPoint{o.x1, o.y1}, sinA, cosA, rx, ry);
  const TPoint b = Turn(TPoint{o.x2, o.y2}, sinA, cosA, rx, ry);
  o.x1 = a.x, o.y1 = a.y, o.x2 = b.x, o.y2 = b.y;
  if (o.Kind == kvkBOX || o.Kind == kvkMEMO) OrdCor(o.x1, o.y1, o.x2, o.y2);
  // lfEscapement counts tenths of a degree, so a turn by 90 adds 900.
  if (o.Kind == kvkTEXT && o.LogFont)
    o.LogFont->lfEscapement = KVSaturate32(int64_t(o.LogFont->lfEscapement) + KVTrunc(angle * 10));
  if (o.Kind == kvkPOLYLINE) {
    for (TPoint& p : o.PolylinePoints) p = Turn(p, sinA, cosA, rx, ry);
    const TPoint lt = Turn(TPoint{o.PolylineBox.Left, o.PolylineBox.Top}, sinA, cosA, rx, ry);
    const TPoint rb = Turn(TPoint{o.PolylineBox.Right, o.PolylineBox.Bottom}, sinA, cosA, rx, ry);
    o.PolylineBox = TRect{lt.x, lt.y, rb.x, rb.y};
  }
  if (o.Kind == kvkANGLE)
    for (TPoint& p : o.AnglePoints) p = Turn(p, sinA, cosA, rx, ry);
}

// Turns the pixels for the given number of users of an entry and returns the index they must show
// afterwards; the caller has to store it.
int32_t TKelvoraVect::TurnedEntry(int32_t index, int32_t users, double angle) {
  TKVBitmap* bitmap = GetBitmap(index);
  if (!bitmap) return index;
  int32_t target = index;
  // Others still show this entry, so the turning users move to a copy. With RefCount 3 and users
  // 1, the copy gets 1 and the old entry keeps 2.
  if (bitmaps_[size_t(index)].RefCount > users) {
    target = AttachCopy(bitmap);
    bitmaps_[size_t(target)].RefCount = users;
    bitmaps_[size_t(index)].RefCount -= users;
  }
  TKelvoraProc proc;
  proc.AutoUndo = false;
  proc.SetAttachedKVBitmap(bitmaps_[size_t(target)].Bitmap.get());
  proc.Rotate(angle, true, kvrFast, -1);
  return target;
}

void TKelvoraVect::RotateObjectEx(TKVVObject& record, double angle, double sinA, double cosA, int32_t rx,
                                  int32_t ry) {
  TurnGeometry(record, angle, sinA, cosA, rx, ry);
  if (record.Kind == kvkBITMAP && record.BitmapIdx >= 0) record.BitmapIdx = TurnedEntry(record.BitmapIdx, 1, angle);
}

void TKelvoraVect::RotateObject(int32_t hobj, double angle, TKVRotateCenter center) {
  const PKVVObject o = Live(hobj);
  double used = 0;
  if (o && RotationAngle(angle, center, used)) {
    int32_t rx = 0, ry = 0;
    double sinA = 0, cosA = 1;
    // The centre comes from the object's own corners for kvrObject, so it must be computed before
    // they are turned.
    CalcRotateValues(*o, used, center, rx, ry, sinA, cosA);
    RotateObjectEx(*o, used, sinA, cosA, rx, ry);
  }
  Update();
}

void TKelvoraVect::RotateAllObjects(double angle, TKVRotateCenter center) {
  double used = 0;
  if (!RotationAngle(angle, center, used)) {
    Update();
    return;
  }
  // Grouping lets a shared entry be turned once for all its users. One by one, three objects
  // sharing an entry would end up with separate bitmaps.
  std::map<int32_t, std::vector<int32_t>> users;  // bitmap entry -> the objects showing it
  for (int32_t h : order_) {
    TKVVObject& o = *store_[size_t(h)];
    int32_t rx = 0, ry = 0;
    double sinA = 0, cosA = 1;
    CalcRotateValues(o, used, center, rx, ry, sinA, cosA);
    TurnGeometry(o, used, sinA, cosA, rx, ry);
    if (o.Kind == kvkBITMAP && o.BitmapIdx >= 0) users[o.BitmapIdx].push_back(h);
  }
  for (const auto& [index, handles] : users) {
    const int32_t target = TurnedEntry(index, int32_t(handles.size()), used);
    for (int32_t h : handles) store_[size_t(h)]->BitmapIdx = target;
  }
  Update();
}
