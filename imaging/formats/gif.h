// GIF reader and writers, and the operations on the frames of GIF files.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/params/lzw_coders.h"

class TStream;
class TKVBitmap;
class TKVMask;
class TIOParamsVals;
struct TProgressRec;
struct TKVQuarterTurn;

// Where the blocks of each frame of one GIF stream start, kept between reads of its frames: the
// first read given it walks the whole file and fills it; a later read of the same stream goes
// straight to the frame it wants and stops after it, so reaching frame n costs one walk.
struct TGIFFrameIndex {
  int64_t origin = -1;          // the stream position of the file's header
  int32_t count = -1;           // frames, -1 until a walk has reached the trailer
  int64_t end = -1;             // where that walk left the stream
  std::vector<int64_t> starts;  // stream positions after frame i - 1 (the header for frame 0)
  std::vector<std::string> comments;
  int64_t frameData = 0;        // bytes of the frames' image data the walk passed
  int64_t largestFrame = 0;     // pixels of the largest frame its own data could fill
};

// Whether the screen of width x height on which an animation's frames are composed may be made:
// it takes a fixed allowance (a 3840 x 2160 screen), the pixels of its frame, or as many pixels
// as one frame of the file's frameData bytes of frame data could have, at the most a frame's data
// expand to; with the copy of restoreWidth x restoreHeight that a frame to be restored keeps, it
// stays within the raster ceiling.
bool KVGIFScreenFits(int64_t width, int64_t height, int64_t frameData, int64_t framePixels, int64_t restoreWidth = 0,
                     int64_t restoreHeight = 0);

// Decodes frame GIF_ImageIndex; numImages counts the frames. Transparency comes back as a new
// mask in alphaMask (the caller owns it), or nil when every pixel is opaque. index (may be null)
// is filled by a read that walks the whole file and used by later reads of the same stream; a
// read given one is for composing the frames, so an animation whose screen KVGIFScreenFits
// refuses for its largest frame is refused before any frame is decoded.
void ReadGIFStream(TStream& stream, TKVBitmap& bitmap, int32_t& numImages, TIOParamsVals& params,
                   TProgressRec& progress, bool preview, TKVMask*& alphaMask, bool ignoreAlpha,
                   TGIFFrameIndex* index = nullptr);
void ReadGIF(const std::string& fileName, TKVBitmap& bitmap, int32_t& numImages, TIOParamsVals& params,
             TProgressRec& progress, TKVMask*& alphaMask, bool ignoreAlpha);
// Opens the file itself.
void WriteGIF(const std::string& fileName, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
// A one-frame GIF at the stream position.
void WriteGIFStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// One frame of an animation: the image with its position, delay and disposal in params.
struct TGIFAnimationFrame {
  TKVBitmap* Bitmap;
  TIOParamsVals* Params;
};
// Writes the frames in one pass as a looping animation on a screen of width x height: the first
// frame with the global colour table, each further one with a table of its own. False (the
// abort flag set) when a frame cannot be written; the stream may then hold part of the file.
bool WriteGIFAnimationStream(TStream& stream, const std::vector<TGIFAnimationFrame>& frames, int32_t width,
                             int32_t height, TProgressRec& progress);

// Inserts the bitmap as frame GIF_ImageIndex of the GIF at the stream position; returns the
// frames afterwards, or 0 (stream unchanged) on failure.
int32_t _InsertGIFImStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
int32_t _InsertGIFIm(const std::string& fileName, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);
// Drops frame index (none for -1) and returns the frames kept; the file is rewritten only with
// save. 0 when the file is not a GIF.
int32_t _DeleteGIFIm(const std::string& fileName, int32_t index, bool save);
// True when the file's first block is the looping-animation block.
bool _CheckGIFAnimate(const std::string& fileName);
// Sets the screen size of the file's header; every block stays as it is.
void _GIFSetScreenSize(const std::string& fileName, int32_t width, int32_t height);
// Rewrites the file with the looping block (loops; 0 forever) first and the given screen size.
void _GIFMakeAnimate(const std::string& fileName, uint16_t loops, int32_t width, int32_t height);

// True when every frame after the first covers the whole screen at (0, 0) with opaque pixels, so
// that no later frame shows anything of an earlier one. False for data that are no whole GIF.
bool _GIFLaterFramesStandAlone(std::span<const uint8_t> data, TGIFLZWDecompFunc decoder);
// The GIF in data with every frame, its position and the screen flipped or turned together, so
// that each frame composes to the turned picture of the original's; every other block keeps its
// bytes. False, with the reason, when a frame cannot be turned (damaged data, a frame past the
// screen).
bool _GIFTurnFrames(std::span<const uint8_t> data, const TKVQuarterTurn& turn, TGIFLZWDecompFunc decoder,
                    TGIFLZWCompFunc encoder, std::vector<uint8_t>& out, std::string& reason);
