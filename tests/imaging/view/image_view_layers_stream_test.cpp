/*
 * Checks the layer block a view writes to and reads from a stream: a 25-byte header, one record
 * per layer, then the images at the offsets the records name. StateOf turns a view into comparable
 * strings, so a load can be checked field by field and a refused one shown to have changed
 * nothing. RecordsOf finds the bytes to patch, and BlockOfVersion writes blocks without the view's
 * own writer, which gives older versions and layouts that writer refuses. The later tests cover
 * merge size bounds and failed saves. Several tests run command line image and zlib tools, which
 * must be installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/core/engines/raster_bound.h"
#include "imaging/formats/zlib_streams.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/core/progress.h"
#include "imaging/params/io_params.h"
#include "imaging/view/image_view.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "tests/imaging/view/view_test_support.h"
#include "tests/support/command_output.h"
#include "tests/support/allocation_watch.h"

namespace {

namespace fs = std::filesystem;

// ---- what a view holds ----

// The visible bytes of each row (unused bits of the last byte cleared), then the alpha channel's.
std::string PixelBytes(TKVBitmap& image) {
  // Size and pixel format lead the text, so two images with equal bytes but a different shape do
  // not compare equal.
  std::string out = std::to_string(image.GetWidth()) + "x" + std::to_string(image.GetHeight()) + "/" +
                    std::to_string(int(image.GetPixelFormat())) + ":";
  // Computed in 64 bits, then rounded up to bytes: a row of 9 pixels at 1 bit needs (9 + 7) / 8 =
  // 2 bytes.
  const int64_t bits = int64_t(image.GetWidth()) * image.GetBitCount();
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    const auto* row = reinterpret_cast<const char*>(image.GetScanLine(y));
    std::string bytes(row, size_t((bits + 7) / 8));
    // Bits past the last pixel carry no meaning and may differ between equal images. For 9 bits
    // the mask is 0xFF << 7, whose low byte 0x80 keeps only the ninth pixel.
    if (bits % 8) bytes.back() = char(uint8_t(bytes.back()) & uint8_t(0xFF << (8 - bits % 8)));
    out += bytes;
  }
  if (image.GetHasAlphaChannel()) out += "alpha" + PixelBytes(*image.GetAlphaChannel());
  return out;
}

// Writes the settings as one line of text, so that a mismatch is readable in the test output.
// hexfloat prints the magnification rate exactly, where decimal output could hide a difference in
// the last bits. User data is read only for a positive length, because the length may be zero or
// negative with no bytes behind it.
std::string SettingsOf(const TKVLayer& l) {
  std::ostringstream s;
  s << l.Visible << l.VisibleBox << ' ' << l.Transparency << ' ' << l.PosX << ',' << l.PosY << ' ' << l.Cropped
    << l.Locked << l.Selectable << ' ' << l.Magnify.Enabled << std::hexfloat << l.Magnify.Rate << int(l.Magnify.Style)
    << int(l.Magnify.Source) << ' ' << int(l.Operation) << ' ' << l.Width << 'x' << l.Height << ' '
    << int(l.ResampleFilter) << l.UseResampleFilter << " [" << l.Name << "] " << l.IsMask << l.DrawOuter << " box "
    << l.ClientAreaBox.Left << ',' << l.ClientAreaBox.Top << ',' << l.ClientAreaBox.Right << ','
    << l.ClientAreaBox.Bottom << " user " << l.UserDataLen << ':';
  if (l.UserDataLen > 0) s << std::string(static_cast<const char*>(l.UserData), size_t(l.UserDataLen));
  return s.str();
}

// A snapshot of everything a load may change: the layers with their pixels, the current index and
// the selection. The defaulted comparison covers all three.
struct TViewState {
  std::vector<std::string> layers;
  int32_t current = -1;
  std::string selection;
  bool operator==(const TViewState&) const = default;
};

// GoogleTest picks this up by its name and argument type when a comparison fails. It prints the
// first 240 characters of each layer and a dot for every byte outside printable ASCII, because the
// strings contain raw pixels.
void PrintTo(const TViewState& state, std::ostream* out) {
  *out << "current " << state.current << ", selection of " << state.selection.size() << " bytes";
  for (const std::string& layer : state.layers) {
    *out << "\n  ";
    for (const char c : layer.substr(0, 240)) {
      if (c >= 32 && c < 127) *out << c;
      else *out << '.';
    }
  }
}

TViewState StateOf(TKelvoraView& view) {
  TViewState state;
  state.current = view.GetLayersCurrent();
  for (int32_t i = 0; i < view.GetLayersCount(); ++i) {
    TKVLayer& layer = *view.GetLayer(i);
    // The current layer's image is taken from the view and the others from their layer, so the
    // snapshot sees what callers of GetKVBitmap see.
    TKVBitmap& image = i == state.current ? *view.GetKVBitmap() : *layer.Bitmap;
    state.layers.push_back(SettingsOf(layer) + " pixels " + PixelBytes(image));
  }
  TMemoryStream selection;
  // The selection is compared in its serialized form, which spares the tests from knowing what it
  // consists of.
  view.SaveSelectionToStream(selection);
  state.selection.assign(static_cast<const char*>(selection.Memory()), size_t(selection.GetSize()));
  return state;
}

// Gives the layer its own malloc'ed copy of the bytes. The old block is freed only when the length
// is positive, the same condition under which the other helpers read it. The length, not a
// terminator, marks the end, so the bytes may contain zeros.
void SetUserData(TKVLayer& layer, const std::string& bytes) {
  if (layer.UserDataLen > 0) std::free(layer.UserData);
  layer.UserData = std::malloc(bytes.size());
  std::memcpy(layer.UserData, bytes.data(), bytes.size());
  layer.UserDataLen = int32_t(bytes.size());
}

// Layer 0 kv24RGB with alpha; an 8-bit mask above it; a kv1g layer with every setting changed,
// current.
void MakeThreeLayers(TKelvoraView& view) {
  FillPattern(view, 6, 4, 1);
  TKVBitmap& alpha = *view.GetKVBitmap()->GetAlphaChannel();
  // The values run up to 40 * 5 + 3 = 203, so they fit a byte and no two pixels share one; swapped
  // rows or columns would show.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) alpha.GetScanLine(y)[x] = uint8_t(40 * x + y);
  view.LayersAdd();
  TKVBitmap* mask = view.GetKVBitmap();
  mask->Allocate(5, 3, kv8g);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 5; ++x) mask->GetScanLine(y)[x] = uint8_t(50 * x + 7 * y);
  view.GetCurrentLayer()->IsMask = true;
  view.GetCurrentLayer()->PosX = 1;
  view.LayersAdd();
  TKVBitmap* bw = view.GetKVBitmap();
  bw->Allocate(9, 2, kv1g);
  // A row of 9 one-bit pixels takes two bytes, and 0x80 in the second sets the ninth pixel. This
  // makes the row end inside a byte.
  bw->GetScanLine(0)[0] = 0xA5;
  bw->GetScanLine(0)[1] = 0x80;
  bw->GetScanLine(1)[0] = 0x3C;
  bw->GetScanLine(1)[1] = 0x00;
  TKVLayer& l = *view.GetCurrentLayer();
  l.Name = "Ebene \xC3\xBC";
  // The explicit length of 5 keeps the zero byte and the z behind it, which a plain C string would
  // cut off.
  SetUserData(l, std::string("ud\x01\x00z", 5));
  l.Magnify = TKVLayerMagnification{true, 3.5, kvmEllipse, kvmBackgroundLayer};
  l.Operation = kvlScreen;
  l.ResampleFilter = rfBicubic;
  l.UseResampleFilter = true;
  l.Selectable = false;
  l.DrawOuter = true;
  l.PosX = -7;
  l.PosY = 2;
  l.Transparency = 200;
  l.Width = 12;
  l.Height = 5;
  l.Visible = false;
  l.Cropped = true;
}

// Returns the bytes the view writes for the given format. They are copied into the string because
// the stream ends with this function.
std::string Saved(TKelvoraView& view, int32_t format) {
  TMemoryStream stream;
  view.LayersSaveToStream(stream, format);
  return std::string(static_cast<const char*>(stream.Memory()), size_t(stream.GetSize()));
}

// The stream is pointed at the string's own bytes, hence the const_cast, and the block has to stay
// alive until the load returns.
bool Load(TKelvoraView& view, const std::string& block) {
  TCustomMemoryStream stream;
  stream.SetPointer(const_cast<char*>(block.data()), int64_t(block.size()));
  return view.LayersLoadFromStream(stream);
}

// ---- block bytes ----

int32_t Int32At(const std::string& b, size_t at) {
  int32_t v;
  // The fields are packed without padding, so most are not aligned for their type; memcpy reads
  // them at any position, such as the count at byte 21.
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
int64_t Int64At(const std::string& b, size_t at) {
  int64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
void PutInt32At(std::string& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
void PutInt64At(std::string& b, size_t at, int64_t v) { std::memcpy(b.data() + at, &v, 8); }

// Where each version-6 record of a block starts, and where its offset field lies.
struct TRecordAt {
  size_t start, name, userData, offset;
};
// Walks the records as the reader must, since their length varies with the name and the user data.
// The first one starts at 25, behind 13 bytes of magic and three 4-byte fields: version, format
// and count.
std::vector<TRecordAt> RecordsOf(const std::string& b) {
  std::vector<TRecordAt> records;
  size_t at = 25;
  for (int32_t i = 0; i < Int32At(b, 21); ++i) {
    // The fixed fields ahead of the name length add up to 38 bytes, so the name length of the
    // first record lies at 63.
    TRecordAt r{at, at + 38, 0, 0};
    const size_t nameLength = size_t(Int32At(b, r.name));
    r.userData = r.name + 4 + nameLength;
    // A negative length stands for no user data, so it must not move the position backwards.
    const size_t userLength = size_t(std::max(Int32At(b, r.userData), 0));
    // The 3 bytes skipped are IsMask, Selectable and DrawOuter. For a first record without name or
    // user data this gives 67 + 4 + 0 + 3 = 74, and the next record starts at 82.
    r.offset = r.userData + 4 + userLength + 3;
    records.push_back(r);
    at = r.offset + 8;
  }
  return records;
}

std::string TempFile(const std::string& name, const std::string& bytes) {
  const fs::path path = fs::path(testing::TempDir()) / name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return path.string();
}

// Gives the bitmap's raw dump, the content that format -1 stores compressed. The buffer gets its
// full size from CalcRAWSize before the dump is written into it.
std::string RawDump(TKVBitmap& image) {
  std::string raw(size_t(image.CalcRAWSize()), '\0');
  image.SaveRAWToBufferOrStream(raw.data(), nullptr);
  return raw;
}

// ---- the format ----

TEST(LayersStream, OneLayerBlockHasTheDocumentedBytes) {
  TKelvoraView view;
  FillPattern(view, 3, 2, 5);
  const std::string b = Saved(view, -1);
  // The fixed positions read below go up to byte 86, so a shorter block has to stop the test here.
  ASSERT_GT(b.size(), 86u);
  EXPECT_EQ(b.substr(0, 25), std::string("RIVADIVURAZOZ\x06\0\0\0\xFF\xFF\xFF\xFF\x01\0\0\0", 25));
  EXPECT_EQ(b[25], 1);                       // Visible
  EXPECT_EQ(b[26], 0);                       // VisibleBox of layer 0
  EXPECT_EQ(Int32At(b, 27), 255);            // Transparency
  EXPECT_EQ(b[40], 1);                       // Locked
  double rate;
  std::memcpy(&rate, b.data() + 42, 8);
  EXPECT_EQ(rate, 2.0);
  EXPECT_EQ(Int32At(b, 63), 0);              // Name length
  EXPECT_EQ(b[72], 1);                       // Selectable
  // The record ends at 74 + 8 = 82, so the only image follows it directly: 4 bytes of length, then
  // the zlib stream from byte 86.
  EXPECT_EQ(Int64At(b, 74), 82);             // the image's position
  const int32_t n = Int32At(b, 82);
  ASSERT_EQ(b.size(), 86u + size_t(n));
  const std::string path = TempFile("one_layer.zlib", b.substr(86));
  // An outside tool unpacks the stream, so an error shared by the writer and the reader of the
  // view cannot hide here.
  EXPECT_EQ(CommandOutput("zlib-flate -uncompress < '" + path + "'"), RawDump(*view.GetKVBitmap()));
}

TEST(LayersStream, ThreeLayersComeBackBitForBit) {
  TKelvoraView view;
  MakeThreeLayers(view);
  const TViewState saved = StateOf(view);
  const std::string block = Saved(view, -1);
  // Saving must not alter the view it saves.
  EXPECT_EQ(StateOf(view), saved);

  // Layer 0 copies into a class-library bitmap, and otherwise takes over the loaded storage.
  for (bool legacy : {true, false}) {
    TKelvoraView loaded;
    loaded.SetLegacyBitmap(legacy);
    // The target starts with four layers of other content, so the load has to drop one as well as
    // replace the rest.
    FillPattern(loaded, 2, 2, 9);
    loaded.LayersAdd();
    loaded.LayersAdd();
    loaded.LayersAdd();
    TKVBitmap* base = loaded.GetLayer(0)->Bitmap;
    const TKVLocation location = base->GetLocation();
    ASSERT_TRUE(Load(loaded, block)) << legacy;
    EXPECT_EQ(StateOf(loaded).layers, saved.layers) << legacy;
    EXPECT_EQ(loaded.GetLayersCurrent(), 2);
    EXPECT_NE(loaded.GetLayer(2)->UserData, view.GetLayer(2)->UserData);  // a block of its own
    // The bitmap object of layer 0 stays the same one across a load, and so does the kind of
    // storage it uses. Code holding that pointer goes on working.
    EXPECT_EQ(loaded.GetLayer(0)->Bitmap, base);
    EXPECT_EQ(base->GetLocation(), location) << legacy;
  }
}

// The format's images: the stored bytes of layer i run from its offset to the next one.
std::vector<std::string> ImagesOf(const std::string& b) {
  std::vector<std::string> images;
  const auto records = RecordsOf(b);
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t from = size_t(Int64At(b, records[i].offset));
    // An image has no length of its own in the index, so the last one is taken to reach the end of
    // the block. This holds only for a block that starts at position 0 and has nothing behind it.
    const size_t to = i + 1 < records.size() ? size_t(Int64At(b, records[i + 1].offset)) : b.size();
    images.push_back(b.substr(from, to - from));
  }
  return images;
}

TEST(LayersStream, Format1IsWrittenAsPngsAndTheMaskStaysGrey) {
  TKelvoraView view;
  MakeThreeLayers(view);
  TKelvoraIO* io = view.GetKelvoraIO();
  ASSERT_FALSE(io->GetNativePixelFormat());
  const std::string b = Saved(view, 1);
  // The format field at byte 17 holds 8 although 1 was asked for, so a reader sees the format the
  // images really have.
  EXPECT_EQ(Int32At(b, 17), 8);
  const auto images = ImagesOf(b);
  ASSERT_EQ(images.size(), 3u);
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string path = TempFile("layer" + std::to_string(i) + ".png", images[i]);
    EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0) << "layer " << i;
  }
  // Layer 0 (BGR in memory, alpha aside) and the mask as netpbm sees them.
  const std::string ppm = CommandOutput("pngtopnm '" + TempFile("layer0.png", images[0]) + "'");
  std::string rgb;
  TKVBitmap& base = *view.GetLayer(0)->Bitmap;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      // PPM pixels are stored as red, green, blue, whatever the order in memory, so the expected
      // bytes are built one channel at a time.
      const TRGB p = PixelOf(base, x, y);
      rgb += {char(p.r), char(p.g), char(p.b)};
    }
  // Compares from the end because the header's length depends on the numbers in it; the pixels are
  // the last 6 * 4 * 3 = 72 bytes.
  EXPECT_EQ(ppm.substr(ppm.size() - rgb.size()), rgb);
  EXPECT_EQ(ppm.substr(0, 2), "P6");
  const std::string pgm = CommandOutput("pngtopnm '" + TempFile("layer1.png", images[1]) + "'");
  std::string grey;
  // Takes 5 bytes per row, the visible width, and so leaves out any padding behind them.
  for (int32_t y = 0; y < 3; ++y) grey.append(reinterpret_cast<const char*>(view.GetLayer(1)->Bitmap->GetScanLine(y)), 5);
  EXPECT_EQ(pgm.substr(0, 2), "P5");
  EXPECT_EQ(pgm.substr(pgm.size() - grey.size()), grey);

  TKelvoraView loaded;
  ASSERT_TRUE(Load(loaded, b));
  EXPECT_EQ(loaded.GetLayer(1)->Bitmap->GetPixelFormat(), kv8g);
  EXPECT_EQ(PixelBytes(*loaded.GetLayer(1)->Bitmap), PixelBytes(*view.GetLayer(1)->Bitmap));
  // PixelBytes adds the alpha channel, so this also proves that transparency survives the PNG,
  // which the PPM above does not show.
  EXPECT_EQ(PixelBytes(*loaded.GetLayer(0)->Bitmap), PixelBytes(*view.GetLayer(0)->Bitmap));
  EXPECT_FALSE(loaded.GetKelvoraIO()->GetNativePixelFormat());
  EXPECT_EQ(io->Params().BitsPerSample, 1);  // the last layer's kv1g
  EXPECT_EQ(io->Params().SamplesPerPixel, 1);
}

// Three kv24RGB layers of different content; the middle one not selectable.
void MakeColourLayers(TKelvoraView& view) {
  FillPattern(view, 8, 8, 1);
  // A different seed for each layer makes the images differ, so that one stored in place of
  // another is noticed.
  for (int seed : {60, 120}) {
    view.LayersAdd();
    FillPattern(view, 8, 8, seed);
  }
  view.GetLayer(1)->Selectable = false;
}

TEST(LayersStream, EveryFormatStoresEachLayersOwnImage) {
  TKelvoraView view;
  MakeColourLayers(view);
  for (int32_t format : {-1, 8, 5, 3}) {
    const std::string b = Saved(view, format);
    TKelvoraView loaded;
    ASSERT_TRUE(Load(loaded, b)) << format;
    ASSERT_EQ(loaded.GetLayersCount(), 3);
    const auto images = ImagesOf(b);
    for (int32_t i = 0; i < 3; ++i) {
      TKVBitmap& got = *loaded.GetLayer(i)->Bitmap;
      // JPEG loses detail, so a format 3 layer cannot be compared with its source; it is compared
      // with what djpeg decodes from the same stored bytes.
      if (format != 3) {
        EXPECT_EQ(PixelBytes(got), PixelBytes(*view.GetLayer(i)->Bitmap)) << format << " layer " << i;
        continue;
      }
      // JPEG: what an outside decoder makes of the stored bytes.
      const std::string ppm = CommandOutput("djpeg -pnm '" + TempFile("layer.jpg", images[size_t(i)]) + "'");
      std::string rgb;
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
          const TRGB p = PixelOf(got, x, y);
          rgb += {char(p.r), char(p.g), char(p.b)};
        }
      // If the tool gave less output than expected, the unsigned subtraction below would wrap
      // round to a huge position.
      ASSERT_GE(ppm.size(), rgb.size());
      EXPECT_EQ(ppm.substr(ppm.size() - rgb.size()), rgb) << "layer " << i;
    }
    // Not the lower layer's image: the JPEG of layer 1 differs from layer 0's.
    EXPECT_NE(images[1], images[0]) << format;
  }
}

TEST(LayersStream, SavingLeavesLayersSelectionAndListenersAlone) {
  TRecordingView view;
  MakeColourLayers(view);
  FillPattern(view, 5, 3, 77);  // layer 2 another size
  // Makes a layer other than the last one current, so a save that moved through the layers and
  // stayed on the last would change the snapshot.
  view.SetLayersCurrent(0);
  view.SelectionBase = kvsbBitmap;
  view.Select(1, 1, 6, 5);
  ASSERT_TRUE(view.GetSelected());
  const TViewState before = StateOf(view);
  int listened = 0;
  // The listener and the log are attached after the set-up and the snapshot, so whatever they
  // record comes from the save.
  view.RegisterBitmapChangeEvent([&](void*, bool) { ++listened; });
  std::vector<std::string> log;
  view.log = &log;
  Saved(view, 8);
  EXPECT_EQ(StateOf(view), before);
  EXPECT_TRUE(view.GetSelected());
  EXPECT_EQ(listened, 0);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(view.GetKelvoraIO()->GetAttachedKelvora(), &view);
}

// A memory stream whose positions start at base.
class TFarStream : public TStream {
public:
  explicit TFarStream(int64_t base) : base_(base) {}
  int64_t Read(void* buffer, int64_t count) override { return Inner().Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override { return inner_.Write(buffer, count); }
  int64_t Seek(int64_t offset, int origin) override {
    // Only an offset from the beginning contains the base; the other origins are relative already.
    // With a base of 100, seeking to 130 goes to 30 inside and returns 130.
    if (origin == soFromBeginning) offset -= base_;
    return inner_.Seek(offset, origin) + base_;
  }
  int64_t GetSize() override { return inner_.GetSize() + base_; }

private:
  TMemoryStream& Inner() { return inner_; }
  TMemoryStream inner_;
  int64_t base_;
};

TEST(LayersStream, OffsetsAreAbsolutePositionsOfTheWholeStream) {
  TKelvoraView view;
  MakeThreeLayers(view);
  const TViewState saved = StateOf(view);

  TMemoryStream stream;
  // Other data stands ahead of the block, so positions counted from the block's start would differ
  // from those of the stream by 1000.
  const std::string lead(1000, 'x');
  stream.WriteBuffer(lead.data(), 1000);
  view.LayersSaveToStream(stream, -1);
  stream.WriteBuffer("TAIL", 4);
  const std::string all(static_cast<const char*>(stream.Memory()), size_t(stream.GetSize()));
  ASSERT_EQ(all.substr(all.size() - 4), "TAIL");
  // The records are found in a copy that starts at the block, so 1000 is added to read the same
  // field in the whole stream. The value read there already includes it.
  for (const TRecordAt& r : RecordsOf(all.substr(1000))) EXPECT_GE(Int64At(all, 1000 + r.offset), 1000);
  TKelvoraView loaded;
  // Loading begins at the stream's current position, which therefore has to be set to the block's
  // first byte.
  stream.SetPosition(1000);
  ASSERT_TRUE(loaded.LayersLoadFromStream(stream));
  EXPECT_EQ(StateOf(loaded).layers, saved.layers);

  // A base above 2^32 makes an offset cut to 32 bits come out wrong, without writing gigabytes.
  const int64_t base = (int64_t(1) << 32) + 100;
  TFarStream far(base);
  view.LayersSaveToStream(far, -1);
  far.SetPosition(base);
  std::string block(size_t(far.GetSize() - base), '\0');
  far.ReadBuffer(block.data(), int64_t(block.size()));
  // The first image follows the last record, whose final field is its 8-byte offset. Its place in
  // the block plus 8, plus the base, is therefore the value expected.
  EXPECT_EQ(Int64At(block, RecordsOf(block)[0].offset), base + int64_t(RecordsOf(block)[2].offset) + 8);
  TKelvoraView farLoaded;
  far.SetPosition(base);
  ASSERT_TRUE(farLoaded.LayersLoadFromStream(far));
  EXPECT_EQ(StateOf(farLoaded).layers, saved.layers);
}

// ---- versions ----

void PutRaw(std::string& b, const void* p, size_t n) { b.append(static_cast<const char*>(p), n); }
// Callers name the type explicitly, which fixes the number of bytes appended: Put<uint8_t> writes
// one byte for an enum or a bool whatever its size in memory.
template <typename T>
void Put(std::string& b, T v) {
  PutRaw(b, &v, sizeof v);
}

// A record laid out as the version had it, without its offset.
std::string RecordOfVersion(int32_t version, const TKVLayer& l) {
  std::string r;
  Put<uint8_t>(r, l.Visible);
  Put<uint8_t>(r, l.VisibleBox);
  Put<int32_t>(r, l.Transparency);
  Put<int32_t>(r, l.PosX);
  Put<int32_t>(r, l.PosY);
  Put<uint8_t>(r, l.Cropped);
  Put<uint8_t>(r, l.Locked);
  Put<uint8_t>(r, l.Magnify.Enabled);
  Put<double>(r, l.Magnify.Rate);
  Put<uint8_t>(r, l.Magnify.Style);
  // Fields are inserted in the middle of the record, not just added at its end. Up to version 2
  // the record takes 35 bytes; from version 3 the magnify source comes before the operation, so
  // everything behind it moves.
  if (version >= 3) Put<uint8_t>(r, l.Magnify.Source);
  Put<uint8_t>(r, l.Operation);
  Put<int32_t>(r, l.Width);
  Put<int32_t>(r, l.Height);
  if (version >= 3) {
    Put<uint8_t>(r, l.ResampleFilter);
    Put<uint8_t>(r, l.UseResampleFilter);
    Put<int32_t>(r, int32_t(l.Name.size()));
    r += l.Name;
    Put<int32_t>(r, l.UserDataLen);
    // A zero or negative length is written as it is, with no bytes after it.
    if (l.UserDataLen > 0) PutRaw(r, l.UserData, size_t(l.UserDataLen));
    Put<uint8_t>(r, l.IsMask);
  }
  if (version >= 4) Put<uint8_t>(r, l.Selectable);
  if (version >= 6) Put<uint8_t>(r, l.DrawOuter);
  return r;
}

// An image as format -1 stores it.
std::string PackedImage(TKVBitmap& image) {
  const std::string raw = RawDump(image);
  std::vector<uint8_t> packed;
  ZCompress(raw.data(), int64_t(raw.size()), packed, zcDefault);
  std::string b;
  // The packed size goes first, as four bytes, and tells the reader where the zlib stream ends.
  Put<int32_t>(b, int32_t(packed.size()));
  PutRaw(b, packed.data(), packed.size());
  return b;
}

// Builds a block independently of the view's writer. All records are made first, because the
// offset of the first image depends on their total length.
std::string BlockOfVersion(int32_t version, const std::vector<const TKVLayer*>& layers) {
  std::string b = "RIVADIVURAZOZ";
  Put<int32_t>(b, version);
  Put<int32_t>(b, -1);
  Put<int32_t>(b, int32_t(layers.size()));
  std::vector<std::string> records, images;
  size_t end = b.size();
  for (const TKVLayer* l : layers) {
    records.push_back(RecordOfVersion(version, *l));
    images.push_back(PackedImage(*l->Bitmap));
    // Each record adds its own bytes and 8 for its offset. One unnamed version 6 layer gives 25 +
    // 49 + 8 = 82, the position the writer's block shows too.
    end += records.back().size() + 8;
  }
  for (size_t i = 0; i < layers.size(); ++i) {
    b += records[i];
    Put<int64_t>(b, int64_t(end));
    // The next layer's image begins where this one ends.
    end += images[i].size();
  }
  for (const std::string& image : images) b += image;
  return b;
}

// Every field away from its default.
void ChangeEverySetting(TKVLayer& l, int seed) {
  l.Visible = false;
  l.VisibleBox = false;
  l.Transparency = 100 + seed;
  l.PosX = -3 - seed;
  l.PosY = 4 + seed;
  l.Cropped = true;
  l.Locked = true;
  l.Magnify = TKVLayerMagnification{true, 1.5 + seed, kvmEllipse, kvmBackgroundLayer};
  l.Operation = kvlMul;
  l.Width = 20 + seed;
  l.Height = 10 + seed;
  l.ResampleFilter = rfLanczos3;
  l.UseResampleFilter = true;
  l.Name = "name" + std::to_string(seed);
  SetUserData(l, "data" + std::to_string(seed));
  l.IsMask = false;
  l.Selectable = false;
  l.DrawOuter = true;
}

TEST(LayersStream, EachVersionLoadsItsFieldsAndKeepsTheOthers) {
  for (int32_t version = 1; version <= 6; ++version) {
    TKelvoraView source;
    FillPattern(source, 4, 3, 2);
    source.LayersAdd();
    FillPattern(source, 3, 3, 40);
    ChangeEverySetting(*source.GetLayer(0), 0);
    ChangeEverySetting(*source.GetLayer(1), 1);
    const std::string block = BlockOfVersion(version, {source.GetLayer(0), source.GetLayer(1)});

    TKelvoraView view;
    FillPattern(view, 2, 2, 7);
    TKVLayer& own = *view.GetLayer(0);
    own.Name = "own";
    SetUserData(own, "mine");
    // The load overwrites layer 0 itself, so a separate layer with the same name and user data
    // keeps what is expected of the fields a version lacks.
    TKVLayer ownWas(&view, false, nullptr);  // layer 0's settings before the load
    ownWas.Name = "own";
    SetUserData(ownWas, "mine");
    const TKVLayer defaults(&view, false, nullptr);
    ASSERT_TRUE(Load(view, block)) << version;
    ASSERT_EQ(view.GetLayersCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
      const TKVLayer& got = *view.GetLayer(i);
      const TKVLayer& want = *source.GetLayer(i);
      // Layer 0 exists before the load and keeps its own values for the missing fields. Layer 1 is
      // created by the load and has the defaults there.
      const TKVLayer& kept = i == 0 ? ownWas : defaults;
      SCOPED_TRACE("version " + std::to_string(version) + " layer " + std::to_string(i));
      EXPECT_EQ(got.Transparency, want.Transparency);
      EXPECT_EQ(got.PosY, want.PosY);
      EXPECT_EQ(got.Magnify.Rate, want.Magnify.Rate);
      EXPECT_EQ(got.Magnify.Style, want.Magnify.Style);
      EXPECT_EQ(got.Operation, want.Operation);
      EXPECT_EQ(got.Height, want.Height);
      EXPECT_EQ(got.Magnify.Source, version >= 3 ? want.Magnify.Source : kept.Magnify.Source);
      EXPECT_EQ(got.ResampleFilter, version >= 3 ? want.ResampleFilter : kept.ResampleFilter);
      EXPECT_EQ(got.Name, version >= 3 ? want.Name : kept.Name);
      const TKVLayer& user = version >= 3 ? want : kept;
      // The lengths have to match before memcmp may read that many bytes from both.
      ASSERT_EQ(got.UserDataLen, user.UserDataLen);
      if (user.UserDataLen > 0) {
        EXPECT_EQ(std::memcmp(got.UserData, user.UserData, size_t(user.UserDataLen)), 0);
      }
      EXPECT_EQ(got.Selectable, version >= 4 ? want.Selectable : kept.Selectable);
      EXPECT_EQ(got.DrawOuter, version >= 6 ? want.DrawOuter : kept.DrawOuter);
      EXPECT_EQ(PixelBytes(*got.Bitmap), PixelBytes(*want.Bitmap));
    }
  }
}

TEST(LayersStream, ANegativeUserDataLengthReadsAsNone) {
  TKelvoraView source;
  FillPattern(source, 3, 3, 4);
  source.LayersAdd();
  source.GetLayer(1)->UserDataLen = -5;  // no bytes follow it in the record
  source.GetLayer(1)->Name = "after";
  const std::string block = BlockOfVersion(6, {source.GetLayer(0), source.GetLayer(1)});
  TKelvoraView view;
  ASSERT_TRUE(Load(view, block));
  // The length comes back as 0, not -5, with a null pointer, and the name proves that the fields
  // around it were still read from the right places.
  EXPECT_EQ(view.GetLayer(1)->UserDataLen, 0);
  EXPECT_EQ(view.GetLayer(1)->UserData, nullptr);
  EXPECT_EQ(view.GetLayer(1)->Name, "after");
}

TEST(LayersStream, HeadersItRefusesAndAnEmptyBlock) {
  TKelvoraView source;
  FillPattern(source, 3, 3, 4);
  std::string good = BlockOfVersion(6, {source.GetLayer(0)});
  std::string v0 = good, v7 = good, magic = good;
  // The version is the int32 behind the 13 magic bytes. Versions 0 and 7 lie just outside the
  // accepted range of 1 to 6.
  PutInt32At(v0, 13, 0);
  PutInt32At(v7, 13, 7);
  magic[12] = 'Y';
  std::string empty = good.substr(0, 25);
  PutInt32At(empty, 21, 0);

  TKelvoraView view;
  MakeThreeLayers(view);
  const TViewState before = StateOf(view);
  for (const std::string* block : {&v0, &v7, &magic}) {
    EXPECT_FALSE(Load(view, *block));
    EXPECT_EQ(StateOf(view), before);
  }
  // A count of 0 is valid, unlike the headers above: the upper layers go, and layer 0 stays with
  // its settings and pixels.
  ASSERT_TRUE(Load(view, empty));
  ASSERT_EQ(view.GetLayersCount(), 1);
  EXPECT_EQ(view.GetLayersCurrent(), 0);
  EXPECT_EQ(StateOf(view).layers[0], before.layers[0]);
}

// A one-layer block's image inflates straight into the bitmap's rows: the zlib stream is still
// checked to its end, and the dump cannot claim more rows than its packed bytes can give.
TEST(LayersStream, RawImageInflatesIntoRowsAndTheWholeZlibStreamIsChecked) {
  TKelvoraView source;
  FillPattern(source, 40, 30, 5);
  const std::string block = Saved(source, -1);
  // The helper below cuts the block at 82, so the image has to begin exactly there.
  ASSERT_EQ(Int64At(block, 74), 82);
  const std::string raw = RawDump(*source.GetKVBitmap());
  // Puts other packed bytes behind the original header and record, with a length that matches
  // them. What is refused is then the image's content, not its size field.
  auto withImage = [&](const std::string& packed) {
    std::string b = block.substr(0, 82);
    Put<int32_t>(b, int32_t(packed.size()));
    return b + packed;
  };
  auto pack = [](const std::string& bytes) {
    std::vector<uint8_t> packed;
    ZCompress(bytes.data(), int64_t(bytes.size()), packed, zcDefault);
    return std::string(packed.begin(), packed.end());
  };
  const std::string packed = block.substr(86);
  {
    TKelvoraView view;
    ASSERT_TRUE(Load(view, withImage(packed + "TAIL")));  // bytes behind the zlib stream's end
    EXPECT_EQ(PixelBytes(*view.GetKVBitmap()), PixelBytes(*source.GetKVBitmap()));
  }
  std::string checksum = packed;
  // A zlib stream ends with its checksum, so flipping one bit of the last byte leaves every pixel
  // intact and only the check at the end can notice.
  checksum.back() = char(checksum.back() ^ 1);
  std::string tall = raw;
  // Raises the number of rows in the dump to a million while its packed bytes stay those of 30
  // rows. The field's place depends on the int32 at byte 16, by three bytes for each unit.
  PutInt32At(tall, 24 + 3 * size_t(Int32At(raw, 16)), 1000000);
  const struct {
    const char* what;
    std::string block;
    bool raises;
  } cases[] = {
      {"checksum after the last row", withImage(checksum), true},
      {"zlib stream without its checksum", withImage(packed.substr(0, packed.size() - 4)), true},
      {"a million rows claimed", withImage(pack(tall)), false},
  };
  for (const auto& c : cases) {
    TKelvoraView view;
    MakeColourLayers(view);
    const TViewState before = StateOf(view);
    bool raised = false, loaded = false;
    try {
      loaded = Load(view, c.block);
    } catch (const EZDecompressionError&) {
      raised = true;
    }
    EXPECT_FALSE(loaded) << c.what;
    // There are two ways to refuse: a broken zlib stream raises, while a dump whose claims do not
    // fit makes the load return false. The view keeps its state in both.
    EXPECT_EQ(raised, c.raises) << c.what;
    EXPECT_EQ(StateOf(view), before) << c.what;
  }
}

// ---- damaged blocks ----

class DamagedBlocks : public ::testing::Test {
protected:
  // The view under test holds colour layers and a selection, nothing like the block's three
  // layers, so even a partly applied load would change the snapshot.
  void SetUp() override {
    TKelvoraView source;
    MakeThreeLayers(source);
    block = Saved(source, -1);
    records = RecordsOf(block);
    MakeColourLayers(view);
    view.SelectionBase = kvsbBitmap;
    view.Select(1, 1, 4, 4);
    before = StateOf(view);
  }
  // False or a stream or zlib exception, and the view as it was.
  void ExpectRefused(const std::string& damaged, const std::string& what) {
    SCOPED_TRACE(what);
    bool loaded = false;
    try {
      loaded = Load(view, damaged);
    } catch (const EStreamError&) {
    } catch (const EZLibError&) {
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(StateOf(view), before);
  }

  std::string block;
  std::vector<TRecordAt> records;
  TKelvoraView view;
  TViewState before;
};

TEST_F(DamagedBlocks, EveryTruncationIsRefused) {
  // Tries every length from 0 to one byte short of the whole, so the cut falls once inside each
  // field, record and image.
  for (size_t size = 0; size < block.size(); ++size) ExpectRefused(block.substr(0, size), std::to_string(size));
}

TEST_F(DamagedBlocks, HostileCountsLengthsAndOffsetsAreRefused) {
  const TRecordAt& last = records[2];
  // This is where layer 1's image begins, and its first four bytes are the packed size that two of
  // the cases overwrite.
  const size_t image1 = size_t(Int64At(block, records[1].offset));
  // One field to overwrite: its position in the block, the new value and its width of 1, 4 or 8
  // bytes.
  struct TCase {
    std::string what;
    size_t at;
    int64_t value;
    int size;
  };
  const TCase cases[] = {
      {"count", 21, INT32_MAX, 4},
      {"name length -1", last.name, -1, 4},
      {"name length max", last.name, INT32_MAX, 4},
      {"user data length", last.userData, INT32_MAX, 4},
      {"image count", image1, INT32_MAX, 4},
      {"image count negative", image1, -5, 4},
      {"offset -1", records[1].offset, -1, 8},
      {"offset 0", records[1].offset, 0, 8},
      {"offset into the records", records[1].offset, int64_t(records[0].start), 8},
      {"offset equal to the one before", records[1].offset, Int64At(block, records[0].offset), 8},
      {"offset past the end", records[2].offset, int64_t(block.size()) + 10, 8},
      {"offset far past the end", records[2].offset, int64_t(1) << 40, 8},
      {"magnify style", last.start + 25, 9, 1},
      {"operation", last.start + 27, 200, 1},
      {"width negative", last.start + 28, -1, 4},
  };
  for (const TCase& c : cases) {
    std::string damaged = block;
    if (c.size == 8)
      PutInt64At(damaged, c.at, c.value);
    else if (c.size == 4)
      PutInt32At(damaged, c.at, int32_t(c.value));
    else
      damaged[c.at] = char(c.value);
    ExpectRefused(damaged, c.what);
  }
  std::string nan = block;
  const double rate = std::numeric_limits<double>::quiet_NaN();
  // The rate lies 17 bytes into the record, behind four 1-byte flags, three 4-byte numbers and the
  // magnifier's enabled flag. NaN fails every comparison, so a plain range test written the wrong
  // way round would let it through.
  std::memcpy(nan.data() + last.start + 17, &rate, 8);
  ExpectRefused(nan, "rate NaN");
}

TEST_F(DamagedBlocks, AGarbagePngLayerIsRefused) {
  TKelvoraView source;
  MakeColourLayers(source);
  std::string png = Saved(source, 8);
  const auto at = RecordsOf(png);
  const size_t from = size_t(Int64At(png, at[1].offset)), to = size_t(Int64At(png, at[2].offset));
  // Fills only the middle layer's bytes, signature included. The image ahead of it is intact, so
  // the refusal may come after one layer has been decoded and still has to leave the view alone.
  for (size_t i = from; i < to; ++i) png[i] = char(i * 37);
  ExpectRefused(png, "garbage PNG");
  EXPECT_EQ(view.GetKelvoraIO()->GetAttachedKelvora(), &view);
}

TEST_F(DamagedBlocks, SingleByteFlipsLoadOrAreRefused) {
  // The fixed seed repeats the same 2000 flips in each run, so a failure can be reproduced.
  std::mt19937 random(53);
  for (int i = 0; i < 2000; ++i) {
    std::string flipped = block;
    const size_t at = random() % flipped.size();
    flipped[at] = char(flipped[at] ^ (1 << (random() % 8)));
    TKelvoraView target;
    MakeColourLayers(target);
    const TViewState was = StateOf(target);
    bool loaded = false;
    try {
      loaded = Load(target, flipped);
    } catch (const EStreamError&) {
    } catch (const EZLibError&) {
    }
    if (!loaded) {
      // A refused flip must leave no trace. An accepted one is allowed, since a flipped position
      // or transparency can still be a valid value.
      ASSERT_EQ(StateOf(target), was) << "flip at " << at;
      continue;
    }
    ASSERT_GE(target.GetLayersCount(), 1);
    TBitmap frame;
    frame.SetPixelFormat(pf24bit);
    frame.SetSize(50, 50);
    // Painting shows that whatever the load accepted is usable, because a bad size or position
    // might surface only when the layers are composed.
    target.PaintToEx(&frame, nullptr, nullptr);
  }
}

// ---- far layers ----

TEST(LayersGeometry, FarLayersComposeAndMergeWithoutOverflow) {
  TKelvoraView view;
  FillPattern(view, 10, 10, 1);
  view.LayersAdd();
  TKVLayer& far = *view.GetCurrentLayer();
  // The position itself fits an int32, but the right edge at 2147483000 + 1000 passes 2147483647,
  // so edges cannot be computed in 32 bits.
  far.PosX = 2147483000;
  far.PosY = -2147483000;
  far.Width = 1000;
  far.Height = 1000;
  view.LayersAdd();
  TKVLayer& magnifier = *view.GetCurrentLayer();
  magnifier.Magnify.Enabled = true;
  magnifier.Width = 200000;
  magnifier.Height = 200000;
  for (bool cropped : {false, true}) {
    // Cropped and uncropped layers are both painted, since either setting has to cope with the far
    // position.
    far.Cropped = cropped;
    TBitmap frame;
    frame.SetPixelFormat(pf24bit);
    frame.SetSize(50, 50);
    view.PaintToEx(&frame, nullptr, nullptr);
  }
  EXPECT_EQ(magnifier.Bitmap->GetWidth(), 10);  // not made at 200,000 x 200,000
  TKVBitmap merged;
  // Painting clips to a small frame, but a merge would need a raster reaching out to the far
  // layer, so it has to refuse.
  EXPECT_THROW(view.LayersMergeTo(0, 1, &merged), Exception);
}

TEST(LayersGeometry, BlocksWithFarLayersOrAHugeMagnifierAreRefused) {
  TKelvoraView source;
  FillPattern(source, 4, 4, 1);
  source.LayersAdd();
  TKVLayer& upper = *source.GetLayer(1);
  TKVLayer& base = *source.GetLayer(0);
  struct TCase {
    std::string what;
    int32_t basePosX, posX, width, height;
    bool magnifier;
  };
  // So many rows that a layer 1.5 billion columns out needs more than the raster ceiling.
  const int32_t tallEnough = int32_t(KVRasterCeiling() / 4 / 1500000000) + 1;
  // A width or height of 0 keeps the layer at its bitmap's own size. In the second case each
  // position fits an int32 and only the distance between them does not.
  const TCase cases[] = {
      {"edge beyond int32", 0, 2147483000, 1000, 0, false},
      {"layers 2.2 billion apart", -700000000, 1500000000, 0, 0, false},
      {"merge beyond the raster ceiling", 0, 1500000000, 0, tallEnough, false},
      {"huge magnifier", 0, 0, 200000, 200000, true},
  };
  for (const TCase& c : cases) {
    base.PosX = c.basePosX;
    upper.PosX = c.posX;
    upper.Width = c.width;
    upper.Height = c.height;
    upper.Magnify.Enabled = c.magnifier;
    // Built by the helper because the view's own writer refuses a layout that its reader would not
    // accept.
    const std::string block = BlockOfVersion(6, {&base, &upper});
    TKelvoraView view;
    FillPattern(view, 3, 3, 8);
    const TViewState before = StateOf(view);
    EXPECT_FALSE(Load(view, block)) << c.what;
    EXPECT_EQ(StateOf(view), before) << c.what;
  }
}

// The raster ceiling set for a test's scope.
struct TCeilingScope {
  // Initialised before the constructor's body runs, so it holds the earlier ceiling. The
  // destructor restores it even when an ASSERT leaves the test early.
  const int64_t was = KVRasterCeiling();
  explicit TCeilingScope(int64_t bytes) { KVSetRasterCeiling(bytes); }
  ~TCeilingScope() { KVSetRasterCeiling(was); }
};

// A merge counts the merged raster and every layer at its display size before it allocates, and a
// load refuses a layout whose merge would pass the ceiling: a 1 x 1 layer shown at 65,535 x 65,535
// is a block of a few hundred bytes.
TEST(LayersGeometry, MergeSizesAreCheckedBeforeAnythingIsAllocated) {
  TKelvoraView source;
  FillPattern(source, 1, 1, 1);
  source.LayersAdd();
  TKVLayer& upper = *source.GetLayer(1);
  struct TCase {
    int64_t ceiling;
    int32_t shown;
    bool fits;
  };
  // At 3 bytes per pixel 4096 x 4096 takes 50,331,648 bytes, well over the 16 MiB ceiling of
  // 16,777,216. A size of 1000 x 1000 takes 3,000,000 and fits, even with the stretched layer
  // counted beside the merge.
  const TCase cases[] = {{KVRasterCeiling(), 65535, false}, {16 << 20, 4096, false}, {16 << 20, 1000, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.shown);
    TCeilingScope ceiling(c.ceiling);
    upper.Width = upper.Height = c.shown;
    const std::string block = BlockOfVersion(6, {source.GetLayer(0), &upper});
    ASSERT_LT(block.size(), 1000u);
    TKelvoraView view;
    FillPattern(view, 3, 3, 8);
    const TViewState before = StateOf(view);
    EXPECT_EQ(Load(view, block), c.fits);
    if (!c.fits) EXPECT_EQ(StateOf(view), before);
    TKVBitmap merged;
    // Starts after the load, so only what the merge allocates is measured.
    TAllocationWatch watch;
    if (c.fits) {
      source.LayersMergeTo(0, 1, &merged);
      EXPECT_EQ(merged.GetWidth(), c.shown);
      EXPECT_EQ(merged.GetHeight(), c.shown);
    } else {
      EXPECT_THROW(source.LayersMergeTo(0, 1, &merged), Exception);
    }
    const int64_t largest = watch.Largest();
    // The figure is used only when it is not negative. Less than 1 MiB shows that the size was
    // checked before the raster was requested, not after.
    if (!c.fits && largest >= 0) EXPECT_LT(largest, int64_t(1) << 20) << "allocated before refusing";
    if (!c.fits) EXPECT_TRUE(merged.IsEmpty());
  }
}

// A merge built from a block may take what the layers' own pixels justify (four times their
// raster bytes) plus 256 MiB, not the whole raster ceiling: two 1 x 1 layers give room for a
// 5792 x 5792 merge with one of them stretched over it, not one row more; layers that hold their
// pixels at a large size, or a small one stretched within the bound, load and merge.
TEST(LayersGeometry, AMergeIsBoundedByThePixelsTheBlockHolds) {
  struct TCase {
    int32_t baseWidth, baseHeight, upperSide, shown;
    bool fits, merge;
  };
  // At eight bytes per shown pixel, 5792 x 5792 comes to 268,378,112, just under the 268,435,456
  // bytes of 256 MiB, and 5793 x 5793 to 268,470,792, just over. The first four cases lie on both
  // sides of that edge.
  const TCase cases[] = {
      {1, 1, 1, 20000, false, false},   // a block of some 220 bytes
      {1, 1, 1, 46000, false, false},
      {1, 1, 1, 5793, false, false},
      {1, 1, 1, 5792, true, false},
      {1, 1, 64, 1500, true, true},     // a small layer stretched within the bound
      {1000, 750, 1000, 5000, true, true},  // a picture enlarged five times: a 25 MP merge
      {1600, 1200, 1600, 0, true, true},  // layers holding their pixels at their size
      {1600, 1200, 2, 8000, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baseWidth << " " << c.upperSide << " shown at " << c.shown);
    TKelvoraView source;
    FillPattern(source, c.baseWidth, c.baseHeight, 1);
    source.LayersAdd();
    FillPattern(source, c.upperSide, c.upperSide, 2);
    TKVLayer& upper = *source.GetLayer(1);
    upper.Width = upper.Height = c.shown;
    const std::string block = BlockOfVersion(6, {source.GetLayer(0), &upper});
    if (c.upperSide == 1) EXPECT_LT(block.size(), 256u);
    TKelvoraView view;
    FillPattern(view, 3, 3, 8);
    const TViewState before = StateOf(view);
    EXPECT_EQ(Load(view, block), c.fits);
    if (!c.fits) {
      EXPECT_EQ(StateOf(view), before);
      continue;
    }
    ASSERT_EQ(view.GetLayersCount(), 2);
    // The 5792 case is only loaded; carrying out its merge would take the full allowance for no
    // further check.
    if (!c.merge) continue;
    TKVBitmap merged;
    view.LayersMergeTo(0, 1, &merged);
    // A shown size of 0 means the layer's own side. For the enlarged picture this is 5000, so the
    // merge grows from 1000 x 750 to 5000 x 5000.
    const int32_t side = std::max(c.shown, c.upperSide);
    EXPECT_EQ(merged.GetWidth(), std::max(c.baseWidth, side));
    EXPECT_EQ(merged.GetHeight(), std::max(c.baseHeight, side));
  }
}

// The merge a block allows follows its stored bytes as well: a 1 x 1 base and a uniform
// 4096 x 4096 layer shown at 7900 x 7900 (some 49 KB) is refused, while photo-like layers and a
// small layer stretched within the bound load and merge. The writer refuses, with its reason, a
// layout its reader would refuse.
TEST(LayersGeometry, AMergeIsBoundedByTheBlocksStoredBytes) {
  {
    TKelvoraView source;
    FillPattern(source, 1, 1, 1);
    source.LayersAdd();
    TKVBitmap& uniform = *source.GetLayer(1)->Bitmap;
    uniform.Allocate(4096, 4096, kv24RGB);
    // One colour over the whole layer packs 50,331,648 bytes of pixels into less than 64 KB, so
    // the pixel count says little about how much the block really holds.
    uniform.Fill(0x406080);
    source.GetLayer(1)->Width = source.GetLayer(1)->Height = 7900;
    const std::string block = BlockOfVersion(6, {source.GetLayer(0), source.GetLayer(1)});
    EXPECT_LT(block.size(), 64u << 10);
    TKelvoraView view;
    FillPattern(view, 3, 3, 8);
    const TViewState before = StateOf(view);
    EXPECT_FALSE(Load(view, block));
    EXPECT_EQ(StateOf(view), before);
  }
  {
    std::mt19937 noise(7);
    const auto photo = [&](TKVBitmap& b, int32_t w, int32_t h) {
      b.Allocate(w, h, kv24RGB);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < 3 * w; ++x) b.GetScanLine(y)[x] = uint8_t(noise());
    };
    TKelvoraView source;
    photo(*source.GetKVBitmap(), 600, 450);
    source.LayersAdd();
    photo(*source.GetLayer(1)->Bitmap, 400, 300);
    source.LayersAdd();
    FillPattern(source, 64, 64, 3);
    source.GetLayer(2)->Width = source.GetLayer(2)->Height = 1500;
    TMemoryStream written;
    source.LayersSaveToStream(written, -1);
    written.SetPosition(0);
    TKelvoraView view;
    ASSERT_TRUE(view.LayersLoadFromStream(written));
    ASSERT_EQ(view.GetLayersCount(), 3);
    TKVBitmap merged;
    view.LayersMergeTo(0, 2, &merged);
    // The small layer shown at 1500 x 1500 outgrows the 600 x 450 base and the 400 x 300 layer, so
    // it alone sets the merged size.
    EXPECT_EQ(merged.GetWidth(), 1500);
    EXPECT_EQ(merged.GetHeight(), 1500);
  }
  TKelvoraView source;
  FillPattern(source, 1000, 750, 1);
  source.LayersAdd();
  FillPattern(source, 1000, 1000, 2);
  source.GetLayer(1)->Width = source.GetLayer(1)->Height = 8000;
  TMemoryStream refused;
  EXPECT_THROW(source.LayersSaveToStream(refused, -1), EWriteError);
  // Nothing was written, not even the header, so the caller's stream is left as it was.
  EXPECT_EQ(refused.GetSize(), 0);
  const std::string block = BlockOfVersion(6, {source.GetLayer(0), source.GetLayer(1)});
  TKelvoraView view;
  EXPECT_FALSE(Load(view, block));  // what the writer refused, the reader refuses
}

// ---- save failures and files ----

void AbortingWrite(TStream& stream, TKVBitmap&, TIOParamsVals&, TProgressRec& progress) {
  // Writes a few bytes before it aborts, so the save fails with output already produced, not
  // before it has begun.
  stream.WriteBuffer("part", 4);
  *progress.Aborting = true;
}

TEST(LayersFiles, SaveFailuresRaiseAndLeaveTheOldFile) {
  TKelvoraView view;
  MakeColourLayers(view);
  TMemoryStream untouched;
  EXPECT_THROW(view.LayersSaveToStream(untouched, 9999), Exception);
  // An unknown format is refused before the first byte goes out.
  EXPECT_EQ(untouched.GetSize(), 0);

  TKVFileFormatInfo aborting;
  aborting.FileType = 4096 + 953;
  aborting.FullName = "Aborting writer";
  aborting.Extensions = "ABW";
  aborting.WriteFunction = AbortingWrite;
  // The registry is shared by the whole process, so the format is removed again below, once the
  // last save has used it.
  KVFileFormatAdd(aborting);
  TMemoryStream cut;
  EXPECT_THROW(view.LayersSaveToStream(cut, aborting.FileType), Exception);

  const fs::path folder = fs::path(testing::TempDir()) / "layers_files";
  // Clears what an earlier run may have left, because the number of files in the folder is checked
  // later.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string file = (folder / "old.layers").string();
  view.LayersSaveToFile(file, -1);
  std::ifstream in(file, std::ios::binary);
  const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Saves over an existing file with the aborting writer. The old content, read beforehand, has to
  // be found unchanged afterwards.
  EXPECT_THROW(view.LayersSaveToFile(file, aborting.FileType), Exception);
  KVFileFormatRemove(aborting.FileType);
  std::ifstream again(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), old);
  // Exactly one entry: the failed save leaves no partial or temporary file beside the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  TKelvoraView loaded;
  EXPECT_TRUE(loaded.LayersLoadFromFile(file));
  EXPECT_EQ(StateOf(loaded).layers, StateOf(view).layers);
  // A file that cannot be opened raises, whereas a block with a bad header makes the load return
  // false.
  EXPECT_THROW(loaded.LayersLoadFromFile((folder / "missing.layers").string()), EFOpenError);
}

}  // namespace
