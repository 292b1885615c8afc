// The screen of an animated GIF, built up frame by frame as the animation shows it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/formats/gif.h"
#include "imaging/params/io_param_types.h"

class TIOParamsVals;

class TGIFCompositor {
 public:
  TGIFCompositor() { screen_.SetLocation(kvMemory); }
  // Draws a frame (its alpha channel, if any, as read) at the parameters' position after the
  // previous frame's disposal, then sets the parameters to describe the whole screen. False,
  // with nothing allocated and the reason in Refusal(), when the screen would pass a fixed
  // allowance (a 3840 x 2160 screen) and what the file's frameData bytes of frame data (as
  // TGIFFrameIndex counts them) pay for, or with the copy a frame to be restored keeps, the
  // raster ceiling.
  bool AddFrame(TKVBitmap& frame, TIOParamsVals& params, int64_t frameData);
  const std::string& Refusal() const { return refusal_; }
  // kv24RGB with an alpha channel, Full while every pixel is opaque; empty before the first frame.
  TKVBitmap& Screen() { return screen_; }

 private:
  struct TRect {
    int32_t left = 0, top = 0, width = 0, height = 0;
  };
  void Dispose(const TRGB& background);
  void MakeScreen(int32_t width, int32_t height, const TRGB& background);
  void SaveCovered(const TRect& rect);
  void Draw(TKVBitmap& frame, int32_t left, int32_t top);
  TRect Clamp(TRect rect);
  bool Refuse(const char* why);
  // Rows of the screen's alpha in rect go through change; the count of pixels not opaque follows.
  template <typename Change>
  void ChangeAlpha(const TRect& rect, Change change);

  TKVBitmap screen_;
  TKVGIFAction previousAction_ = ioGIF_None;
  TRect previous_;
  TKVBitmap covered_;  // what a restore-previous frame drew over, with its alpha
  TRect coveredRect_;
  int64_t notOpaque_ = 0;  // pixels of the screen whose alpha is below 255
  std::string refusal_;
};

// The frames of one GIF composed in order from the first, as a load leaves them for a load of a
// later frame of the same bytes to go on from.
struct TGIFComposition {
  std::vector<uint8_t> bytes;  // the file from its header to its end
  TGIFFrameIndex index;
  TGIFCompositor compositor;
  int32_t composed = 0;                // frames drawn on the screen
  TKVPixelFormat lastFormat = kvnull;  // the reader's format of the last of them
};
