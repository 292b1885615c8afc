// GIF writers: a one-frame GIF, and a frame inserted into an existing GIF.
#include <algorithm>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/gif_byte_reader.h"
#include "imaging/formats/gif_frame.h"
#include "imaging/formats/gif_internal.h"
#include "imaging/formats/gif_progress.h"
#include "platform/safe_save.h"
#include "imaging/params/io_params.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

using namespace gif;

namespace {

// Comments as sub-blocks of at most 255 bytes; empty entries would end the block early. Without
// any text there is no block: an extension without data is refused by other readers.
std::vector<uint8_t> CommentBytes(const TIOParamsVals& params) {
  // An entry without text does not count, so a list of empty strings yields no block at all, just
  // as an empty list does.
  bool any = false;
  for (int32_t i = 0; i < params.GIF_Comments.Count(); ++i) any = any || !params.GIF_Comments[i].empty();
  if (!any) return {};
  std::vector<uint8_t> out{kExtension, kComment};
  for (int32_t i = 0; i < params.GIF_Comments.Count(); ++i) {
    const std::string& text = params.GIF_Comments[i];
    // A text of 600 bytes becomes sub-blocks of 255, 255 and 90 bytes. An empty text skips the
    // loop, so no length byte of 0 is written for it. All entries share one block and run together
    // there without a separator.
    for (size_t at = 0; at < text.size(); at += 255) {
      const size_t n = std::min<size_t>(255, text.size() - at);
      out.push_back(uint8_t(n));
      out.insert(out.end(), text.begin() + int64_t(at), text.begin() + int64_t(at + n));
    }
  }
  // A sub-block of length 0 ends the extension.
  out.push_back(0);
  return out;
}

// The image separator and descriptor of a frame. The caller's packed byte says whether a local
// colour table follows: 0 for none, 0x80 plus the size code for one. The interlace bit is added
// here. Size and position fill 16-bit fields, so FrameFits has to pass first.
std::vector<uint8_t> DescriptorBytes(const TIOParamsVals& params, const TFrame& f, uint8_t packed) {
  std::vector<uint8_t> out{kImage};
  PutU16(out, uint32_t(params.GIF_XPos));
  PutU16(out, uint32_t(params.GIF_YPos));
  PutU16(out, uint32_t(f.width));
  PutU16(out, uint32_t(f.height));
  out.push_back(uint8_t(packed | (params.GIF_Interlaced ? 0x40 : 0)));
  return out;
}

// A frame's size and position must fit the format's 16-bit fields; otherwise the frame is
// refused (abort flag with the reason) before anything is written.
bool FrameFits(TKVBitmap& bitmap, const TIOParamsVals& params, TProgress& progress) {
  auto fits = [](int64_t v) { return v >= 0 && v <= 65535; };
  if (!fits(bitmap.GetWidth()) || !fits(bitmap.GetHeight())) {
    progress.Fail("GIF images are at most 65535 pixels wide and high");
    return false;
  }
  if (!fits(params.GIF_XPos) || !fits(params.GIF_YPos)) {
    progress.Fail("GIF frame positions lie within 0 .. 65535");
    return false;
  }
  return true;
}

// Writes and notes a short write in the abort flag.
void Put(TStream& stream, TProgress& progress, const std::vector<uint8_t>& bytes) {
  if (stream.Write(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size())) progress.Abort();
}

}  // namespace

// Writes a whole GIF in file order, the frame's palette serving as the global table. Put only
// notes a short write, so the flag is looked at between the larger steps, and an aborted call can
// leave part of a file in the stream.
void WriteGIFStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progressRec) {
  TProgress progress(progressRec);
  progress.Report(0);
  if (progress.Aborted() || !FrameFits(bitmap, params, progress)) return;
  TFrame f;
  PrepareFrame(bitmap, params, false, f);
  progress.Report(30);
  if (progress.Aborted()) return;

  // At most six characters of the wanted version are kept and the rest is filled from GIF89a: an
  // empty string gives GIF89a, and "GIF8" gains "9a". The header thus has its fixed length.
  std::string version = params.GIF_Version.substr(0, 6);
  if (version.size() < 6) version += std::string("GIF89a").substr(version.size());
  std::vector<uint8_t> header(version.begin(), version.end());
  PutU16(header, uint32_t(f.width));
  PutU16(header, uint32_t(f.height));
  // Global table present, colour resolution, table size. With 8 bits this is 0x80 | 0x70 | 0x07 =
  // 0xF7, a table of 256 entries; with 4 bits it is 0xB3, a table of 16.
  header.push_back(uint8_t(0x80 | (f.bits - 1) << 4 | (f.bits - 1)));
  header.push_back(f.background);
  // A pixel aspect ratio of 0 means that none is given.
  header.push_back(0);
  Put(stream, progress, header);
  Put(stream, progress, f.TableBytes());
  Put(stream, progress, f.GraphicControlBytes(params));
  // Packed is 0 because the colours are already in the global table.
  Put(stream, progress, DescriptorBytes(params, f, 0));
  progress.Report(70);
  if (progress.Aborted()) return;

  // The encoder can fail by returning false or by throwing EWriteError; both become the abort
  // flag, so that exception does not reach the caller.
  try {
    if (!EncodeFrame(stream, params, f)) return progress.Abort();
  } catch (const EWriteError&) {
    progress.Abort();
  }
  if (const auto comment = CommentBytes(params); !comment.empty()) Put(stream, progress, comment);
  Put(stream, progress, {kTrailer});
  if (!progress.Aborted()) progress.Report(100);
}

void WriteGIF(const std::string& fileName, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TFileStream stream(fileName, fmCreate);
  WriteGIFStream(stream, bitmap, params, progress);
}

namespace {

// One frame ready to be appended to a GIF held in memory. It only refers to the parameters and the
// prepared frame, so both must outlive it. Callers look at failed after each Write.
struct TInsertion {
  const TIOParamsVals& params;
  const TFrame& frame;
  bool failed = false;

  // Appends the control block, descriptor, local table and code stream. The code goes to a buffer
  // of its own first, so out is unchanged when the encoder fails.
  void Write(std::vector<uint8_t>& out) {
    std::vector<uint8_t> bytes = frame.GraphicControlBytes(params);
    // Here the frame carries its own palette, since the file's global table belongs to other
    // frames: 8 bits give 0x87, a local table of 256 entries.
    const std::vector<uint8_t> descriptor = DescriptorBytes(params, frame, uint8_t(0x80 | (frame.bits - 1)));
    const std::vector<uint8_t> table = frame.TableBytes();
    bytes.insert(bytes.end(), descriptor.begin(), descriptor.end());
    bytes.insert(bytes.end(), table.begin(), table.end());
    TMemoryStream code;
    if (!EncodeFrame(code, params, frame)) {
      failed = true;
      return;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    const auto* p = static_cast<const uint8_t*>(code.Memory());
    out.insert(out.end(), p, p + code.GetSize());
  }
};

// The rebuilt GIF with the new frame, or false when the walk or the encoder failed.
bool Rebuild(TByteReader& in, std::vector<uint8_t>& out, TInsertion& insertion, int32_t target, TProgress& progress,
             int32_t& frames) {
  // The number of images put into out so far, copied or new, and so the index the next one will
  // get.
  int32_t i = 0;
  auto insertHere = [&] {
    insertion.Write(out);
    // No count equals -1, so the frame goes in only once.
    target = -1;
    ++i;
    return !insertion.failed;
  };
  for (;;) {
    const uint8_t introducer = in.Introducer();
    if (introducer == kTrailer) {
      // The count reaches a target above 0 only after an image was copied, where the frame is
      // inserted at once. This test and the two before a control block or an image therefore serve
      // target 0; this one is for a file without images.
      if (i == target && !insertHere()) return false;
      out.push_back(kTrailer);
      frames = i;
      return true;
    }
    if (introducer == kExtension) {
      const int32_t label = in.Byte();
      // The new frame goes in front of the control block, because that block applies to the image
      // after it and must stay next to it.
      if (label == kGraphicControl && i == target && !insertHere()) return false;
      out.push_back(kExtension);
      if (label >= 0) out.push_back(uint8_t(label));
      in.SubBlocks(&out);
    } else if (introducer == kImage) {
      if (i == target && !insertHere()) return false;  // first frame without a control block
      out.push_back(kImage);
      std::vector<uint8_t> descriptor;
      // The descriptor is taken apart from out because its last byte, the packed one, tells how
      // many table bytes follow: 0x87 means 256 entries, 768 bytes.
      if (!in.Take(kDescriptorSize, &descriptor)) return false;
      out.insert(out.end(), descriptor.begin(), descriptor.end());
      if ((descriptor[8] & 0x80) && !in.Take(size_t(TableEntries(descriptor[8])) * 3, &out)) return false;
      if (!in.Take(1, &out) || !in.SubBlocks(&out)) return false;
      // With target 2 in a file of three frames, the count becomes 2 after the second image and
      // the new frame follows it as index 2. The old third frame moves to index 3, and frames ends
      // as 4.
      if (++i == target) {
        progress.Report(70);
        if (progress.Aborted() || !insertHere()) return false;
      }
    }
  }
}

// The bytes from the position to the end. A position past the end or a failed read gives an empty
// vector, and a short read trims it to what arrived.
std::vector<uint8_t> ReadRest(TStream& stream) {
  std::vector<uint8_t> data(size_t(std::max<int64_t>(0, stream.GetSize() - stream.GetPosition())));
  data.resize(size_t(std::max<int64_t>(0, stream.Read(data.data(), int64_t(data.size())))));
  return data;
}

}  // namespace

// Builds the new file in memory and writes it over the old one only once it is complete; until
// then a failure leaves the content alone and puts the position back. Returns the frame count of
// the result, or 0 on failure.
int32_t _InsertGIFImStream(TStream& stream, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progressRec) {
  TProgress progress(progressRec);
  progress.Report(0);
  if (progress.Aborted() || !FrameFits(bitmap, params, progress)) return 0;
  const int64_t start = stream.GetPosition();
  const std::vector<uint8_t> data = ReadRest(stream);
  TByteReader in(data);
  std::vector<uint8_t> out;
  if (!CopyHeaderAndTable(in, out)) {
    stream.SetPosition(start);
    return 0;
  }
  TFrame frame;
  PrepareFrame(bitmap, params, true, frame);
  progress.Report(30);
  TInsertion insertion{params, frame};
  int32_t frames = 0;
  if (progress.Aborted()) {
    stream.SetPosition(start);
    return 0;
  }
  if (!Rebuild(in, out, insertion, params.GIF_ImageIndex, progress, frames)) {
    progress.Abort();
    stream.SetPosition(start);
    return 0;
  }
  stream.SetPosition(start);
  if (stream.Write(out.data(), int64_t(out.size())) != int64_t(out.size())) {
    progress.Abort();
    return 0;
  }
  // The rebuilt file can be shorter than the old one, as bytes between blocks or after the trailer
  // are not copied; what remains of the old content is cut off.
  stream.SetSize(start + int64_t(out.size()));
  progress.Report(100);
  return frames;
}

// Works on a copy in memory, so the file is replaced only when the insertion succeeded.
int32_t _InsertGIFIm(const std::string& fileName, TKVBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TMemoryStream content;
  content.LoadFromFile(fileName);
  const int32_t frames = _InsertGIFImStream(content, bitmap, params, progress);
  if (frames > 0) SaveGIFFile(fileName, content.Memory(), content.GetSize());
  return frames;
}

namespace {

// The looping block that follows the screen's description and global table.
std::vector<uint8_t> LoopingBlock() {
  // The name takes 11 bytes, then a sub-block of 3 holds the marker 1 and the 16-bit loop count. A
  // count of 0 means repeat without end; the final 0 closes the block.
  return {kExtension, kApplication, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
}

}  // namespace

// The first frame is written as a complete GIF, whose header and global table then serve the
// animation. Later frames are appended with local tables, and their comments are not written. The
// stream receives nothing until all frames are encoded. Every Bitmap and Params pointer must be
// set.
bool WriteGIFAnimationStream(TStream& stream, const std::vector<TGIFAnimationFrame>& frames, int32_t width,
                             int32_t height, TProgressRec& progressRec) {
  TProgress progress(progressRec);
  if (frames.empty()) {
    progress.Abort();
    return false;
  }
  TMemoryStream first;
  WriteGIFStream(first, *frames[0].Bitmap, *frames[0].Params, progressRec);
  // 13 header bytes and the trailer are the least the code below relies on.
  if (progress.Aborted() || first.GetSize() < 14) return false;
  const auto* bytes = static_cast<const uint8_t*>(first.Memory());
  // The looping block has to go between the table and the first image. With a packed byte of 0xF7
  // that point is 13 + 768 = 781.
  const size_t screenEnd = 13 + ((bytes[10] & 0x80) ? size_t(TableEntries(bytes[10])) * 3 : 0);
  std::vector<uint8_t> out(bytes, bytes + screenEnd);
  width = std::clamp(width, 0, 65535), height = std::clamp(height, 0, 65535);
  // The first frame's size is replaced by the screen's, low byte first: 500 is stored as 0xF4,
  // 0x01.
  out[6] = uint8_t(width), out[7] = uint8_t(width >> 8);
  out[8] = uint8_t(height), out[9] = uint8_t(height >> 8);
  const std::vector<uint8_t> looping = LoopingBlock();
  out.insert(out.end(), looping.begin(), looping.end());
  out.insert(out.end(), bytes + screenEnd, bytes + first.GetSize() - 1);  // without the trailer
  for (size_t i = 1; i < frames.size(); ++i) {
    TKVBitmap& bitmap = *frames[i].Bitmap;
    TIOParamsVals& params = *frames[i].Params;
    if (!FrameFits(bitmap, params, progress)) return false;
    TFrame frame;
    PrepareFrame(bitmap, params, true, frame);
    TInsertion insertion{params, frame};
    insertion.Write(out);
    if (insertion.failed) {
      progress.Abort();
      return false;
    }
    progress.Report(int32_t(i * 100 / frames.size()));
    if (progress.Aborted()) return false;
  }
  out.push_back(kTrailer);
  Put(stream, progress, out);
  return !progress.Aborted();
}
