/*
 * Reads the pointer, the foreground window, window rectangles and pixels from an X server, sending
 * xcb requests and waiting for each reply. The constructor records the root window's size, depth,
 * pixel format and colour masks, on which the later calls depend. Without a connection the public
 * queries answer false or 0. Grab checks the recorded layout once, then GrabBand copies the pixels
 * band by band.
 */
#include "platform/x11_screen.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they need free, not delete.
struct TFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using TReply = std::unique_ptr<T, TFree>;

constexpr uint32_t kAnyPropertyType = 0;
constexpr uint32_t kAtomWindow = 33;
constexpr uint32_t kAtomCardinal = 6;
constexpr int32_t kBandRows = 64;  // rows per image request

}  // namespace

TX11Screen::TX11Screen() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  int screenNumber = 0;
  // Fills screenNumber from the display name: ":0.1" gives 1.
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  // xcb_connect reports failure through an error state on a non-null connection, which must still
  // be disconnected.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return;
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  // The walk ran out before reaching the requested screen.
  if (!it.rem) {
    xcb_disconnect(c);
    return;
  }
  const xcb_screen_t* screen = it.data;
  // Set only once the root is found, so a connected object has its root data.
  connection_ = c;
  root_ = screen->root;
  rootWidth_ = screen->width_in_pixels;
  rootHeight_ = screen->height_in_pixels;
  rootDepth_ = screen->root_depth;
  msbFirst_ = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == rootDepth_) {
      bitsPerPixel_ = f.data->bits_per_pixel;
      scanlinePad_ = f.data->scanline_pad;
    }
  // The root's masks come from its visual; if it is not found they stay 0 and Grab refuses.
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual) {
        redMask_ = v.data->red_mask;
        greenMask_ = v.data->green_mask;
        blueMask_ = v.data->blue_mask;
      }
}

TX11Screen::~TX11Screen() {
  if (connection_) xcb_disconnect(connection_);
}

bool TX11Screen::Pointer(TPoint& position) {
  if (!connection_) return false;
  TReply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  if (!reply) return false;
  position = TPoint{reply->root_x, reply->root_y};
  return true;
}

uint32_t TX11Screen::Atom(const char* name) {
  // The 1 means only-if-exists: an unknown name yields 0, which Property treats as absent, and no
  // atom is created.
  TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 1, uint16_t(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : 0;
}

std::vector<uint32_t> TX11Screen::Property(uint32_t window, uint32_t atom, uint32_t type) {
  std::vector<uint32_t> values;
  if (!atom) return values;
  // Reads at most 16 values of 32 bits from the start and leaves the property in place.
  TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, atom, type ? type : kAnyPropertyType, 0, 16), nullptr));
  // An absent property has format 0; on a type mismatch the server answers with the actual type
  // and no data.
  if (!reply || reply->format != 32 || (type && reply->type != type)) return values;
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  values.assign(data, data + std::max(count, 0));
  return values;
}

// With root > A > B > C, starting at C climbs through B and returns A. The limit of 64 bounds the
// round trips.
uint32_t TX11Screen::TopLevelOf(uint32_t window) {
  // Up the tree until the parent is the root; a broken chain ends the walk with none.
  for (int depth = 0; depth < 64 && window && window != root_; ++depth) {
    TReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!tree) return 0;
    if (tree->parent == root_) return window;
    window = tree->parent;
  }
  return 0;
}

uint32_t TX11Screen::ForegroundWindow() {
  if (!connection_) return 0;
  const std::vector<uint32_t> active = Property(root_, Atom("_NET_ACTIVE_WINDOW"), kAtomWindow);
  // A stored 0 means no active window, so the input focus is tried next.
  if (!active.empty() && active[0]) return active[0];
  TReply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  // None (0) and PointerRoot (1) name no window.
  if (!focus || focus->focus <= 1 || focus->focus == root_) return 0;
  return TopLevelOf(focus->focus);
}

bool TX11Screen::ClientRect(uint32_t window, TRect& rect) {
  if (!connection_ || !window) return false;
  TReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
  if (!geometry) return false;
  // The geometry reply's position is relative to the parent, so the window's own (0, 0) is
  // translated to the root instead.
  TReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
  if (!origin) return false;
  rect = TRect{origin->dst_x, origin->dst_y, origin->dst_x + geometry->width, origin->dst_y + geometry->height};
  return true;
}

bool TX11Screen::FrameRect(uint32_t window, TRect& rect) {
  if (!ClientRect(window, rect)) return false;
  const std::vector<uint32_t> extents = Property(window, Atom("_NET_FRAME_EXTENTS"), kAtomCardinal);
  // Without usable extents the client area stands as the frame, still a success.
  if (extents.size() < 4) return true;
  // Values past any screen are not believed.
  for (const uint32_t e : extents)
    if (e > 65535) return true;
  // A client area 100, 130, 500, 430 with extents 5, 5, 25, 5 becomes 95, 105, 505, 435.
  rect.Left -= int32_t(extents[0]);
  rect.Right += int32_t(extents[1]);
  rect.Top -= int32_t(extents[2]);
  rect.Bottom += int32_t(extents[3]);
  return true;
}

// Relies on Grab having checked the pixel layout and the bounds; out needs width * height * 3
// bytes.
bool TX11Screen::GrabBand(const TRect& band, uint8_t* out) {
  xcb_get_image_cookie_t cookie = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(band.Left),
                                                int16_t(band.Top), uint16_t(band.Width()), uint16_t(band.Height()),
                                                ~0u);
  TReply<xcb_get_image_reply_t> image(xcb_get_image_reply(connection_, cookie, nullptr));
  if (!image) return false;
  const int32_t bytesPerPixel = bitsPerPixel_ / 8;
  // Rows are padded to scanlinePad_ bits: 5 pixels of 24 bits are 120 bits, rounded up to 128 for
  // a pad of 32, so 16 bytes.
  const int64_t stride = (int64_t(band.Width()) * bitsPerPixel_ + scanlinePad_ - 1) / scanlinePad_ * scanlinePad_ / 8;
  // Keeps the loops below inside the data received.
  if (xcb_get_image_data_length(image.get()) < stride * band.Height()) return false;
  const uint8_t* data = xcb_get_image_data(image.get());
  for (int32_t y = 0; y < band.Height(); ++y) {
    const uint8_t* p = data + stride * y;
    for (int32_t x = 0; x < band.Width(); ++x, p += bytesPerPixel) {
      // Assembled by the server's byte order: 10 20 30 00 least significant first and 00 30 20 10
      // most significant first both give 0x00302010.
      uint32_t pixel = 0;
      for (int32_t i = 0; i < bytesPerPixel; ++i)
        pixel |= uint32_t(p[i]) << (8 * (msbFirst_ ? bytesPerPixel - 1 - i : i));
      *out++ = uint8_t(pixel);        // blue
      *out++ = uint8_t(pixel >> 8);   // green
      *out++ = uint8_t(pixel >> 16);  // red
    }
  }
  return true;
}

bool TX11Screen::Grab(const TRect& rect, std::vector<uint8_t>& bgr) {
  if (!connection_ || rootDepth_ != 24 || (bitsPerPixel_ != 24 && bitsPerPixel_ != 32)) return false;
  if (scanlinePad_ != 8 && scanlinePad_ != 16 && scanlinePad_ != 32) return false;
  // GrabBand takes blue from the low byte and red from the third, which holds only for these
  // masks.
  if (redMask_ != 0xFF0000 || greenMask_ != 0xFF00 || blueMask_ != 0xFF) return false;
  // The server rejects an image request reaching outside the root, so such rectangles are refused,
  // not clipped.
  if (rect.Width() <= 0 || rect.Height() <= 0 || rect.Left < 0 || rect.Top < 0 || rect.Right > rootWidth_ ||
      rect.Bottom > rootHeight_)
    return false;
  bgr.assign(size_t(rect.Width()) * size_t(rect.Height()) * 3, 0);
  // A height of 150 is read as bands of 64, 64 and 22 rows. When a band fails, bgr keeps its full
  // size but only the earlier bands' pixels.
  for (int32_t top = rect.Top; top < rect.Bottom; top += kBandRows) {
    const TRect band{rect.Left, top, rect.Right, std::min(top + kBandRows, rect.Bottom)};
    if (!GrabBand(band, bgr.data() + size_t(top - rect.Top) * size_t(rect.Width()) * 3)) return false;
  }
  return true;
}
