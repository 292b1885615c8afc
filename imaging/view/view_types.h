// Enumerations, sets, event types and parameter records of the image view.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/graphics_types.h"
#include "platform/set.h"

class TBitmap;
class TCanvas;

enum TKVBackgroundStyle : uint8_t {
  kvbsSolid, kvbsHorizontal, kvbsVertical, kvbsFDiagonal, kvbsBDiagonal, kvbsCross, kvbsDiagCross,
  kvbsChessboard, kvbsDiagonals, kvbsCropped, kvbsCropShadow, kvbsGradient,
};

enum TKVWallPaperStyle : uint8_t { kvwoNormal, kvwoStretch, kvwoTile };

// What the coordinates given to the selection operations count: client or bitmap pixels.
enum TKVSelectionBase : uint8_t { kvsbClientArea, kvsbBitmap };

// A grip of a selection rectangle or a layer box: corners clockwise from the top left, then the
// left, right, top and bottom sides.
enum TKVGrip : uint8_t {
  kvNone, kvLeftTop, kvRightTop, kvRightBottom, kvLeftBottom, kvLeftSide, kvRightSide, kvTopSide, kvBottomSide,
};

enum TKVMagicWandMode : uint8_t { kvwInclusive, kvwExclusive, kvwGlobal };

enum TKVMouseInteractItem : uint8_t {
  miZoom, miScroll, miSelect, miSelectPolygon, miSelectCircle, miSelectZoom, miSelectMagicWand, miSelectLasso,
  miMoveLayers, miResizeLayers,
};
using TKVMouseInteract = TSet<TKVMouseInteractItem>;

enum TKVLayerEvent : uint8_t { kvlSelected, kvlMoved, kvlResized, kvlMoving, kvlResizing };

// What a scroll-bar command asks of the view.
enum TKVScrollCommand : uint8_t {
  kvscLineUp, kvscLineDown, kvscPageUp, kvscPageDown, kvscPosition, kvscTop, kvscBottom,
};

enum TKVMouseWheelParamsAction : uint8_t { kvmwNone, kvmwVScroll, kvmwZoom };
enum TKVMouseWheelParamsVariation : uint8_t { kvmwAbsolute, kvmwPercentage };
enum TKVMouseWheelParamsZoomPosition : uint8_t { kvmwCenter, kvmwMouse };

// Steps of one scroll bar: -1 is one zoomed pixel per line and one client size per page.
class TKVScrollBarParams {
public:
  int32_t LineStep = -1;
  int32_t PageStep = -1;
  bool Tracking = true;  // the view follows the thumb while it is dragged
};

class TKVMouseWheelParams {
public:
  bool InvertWheel = false;
  TKVMouseWheelParamsAction Action = kvmwZoom;
  TKVMouseWheelParamsVariation Variation = kvmwPercentage;
  int32_t Value = 8;
  TKVMouseWheelParamsZoomPosition ZoomPosition = kvmwCenter;
};

// change: 0 scroll, 1 zoom.
using TViewChangeEvent = std::function<void(void* sender, int32_t change)>;
using TKVMouseInResizingGripEvent = std::function<void(void* sender, TKVGrip grip)>;
// The handler may change the zoom about to be applied.
using TKVZoomEvent = std::function<void(void* sender, double& newZoom)>;
using TKVLayerNotify = std::function<void(void* sender, int32_t layer, TKVLayerEvent event)>;
using TKVSpecialKeyEvent = std::function<void(void* sender, uint16_t charCode, bool& handled)>;
// Replaces the built-in background when it sets handled.
using TKVOnDrawBackground = std::function<void(void* sender, TCanvas* canvas, TRect rect, bool& handled)>;
using TKVOnDrawCanvas = std::function<void(void* sender, TCanvas* canvas, TRect rect)>;
using TKVOnDrawLayerBox = std::function<void(void* sender, TBitmap* bitmap, int32_t layer)>;
using TKVOnDrawLayerGrip = std::function<void(void* sender, TBitmap* bitmap, int32_t layer, int32_t grip, TRect rect)>;
// x, y: a point of the edge just drawn, in client coordinates.
using TKVOnDrawPolygon =
    std::function<void(void* sender, int32_t polygon, int32_t point, TCanvas* canvas, int32_t x, int32_t y)>;
