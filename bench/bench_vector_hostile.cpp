// Vector streams and objects that cost much for their bytes, and the largest ordinary ones: each
// loaded or drawn in a child process of its own, with its time and the child's peak resident
// memory above what it held before. Memos of 8 Mi characters in a 60 x 60 box (line space -12
// keeps the lines of the template's font in place) or in boxes reaching far past the picture;
// the 100,000-box budget stream drawn directly and antialiased on pictures of several heights;
// polylines past and at the point budget.
// Usage: bench_vector_hostile [part of a case's name]
#include <QGuiApplication>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include <utility>

#include "bench/bench_support.h"
#include "imaging/core/bitmap.h"
#include "imaging/vector/vector_codec.h"
#include "imaging/vector/vector_view.h"
#include "platform/stream.h"
#include "platform/canvas.h"
#include "platform/bitmap.h"

namespace {

// Measures only the cases whose names hold the argument.
std::string gOnly;
void Measure(const std::string& name, size_t bytes, const std::function<std::string()>& work) {
  // An empty gOnly is found in any name, so without an argument all cases run.
  if (name.find(gOnly) == std::string::npos) return;
  bench::MeasureInChild(name, bytes, work);
}

// head, then unit count times, deflated.
std::string DeflatedRepeats(const std::string& head, const std::string& unit, size_t count, const std::string& tail) {
  // Zeroed fields make zlib use its own allocator and put the stream in the state deflateInit
  // expects.
  z_stream z{};
  deflateInit(&z, Z_DEFAULT_COMPRESSION);
  std::string chunk;
  // Compressing 4,096 copies at a time keeps the uncompressed repeats from being held whole,
  // however large count is.
  for (size_t i = 0; i < 4096; ++i) chunk += unit;
  std::string out(1 << 16, '\0'), result;
  // Hands one piece to the compressor and collects what it gives out. A full output buffer may
  // mean more is waiting, so deflate is called again until room is left; only then is the input
  // used up and the next piece may follow.
  auto feed = [&](const std::string& bytes, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = uInt(out.size());
      deflate(&z, flush);
      result.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  size_t left = count;
  // The loop stops with 4,096 or fewer copies left, which a prefix of chunk then covers. A count
  // of 100,000 takes 24 whole chunks, 98,304 copies, and leaves 1,696.
  for (; left > 4096; left -= 4096) feed(chunk, Z_NO_FLUSH);
  feed(chunk.substr(0, left * unit.size()), Z_NO_FLUSH);
  // Z_FINISH closes the stream, so this call is needed even when tail is empty, as from Boxes.
  feed(tail, Z_FINISH);
  deflateEnd(&z);
  return result;
}

// A version-'1' stream of count boxes with the given corners.
std::string Boxes(size_t count, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // head stays uncompressed; the count and the records follow as one deflate stream. As every
  // record is the same, a large count still gives a stream that is tiny against the objects it
  // describes.
  TKVVWriter head, list, box;
  head.Raw("KVV1", 4), head.UInt(0), head.Int(1), head.UInt(0);
  list.UInt(uint32_t(count));
  box.Int(x1), box.Int(y1), box.Int(x2), box.Int(y2), box.Byte(kvkBOX), box.Int(0), box.Int(7);
  box.Int(0), box.Byte(0), box.Int(1), box.Int(0xFFFFFF), box.Byte(1), box.Byte(15);
  return head.bytes + DeflatedRepeats(list.bytes, box.bytes, count, "");
}

// A version 'K' stream of one polyline of count points.
std::string Polyline(size_t count) {
  // The object's fields are split round its points: list ends with the point count, point is
  // repeated count times, and tail holds the fields after the points. The order of these writes is
  // the stream's layout, so none can be moved.
  TKVVWriter head, list, point, tail;
  head.Raw("KVVK", 4), head.UInt(0), head.Double(1.0), head.UInt(0);
  list.UInt(1);
  list.Int(0), list.Int(0), list.Int(0), list.Int(1000), list.Int(1000), list.Byte(kvkPOLYLINE);
  list.Byte(0), list.Double(3.0), list.Int(2), list.Int(2);
  list.Int(0), list.Int(0), list.Int(0), list.Byte(0), list.Int(1), list.Int(0), list.Byte(1), list.Byte(15);
  list.Int(255), list.Byte(0), list.Int(0), list.Byte(1);
  list.Int(int32_t(count));
  // Every point is (3, 4), so the polyline compresses well and all of it falls on one spot.
  point.Int(3), point.Int(4);
  tail.Int(0), tail.Int(0), tail.Int(10), tail.Int(10), tail.Byte(0);
  return head.bytes + DeflatedRepeats(list.bytes, point.bytes, count, tail.bytes);
}

std::string Load(TKelvoraVect& view, const std::string& bytes) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end; the loader must read from the start.
  stream.SetPosition(0);
  return view.LoadFromStreamKVV(stream) ? std::to_string(view.GetObjectsCount()) + " objects" : "refused";
}

std::string DrawBoxes(const std::string& bytes, int32_t width, int32_t height, bool antialias) {
  TKelvoraVect view;
  const std::string loaded = Load(view, bytes);
  TKVBitmap picture;
  picture.Allocate(width, height, kv24RGB);
  picture.Fill(0x808080);
  picture.SetLocation(kvTBitmap);
  // Only the drawing is timed here; the time Measure reports covers loading and allocating as
  // well.
  const auto start = std::chrono::steady_clock::now();
  view.DrawObjectsToBitmap(&picture, antialias);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return loaded + ", drawn in " + std::to_string(s) + " s";
}

// The default corners 10 and 69 both belong to the box, which gives 60 x 60; callers move top or
// bottom to reach far past the 100 x 80 picture.
std::string DrawMemo(size_t length, int32_t lineSpace, int32_t bottom = 69, int32_t top = 10, int32_t fixedHeight = 0) {
  std::string text;
  text.reserve(length);
  // Every seventh character is a space, giving six-letter words between which lines can break:
  // "abcdef hijklm ".
  for (size_t i = 0; i < length; ++i) text += i % 7 == 6 ? ' ' : char('a' + i % 26);
  TKelvoraVect view;
  TKVVObject memo;
  memo.Kind = kvkMEMO;
  memo.x1 = 10, memo.y1 = top, memo.x2 = 69, memo.y2 = bottom;
  // Moved here, and again into AddVObject, so that this function makes no extra copy of 8 Mi
  // characters that would add to the peak memory measured.
  memo.Text = std::move(text);
  memo.LogFont = view.GetObj(-1)->LogFont;
  memo.MemoLineSpace = lineSpace;
  memo.MemoFixedHeight = fixedHeight;
  memo.PenColor = 0, memo.BrushColor = 0xFFFFFF, memo.BrushStyle = bsClear;
  view.AddVObject(std::move(memo));
  TKVBitmap picture;
  picture.Allocate(100, 80, kv24RGB);
  picture.Fill(0xFFFFFF);
  view.DrawObjectsToBitmap(&picture, false);
  return "drawn";
}

// The polyline stream drawn on 1920 x 1080 with a pen of the given width.
std::string DrawPolyline(const std::string& bytes, int32_t penWidth, bool antialias, bool closed = false) {
  TKelvoraVect view;
  const std::string loaded = Load(view, bytes);
  // A refused stream leaves no object to change, so its message is returned without drawing.
  if (view.GetObjectsCount() != 1) return loaded;
  view.GetObj(view.GetObjFromIndex(0))->PenWidth = penWidth;
  view.GetObj(view.GetObjFromIndex(0))->PolylineClosed = closed;
  view.GetObj(view.GetObjFromIndex(0))->x2 = 1900;
  view.GetObj(view.GetObjFromIndex(0))->y2 = 1000;
  TKVBitmap picture;
  picture.Allocate(1920, 1080, kv24RGB);
  picture.Fill(0xFFFFFF);
  picture.SetLocation(kvTBitmap);
  view.DrawObjectsToBitmap(&picture, antialias);
  return loaded + ", drawn";
}

// The picture's pixels, hashed (FNV-1a), to compare builds.
std::string PixelDigest(const TBitmap& bitmap) {
  uint64_t hash = 1469598103934665603ull;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    const auto* row = static_cast<const uint8_t*>(bitmap.ScanLine(y));
    // The product wraps modulo 2^64, which unsigned arithmetic defines. Each byte is mixed in
    // before the multiplication, so the order of the bytes counts as well as their values.
    for (int32_t i = 0; i < bitmap.RowLen(); ++i) hash = (hash ^ row[i]) * 1099511628211ull;
  }
  char text[32];
  std::snprintf(text, sizeof text, "pixels %016llx", static_cast<unsigned long long>(hash));
  return text;
}

// A dash-dot-dot line of the widest pen running two thousand million pixels off a picture and back,
// or a chart's dashed 3-pixel line of 2,000 points across it.
std::string DrawDashedLine(bool hostile, int32_t width, int32_t height) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(width, height);
  TCanvas& canvas = bitmap.Canvas();
  canvas.Brush.Color = clWhite;
  canvas.FillRect(TRect{0, 0, width, height});
  canvas.Pen.Style = hostile ? psDashDotDot : psDash;
  canvas.Pen.Width = hostile ? 32767 : 3;
  std::vector<TPoint> points;
  if (hostile) {
    // From 36175998 down to INT32_MIN is 2,183,659,646 pixels, more than an int32_t can hold. Most
    // points are near x = 6597, right of the picture, but the pen reaches about 16,383 to each
    // side and so still covers it.
    points = {{6597, 36175998}, {6597, -868223502}, {6597, INT32_MIN}, {6555, 36175998}, {6597, 36175998},
              {-1282, INT32_MIN}, {6597, 36175998}, {6597, INT32_MIN}};
  } else {
    // Heights swing from 200 above the middle to 199 below: point 1 has 7919 % 400 = 319, so it
    // lies 119 below. On a 64-pixel picture much of the line is therefore outside.
    for (int32_t i = 0; i < 2000; ++i) points.push_back({i * width / 2000, height / 2 + int32_t((i * 7919) % 400) - 200});
  }
  canvas.Polyline(points);
  return PixelDigest(bitmap);
}

// A pixel scale of 99,990 ticks across a picture, with a pen of the given width.
std::string DrawRulerOfTicks(int32_t penWidth, int32_t width, int32_t height) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(width, height);
  bitmap.Canvas().Brush.Color = clWhite;
  bitmap.Canvas().FillRect(TRect{0, 0, width, height});
  TKelvoraVect view;
  TRect extent{};
  // The ruler runs from x = 0 to 9999 at mid-height, so its greater part lies right of both the
  // 1920 and the 64 pixel wide pictures.
  view.DrawRuler(bitmap.Canvas(), 0, height / 2, 9999, height / 2, kvuPIXELS, clBlack, penWidth, kvrtRULER, 1, 1, extent,
                 nullptr);
  return PixelDigest(bitmap);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  if (argc > 1) gOnly = argv[1];
  for (const int32_t space : {-20, -12, -3, 0})
    Measure("memo of 8 Mi characters, line space " + std::to_string(space), size_t(8) << 20,
            [&] { return DrawMemo(size_t(8) << 20, space); });
  for (const int32_t fixed : {1, -1})
    Measure("memo of 8 Mi characters, fixed line height " + std::to_string(fixed), size_t(8) << 20,
            [&] { return DrawMemo(size_t(8) << 20, 0, 69, 10, fixed); });
  Measure("memo of 8 Mi characters in a 60 x 2^30 box", size_t(8) << 20,
          [&] { return DrawMemo(size_t(8) << 20, 0, 1 << 30); });
  // The box starts 2^30 rows above the picture, so the text's first lines are far out of sight;
  // both edges still fit an int32_t.
  Measure("memo of 8 Mi characters in a box from -2^30 to 69", size_t(8) << 20,
          [&] { return DrawMemo(size_t(8) << 20, 0, 69, -(1 << 30)); });
  // Built once in the parent, so that making the streams counts in no case's time or memory. The
  // corners of tiny coincide, which makes one-pixel boxes.
  const std::string small = Boxes(kKVVMaxObjects, 1, 2, 30, 40), tiny = Boxes(kKVVMaxObjects, 5, 5, 5, 5);
  Measure("100,000 boxes 30 x 38: load", small.size(), [&] {
    TKelvoraVect view;
    return Load(view, small);
  });
  for (const bool antialias : {false, true}) {
    const std::string how = antialias ? "antialiased" : "direct";
    Measure("100,000 boxes 30 x 38 on 1920 x 1080, " + how, small.size(),
            [&] { return DrawBoxes(small, 1920, 1080, antialias); });
    Measure("100,000 boxes 30 x 38 on 60 x 60, " + how, small.size(), [&] { return DrawBoxes(small, 60, 60, antialias); });
    Measure("100,000 boxes 1 x 1 on 60 x 60, " + how, tiny.size(), [&] { return DrawBoxes(tiny, 60, 60, antialias); });
    Measure("100,000 boxes 1 x 1 on 60 x 8000, " + how, tiny.size(), [&] { return DrawBoxes(tiny, 60, 8000, antialias); });
    Measure("100,000 boxes 30 x 38 on 60 x 8000, " + how, small.size(), [&] { return DrawBoxes(small, 60, 8000, antialias); });
  }
  const std::string ordinary = Boxes(200, 100, 100, 400, 300);
  Measure("200 boxes 300 x 200 on 1920 x 1080, antialiased", ordinary.size(),
          [&] { return DrawBoxes(ordinary, 1920, 1080, true); });
  // Far past the budget, one past it and exactly at it: the last two show both sides of the limit.
  for (const size_t points : {size_t(33000000), kKVVMaxPolylinePoints + 1, kKVVMaxPolylinePoints}) {
    const std::string stream = Polyline(points);
    Measure("polyline of " + std::to_string(points) + " points: load", stream.size(), [&] {
      TKelvoraVect view;
      return Load(view, stream);
    });
  }
  // Built at the limit, not past it, because DrawPolyline draws nothing when the load is refused.
  const std::string onOneSpot = Polyline(kKVVMaxPolylinePoints);
  for (const int32_t pen : {3, 8})
    Measure("polyline of 4 Mi points on one spot, pen " + std::to_string(pen) + ", 1920 x 1080", onOneSpot.size(),
            [&] { return DrawPolyline(onOneSpot, pen, false); });
  Measure("polyline of 4 Mi points on one spot, antialiased, 1920 x 1080", onOneSpot.size(),
          [&] { return DrawPolyline(onOneSpot, 1, true); });
  Measure("closed polyline of 4 Mi points on one spot, pen 8, 1920 x 1080", onOneSpot.size(),
          [&] { return DrawPolyline(onOneSpot, 8, false, true); });
  Measure("closed polyline of 4 Mi points on one spot, antialiased, 1920 x 1080", onOneSpot.size(),
          [&] { return DrawPolyline(onOneSpot, 1, true, true); });
  // The sizes given are the raw points at 8 bytes each: 8 points make 64 and 2,000 make 16,000.
  for (const bool hostile : {true, false})
    for (const auto& [w, h] : {std::pair{1920, 1080}, {64, 64}})
      Measure(std::string(hostile ? "dash-dot-dot line of pen 32767 reaching 2^31 off the picture, "
                                  : "dashed chart line of 2,000 points, pen 3, ") +
                  std::to_string(w) + " x " + std::to_string(h),
              hostile ? 64 : 16000, [&] { return DrawDashedLine(hostile, w, h); });
  for (const int32_t pen : {32767, 3})
    for (const auto& [w, h] : {std::pair{1920, 1080}, {64, 64}})
      Measure("ruler of 99,990 ticks, pen " + std::to_string(pen) + ", " + std::to_string(w) + " x " + std::to_string(h),
              100, [&] { return DrawRulerOfTicks(pen, w, h); });
  return 0;
}
