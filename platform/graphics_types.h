// Colours, points, rectangles, font styles and bitmap depths of the platform.
#pragma once
#include <cstdint>

#include "platform/set.h"

// 0x00BBGGRR; a set top bit names a system colour (its low byte is the index).
using TColor = int32_t;

// Setting the top bit makes the result negative as an int32_t, which is the test ColorToRGB uses
// to tell system colours from explicit ones. Index 15 becomes 0x8000000F.
constexpr TColor TColorFromSystemIndex(int index) {
  return static_cast<TColor>(0x80000000u | static_cast<uint32_t>(index));
}

// System colour indexes.
enum TSystemColorIndex : int {
  // The values are positions in the kSystemColors table, so the order here and there must stay the
  // same.
  COLOR_SCROLLBAR = 0, COLOR_BACKGROUND, COLOR_ACTIVECAPTION, COLOR_INACTIVECAPTION, COLOR_MENU,
  COLOR_WINDOW, COLOR_WINDOWFRAME, COLOR_MENUTEXT, COLOR_WINDOWTEXT, COLOR_CAPTIONTEXT,
  COLOR_ACTIVEBORDER, COLOR_INACTIVEBORDER, COLOR_APPWORKSPACE, COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT,
  COLOR_BTNFACE, COLOR_BTNSHADOW, COLOR_GRAYTEXT, COLOR_BTNTEXT, COLOR_INACTIVECAPTIONTEXT,
  COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW, COLOR_3DLIGHT, COLOR_INFOTEXT, COLOR_INFOBK,
  // Skips 25, for which the table holds an unused entry; without the explicit number, the later
  // names would each pick the colour before their own.
  COLOR_HOTLIGHT = 26, COLOR_GRADIENTACTIVECAPTION, COLOR_GRADIENTINACTIVECAPTION,
  COLOR_MENUHILIGHT, COLOR_MENUBAR,
};

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
// Red sits in the lowest byte, the reverse of the usual RRGGBB notation: 0x0000FF is red and
// 0xFF0000 is blue.
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
// clNone and clDefault have bits above the 24 colour bits, so they equal no explicit colour. Their
// top bit is clear, so ColorToRGB returns them unchanged; code that gives them a meaning must test
// for them itself.
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
// These constants carry an index, not a colour, and need ColorToRGB before their bytes are used.
// Comparing them unresolved can mislead: clWindow differs from clWhite, though both resolve to
// 0xFFFFFF.
constexpr TColor clBtnFace = TColorFromSystemIndex(COLOR_BTNFACE);
constexpr TColor clBtnShadow = TColorFromSystemIndex(COLOR_BTNSHADOW);
constexpr TColor clBtnHighlight = TColorFromSystemIndex(COLOR_BTNHIGHLIGHT);
constexpr TColor clBtnText = TColorFromSystemIndex(COLOR_BTNTEXT);
constexpr TColor clWindow = TColorFromSystemIndex(COLOR_WINDOW);
constexpr TColor clWindowText = TColorFromSystemIndex(COLOR_WINDOWTEXT);
constexpr TColor clHighlight = TColorFromSystemIndex(COLOR_HIGHLIGHT);
constexpr TColor clHighlightText = TColorFromSystemIndex(COLOR_HIGHLIGHTTEXT);
constexpr TColor clGrayText = TColorFromSystemIndex(COLOR_GRAYTEXT);
constexpr TColor clAppWorkSpace = TColorFromSystemIndex(COLOR_APPWORKSPACE);
constexpr TColor clInfoBk = TColorFromSystemIndex(COLOR_INFOBK);
constexpr TColor clInfoText = TColorFromSystemIndex(COLOR_INFOTEXT);
constexpr TColor cl3DDkShadow = TColorFromSystemIndex(COLOR_3DDKSHADOW);
constexpr TColor cl3DLight = TColorFromSystemIndex(COLOR_3DLIGHT);

// The RGB value of a system colour index in the light desktop scheme.
uint32_t GetSysColor(int index);
// Resolves system colours; explicit colours pass unchanged.
TColor ColorToRGB(TColor color);

struct TPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const TPoint&) const = default;
};

// Right and Bottom lie just outside the area, since the size is a plain difference: Rect(2, 3, 10,
// 8) is 8 wide and 5 high. Nothing reorders the edges, so swapped ones give a negative size.
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};

struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;
  bool operator==(const TSize&) const = default;
};

// Takes four edges, not a corner and a size.
inline TRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return TRect{left, top, right, bottom};
}
inline TPoint Point(int32_t x, int32_t y) { return TPoint{x, y}; }

// The enumerators are elements of the TFontStyles set, so styles combine there and not by or-ing
// these values.
enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

// The values are positions, not bit counts: pf24bit is 6.
enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
