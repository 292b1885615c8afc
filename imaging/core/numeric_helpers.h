// Clamps, rounding, powers, bit and byte order, TRGB/TColor conversion, the grey formula,
// rectangle and distance tests, angles, Bezier points, fitting sizes, and the text forms of
// numbers, colours and Booleans.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/core/pixel_format.h"
#include "platform/graphics_types.h"

// A point whose X is this ends one polygon of a polygon array and starts the next.
constexpr int32_t kvPolygonSeparator = 0xFFFFF;

// Grey weights in percent (21, 71, 8 at start-up).
extern int32_t gRedToGrayCoef;
extern int32_t gGreenToGrayCoef;
extern int32_t gBlueToGrayCoef;

// ---- numbers ----
int32_t imin(int32_t a, int32_t b);
int32_t imax(int32_t a, int32_t b);
// min when v <= min, else max when v >= max, else v (the first test wins when min > max).
int32_t ilimit(int32_t v, int32_t min, int32_t max);
int32_t blimit(int32_t v);
double dmin(double a, double b);
double dmax(double a, double b);
// Ceiling and floor, held within int32.
int32_t KVCeil(long double x);
int32_t KVFloor(long double x);
void iswap(int32_t& a, int32_t& b);
void dwswap(uint32_t& a, uint32_t& b);
void bswap(uint8_t& a, uint8_t& b);
void kvdswap(double& a, double& b);
int32_t KVIFI(bool condition, int32_t a, int32_t b);
double KVIFD(bool condition, double a, double b);
// 2^(bitsPerSample x samplesPerPixel) in 32-bit arithmetic (2^32 and more give 0); 1 when
// samplesPerPixel <= 0.
int32_t _GetNumCol(int32_t bitsPerSample, int32_t samplesPerPixel);
long double KVPower(long double base, long double exponent);
double KVPower2(double base, double exponent);

// ---- bits and bytes ----
void ReverseBitsB(uint8_t& b);
void ReverseBits(uint32_t& v);
uint16_t KVSwapWord(uint16_t w);
uint32_t KVSwapDWord(uint32_t d);
uint16_t KVCSwapWord(uint16_t w, bool swap);
uint32_t KVCSwapDWord(uint32_t d, bool swap);

// ---- pixels ----
TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b);
int32_t _RGBToGray(const TRGB& rgb);
TColor TRGB2TColor(const TRGB& rgb);
// r or (g shl 8) or (b shl 16), the arguments unmasked.
TColor RGB2TColor(int32_t r, int32_t g, int32_t b);
// Resolves system colours first.
TRGB TColor2TRGB(TColor color);
bool EqualRGB(const TRGB& a, const TRGB& b);

// ---- rectangles and points (corners inclusive) ----
void OrdCor(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2);
bool _InRect(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
bool _InRectO(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Overlap; a may have its corners in any order, b must be ordered.
bool _RectXRect(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1,
                int32_t bx2, int32_t by2);
// Corners of b inside the ordered a: 2 all, 1 some, 0 none.
int32_t _RectPRect(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1,
                   int32_t bx2, int32_t by2);
void KVSetplim(TRect& rect, int32_t x, int32_t y);
// Snaps (x, y) to a horizontal, vertical or 45-degree segment from (x0, y0).
void _CastPolySelCC(int32_t x0, int32_t y0, int32_t& x, int32_t& y);
double _DistPoint2Point(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Distance to the infinite line through the two points; to the point itself when they are equal.
double _DistPoint2Line(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Distance to the segment; 1000000 when far off an end or on arithmetic failure.
double _DistPoint2Seg(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Distance to the open polyline whose image-coordinate vertices are mapped to
// Round((p - origin) x scale + offset); 1000000 for fewer than two vertices.
double _DistPoint2Polyline(int32_t x, int32_t y, const TPoint* points, int32_t count, int32_t originX,
                           int32_t originY, int32_t offsetX, int32_t offsetY, double scaleX, double scaleY);
long double KVArcCos(long double x);
// The turn at (x2, y2) in radians: 0 straight on, pi reversing.
double KVAngle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
// count points of the cubic Bezier curve, from t = 1/count to t = 1 (p0 is not emitted).
void KVBezier2D4Controls(const TPoint& p0, const TPoint& p1, const TPoint& p2, const TPoint& p3,
                         TPoint* points, int32_t count);
// The size that fits the box keeping the aspect ratio; unchanged outputs for an empty source.
void KVFitResample(int32_t srcWidth, int32_t srcHeight, int32_t boxWidth, int32_t boxHeight, int32_t& width,
                   int32_t& height);

// ---- text forms ----
// General float text with "." as the separator.
std::string KVFloatToStr(long double x);
// Reads "." or "," as the separator; defaultValue when the text is no number.
long double KVStrToFloatDef(const std::string& text, long double defaultValue);
std::string KVRemoveCtrlChars(const std::string& text);
std::string KVrgb2str(const TRGB& rgb);
std::string KVbool2str(bool b);
TRGB KVstr2rgb(const std::string& text);
bool KVstr2bool(const std::string& text);
