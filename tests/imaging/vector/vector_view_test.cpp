// The vector view's record layouts, enumerations, defaults, units and scale, and mouse modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "imaging/core/bitmap.h"
#include "platform/codepage_1252.h"
#include "tests/imaging/vector/vector_test_support.h"

// Holds the view's fixed numbers and rules in place: the byte layout of its records, enumeration
// values, the template of a new view, unit coefficients, and which mouse modes may stand together.
// The view tests set a value and read it back through the getters, with handle -1 reaching the
// template. Each test makes the view it needs, so tests do not depend on each other. Within a test
// the order matters, as the unit, scale and mouse steps build on the state left by the step
// before.
TEST(VectorRecord, LogFontAndCharInfoLayouts) {
  // Five 4-byte fields, eight single bytes and a face name of 32 bytes: 20 + 8 + 32 = 60.
  EXPECT_EQ(sizeof(LOGFONT), 60u);
  EXPECT_EQ(offsetof(LOGFONT, lfEscapement), 8u);
  EXPECT_EQ(offsetof(LOGFONT, lfWeight), 16u);
  EXPECT_EQ(offsetof(LOGFONT, lfItalic), 20u);
  EXPECT_EQ(offsetof(LOGFONT, lfCharSet), 23u);
  EXPECT_EQ(offsetof(LOGFONT, lfPitchAndFamily), 27u);
  EXPECT_EQ(offsetof(LOGFONT, lfFaceName), 28u);
  // The count takes 4 bytes and the name 256, which puts the height at 260. Three padding bytes
  // follow the style and two follow the alignment, to reach 280.
  EXPECT_EQ(sizeof(TKVCharInfo), 280u);
  EXPECT_EQ(offsetof(TKVCharInfo, FontName), 4u);
  EXPECT_EQ(offsetof(TKVCharInfo, FontHeight), 260u);
  EXPECT_EQ(offsetof(TKVCharInfo, FontStyle), 264u);
  EXPECT_EQ(offsetof(TKVCharInfo, FontColor), 268u);
  EXPECT_EQ(offsetof(TKVCharInfo, BackColor), 272u);
  EXPECT_EQ(offsetof(TKVCharInfo, BrushStyle), 276u);
  EXPECT_EQ(offsetof(TKVCharInfo, Align), 277u);

  // Padding starts zero, and equality covers bytes 4..279 but not the count.
  TKVCharInfo a = TestCharInfo("Arial", 12, 0x123456);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&a);
  // These are the padding bytes. Since equality covers them, a stray value there would make equal
  // settings differ.
  for (size_t at : {265u, 266u, 267u, 278u, 279u}) EXPECT_EQ(bytes[at], 0) << at;
  TKVCharInfo b = a;
  b.RefCount = 99;
  EXPECT_TRUE(a == b);
  b.pad2[1] = 1;  // byte 279
  EXPECT_FALSE(a == b);
  // Restores b, so the next check fails on the name byte alone.
  b = a;
  b.FontName[255] = 'x';  // byte 259: past the name's length, still compared
  EXPECT_FALSE(a == b);
}

TEST(VectorRecord, EnumerationValues) {
  // Plain ints let constants of unrelated enumerations share one table.
  struct Case {
    int value;
    int expected;
  };
  const Case cases[] = {
      {kvkNONE, 0},   {kvkLINE, 1},       {kvkBITMAP, 5},      {kvkRULER, 7},        {kvkMEMO, 10},
      {kvkLINELABEL, 11}, {kvsOUTARROW, 2}, {kvlEnd, 1},       {kvrtQUOTEEND, 3},    {kvrImage, 1},
      {kvuPIXELS, 0}, {kvuKM, 2},         {kvuNANOMETERS, 7},  {kvjLeft, 0},         {kvjRight, 1},
      {kvjCenter, 2}, {kvjJustify, 3},    {kvvsVisible, 3},    {miArea, 0},          {miObjectSelect, 7},
      {miPutMemo, 12}, {miEditPolyline, 14}, {miUnStampMode, 15}, {psSolid, 0},      {psInsideFrame, 6},
      {bsSolid, 0},   {bsClear, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected);
  EXPECT_STREQ(strunits[kvuMETERS], "mt");
  EXPECT_STREQ(strunits[kvuNANOMETERS], "nanometers");
  EXPECT_EQ(KVVVER, 'K');
  // The format is looked up by its registered name, since the number of a registered clipboard
  // format is given out at run time.
  EXPECT_EQ(ClipboardFormatName(KVVECTCLIPFORMAT), "KELVORA VECT");
}

TEST(VectorView, NewViewTemplate) {
  TKelvoraVect view;
  // Handle -1 is the template, which is not counted among the objects: the count further down is
  // 0.
  const TKVVObject& t = *view.GetObj(-1);
  EXPECT_EQ(view.GetObjRect(-1), (TRect{0, 0, 63, 63}));
  EXPECT_EQ(t.Kind, kvkNONE);
  EXPECT_EQ(t.Transparency, 255);
  EXPECT_EQ(t.BrushColor, 0xFFFFFF);
  EXPECT_EQ(t.BrushStyle, bsClear);
  EXPECT_EQ(t.PenColor, clWindowText);
  // A full turn in radians.
  EXPECT_DOUBLE_EQ(t.ArcEndingAngle, 6.283185307179586);
  EXPECT_EQ(t.TextCurveCharRot, -10);
  EXPECT_EQ(view.GetObjFontName(-1), "Arial");
  ASSERT_TRUE(t.LogFont);
  EXPECT_EQ(t.LogFont->lfWeight, 400);
  EXPECT_EQ(t.LogFont->lfCharSet, 1);
  // Compared with a fresh TFont and not with a number, so the test follows whatever default height
  // the platform layer has.
  EXPECT_EQ(t.LogFont->lfHeight, TFont().GetHeight());
  EXPECT_EQ(t.Style, (TKVVStyle{kvvsSelectable, kvvsMoveable, kvvsSizeable, kvvsVisible}));
  EXPECT_EQ(t.SoftShadow, (TKVVSoftShadow{false, 3.0, 0, 0}));
  // The hand: 64 x 64, in the table with the template's reference only, not uniform.
  TKVBitmap* hand = view.GetObjBitmap(-1);
  ASSERT_NE(hand, nullptr);
  EXPECT_EQ(hand->GetWidth(), 64);
  EXPECT_EQ(hand->GetHeight(), 64);
  EXPECT_EQ(view.GetBitmapRefCount(t.BitmapIdx), 1);
  EXPECT_NE(hand->GetPixels_kv24RGB(0, 0), hand->GetPixels_kv24RGB(28, 40));
  EXPECT_EQ(view.GetObjectsCount(), 0);
  EXPECT_EQ(view.GetObjUndoLimit(), 1);
  EXPECT_DOUBLE_EQ(view.GetScale(), 1.0);
}

TEST(VectorView, CoefficientsOfEveryUnitAt300Dpi) {
  TKelvoraVect view;
  // The two resolutions differ, so a coefficient computed from the wrong axis would fail.
  view.SetDPIX(300);
  view.SetDPIY(150);
  const struct {
    TKVUnits unit;
    double perInch;
  } cases[] = {
      {kvuINCHES, 1},           {kvuKM, 2.54e-5},        {kvuMETERS, 0.0254},   {kvuCENTIMETERS, 2.54},
      {kvuMILLIMETERS, 25.4},   {kvuMICRONS, 25400},     {kvuNANOMETERS, 2.54e7},
  };
  for (const auto& c : cases) {
    view.SetMUnit(c.unit);
    // Units per pixel are units per inch divided by the resolution: in centimetres 2.54 / 300,
    // about 0.00847. The tolerance grows with the value, because the units span twelve powers of
    // ten.
    EXPECT_NEAR(view.GetCoefX(), c.perInch / 300, c.perInch * 1e-12) << int(c.unit);
    EXPECT_NEAR(view.GetCoefY(), c.perInch / 150, c.perInch * 1e-12) << int(c.unit);
    // Choosing the view's unit also sets the ruler unit of the template.
    EXPECT_EQ(view.GetObjRulerUnit(-1), c.unit);
  }
  view.SetMUnit(kvuPIXELS);
  view.SetScale(2.0);
  // In pixels the resolution plays no part, and the coefficient is the scale itself on both axes.
  EXPECT_DOUBLE_EQ(view.GetCoefX(), 2.0);
  EXPECT_DOUBLE_EQ(view.GetCoefY(), 2.0);
  // 254 dpi in centimetres: 0.01 per pixel; a resolution of 0 is ignored.
  view.SetScale(1.0);
  view.SetMUnit(kvuCENTIMETERS);
  view.SetDPIX(254);
  view.SetDPIY(254);
  view.SetDPIX(0);
  // 2.54 / 254 = 0.01. The 0 set just before would have led to a division by zero had it been
  // taken.
  EXPECT_DOUBLE_EQ(view.GetCoefX(), 0.01);
  EXPECT_DOUBLE_EQ(view.GetCoefY(), 0.01);
}

TEST(VectorView, ScaleFromPixels) {
  TKelvoraVect view;
  view.SetScaleFromPixels(100, 5);
  // 5 units over 100 pixels is 0.05 per pixel.
  EXPECT_DOUBLE_EQ(view.GetScale(), 0.05);
  EXPECT_DOUBLE_EQ(view.GetCoefX() * 100, 5.0);
  view.SetMUnit(kvuINCHES);
  view.SetDPIX(200);
  view.SetScaleFromPixels(400, 4);  // 400 pixels are 2 inches unscaled
  // At 200 dpi, 400 pixels are 2 inches; for them to read as 4 the scale must be 2.
  EXPECT_DOUBLE_EQ(view.GetScale(), 2.0);
  // No pixels, no selection, or a scale that is not a finite non-zero number: unchanged.
  view.SetScaleFromPixels(0, 5);
  view.SetScaleFromSelectionLen(5);
  view.SetScale(0);
  view.SetScale(NAN);
  view.SetScale(INFINITY);
  // One check covers the five refused calls, since any of them taking effect would leave a scale
  // other than 2.
  EXPECT_DOUBLE_EQ(view.GetScale(), 2.0);
  EXPECT_TRUE(std::isfinite(view.GetCoefX()));
}

TEST(VectorView, VectorMouseModes) {
  TKelvoraVect view;
  view.SetMouseInteract(TKVMouseInteract{miZoom});
  view.SetMouseInteractVt(TKVMouseInteractVt{miPutBox, miPutText});
  // Only one of two drawing modes added together is kept.
  EXPECT_EQ(view.GetMouseInteractVt(), TKVMouseInteractVt{miPutBox});
  // The qualified call asks the base class directly. It shows that choosing a vector mode has
  // cleared the zoom mode.
  EXPECT_TRUE(view.TKelvoraView::GetMouseInteract().Empty());
  view.SetMouseInteractVt(TKVMouseInteractVt{miPutBox, miUnStampMode});
  // miUnStampMode is no drawing mode of its own and may stand beside one.
  EXPECT_EQ(view.GetMouseInteractVt(), (TKVMouseInteractVt{miPutBox, miUnStampMode}));
  // Only removals: the subset is taken whole.
  view.SetMouseInteractVt(TKVMouseInteractVt{miUnStampMode});
  EXPECT_EQ(view.GetMouseInteractVt(), TKVMouseInteractVt{miUnStampMode});
  // The order decides between modes added together: the labelled line before the box.
  view.SetMouseInteractVt(TKVMouseInteractVt{miPutBox, miPutLineLabel, miPutAngle});
  EXPECT_EQ(view.GetMouseInteractVt(), TKVMouseInteractVt{miPutLineLabel});
  // miArea and miLineLen keep the view's own modes.
  view.SetMouseInteract(TKVMouseInteract{miSelect});
  // The reverse also holds: choosing a view mode clears the vector mode.
  EXPECT_TRUE(view.GetMouseInteractVt().Empty());
  view.SetMouseInteractVt(TKVMouseInteractVt{miArea, miPutRuler});
  EXPECT_EQ(view.GetMouseInteractVt(), TKVMouseInteractVt{miArea});
  view.SetMouseInteractVt(TKVMouseInteractVt{miArea, miLineLen, miUnStampMode});
  // miArea was already set, so the newly added miLineLen takes its place and miUnStampMode joins
  // it.
  EXPECT_EQ(view.GetMouseInteractVt(), (TKVMouseInteractVt{miLineLen, miUnStampMode}));
  EXPECT_EQ(view.TKelvoraView::GetMouseInteract(), TKVMouseInteract{miSelect});
  view.SetMouseInteractVt(TKVMouseInteractVt{miLineLen});
  EXPECT_EQ(view.GetMouseInteractVt(), TKVMouseInteractVt{miLineLen});
  // View modes leave at most miArea, miLineLen and miUnStampMode.
  view.SetMouseInteractVt(TKVMouseInteractVt{miLineLen, miPutLine, miUnStampMode});
  // A drawing mode does not stand beside miLineLen, which is dropped.
  EXPECT_EQ(view.GetMouseInteractVt(), (TKVMouseInteractVt{miPutLine, miUnStampMode}));
  view.SetMouseInteract(TKVMouseInteract{miScroll});
  EXPECT_EQ(view.GetMouseInteractVt(), TKVMouseInteractVt{miUnStampMode});
}

TEST(VectorView, Codepage1252) {
  // The euro sign becomes the single byte 80. A character the code page lacks gives one question
  // mark, not one for each of its three UTF-8 bytes.
  EXPECT_EQ(Utf8ToCp1252("caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad"), "caf\xe9 \x80 ?");
  EXPECT_EQ(Cp1252ToUtf8("caf\xe9 \x80\x9f"), "caf\xc3\xa9 \xe2\x82\xac\xc5\xb8");
  EXPECT_EQ(Utf8ToCp1252("\xc3"), "?");          // cut short
  EXPECT_EQ(Utf8ToCp1252("\xc0\xaf"), "??");     // overlong
  EXPECT_EQ(Cp1252ToUtf8("\x81"), "\xef\xbf\xbd");  // unassigned
  for (int b = 1; b < 256; ++b) {
    // These five bytes have no character in code page 1252. They decode to the replacement
    // character and could not come back, so 250 of the 255 values are checked.
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
    const std::string one(1, char(b));
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(one)), one) << b;
  }
}
