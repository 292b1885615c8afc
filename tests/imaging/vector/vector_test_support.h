// Shared pieces of the vector view tests: a view that counts its repaint requests and events, and
// objects of every kind with every field set.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/vector/vector_view.h"
#include "platform/stream.h"

// Builds whole vector layers that a test can save, load and compare. FullRecord fills one record,
// AddEveryKind puts one of each kind into a view, and SaveKVV turns that view into a string which
// LoadKVV reads back. TLayerState keeps such a string with the handles and table size, so
// snapshots taken before and after a step show whether it changed the layer. TCountingVect takes
// three event slots in its constructor, so a test that assigns one of them again stops that count.
class TCountingVect : public TKelvoraVect {
public:
  TCountingVect() {
    OnSelectObject = [this](void*) { ++selectEvents; };
    OnVectorialChanged = [this](void*) { ++changedEvents; };
    OnBeforeVectorialChanged = [this](void*) { ++beforeEvents; };
  }
  // Counts the request and then forwards it, so the view still behaves as an ordinary one.
  void Update() override {
    ++updates;
    TKelvoraVect::Update();
  }
  void ResetCounts() { updates = selectEvents = changedEvents = beforeEvents = 0; }
  int updates = 0;
  int selectEvents = 0;
  int changedEvents = 0;
  int beforeEvents = 0;
};

// A w x h kv24RGB picture whose pixels depend on seed, with an alpha channel when asked.
inline void FillPicture(TKVBitmap& bitmap, int32_t w, int32_t h, int seed, bool alpha) {
  bitmap.Allocate(w, h, kv24RGB);
  // The casts wrap at 256, so any seed is allowed. Seed 9 at x 3, y 5 gives red 30, green 65 and
  // blue 35.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      bitmap.SetPixels_kv24RGB(x, y, TRGB{uint8_t(seed + x * 7), uint8_t(y * 13), uint8_t(seed * 3 + x + y)});
  if (alpha)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) bitmap.SetAlpha(x, y, uint8_t(40 + x * 9 + y * 5));
}

// Tests that need plain upright text must undo the bold weight, the italics and the 30 degree
// turn: lfEscapement counts tenths of a degree.
inline LOGFONT TestFont(const char* face, int32_t height) {
  LOGFONT font;
  font.lfHeight = height;
  font.lfEscapement = 300;
  font.lfWeight = 700;
  font.lfItalic = 1;
  font.lfCharSet = 1;
  // At most 31 bytes are copied, so the last of the 32 bytes of lfFaceName is not written here.
  std::strncpy(font.lfFaceName, face, 31);
  return font;
}

inline TKVCharInfo TestCharInfo(const char* name, int32_t height, TColor color) {
  TKVCharInfo info;
  info.RefCount = 1;
  // FontName is length-prefixed: byte 0 holds the count and the characters follow without a
  // terminator. "Arial" stores 5 and then five letters.
  info.FontName[0] = uint8_t(std::strlen(name));
  std::memcpy(info.FontName + 1, name, std::strlen(name));
  info.FontHeight = height;
  info.FontStyle = 5;
  info.FontColor = color;
  info.BackColor = 0x010203;
  info.BrushStyle = 1;
  info.Align = kvjCenter;
  return info;
}

// A record of the kind with every field the stream carries set away from the template.
inline TKVVObject FullRecord(TKVVObjectKind kind, int seed) {
  TKVVObject o;
  // The seed shifts both x edges alike, so the box stays 35 wide.
  o.x1 = 5 + seed, o.y1 = 6, o.x2 = 40 + seed, o.y2 = 30;
  o.Kind = kind;
  o.Transparency = 100 + seed;
  o.BeginShape = kvsINARROW, o.EndShape = kvsOUTARROW;
  o.ShapeWidth = 7, o.ShapeHeight = 9;
  o.LabelBrushColor = 0x102030;
  o.LabelBrushStyle = bsCross;
  o.LabelPos = kvlBegin;
  o.PenColor = 0x0000FF + seed;
  o.PenStyle = psDot;
  o.PenWidth = 4;
  o.BrushColor = 0x00FF00;
  o.BrushStyle = bsSolid;
  o.BoxHighLight = true;
  o.ArcStartingAngle = 0.25, o.ArcEndingAngle = 2.5;
  o.BitmapBorder = true;
  o.Text = kind == kvkBITMAP ? "" : std::string("line one\nline \xe9");
  o.LogFont = TestFont("Courier", -17 - seed);
  o.TextAlign = kvjRight;
  o.TextAutoSize = true;
  o.FontLocked = false;
  if (kind == kvkTEXT || kind == kvkLINELABEL) o.CurvePoints = {{1.5, 2.5}, {3.5, -4.25}};
  o.TextCurveCharRot = 125;
  o.TextEditable = false;
  if (kind == kvkMEMO) {
    // One entry for each byte of Text plus one more: the 15 bytes give 16 entries. All are 0
    // except the fourth, and both values lie within the two infos set below.
    o.MemoCharIndex = std::vector<int32_t>(o.Text.size() + 1, 0);
    (*o.MemoCharIndex)[3] = 1;
    o.MemoCharInfo = {TestCharInfo("Arial", 12, 0x0000FF), TestCharInfo("Times", 20, 0xFF0000)};
  }
  o.MemoLineSpace = 3;
  o.MemoBorderColor = 0x445566;
  o.MemoBorderStyle = psDash;
  o.MemoFixedHeight = 44;
  o.MemoMarginLeft = 1.25, o.MemoMarginTop = 2.5, o.MemoMarginRight = 3.75, o.MemoMarginBottom = 5;
  o.Name = "name " + std::to_string(seed);
  o.ID = 1000 + seed;
  o.Style = TKVVStyle{kvvsSelectable, kvvsVisible};
  o.RulerUnit = kvuMILLIMETERS;
  o.RulerType = kvrtQUOTEEND;
  if (kind == kvkPOLYLINE) {
    o.PolylinePoints = {{0, 0}, {10, 5}, {20, -3}};
    // The box spans exactly the points above: x from 0 to 20, y from -3 to 5.
    o.PolylineBox = TRect{0, -3, 20, 5};
  }
  o.PolylineClosed = true;
  o.AnglePoints[0] = {1, 2}, o.AnglePoints[1] = {30, 4}, o.AnglePoints[2] = {5, 60};
  o.SoftShadow = TKVVSoftShadow{true, 6.5, 3, -4};
  return o;
}

inline std::string StreamBytes(TMemoryStream& stream) {
  return std::string(static_cast<const char*>(stream.Memory()), size_t(stream.GetSize()));
}

inline std::string SaveKVV(TKelvoraVect& view) {
  TMemoryStream stream;
  view.SaveToStreamKVV(stream);
  return StreamBytes(stream);
}

inline bool LoadKVV(TKelvoraVect& view, const std::string& bytes) {
  TCustomMemoryStream stream;
  // The length is passed along, so zero bytes within the data do not cut it short. The cast only
  // satisfies the pointer type SetPointer takes.
  stream.SetPointer(const_cast<char*>(bytes.data()), int64_t(bytes.size()));
  return view.LoadFromStreamKVV(stream);
}

// One object of every kind, each with every field set; the bitmap and the memo carry pictures.
inline void AddEveryKind(TKelvoraVect& view) {
  TKVBitmap picture, memoPicture;
  FillPicture(picture, 7, 5, 1, true);
  FillPicture(memoPicture, 4, 6, 9, false);
  // Runs over the enumeration values 1 to 11, so it relies on the kinds being contiguous.
  for (int k = kvkLINE; k <= kvkLINELABEL; ++k) {
    TKVVObject record = FullRecord(TKVVObjectKind(k), k);
    record.MemoHasBitmap = k == kvkMEMO;
    const int32_t h = view.AddVObject(record);
    // The zero in the middle would cut the data to one byte if it were handled as a C string.
    const uint8_t user[3] = {uint8_t(k), 0, 255};
    view.SetObjUserData(h, user);
    view.SetObjUserDataLength(h, 3);
    if (k == kvkBITMAP) view.SetObjBitmap(h, &picture);
    if (k == kvkMEMO) view.SetObjBitmap(h, &memoPicture);
  }
  view.SetScale(0.125);
}

// What a failed load must leave: the same stream written, the same handles and table size.
struct TLayerState {
  std::string bytes;
  std::vector<int32_t> handles;
  int32_t tableSize;
  explicit TLayerState(TKelvoraVect& view) {
    // Handles are kept in index order, so a mere reordering of the objects also makes two states
    // unequal.
    for (int32_t i = 0; i < view.GetObjectsCount(); ++i) handles.push_back(view.GetObjFromIndex(i));
    tableSize = view.GetBitmapCount();
    bytes = SaveKVV(view);
  }
  bool operator==(const TLayerState&) const = default;
};

