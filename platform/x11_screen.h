// The X server's screen read through an xcb connection of its own, so that any thread can use
// it without the GUI thread. Rectangles are in root-window coordinates.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics_types.h"

struct xcb_connection_t;

class TX11Screen {
public:
  // Connects to the display named by DISPLAY; Connected() is false when there is none.
  TX11Screen();
  ~TX11Screen();
  TX11Screen(const TX11Screen&) = delete;
  TX11Screen& operator=(const TX11Screen&) = delete;

  bool Connected() const { return connection_ != nullptr; }
  // The whole root window (the virtual screen).
  TRect Root() const { return TRect{0, 0, rootWidth_, rootHeight_}; }
  bool Pointer(TPoint& position);
  // _NET_ACTIVE_WINDOW, else the top-level window holding the input focus; 0 when none.
  uint32_t ForegroundWindow();
  // The window's own area.
  bool ClientRect(uint32_t window, TRect& rect);
  // The window's area grown by its _NET_FRAME_EXTENTS (left, right, top, bottom), if any.
  bool FrameRect(uint32_t window, TRect& rect);
  // The pixels of a rectangle inside the root as blue, green, red, top row first; false when
  // the server's pixel layout is not 24-bit true colour or the read fails.
  bool Grab(const TRect& rect, std::vector<uint8_t>& bgr);

private:
  uint32_t Atom(const char* name);
  // The 32-bit values of a property (empty when absent or of another format).
  std::vector<uint32_t> Property(uint32_t window, uint32_t atom, uint32_t type);
  uint32_t TopLevelOf(uint32_t window);
  bool GrabBand(const TRect& band, uint8_t* out);

  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  int32_t rootWidth_ = 0;
  int32_t rootHeight_ = 0;
  uint8_t rootDepth_ = 0;
  uint32_t redMask_ = 0, greenMask_ = 0, blueMask_ = 0;
  uint8_t bitsPerPixel_ = 0;
  uint8_t scanlinePad_ = 0;  // bits
  bool msbFirst_ = false;
};
