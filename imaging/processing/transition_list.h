// The transition types and the table that names them and draws types 31 to 163.
#pragma once
#include <cstdint>
#include <string>

#include "platform/graphics_types.h"

// Gives each transition a number and ties that number to a row of one table holding its name and,
// for the later types, the function that draws it. A type t is looked up at index t - 1, so the
// enum order and the row order must change together. DrawTableRevealing takes such a row and calls
// its function with the frame canvas, both pictures and a percent. The engine also compares the
// numbers as ranges, which gives the positions in the enum a meaning beyond identity.
class TBitmap;
class TCanvas;

// Values run without gaps from 0 to 164, which fits the one-byte base type. No enumerator has an
// explicit value, so inserting or removing one renumbers all that follow and shifts them against
// their table rows.
enum TKVTransitionType : uint8_t {
  // kvttNone is 0 and has no row: t - 1 would give index -1, so it must be ruled out before a
  // lookup.
  kvttNone, kvttCrossDissolve, kvttFadeOut, kvttFadeIn, kvttFadeOutIn, kvttLeftRight1, kvttLeftRight2,
  kvttRightLeft1, kvttRightLeft2, kvttUpDown1, kvttUpDown2, kvttDownUp1, kvttDownUp2, kvttFromUpLeft,
  kvttFromUpRight, kvttFromBottomLeft, kvttFromBottomRight, kvttMoveLeftRight1, kvttMoveLeftRight2,
  kvttMoveRightLeft1, kvttMoveRightLeft2, kvttMoveUpDown1, kvttMoveUpDown2, kvttMoveDownUp1, kvttMoveDownUp2,
  // kvttCenterZoom2 is 30, the exclusive lower bound of the range test in RevealsIntoTarget. Types
  // up to here pass that test only if its switch names them, as it does kvttCenter1.
  kvttRandomPoints, kvttRandomBoxes, kvttCenter1, kvttCenter2, kvttCenterZoom1, kvttCenterZoom2,
  // kvttExpandFromLeft is 31, so its row is 30, the first one with a drawing function.
  kvttExpandFromLeft, kvttExpandFromRight, kvttExpandFromTop, kvttExpandFromBottom, kvttExpandFromTopLeft,
  kvttExpandFromTopRight, kvttExpandFromBottomLeft, kvttExpandFromBottomRight, kvttExpandInFromLeft,
  kvttExpandInFromRight, kvttExpandInFromTop, kvttExpandInFromBottom, kvttExpandInToVerticalCenter,
  kvttExpandInToHorizon, kvttExpandInFromSides, kvttExpandInFromTopAndBottom, kvttExpandOutFromHorizon,
  kvttExpandOutFromVerticalCenter, kvttWipeFromTopLeft, kvttWipeFromTopRight, kvttWipeFromBottomLeft,
  kvttWipeFromBottomRight, kvttWipeFromHorizon, kvttWipeInFromSides, kvttWipeOutFromVerticalCenter,
  kvttBuildUpFromLeft, kvttBuildUpFromRight, kvttBuildUpFromTop, kvttBuildUpFromBottom, kvttUnrollFromLeft,
  kvttUnrollFromRight, kvttUnrollFromTop, kvttUnrollFromBottom, kvttSlideInFromLeft, kvttSlideInFromRight,
  kvttSlideInFromTop, kvttSlideInFromBottom, kvttSlideInFromTopAndBottom, kvttShrinkToTopLeft,
  kvttShrinkToTopRight, kvttShrinkToBottomLeft, kvttShrinkToBottomRight, kvttShrinkToCenter,
  kvttQuartersWipeInToCenter, kvttQuartersExpandToCenter, kvttQuartersSlideInToCenter, kvttCurvedWipeFromLeft,
  kvttCurvedWipeFromRight, kvttCurvedWipeFromTop, kvttCurvedWipeFromBottom, kvttBarsInFromLeft,
  kvttBarsInFromRight, kvttBarsFromTop, kvttBarsFromBottom, kvttBarsLeftThenRight, kvttBarsRightThenLeft,
  kvttBarsTopThenBottom, kvttBarsBottomThenTop, kvttBarsFrombothSides, kvttBarsFromTopAndBottom,
  kvttShreddedFromLeft, kvttShreddedFromRight, kvttShreddedFromTop, kvttShreddedFromBottom,
  kvttShreddedFromTopAndLeft, kvttShreddedFromTopAndRight, kvttShreddedFromBottomAndLeft,
  kvttShreddedFromBottomAndRight, kvttShreddedFromHorizonAndLeft, kvttShreddedFromHorizonAndRight,
  kvttShreddedFromTopAndVerticalCenter, kvttShreddedFromBottomAndVerticalCenter, kvttShreddedToCenter,
  kvttShreddedFromCenter, kvttShreddedInToHorizon, kvttShreddedInToVerticalCenter, kvttShreddedOutFromHorizon,
  kvttShreddedOutFromVerticalCenter, kvttRectangularShred, kvttTriangularShredToTopLeft,
  kvttCurvedWipeFromTopLeft, kvttCurvedWipeFromTopRight, kvttCurvedWipeFromBottomLeft,
  kvttCurvedWipeFromBottomRight, kvttCircularWipeFromCenter, kvttCircularWipeToCenter,
  kvttCrisscrossWipeFromTopLeft, kvttCrisscrossWipeFromTopRight, kvttCrisscrossWipeFromBottomLeft,
  kvttCrisscrossWipeFromBottomRight, kvttCrisscrossWipeBounceFromTopLeft, kvttCrisscrossWipeBounceFromTopRight,
  kvttCrisscrossWipeBounceFromBottomLeft, kvttCrisscrossWipeBounceFromBottomRight,
  kvttCrisscrossWipeFromLeftRightAndTop, kvttCrisscrossWipeFromLeftRightAndBottom,
  kvttCrisscrossWipeFromLeftTopAndBottom, kvttCrisscrossWipeFromTopLeftRightAndBottom,
  kvttCrisscrossWipeFromRightTopAndBottom, kvttCrisscrossWipeFromBottomLeftTopRight, kvttWipeDiagonalFromTopLeft,
  kvttWipeDiagonalFromTopRight, kvttWipeDiagonalFromBottomLeft, kvttWipeDiagonalFromBottomRight,
  kvttDiagonalSweepClockwise, kvttDiagonalSweepCounterClockwise, kvttSweepClockwise, kvttSweepCounterClockwise,
  kvttStarburstClockwiseFromCenter, kvttRotationalRectangle, kvttRotationalStar, kvttSpeckledWipeFromLeft,
  kvttSpeckledWipeFromRight, kvttSpeckledWipeFromTop, kvttSpeckledWipeFromBottom, kvttPushLeftAndSlideOut,
  kvttPushRightAndSlideOut, kvttPushUpAndSlideOut, kvttPushDownAndSlideOut, kvttPushAndSqueezeLeft,
  kvttPushAndSqueezeRight, kvttPushAndSqueezeUp, kvttPushAndSqueezeDown, kvttHorizontalBlinds,
  kvttVerticalBlinds, kvttUnevenBlindsFromLeft, kvttUnevenBlindsFromRight, kvttUnevenBlindsFromTop,
  kvttUnevenBlindsFromBottom, kvttRectanglesFromTheLeft, kvttRectanglesFromTheRight, kvttRectanglesFromTheTop,
  // kvttPanZoom is 164 and has no row; it is the exclusive upper bound in RevealsIntoTarget. A new
  // table type belongs before it, with a matching row and a higher kvTransitionListCount.
  kvttRectanglesFromTheBottom, kvttPanZoom,
};

// One frame of an effect: canvas is the frame canvas, rect (0, 0, width, height), percent 0 .. 100.
using TKVEffectProc = void (*)(TCanvas& canvas, TBitmap& from, TBitmap& to, const TRect& rect, int32_t step,
                               int32_t percent);

struct TEffect {
  std::string Name;
  // DrawTableRevealing calls this without a null test, so its caller must pass a row that has a
  // function.
  TKVEffectProc Proc;  // null for the types the engine draws itself
};

// Equals kvttPanZoom - 1, giving valid indexes 0 to 162. If the definition has fewer initialisers
// than this, the language fills the last rows with an empty Name and a null Proc instead of
// reporting an error.
constexpr int32_t kvTransitionListCount = 163;
// Row t - 1 names (and, from row 30, draws) transition type t.
extern const TEffect KVTransitionList[kvTransitionListCount];
