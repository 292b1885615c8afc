// KVV streams: the bytes written, round trips, every older version, files, the TIFF tag and the
// layers-and-objects stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/processing/image_compare.h"
#include "imaging/vector/vector_codec.h"
#include "platform/exceptions.h"
#include "platform/safe_save.h"
#include "tests/imaging/vector/vector_test_support.h"
#include "tests/support/command_output.h"
#include "tests/support/file_text.h"
#include "tests/support/allocation_watch.h"

namespace fs = std::filesystem;

namespace {

// All files of these tests share one folder under the test temp directory. It is created on demand
// and not emptied here, so a file from an earlier run may still exist and callers must overwrite
// it or clear it.
std::string TempPath(const std::string& name) {
  const fs::path folder = fs::path(testing::TempDir()) / "vector_stream";
  fs::create_directories(folder);
  return (folder / name).string();
}

// The temporary ofstream is destroyed at the end of the statement, which flushes and closes it, so
// the external tools and file streams used next see all the bytes. Binary mode keeps line-feed
// bytes unaltered.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Copies four bytes in the host's byte order, since the offset need not be aligned. The caller
// must make sure that at + 4 lies within the string.
uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// Where each embedded PNG starts.
std::vector<size_t> PngStarts(const std::string& bytes) {
  // Matches on the four signature bytes alone and resumes one byte after each hit, so the result
  // is in stream order.
  std::vector<size_t> starts;
  for (size_t at = bytes.find("\x89PNG"); at != std::string::npos; at = bytes.find("\x89PNG", at + 1))
    starts.push_back(at);
  return starts;
}

// The length comes from KVVPngLength, run on a reader that begins at the image and is bounded by
// the rest of the stream, so the cut ends where the image does and not at the next table entry.
std::string PngAt(const std::string& bytes, size_t start) {
  TKVVReader in(reinterpret_cast<const uint8_t*>(bytes.data()) + start, bytes.size() - start);
  return bytes.substr(start, KVVPngLength(in));
}

// Every field the stream carries, as the reader gives it back, plus the bitmap's pixels.
void ExpectSameObjects(TKelvoraVect& a, TKelvoraVect& b) {
  // An ASSERT in a helper leaves only the helper, not the calling test. Stopping here keeps the
  // loop from asking b for an index it does not have.
  ASSERT_EQ(a.GetObjectsCount(), b.GetObjectsCount());
  for (int32_t i = 0; i < a.GetObjectsCount(); ++i) {
    // Objects are paired by index because the two views may have given them different handles.
    const int32_t ha = a.GetObjFromIndex(i), hb = b.GetObjFromIndex(i);
    const TKVVObject& x = *a.GetObj(ha);
    const TKVVObject& y = *b.GetObj(hb);
    SCOPED_TRACE(int(x.Kind));
    // Saving both objects compares each field the record holds in one step; the direct comparisons
    // below then name the field that differs.
    TMemoryStream ra, rb;
    a.SaveObj(ra, ha);
    b.SaveObj(rb, hb);
    // The handle leads the record and may differ.
    EXPECT_EQ(StreamBytes(ra).substr(4), StreamBytes(rb).substr(4));
    EXPECT_EQ(x.SoftShadow, y.SoftShadow);
    EXPECT_EQ(x.UserData, y.UserData);
    EXPECT_EQ(x.Text, y.Text);
    EXPECT_EQ(x.MemoCharIndex, y.MemoCharIndex);
    EXPECT_EQ(x.CurvePoints, y.CurvePoints);
    EXPECT_EQ(x.PolylinePoints, y.PolylinePoints);
    EXPECT_EQ(x.LogFont.has_value(), y.LogFont.has_value());
    if (x.LogFont) {
      EXPECT_EQ(std::memcmp(&*x.LogFont, &*y.LogFont, sizeof(LOGFONT)), 0);
    }
    TKVBitmap* bx = a.GetObjBitmap(ha);
    TKVBitmap* by = b.GetObjBitmap(hb);
    // Either both objects have a bitmap or neither has. It must be an ASSERT, as the pixel
    // comparison below uses both pointers after testing only one.
    ASSERT_EQ(bx == nullptr, by == nullptr);
    if (bx) {
      EXPECT_TRUE(_BitmapCompareXEx(bx, by));
    }
  }
}

}  // namespace

TEST(VectorStream, NewViewWritesAnEmptyLayer) {
  TKelvoraVect view;
  const std::string bytes = SaveKVV(view);
  // The fixed part checked below takes 24 bytes: magic 4, length 4, scale 8, entry count 4, and 4
  // for the single entry's reference count.
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(0, 4), "KVVK");
  // The length field counts the whole stream, magic and length field included.
  EXPECT_EQ(U32At(bytes, 4), bytes.size());
  double scale;
  std::memcpy(&scale, bytes.data() + 8, 8);
  EXPECT_EQ(scale, 1.0);
  EXPECT_EQ(U32At(bytes, 16), 1u);  // the template's hand: one entry
  EXPECT_EQ(U32At(bytes, 20), 0u);  // written with count 0 and no image
  // From byte 24 on the stream is zlib data. It inflates to one 32-bit zero, the object count of
  // an empty layer, which Python prints as eight hex digits and a newline.
  const std::string tail = TempPath("empty_tail.z");
  WriteFile(tail, bytes.substr(24));
  EXPECT_EQ(CommandOutput("/usr/bin/python3 -c \"import zlib; print(zlib.decompress(open('" + tail +
                          "','rb').read()).hex())\""),
            "00000000\n");
  // Loading it gives the template its bitmap back and refers to no empty entry.
  TKelvoraVect other;
  ASSERT_TRUE(LoadKVV(other, bytes));
  EXPECT_EQ(other.GetObjBitmap(-1)->GetWidth(), 64);
  EXPECT_EQ(other.GetBitmapRefCount(other.GetObj(-1)->BitmapIdx), 1);
}

TEST(VectorStream, EveryKindRoundTrips) {
  TKelvoraVect view;
  AddEveryKind(view);
  const std::string bytes = SaveKVV(view);
  TCountingVect loaded;
  // An object that is there before loading shows that loading replaces the contents: the later
  // count comparison would be one too high if it stayed.
  loaded.AddVObject(FullRecord(kvkBOX, 50));
  // With automatic undo on, a load that went through the ordinary editing path would leave a
  // snapshot, which the undo count below would show.
  loaded.ObjAutoUndo = true;
  // Adding the box above may already have raised events, so the counters start again just before
  // the load.
  loaded.ResetCounts();
  ASSERT_TRUE(LoadKVV(loaded, bytes));
  EXPECT_EQ(loaded.changedEvents, 1);
  EXPECT_GE(loaded.updates, 1);
  EXPECT_EQ(loaded.GetObjUndoCount(), 0);  // loading takes no snapshot
  // A new view has scale 1.0, so 0.125 can only have come from the stream.
  EXPECT_DOUBLE_EQ(loaded.GetScale(), 0.125);
  ExpectSameObjects(view, loaded);
  EXPECT_EQ(loaded.GetObjFromIndex(0), 0);  // handles restart at 0
  // The bitmap object's text is written but not kept; ruler and angle fonts come back.
  EXPECT_EQ(loaded.GetObjText(loaded.GetObjFromIndex(kvkBITMAP - 1)), "");
  // Kind minus one serves as the index, which holds only while AddEveryKind adds the objects in
  // the order of their kind values, starting at 1.
  EXPECT_EQ(loaded.GetObjFontName(loaded.GetObjFromIndex(kvkANGLE - 1)), "Courier");
}

TEST(VectorStream, SharedBitmapIsWrittenOnceAndSharedAfterLoading) {
  TKelvoraVect view;
  TKVBitmap picture;
  FillPicture(picture, 9, 4, 3, true);
  for (int i = 0; i < 2; ++i) view.SetObjBitmap(view.AddVObject(FullRecord(kvkBITMAP, i)), &picture);
  const std::string bytes = SaveKVV(view);
  // Two objects use the picture but one image is stored. The ASSERT also guards the [0] below.
  ASSERT_EQ(PngStarts(bytes).size(), 1u);
  // The 32-bit number directly before an image is its reference count, here 2 for the two bitmap
  // objects.
  EXPECT_EQ(U32At(bytes, PngStarts(bytes)[0] - 4), 2u);
  TKelvoraVect loaded;
  // With sharing off in the loading view, a common index can only come from the stream's table.
  // The setting itself must survive the load.
  loaded.ShareBitmaps = false;
  ASSERT_TRUE(LoadKVV(loaded, bytes));
  EXPECT_FALSE(loaded.ShareBitmaps);
  const int32_t index = loaded.GetObj(0)->BitmapIdx;
  EXPECT_EQ(loaded.GetObj(1)->BitmapIdx, index);
  EXPECT_EQ(loaded.GetBitmapRefCount(index), 2);
  EXPECT_TRUE(_BitmapCompareXEx(loaded.GetBitmap(index), &picture));
}

TEST(VectorStream, EmbeddedPngsAreCompleteAndCarryAlpha) {
  TKelvoraVect view;
  AddEveryKind(view);
  const std::string bytes = SaveKVV(view);
  const std::vector<size_t> starts = PngStarts(bytes);
  // One image has alpha and one has not. The exact count also protects the two subscripts below.
  ASSERT_EQ(starts.size(), 2u);
  // Alpha of the 7 x 5 picture at (3, 2): 40 + 27 + 10.
  const std::string first = TempPath("embedded0.png"), second = TempPath("embedded1.png");
  WriteFile(first, PngAt(bytes, starts[0]));
  WriteFile(second, PngAt(bytes, starts[1]));
  // The tool's exit status is the verdict, so pngcheck has to be installed where the tests run.
  for (const std::string& path : {first, second})
    EXPECT_EQ(std::system(("pngcheck -q " + path + " >/dev/null").c_str()), 0) << path;
  // Both outputs are joined and searched, so the test does not depend on which image the table
  // holds first.
  std::string alphas;
  for (const std::string& path : {first, second})
    alphas += CommandOutput("/usr/bin/python3 -c \"from PIL import Image; im=Image.open('" + path +
                            "'); print(im.mode, im.size, im.getpixel((3,2))[-1] if im.mode=='RGBA' else '-')\"");
  EXPECT_NE(alphas.find("RGBA (7, 5) 77"), std::string::npos) << alphas;
  EXPECT_NE(alphas.find("RGB (4, 6) -"), std::string::npos) << alphas;
  // The reader stands right after the stream, behind each image in turn.
  const std::string padded = bytes + "trailing";
  TCustomMemoryStream stream;
  // SetPointer takes a non-const pointer, hence the cast. The string is declared before the stream
  // and so outlives it.
  stream.SetPointer(const_cast<char*>(padded.data()), int64_t(padded.size()));
  TKelvoraVect loaded;
  ASSERT_TRUE(loaded.LoadFromStreamKVV(stream));
  // The eight bytes of "trailing" must be left unread, so that a caller can store its own data
  // behind a KVV stream.
  EXPECT_EQ(stream.GetPosition(), int64_t(bytes.size()));
  ExpectSameObjects(view, loaded);
  // Behind other bytes, in memory (read in place) and in a file (read aside).
  const std::string behind = "lead:" + padded;
  TCustomMemoryStream memory;
  memory.SetPointer(const_cast<char*>(behind.data()), int64_t(behind.size()));
  const std::string path = TempPath("behind.kvv");
  WriteFile(path, behind);
  TFileStream file(path, fmOpenRead);
  for (TStream* in : {static_cast<TStream*>(&memory), static_cast<TStream*>(&file)}) {
    TKelvoraVect behindLoaded;
    // Skips the five bytes of "lead:". Loading has to work relative to this position, so the end
    // is expected at 5 plus the stream's length.
    in->SetPosition(5);
    ASSERT_TRUE(behindLoaded.LoadFromStreamKVV(*in));
    EXPECT_EQ(in->GetPosition(), 5 + int64_t(bytes.size()));
    ExpectSameObjects(view, behindLoaded);
  }
}

// A one-column 24-bit BMP of the given height, every pixel (row, 1, 2).
static std::vector<uint8_t> TallBmp(int32_t height) {
  // A row of one 24-bit pixel is 3 bytes, padded to 4. The headers take 14 + 40 = 54 bytes, so
  // 1,000,000 rows give a file of 4,000,054 bytes.
  const uint32_t pixels = uint32_t(height) * 4, size = 54 + pixels;
  std::vector<uint8_t> bmp(size, 0);
  // Writes the low bytes of v in little-endian order, as BMP requires. For example, 54 in four
  // bytes becomes 36 00 00 00 in hex.
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  // In order: file size, offset of the pixels, info header size, width, height, planes, bits per
  // pixel and size of the pixel data. Fields not set here stay zero, which means no compression.
  put(2, size, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, 1, 4);
  put(22, uint32_t(height), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, pixels, 4);
  for (uint32_t y = 0; y < uint32_t(height); ++y) {
    // Only the low byte of the row number fits, so the value repeats each 256 rows: row 256 stores
    // 0 again. The fourth byte of each row is padding and stays zero.
    bmp[54 + 4 * y] = uint8_t(y);
    bmp[55 + 4 * y] = 1;
    bmp[56 + 4 * y] = 2;
  }
  return bmp;
}

// Older streams embed BMPs, saved again as PNGs of at most 1,000,000 pixels a side: a taller
// picture is refused at loading, so that a stream that loads also saves.
TEST(VectorStream, OlderBmpPicturesLoadOnlyWhatAStreamCanSaveAgain) {
  // The two heights lie on either side of the limit, so a limit that is off by one fails one of
  // the checks below.
  const std::vector<uint8_t> fits = TallBmp(1000000), over = TallBmp(1000001);
  std::unique_ptr<TKVBitmap> bitmap = KVVDecodeBmp(fits.data(), fits.size());
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->GetHeight(), 1000000);
  // Decoding is not enough: the picture at the limit must also pass the PNG encoder, since that is
  // what a later save uses.
  EXPECT_FALSE(KVVEncodePng(bitmap.get()).empty());
  EXPECT_FALSE(KVVDecodeBmp(over.data(), over.size()));
}

TEST(VectorStream, PngCutBeforeIendIsRefused) {
  TKelvoraVect view;
  AddEveryKind(view);
  std::string bytes = SaveKVV(view);
  const size_t start = PngStarts(bytes)[0];
  const std::string png = PngAt(bytes, start);
  TKelvoraVect target;
  target.AddVObject(FullRecord(kvkTEXT, 2));
  // The state is taken after the text object is added, so the final comparison shows that a
  // refused load leaves existing objects alone.
  const TLayerState before(target);
  // Without its IEND chunk the image's other chunks still decode; the stream must not load.
  bytes.erase(start + png.size() - 12, 12);
  EXPECT_FALSE(LoadKVV(target, bytes));
  EXPECT_EQ(TLayerState(target), before);
}

TEST(VectorStream, EveryOlderVersionLoadsWithItsAbsentValues) {
  // Each character is the fourth byte of the magic, from the oldest version to the newest. The
  // checks compare in ASCII order, digits before the punctuation from ':' to '@' before capitals,
  // so v >= 'A' means version 'A' or later.
  const std::string versions = "12345789:;<=?@ABCFHIJK";
  for (char v : versions) {
    SCOPED_TRACE(std::string(1, v));
    char name[32];
    // The version is put in the file name as hex because characters such as ':' or '?' are awkward
    // there: '1' gives versions-31.kvv and 'K' gives versions-4b.kvv.
    std::snprintf(name, sizeof name, "/vector/versions-%02x.kvv", v);
    const std::string bytes = ReadFileText(std::string(BRELLWICK_TEST_DATA) + name);
    ASSERT_FALSE(bytes.empty());
    TKelvoraVect view;
    // Set before loading, as the ruler of a stream older than '5' is expected in inches, while
    // later ones carry centimetres of their own.
    view.SetMUnit(kvuINCHES);
    ASSERT_TRUE(LoadKVV(view, bytes));
    ASSERT_EQ(view.GetObjectsCount(), 10);
    EXPECT_DOUBLE_EQ(view.GetScale(), v == '1' ? 3.0 : 2.5);
    // Order of the generator: line, box, bitmap, text, ruler, polyline, angle, memo, label, arc.
    const TKVVObject& line = *view.GetObj(0);
    EXPECT_EQ(line.Name, "obj1");
    EXPECT_EQ(line.ID, 101);
    EXPECT_EQ(line.PenColor, 0xFF);
    EXPECT_EQ(line.PenStyle, psDot);
    EXPECT_EQ(line.ShapeHeight, 22);
    EXPECT_EQ(line.x1, 0);
    EXPECT_EQ(line.y1, 5);  // lines are not normalised
    // Where a check has two values, the one for later versions was stored by the generator and the
    // other is what the reader must supply when the field is absent.
    EXPECT_EQ(line.SoftShadow, v >= '=' ? (TKVVSoftShadow{true, 5.5, 7, -3}) : (TKVVSoftShadow{false, 3.0, 2, 2}));
    EXPECT_EQ(line.Transparency, v >= '=' ? 128 : 255);
    EXPECT_EQ(line.BoxHighLight, v >= '@');
    EXPECT_EQ(line.UserDataLength, v >= 'I' ? 3 : 0);
    // The sense is reversed here: an absent field means editable, and the streams from 'J' on
    // store false.
    EXPECT_EQ(line.TextEditable, v < 'J');
    EXPECT_EQ(view.GetObj(1)->y1, 1);  // the box is
    TKVBitmap* bitmap = view.GetObjBitmap(2);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetPixels_kv24RGB(1, 1), (TRGB{30, 40, 200}));
    EXPECT_EQ(bitmap->GetHasAlphaChannel(), v >= '7');
    if (v >= '7') {
      EXPECT_EQ(bitmap->GetAlpha(1, 0), 188);
    }
    EXPECT_EQ(view.GetObj(2)->BitmapBorder, v >= 'B');
    const TKVVObject& text = *view.GetObj(3);
    // The last character is the single byte E9, so text must come back byte for byte and not
    // converted to UTF-8.
    EXPECT_EQ(text.Text, "caf\xe9");
    EXPECT_EQ(view.GetObjFontName(3), "Courier");
    EXPECT_EQ(text.TextAlign, v >= '4' ? kvjCenter : kvjLeft);
    EXPECT_EQ(text.TextAutoSize, v >= '9');
    EXPECT_EQ(text.CurvePoints.size(), v >= '?' ? 2u : 0u);
    EXPECT_EQ(text.TextCurveCharRot, v >= '?' ? 150 : -10);
    const TKVVObject& ruler = *view.GetObj(4);
    EXPECT_EQ(ruler.RulerUnit, v >= '5' ? kvuCENTIMETERS : kvuINCHES);
    EXPECT_EQ(ruler.RulerType, v >= '5' ? kvrtQUOTEBEGIN : kvrtQUOTECENTER);
    EXPECT_EQ(view.GetObjFontHeight(4), v >= 'A' ? -30 : 12);
    EXPECT_EQ(view.GetObjFontName(4), v >= 'A' ? "Verdana" : "Arial");
    const TKVVObject& polyline = *view.GetObj(5);
    EXPECT_EQ(polyline.PolylinePoints.size(), v >= '8' ? 3u : 0u);
    EXPECT_EQ(polyline.PolylineBox, v >= '8' ? (TRect{0, 0, 10, 10}) : TRect{});
    EXPECT_EQ(polyline.PolylineClosed, v >= ';');
    const TKVVObject& angle = *view.GetObj(6);
    EXPECT_EQ(angle.AnglePoints[2], v >= ':' ? (TPoint{5, 6}) : (TPoint{50, 50}));
    EXPECT_EQ(view.GetObjFontHeight(6), v >= 'K' ? -40 : 10);
    EXPECT_EQ(view.GetObjFontName(6), v >= 'K' ? "Tahoma" : "Arial");
    const TKVVObject& memo = *view.GetObj(7);
    EXPECT_EQ(memo.Text, "ab");
    // The optional is tested before it is dereferenced, and the size of the info list before its
    // second element is used.
    ASSERT_TRUE(memo.MemoCharIndex);
    EXPECT_EQ((*memo.MemoCharIndex)[1], 1);
    ASSERT_EQ(memo.MemoCharInfo.size(), 2u);
    EXPECT_EQ(memo.MemoCharInfo[1].FontHeight, 14);
    EXPECT_EQ(memo.MemoBorderColor, 0x778899);
    EXPECT_EQ(memo.MemoFixedHeight, 50);
    EXPECT_EQ(memo.MemoHasBitmap, v >= 'I');
    EXPECT_EQ(view.GetObjBitmap(7) != nullptr, v >= 'I');
    EXPECT_EQ(memo.MemoMarginBottom, v >= 'H' ? 4.0 : 0.0);
    const TKVVObject& label = *view.GetObj(8);
    EXPECT_EQ(label.LabelBrushColor, 0x123456);
    EXPECT_EQ(label.LabelBrushStyle, bsHorizontal);
    EXPECT_EQ(label.LabelPos, kvlBegin);
    EXPECT_EQ(label.EndShape, kvsOUTARROW);
    EXPECT_EQ(view.GetObj(9)->ArcEndingAngle, 1.5);
    // The table holds the one picture, taken by the bitmap object (and the memo).
    EXPECT_EQ(view.GetBitmapRefCount(view.GetObj(2)->BitmapIdx), v >= 'I' ? 2 : 1);
  }
}

TEST(VectorStream, UnknownVersionOrMagicIsRefused) {
  TKelvoraVect view;
  AddEveryKind(view);
  const std::string good = SaveKVV(view);
  TKelvoraVect target;
  target.AddVObject(FullRecord(kvkLINE, 1));
  const TLayerState before(target);
  // In turn: a version letter after the newest, a wrong magic (the two literals join to "KVXK"),
  // an unknown version digit, and the right letters in the wrong case.
  for (const char* head : {"KVVL", "KVX" "K", "KVV0", "kvvK"}) {
    std::string bytes = good;
    bytes.replace(0, 4, head);
    TCustomMemoryStream stream;
    stream.SetPointer(bytes.data(), int64_t(bytes.size()));
    EXPECT_FALSE(target.LoadFromStreamKVV(stream)) << head;
    // Refusal comes after the four magic bytes are read and before anything else, so the position
    // stays behind them.
    EXPECT_EQ(stream.GetPosition(), 4);
  }
  EXPECT_EQ(TLayerState(target), before);
}

TEST(VectorStream, TiffTagOnOnePage) {
  const std::string path = TempPath("objects.tif");
  // The test data is copied because saving changes the file, and overwriting discards what an
  // earlier run left there.
  fs::copy_file(std::string(BRELLWICK_TEST_DATA) + "/tiff/multi.tif", path, fs::copy_options::overwrite_existing);
  TKelvoraVect view;
  AddEveryKind(view);
  // Pages count from zero, so this is the second page, "Directory 1" in the dump.
  view.SaveObjectsToTIFF(path, 1);
  const std::string kvv = SaveKVV(view);
  const std::string dump = CommandOutput("tiffdump " + path);
  const size_t second = dump.find("Directory 1:");
  ASSERT_NE(second, std::string::npos) << dump;
  const std::string pages[3] = {dump.substr(0, second), dump.substr(second, dump.find("Directory 2:") - second),
                                dump.substr(dump.find("Directory 2:"))};
  // tiffdump prints tag, type and count. A count equal to the length of a plain KVV save shows
  // that the tag holds such a stream whole.
  EXPECT_NE(pages[1].find("40101 (0x9ca5) BYTE (1) " + std::to_string(kvv.size()) + "<"), std::string::npos) << pages[1];
  EXPECT_EQ(pages[0].find("40101"), std::string::npos);
  EXPECT_EQ(pages[2].find("40101"), std::string::npos);
  // The other pages are unchanged.
  const std::string split = TempPath("split_new_"), old = TempPath("split_old_");
  ASSERT_EQ(std::system(("tiffsplit " + path + " " + split + " && tiffsplit " + std::string(BRELLWICK_TEST_DATA) +
                         "/tiff/multi.tif " + old).c_str()), 0);
  // tiffsplit names the pages aaa, aab and aac. Page aab is left out because it now carries the
  // additional tag.
  for (const char* page : {"aaa", "aac"})
    EXPECT_EQ(std::system(("tiffcmp " + split + page + ".tif " + old + page + ".tif >/dev/null").c_str()), 0) << page;
  TKelvoraVect loaded;
  ASSERT_TRUE(loaded.LoadObjectsFromTIFF(path, 1));
  ExpectSameObjects(view, loaded);
  // A page without the tag, or no such page, loads nothing.
  loaded.AddVObject(FullRecord(kvkBOX, 3));
  const TLayerState before(loaded);
  EXPECT_FALSE(loaded.LoadObjectsFromTIFF(path, 0));
  EXPECT_FALSE(loaded.LoadObjectsFromTIFF(path, 7));
  EXPECT_EQ(TLayerState(loaded), before);
  // Saving to a missing page or to a file that is not a TIFF raises and writes nothing.
  const std::string tiffBytes = ReadFileText(path);
  // The file has pages 0 to 2, so 3 is the first missing one.
  EXPECT_THROW(view.SaveObjectsToTIFF(path, 3), EListError);
  EXPECT_EQ(ReadFileText(path), tiffBytes);
  const std::string text = TempPath("not_tiff.tif");
  WriteFile(text, "plain text");
  EXPECT_THROW(view.SaveObjectsToTIFF(text, 0), Exception);
  EXPECT_EQ(ReadFileText(text), "plain text");
}

TEST(VectorStream, LayersAndObjectsStream) {
  TKelvoraVect view;
  view.GetKVBitmap()->Allocate(6, 4, kv24RGB);
  view.GetKVBitmap()->Fill(0x123456);
  view.Update();
  AddEveryKind(view);
  TMemoryStream stream;
  // Three bytes in front make the start of the save differ from the start of the stream, which
  // tells an absolute offset from a relative one.
  const uint8_t lead[3] = {1, 2, 3};
  stream.WriteBuffer(lead, 3);
  view.SaveToStreamAll(stream, -1);
  const std::string bytes = StreamBytes(stream);
  // The save begins with a 32-bit offset of the object part. It is used here to index the whole
  // buffer, so it counts from the start of the stream, lead bytes included.
  const uint32_t at = U32At(bytes, 3);
  EXPECT_EQ(bytes.substr(at, 4), "KVVK");
  TKelvoraVect loaded;
  stream.SetPosition(3);
  ASSERT_TRUE(loaded.LoadFromStreamAll(stream));
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  EXPECT_EQ(loaded.GetKVBitmap()->GetWidth(), 6);
  ExpectSameObjects(view, loaded);
  // Refused layers, a position past the end or a damaged object part: false, objects unchanged.
  TKelvoraVect target;
  target.GetKVBitmap()->Allocate(3, 2, kv24RGB);
  target.AddVObject(FullRecord(kvkARC, 1));
  const TLayerState before(target);
  std::string badLayers = bytes;
  // Bytes 3 to 6 hold the offset, so byte 7 is the first byte of the layers.
  badLayers[7] ^= 0x55;
  std::string pastEnd = bytes;
  const uint32_t far = uint32_t(bytes.size() + 1);
  std::memcpy(pastEnd.data() + 3, &far, 4);
  std::string badObjects = bytes;
  // Damage near the very end leaves the offset and the layers readable, so only the object part
  // can fail.
  badObjects[bytes.size() - 3] ^= 0x55;
  for (std::string* damaged : {&badLayers, &pastEnd, &badObjects}) {
    TCustomMemoryStream in;
    in.SetPointer(damaged->data(), int64_t(damaged->size()));
    in.SetPosition(3);
    EXPECT_FALSE(target.LoadFromStreamAll(in));
    EXPECT_EQ(TLayerState(target), before);
    // Matters most for the damaged objects: the layers before them are good with width 6, yet they
    // must not replace the old bitmap unless the objects load as well.
    EXPECT_EQ(target.GetKVBitmap()->GetWidth(), 3);
  }
}

namespace {
// A stream whose positions start at a given offset, as one would past 4 GiB.
class TFarStream : public TMemoryStream {
public:
  explicit TFarStream(int64_t offset) : offset_(offset) {}
  // Only absolute positions are shifted on the way in; relative ones need no change. The result is
  // shifted back: with offset 100, seeking to 105 goes to byte 5 in memory and returns 105.
  int64_t Seek(int64_t offset, int origin) override {
    if (origin == soFromBeginning) offset -= offset_;
    return TMemoryStream::Seek(offset, origin) + offset_;
  }
  int64_t GetSize() override { return TMemoryStream::GetSize() + offset_; }

private:
  int64_t offset_;
};  // namespace
}

TEST(VectorStream, ObjectsPastFourGiBAreNotPointedAtWrongly) {
  TKelvoraVect view;
  AddEveryKind(view);
  // The save starts at 4294967293. Its offset field alone takes 4 bytes, so the objects begin at
  // 4294967297 or later, above the 32-bit maximum of 4294967295. The save must raise instead of
  // storing a wrapped offset.
  TFarStream stream(int64_t(UINT32_MAX) - 2);
  EXPECT_THROW(view.SaveToStreamAll(stream, -1), EWriteError);
}

TEST(VectorStream, FailedSavesKeepTheOldFile) {
  TKelvoraVect view;
  AddEveryKind(view);
  const fs::path folder = TempPath("failed_saves");
  // The folder is emptied first because the test counts its entries later.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string kvv = (folder / "old.kvv").string(), all = (folder / "old.all").string(),
                    tiff = (folder / "old.tif").string();
  WriteFile(kvv, "old kvv");
  WriteFile(all, "old all");
  fs::copy_file(std::string(BRELLWICK_TEST_DATA) + "/tiff/multi.tif", tiff);
  const std::string oldTiff = ReadFileText(tiff);
  const TSafeSaveCalls saved = gSafeSaveCalls;
  // Makes the flush to disk fail with an I/O error, a point at which the new contents have been
  // produced but must not yet have replaced the old file.
  gSafeSaveCalls.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  EXPECT_THROW(view.SaveToFileKVV(kvv), Exception);
  EXPECT_THROW(view.SaveToFileAll(all, -1), Exception);
  EXPECT_THROW(view.SaveObjectsToTIFF(tiff, 0), Exception);
  // The table is global, so it is put back before the checks; otherwise the later saves here and
  // in other tests would fail too.
  gSafeSaveCalls = saved;
  EXPECT_EQ(ReadFileText(kvv), "old kvv");
  EXPECT_EQ(ReadFileText(all), "old all");
  EXPECT_EQ(ReadFileText(tiff), oldTiff);
  // Three entries are the three old files, so no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
  // A layers format that cannot be written fails before the old file is touched too.
  EXPECT_THROW(view.SaveToFileAll(all, 9999), Exception);
  EXPECT_EQ(ReadFileText(all), "old all");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
  // And the saves that succeed load back.
  view.SaveToFileKVV(kvv);
  view.SaveToFileAll(all, -1);
  TKelvoraVect a, b;
  ASSERT_TRUE(a.LoadFromFileKVV(kvv));
  ASSERT_TRUE(b.LoadFromFileAll(all));
  ExpectSameObjects(view, a);
  ExpectSameObjects(view, b);
}

// ---- one record ----

TEST(VectorStream, ReadObjReadsOneRecordAtATime) {
  TKelvoraVect source;
  TKVBitmap picture;
  FillPicture(picture, 3, 2, 5, false);
  const int32_t line = source.AddVObject(FullRecord(kvkLINELABEL, 1));
  const int32_t bitmap = source.AddVObject(FullRecord(kvkBITMAP, 2));
  source.SetObjBitmap(bitmap, &picture);
  const int32_t poly = source.AddVObject(FullRecord(kvkPOLYLINE, 3));
  TKVVObject none;
  none.Kind = kvkNONE;
  const int32_t group = source.AddVObject(none);
  std::vector<std::string> records;
  for (int32_t h : {line, bitmap, poly, group}) {
    // Each record is saved to its own stream so that its exact length is known for the position
    // checks below.
    TMemoryStream one;
    source.SaveObj(one, h);
    records.push_back(StreamBytes(one));
  }
  // The group as a reader meets it: its nested count, then two members.
  std::string groupOfTwo = records[3];
  // The nested count is the last four bytes of the group's record. The length 4 is passed
  // explicitly because the literal contains zero bytes, at which the string would otherwise end.
  groupOfTwo.replace(groupOfTwo.size() - 4, 4, std::string("\x02\0\0\0", 4));
  groupOfTwo += records[0] + records[2];
  // Three records, the group, then 8 MiB that a record read must not copy.
  const std::string head = records[0] + records[1] + records[2];
  const std::string bytes = head + groupOfTwo + std::string(8 << 20, '\0');
  const std::string file = TempPath("records.bin");
  WriteFile(file, bytes);
  // Memory and file streams are both tried, since they may be read in different ways but must
  // return the same handles and positions.
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile);
    TCustomMemoryStream memory;
    memory.SetPointer(const_cast<char*>(bytes.data()), int64_t(bytes.size()));
    TFileStream disk(file, fmOpenRead);
    TStream& stream = fromFile ? static_cast<TStream&>(disk) : memory;
    TKelvoraVect view;
    view.AddVObject(FullRecord(kvkBOX, 0));  // handle 0 taken
    int64_t at = 0;
    for (int i = 0; i < 3; ++i) {
      TAllocationWatch watch;
      // The last argument is false for the bitmap record only, which makes the reader drop its
      // bitmap index. The returned handle is the next free one, not the one stored in the record.
      const int32_t h = view.ReadObj(stream, KVVVER, i != 1);
      const int64_t largest = watch.Largest();
      // A negative result skips the check. Otherwise no single allocation may reach 1 MiB, which a
      // copy of the remaining 8 MiB would exceed.
      if (largest >= 0) EXPECT_LT(largest, int64_t(1) << 20) << i;
      EXPECT_EQ(h, i + 1);
      at += int64_t(records[size_t(i)].size());
      EXPECT_EQ(stream.GetPosition(), at) << i;
      TMemoryStream again;
      view.SaveObj(again, h);
      // All but the handle, and the bitmap index the second one dropped.
      if (i != 1) EXPECT_EQ(StreamBytes(again).substr(4), records[size_t(i)].substr(4)) << i;
    }
    // The bitmap object was read without keeping its index.
    EXPECT_EQ(view.GetObj(2)->BitmapIdx, -1);
    EXPECT_EQ(view.GetObjectsCount(), 4);
    // A group returns the negated handle of its first member, here 4. It adds no object of its
    // own: the count goes from 4 to 6 for its two members.
    EXPECT_EQ(view.ReadObj(stream, KVVVER, true), -4);
    EXPECT_EQ(stream.GetPosition(), int64_t(head.size() + groupOfTwo.size()));
    ASSERT_EQ(view.GetObjectsCount(), 6);
    EXPECT_EQ(view.GetObjKind(4), kvkLINELABEL);
    EXPECT_EQ(view.GetObjKind(5), kvkPOLYLINE);
  }
  // A record cut short raises and leaves the stream at its start.
  const std::string cut = records[0] + records[1].substr(0, records[1].size() - 3);
  WriteFile(file, cut);
  for (const bool fromFile : {false, true}) {
    TCustomMemoryStream memory;
    memory.SetPointer(const_cast<char*>(cut.data()), int64_t(cut.size()));
    TFileStream disk(file, fmOpenRead);
    TStream& stream = fromFile ? static_cast<TStream&>(disk) : memory;
    TKelvoraVect view;
    ASSERT_EQ(view.ReadObj(stream, KVVVER, true), 0);
    EXPECT_THROW(view.ReadObj(stream, KVVVER, true), EReadError);
    // The position is back at the start of the cut record, not where reading stopped, and the
    // count below shows that no half-read object was added.
    EXPECT_EQ(stream.GetPosition(), int64_t(records[0].size()));
    EXPECT_EQ(view.GetObjectsCount(), 1);
  }
}
