/*
 * Drives TKelvoraIO's loads and saves by file name, by stream and by format number, and checks the
 * state each one leaves: Aborting, the number of finish events, Params, the image and the stream
 * position. Input is built on the spot, as filler bytes that fit no format, as headers from
 * WithHeader or as whole files from BmpBytes, which saves through the component itself.
 * TCountingIO supplies the event count wherever a test needs it. The format registry and
 * gHttpLibraryRefused are shared by the whole process, so a test that changes them puts them back
 * before its checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <functional>

#include "imaging/io/format_registry.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/core/view_globals.h"
#include "io_test_support.h"
#include "platform/exceptions.h"
#include "platform/http_get.h"

namespace {

// A component that counts its finish events.
struct TCountingIO {
  TKelvoraIO io;
  int finishes = 0;
  // The handler holds the address of this object, so an instance has to stay where it was
  // constructed; a copy would go on counting into the first one.
  TCountingIO() { io.OnFinishWork = [this](void*) { ++finishes; }; }
};

struct TFormatCase {
  const char* ext;
  int32_t fileType;
  bool viaStream;  // the file is opened before the sequence
};

// The number is what Params().FileType must show after a load by that extension, even when the
// load fails.
const TFormatCase kLoadCases[] = {
    {".tif", 1, true},   {".gif", 2, true},    {".jpg", 3, false},  {".pcx", 4, true},
    {".bmp", 5, true},   {".ico", 6, false},   {".cur", 7, false},  {".png", 8, false},
    {".tga", 11, false}, {".ppm", 12, false},  {".jp2", 13, false}, {".j2k", 14, false},
    {".wbmp", 16, false}, {".dcx", 19, true},  {".nef", 20, true},
};

// Two kinds of failure are told apart: a file that opens but holds no image only sets Aborting,
// while a file that cannot be opened also throws. Both give exactly one finish event.
TEST(KelvoraIODispatch, LoadsOfEveryFormatFailCleanlyWithOneFinishEvent) {
  for (const TFormatCase& c : kLoadCases) {
    SCOPED_TRACE(c.ext);
    const std::string path = TempFile(std::string("image") + c.ext);
    // 64 equal bytes open without trouble but carry no signature, so the failure comes from the
    // format's reader and not from the file system.
    WriteFile(path, std::vector<uint8_t>(64, 0x33));
    TCountingIO t;
    t.io.Params().DpiX = 1;
    t.io.Params().DpiY = 2;
    t.io.LoadFromFile(path);
    EXPECT_TRUE(t.io.Aborting);
    EXPECT_EQ(t.finishes, 1);
    EXPECT_EQ(t.io.Params().FileName, path);
    EXPECT_EQ(t.io.Params().FileType, c.fileType);
    // a load starts from the default resolution, whatever the parameters held
    EXPECT_EQ(t.io.Params().DpiX, gDefaultDPIX);
    EXPECT_EQ(t.io.Params().DpiY, gDefaultDPIY);
    EXPECT_TRUE(t.io.GetKVBitmap()->IsEmpty());

    TCountingIO missing;
    // The extension is added again after ".gone" so that the name still selects the same format
    // and the load gets as far as opening the file. The finish event must come although the
    // exception leaves the call.
    EXPECT_THROW(missing.io.LoadFromFile(path + ".gone" + c.ext), EFOpenError);
    EXPECT_EQ(missing.finishes, 1);
    EXPECT_TRUE(missing.io.Aborting);
  }
}

// A caller waiting for the end of a load hears of it once, whichever entry point refuses it.
TEST(KelvoraIODispatch, EveryRefusedLoadFailsWithOneFinishEvent) {
  const std::string path = TempFile("image.xyz");
  WriteFile(path, std::vector<uint8_t>(64, 0x33));
  TBytesStream stream(std::vector<uint8_t>(64, 0x33));
  // Each row enters by another function or is refused for another reason, by name, by content or
  // by type number, and the loop holds them all to the same result.
  const std::pair<const char*, std::function<void(TKelvoraIO&)>> cases[] = {
      {"unknown extension", [&](TKelvoraIO& io) { io.LoadFromFile(path); }},
      {"no extension", [&](TKelvoraIO& io) { io.LoadFromFile(TempFile("noextension")); }},
      {"unknown content", [&](TKelvoraIO& io) { io.LoadFromFileAuto(path); }},
      {"stream of unknown content", [&](TKelvoraIO& io) { io.LoadFromStream(stream); }},
      {"stream of an unknown type", [&](TKelvoraIO& io) { io.LoadFromStreamFormat(stream, 777); }},
      {"stream of a metafile type", [&](TKelvoraIO& io) { io.LoadFromStreamFormat(stream, 9); }},
      {"file of an unknown type", [&](TKelvoraIO& io) { io.LoadFromFileFormat(path, 777); }},
      {"raw pixels without a name", [&](TKelvoraIO& io) { io.LoadFromFileBMPRAW(""); }},
  };
  for (const auto& [name, load] : cases) {
    TCountingIO t;
    // The stream is shared by the rows through the lambdas' reference, so it is rewound in case an
    // earlier load moved it.
    stream.SetPosition(0);
    load(t.io);
    EXPECT_TRUE(t.io.Aborting) << name;
    EXPECT_EQ(t.finishes, 1) << name;
  }
}

TEST(KelvoraIODispatch, AnHttpAddressWithoutTheLibraryFailsWithOneFinishEvent) {
  // The flag is global, so it is cleared right after the load, ahead of the checks. The address is
  // the machine's own, so no outside host is involved.
  gHttpLibraryRefused = true;
  TCountingIO t;
  t.io.LoadFromFile("http://127.0.0.1:9/a.png");
  gHttpLibraryRefused = false;
  EXPECT_TRUE(t.io.Aborting);
  EXPECT_EQ(t.finishes, 1);
}

TEST(KelvoraIODispatch, EmptyNameAndLaterOperationsFailWithOneEvent) {
  // The scheme and the extension are in mixed or upper case on purpose, as neither may depend on
  // case to be recognised. No file is written at the clip's path.
  for (const std::string& name : {std::string(), std::string("HtTp://example.org/a.jpg"), TempFile("clip.AVI")}) {
    TCountingIO t;
    t.io.LoadFromFile(name);
    EXPECT_TRUE(t.io.Aborting) << name;
    EXPECT_EQ(t.finishes, 1) << name;
  }
}

// A refused save differs from a refused load: Aborting is set, but no finish event comes, because
// no save was begun. The target must keep its old bytes.
TEST(KelvoraIODispatch, SaveToFileChoosesOrRefuses) {
  const struct {
    const char* ext;
    bool attempts;
  } cases[] = {{".cur", false}, {".wmf", false}, {".xyz", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string dir = TempFile("save_dir");
    std::filesystem::create_directory(dir);
    const std::string target = dir + "/target" + c.ext;
    WriteFile(target, {1, 2, 3});
    TCountingIO t;
    t.io.GetKVBitmap()->Allocate(4, 4, kv24RGB);
    t.io.SaveToFile(target);
    EXPECT_TRUE(t.io.Aborting);
    EXPECT_EQ(t.finishes, c.attempts ? 1 : 0);
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{1, 2, 3}));
    // One entry means the target alone, with no temporary file left beside it. This needs the
    // folder to be empty when a round starts, since every round writes a target with another
    // extension.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  }
}

TEST(KelvoraIODispatch, ASuccessfulSaveReplacesTheTargetKeepingItsMode) {
  const std::string target = TempFile("kept.jpg");
  WriteFile(target, {1, 2, 3});
  std::filesystem::permissions(target, std::filesystem::perms(0640));
  const std::string link = TempFile("link.jpg");
  std::filesystem::create_symlink(target, link);
  TCountingIO t;
  t.io.GetKVBitmap()->Allocate(4, 4, kv24RGB);
  // Saving goes through the link: the link must remain a link, and the file it points to gets the
  // new content while keeping mode 0640.
  t.io.SaveToFile(link);
  EXPECT_FALSE(t.io.Aborting);
  EXPECT_EQ(t.finishes, 1);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  const std::vector<uint8_t> written = ReadFile(target);
  // More than the three old bytes, and a first byte of FF where a JPEG starts, show that the old
  // content 1, 2, 3 is gone.
  ASSERT_GT(written.size(), 3u);
  EXPECT_EQ(written[0], 0xFF);
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
}

// The conversion is done on the component's own image and not on a copy, so after a JPEG save the
// palette image stays at 24 bits. GIF and PNG take the palette as it is.
TEST(KelvoraIODispatch, SavingA8pImageConvertsOnlyForWritersOf24Bits) {
  const std::pair<const char*, TKVPixelFormat> cases[] = {{".jpg", kv24RGB}, {".gif", kv8p}, {".png", kv8p}};
  for (auto [ext, expected] : cases) {
    TKelvoraIO io;
    io.GetKVBitmap()->Allocate(4, 4, kv8p);
    io.SaveToFile(TempFile(std::string("palette") + ext));
    EXPECT_EQ(io.GetKVBitmap()->GetPixelFormat(), expected) << ext;
  }
}

// The stream header is 12 bytes: the identifier with its closing zero at byte 0, a 32-bit length
// at byte 8, then the data. The length counts the data alone, so it is the stream size less 12.
TEST(KelvoraIODispatch, StreamHeadersOnSave) {
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(2, 2, kv24RGB);
  io.StreamHeaders = true;
  TBytesStream tiff;
  io.SaveToStreamTIFF(tiff);
  std::vector<uint8_t> bytes = tiff.Bytes();
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), std::string("TIFF\0", 5));
  int32_t length;
  std::memcpy(&length, bytes.data() + 8, 4);
  EXPECT_EQ(length, static_cast<int32_t>(bytes.size()) - 12);

  io.StreamHeaders = false;
  TBytesStream plain;
  io.SaveToStreamTIFF(plain);
  bytes = plain.Bytes();
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("II*\0", 4));  // no header first
  // Here length still holds the value read from the header of the first save, so the two saves are
  // compared with each other.
  EXPECT_EQ(static_cast<int32_t>(bytes.size()), length);  // the same TIFF as under the header

  io.StreamHeaders = true;
  TBytesStream pcx;
  io.SaveToStreamPCX(pcx);
  EXPECT_FALSE(io.Aborting);
  bytes = pcx.Bytes();
  // 12 bytes of stream header and the 128 bytes of a PCX file header are the least a save can
  // give.
  ASSERT_GE(bytes.size(), 12u + 128);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "PCX2");
  std::memcpy(&length, bytes.data() + 8, 4);
  EXPECT_EQ(length, static_cast<int32_t>(bytes.size()) - 12);
  EXPECT_EQ(bytes[12], 10);  // the PCX manufacturer byte follows the header
}

// Builds a stream header followed by dataSize filler bytes. The length is written as given and
// need not match dataSize, which is how the tests make false headers. Five bytes are copied, the
// four characters and the closing zero, so the identifier must not be shorter than that.
std::vector<uint8_t> WithHeader(const char* identifier, int32_t length, size_t dataSize) {
  std::vector<uint8_t> bytes(12 + dataSize, 0x55);
  std::memcpy(bytes.data(), identifier, 5);
  std::memcpy(bytes.data() + 8, &length, 4);
  return bytes;
}

TEST(KelvoraIODispatch, StreamHeadersOnLoad) {
  // A JFIF header is honoured even without StreamHeaders; the position ends after its data.
  TBytesStream jpeg(WithHeader("JFIF", 20, 30));
  TCountingIO t;
  t.io.LoadFromStreamJpeg(jpeg);
  // 12 bytes of header and the 20 announced make 32, although 30 bytes of data follow: the
  // header's length decides where the load ends, not the end of the stream.
  EXPECT_EQ(jpeg.GetPosition(), 32);
  EXPECT_EQ(t.finishes, 1);

  const struct {
    std::vector<uint8_t> bytes;
    bool headers;
    int which;  // 3 JPEG, 4 PCX, 1 TIFF
  } bad[] = {
      {WithHeader("JFIF", -5, 30), false, 3}, {WithHeader("JFIF", 31, 30), false, 3},
      {WithHeader("XCX2", 10, 30), true, 4},  {WithHeader("PCX2", 31, 30), true, 4},
      {WithHeader("PCX2", -1, 30), true, 4},  {WithHeader("TIFX", 10, 30), true, 1},
  };
  // The rows fail by an identifier that does not fit, by a negative length, or by a length of 31,
  // one more than the 30 bytes present. Each must be refused before the image or the stream
  // position is changed for good.
  for (const auto& c : bad) {
    TCountingIO io;
    io.io.StreamHeaders = c.headers;
    TKVBitmap& image = *io.io.GetKVBitmap();
    image.Allocate(3, 3, kv8g);
    // One marked pixel and one marked alpha value show afterwards that the contents survived,
    // which the size alone would not prove.
    image.GetScanLine(1)[2] = 99;
    image.GetAlphaChannel()->GetScanLine(2)[1] = 42;
    TBytesStream stream(c.bytes);
    stream.SetPosition(0);
    if (c.which == 3) io.io.LoadFromStreamJpeg(stream);
    if (c.which == 4) io.io.LoadFromStreamPCX(stream);
    if (c.which == 1) {
      EXPECT_EQ(io.io.LoadFromStreamTIFF(stream), 0);
    }
    EXPECT_TRUE(io.io.Aborting);
    EXPECT_EQ(io.finishes, 1);
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_EQ(image.GetWidth(), 3);
    EXPECT_EQ(image.GetScanLine(1)[2], 99);
    ASSERT_TRUE(image.GetHasAlphaChannel());
    EXPECT_EQ(image.GetAlphaChannel()->GetScanLine(2)[1], 42);
  }

  // Any identifier but "PCX2" is the old 4-byte header: no length, data from byte 4.
  TCountingIO old;
  old.io.StreamHeaders = true;
  TBytesStream pcxa(WithHeader("PCXA", -1, 30));
  pcxa.SetPosition(0);
  old.io.LoadFromStreamPCX(pcxa);
  EXPECT_EQ(pcxa.GetPosition(), 4);
}

// Row y is filled with the value 10 + y, so a reader that turns the picture upside down is
// noticed: row 2 must hold 12.
std::vector<uint8_t> BmpBytes(int32_t width, int32_t height) {
  TKelvoraIO io;
  io.GetKVBitmap()->Allocate(width, height, kv24RGB);
  for (int32_t y = 0; y < height; ++y) std::memset(io.GetKVBitmap()->GetScanLine(y), 10 + y, size_t(width) * 3);
  TBytesStream stream;
  io.SaveToStreamBMP(stream);
  return stream.Bytes();
}

// A borrowed image together with Asynchronous is the setting in which an ordinary load is queued
// to a thread. The Sync calls must ignore it, so each result is checked at once, without
// WaitThreads, and the thread count stays 0.
TEST(KelvoraIODispatch, SyncOperationsRunOnTheCallingThread) {
  TKVBitmap target;
  TCountingIO t;
  t.io.SetAttachedKVBitmap(&target);
  t.io.Asynchronous = true;
  TBytesStream bmp(BmpBytes(5, 3));
  t.io.SyncLoadFromStreamBMP(bmp);
  EXPECT_EQ(t.io.GetThreadsCount(), 0);
  EXPECT_FALSE(t.io.Aborting);
  EXPECT_EQ(t.finishes, 1);
  ASSERT_EQ(target.GetWidth(), 5);
  EXPECT_EQ(target.GetScanLine(2)[0], 12);
  EXPECT_EQ(t.io.Params().FileType, 5);

  TBytesStream saved;
  t.io.SyncSaveToStreamBMP(saved);
  EXPECT_FALSE(t.io.Aborting);
  EXPECT_EQ(t.finishes, 2);
  // Loading and saving again gives the same bytes as the source, so neither direction loses
  // anything for this image.
  EXPECT_EQ(saved.Bytes(), BmpBytes(5, 3));

  // Operations run on the calling thread, each with its finish event.
  const std::vector<std::function<void(TStream&)>> working = {
      [&](TStream& s) { t.io.SyncSaveToStreamDCX(s); },
      [&](TStream& s) { t.io.SyncSaveToStreamBMPRAW(s); },
      [&](TStream& s) { t.io.SyncLoadFromStreamBMPRAW(s); },
  };
  for (size_t i = 0; i < working.size(); ++i) {
    TBytesStream stream(std::vector<uint8_t>(64, 0));  // more than the 5 x 3 raw pixels
    working[i](stream);
    EXPECT_FALSE(t.io.Aborting) << i;
    // Two events came from the load and the save above, so the first operation here brings the
    // count to 3.
    EXPECT_EQ(t.finishes, 3 + int(i)) << i;
    EXPECT_EQ(t.io.GetThreadsCount(), 0);
  }
  // Takes the three events of this loop off again, from 5 back to 2, so that the next loop can
  // count by the same formula.
  t.finishes -= int(working.size());
  // Formats whose codecs come later, and data that is no image, fail likewise.
  const std::vector<std::function<void(TStream&)>> failing = {
      [&](TStream& s) { t.io.SyncLoadFromStreamDCX(s); },     [&](TStream& s) { t.io.SyncLoadFromStreamRAW(s); },
      [&](TStream& s) { t.io.SyncLoadFromStreamPCX(s, false); },
      [&](TStream& s) { EXPECT_EQ(t.io.SyncLoadFromStreamGIF(s), 0); },
      [&](TStream& s) { EXPECT_EQ(t.io.SyncLoadFromStreamTIFF(s, true), 0); },
  };
  for (size_t i = 0; i < failing.size(); ++i) {
    TBytesStream stream(std::vector<uint8_t>(40, 0));
    failing[i](stream);
    EXPECT_TRUE(t.io.Aborting) << i;
    EXPECT_EQ(t.finishes, 3 + int(i)) << i;
    EXPECT_EQ(t.io.GetThreadsCount(), 0);
  }
  EXPECT_EQ(target.GetWidth(), 5);

  // The document writers run on the calling thread too.
  TBytesStream ps, pdf;
  t.io.SyncSaveToStreamPS(ps);
  EXPECT_FALSE(t.io.Aborting);
  t.io.SyncSaveToStreamPDF(pdf);
  EXPECT_FALSE(t.io.Aborting);
  // 2 events before the failing loop, 5 from it and 2 from the document writers make 9, which is 4
  // + 5.
  EXPECT_EQ(t.finishes, 4 + int(failing.size()));
  const std::vector<uint8_t> psBytes = ps.Bytes(), pdfBytes = pdf.Bytes();
  EXPECT_EQ(std::string(psBytes.begin(), psBytes.end()).substr(0, 14), "%!PS-Adobe-3.0");
  EXPECT_EQ(std::string(pdfBytes.begin(), pdfBytes.end()).substr(0, 8), "%PDF-1.4");
}

TEST(KelvoraIODispatch, CameraPreviewFailsWithoutTouchingTheImage) {
  TCountingIO t;
  TKVBitmap& image = *t.io.GetKVBitmap();
  image.Allocate(3, 2, kv8g);
  // Called for its effect: asking for the alpha channel gives the image one, and the failed
  // preview must leave it there.
  image.GetAlphaChannel();
  const std::string crw = TempFile("preview.crw");
  WriteFile(crw, std::vector<uint8_t>(40, 2));
  t.io.LoadJpegFromFileCRW(crw);
  EXPECT_TRUE(t.io.Aborting);
  EXPECT_EQ(t.finishes, 1);  // the load ends with its finish event, failed
  EXPECT_EQ(image.GetWidth(), 3);
  EXPECT_TRUE(image.GetHasAlphaChannel());
}

// Unlike the other stream operations tested here, these report only through Aborting. The count
// must still be 0 after a failed load, a save and a good load.
TEST(KelvoraIODispatch, JpegTwoThousandStreamOperationsHaveNoFinishEvent) {
  TCountingIO t;
  TKVBitmap& image = *t.io.GetKVBitmap();
  image.Allocate(3, 2, kv8g);
  TBytesStream junk(std::vector<uint8_t>(40, 1));
  t.io.LoadFromStreamJ2000(junk);
  EXPECT_TRUE(t.io.Aborting);
  EXPECT_EQ(image.GetWidth(), 3);
  TBytesStream out;
  t.io.SaveToStreamJ2000(out, 0);
  EXPECT_FALSE(t.io.Aborting);
  out.SetPosition(0);
  EXPECT_TRUE(J2KTryStreamJP2(out));
  out.SetPosition(0);
  t.io.LoadFromStreamJ2000(out);
  EXPECT_FALSE(t.io.Aborting);
  EXPECT_EQ(image.GetWidth(), 3);
  // The grey image returns as 24 bits. This is what proves that the load replaced it, since the
  // width of 3 is the same before and after.
  EXPECT_EQ(image.GetPixelFormat(), kv24RGB);
  EXPECT_EQ(t.finishes, 0);
}

int gClaimedReads = 0;
void ClaimedRead(TStream&, TKVBitmap& bitmap, TIOParamsVals&, TProgressRec&, bool) {
  ++gClaimedReads;
  // Reads nothing from the stream; a width of 7 is simply a mark by which the test knows that this
  // function made the image.
  bitmap.Allocate(7, 1, kv24RGB);
}

TEST(KelvoraIODispatch, ARawExtensionClaimedByAnotherEntryLoadsThroughIt) {
  // Copied by value, because the entry behind the pointer is removed on the next line and the copy
  // is needed to register it again.
  const TKVFileFormatInfo builtIn = *KVFileFormatGetInfo(20);
  KVFileFormatRemove(20);
  TKVFileFormatInfo claim;
  claim.FileType = 5000;
  claim.FullName = "Claimed raw";
  // Upper case here and ".raw" in the file name: the match must not depend on case.
  claim.Extensions = "RAW";
  claim.ReadFunction = ClaimedRead;
  KVFileFormatAdd(claim);
  const std::string file = TempFile("camera.raw");
  WriteFile(file, std::vector<uint8_t>(16, 3));
  TCountingIO t;
  t.io.LoadFromFileRAW(file);
  // The claim is removed and the built-in entry added back before the checks, so the registry is
  // whole again even if one fails. The last check confirms that "RAW" leads to type 20 once more.
  KVFileFormatRemove(5000);
  KVFileFormatAdd(builtIn);
  EXPECT_EQ(gClaimedReads, 1);
  EXPECT_FALSE(t.io.Aborting);
  EXPECT_EQ(t.finishes, 1);
  EXPECT_EQ(t.io.GetKVBitmap()->GetWidth(), 7);
  EXPECT_EQ(t.io.Params().FileName, file);
  EXPECT_EQ(KVFileFormatGetInfo2("RAW")->FileType, 20);
}

TEST(KelvoraIODispatch, TheDitherMethodReachesTheImageAndLanguagesAreTheMessageTables) {
  TKelvoraIO io;
  // The setter has to write in two places, the component's own field and the image it holds;
  // setting the field alone would leave the image at its old method.
  io.SetDefaultDitherMethod(kvOrdered);
  EXPECT_EQ(io.DefaultDitherMethod, kvOrdered);
  EXPECT_EQ(io.GetKVBitmap()->DitherMethod, kvOrdered);
  io.MsgLanguage = msGerman;
  EXPECT_EQ(kvmsg(KVMSG_CANCEL, io.MsgLanguage), "Abbrechen");
  TFont font;
  font.Name = "Serif";
  font.SetHeight(-20);
  io.SetPreviewFont(font);
  EXPECT_EQ(io.PreviewFont.Name, "Serif");
  EXPECT_EQ(io.PreviewFont.GetHeight(), -20);
  EXPECT_EQ(kvgObjectsTIFFTag, 40101);
}

// A descendant's override of LoadFromFileFormat does not change LoadFromFile.
class TFormatOverride : public TKelvoraIO {
public:
  // Counts and loads nothing, so a load that went through it would leave the image without the
  // expected width of 3.
  void LoadFromFileFormat(const std::string&, int32_t) override { ++calls; }
  int calls = 0;
};

TEST(KelvoraIODispatch, LoadFromFileCallsTheFormatLoaderItself) {
  const std::string file = TempFile("direct.BMP");
  WriteFile(file, BmpBytes(3, 2));
  TFormatOverride io;
  io.LoadFromFile(file);
  EXPECT_EQ(io.calls, 0);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.GetKVBitmap()->GetWidth(), 3);
  io.LoadFromFileAuto(file);  // goes through the override, as it should
  EXPECT_EQ(io.calls, 1);
}

// The two values lie on either side of the limit, 1 replaced and 2 kept, and each axis is judged
// by itself.
TEST(KelvoraIODispatch, CheckDPIReplacesOnlyResolutionsBelowTwo) {
  TKelvoraIO io;
  io.Params().DpiX = 1;
  io.Params().DpiY = 2;
  io.CheckDPI();
  EXPECT_EQ(io.Params().DpiX, gDefaultDPIX);
  EXPECT_EQ(io.Params().DpiY, 2);
}

}  // namespace

namespace {

TEST(KelvoraIODispatch, AReadersAlphaMaskBecomesTheAlphaChannel) {
  // A 13 x 11 bottom-up 32-bit BMP saved by Pillow, pixels from byte 54, alpha varying.
  const std::string file = std::string(BRELLWICK_TEST_DATA) + "/bmp/pil_32a.bmp";
  const std::vector<uint8_t> bytes = ReadFile(file);
  TKelvoraIO io;
  io.LoadFromFile(file);
  ASSERT_FALSE(io.Aborting);
  TKVBitmap& image = *io.GetKVBitmap();
  ASSERT_TRUE(image.GetHasAlphaChannel());
  ASSERT_EQ(image.GetWidth(), 13);
  ASSERT_EQ(image.GetHeight(), 11);
  // Guards the loop below against reading past the end: 54 + 13 * 11 * 4 is 626 bytes.
  ASSERT_GE(bytes.size(), 54u + 13 * 11 * 4);
  // The file stores its bottom row first, so image row y is file row 10 - y, and alpha is the last
  // of the four bytes of a pixel. The top left pixel, for example, has its alpha at 54 + 130 * 4 +
  // 3 = 577. Rows of 32-bit pixels need no padding.
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 13; ++x)
      ASSERT_EQ(image.GetAlphaChannel()->GetScanLine(y)[x], bytes[54 + ((10 - y) * 13 + x) * 4 + 3]) << x << "," << y;
}

}  // namespace

TEST(KelvoraIODispatch, AReaderFailureKeepsItsReasonUntilTheNextOperation) {
  const std::string cut = TempFile("cut.pgm");
  // The header announces 4 x 4 pixels, 16 bytes, but only 5 follow, so the data ends inside the
  // second row.
  WriteFile(cut, {'P', '5', ' ', '4', ' ', '4', ' ', '2', '5', '5', '\n', 1, 2, 3, 4, 5});
  TKelvoraIO io;
  io.LoadFromFile(cut);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.GetAbortReason(), "PNM data ends before the last row");

  const std::string whole = TempFile("whole.pgm");
  WriteFile(whole, {'P', '5', ' ', '2', ' ', '1', ' ', '2', '5', '5', '\n', 1, 2});
  // The same component is used again on purpose: a new load must clear both the flag and the
  // reason left by the failed one.
  io.LoadFromFile(whole);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.GetAbortReason(), "");
}

TEST(KelvoraIODispatch, TheFirstReasonGivenStands) {
  std::atomic<bool> aborting{false};
  std::string reason;
  TProgressRec progress;
  // The record only points to the flag and the text, which belong to the caller and must outlive
  // it.
  progress.Aborting = &aborting;
  progress.AbortReason = &reason;
  KVAbort(progress, "first");
  KVAbort(progress, "second");
  EXPECT_TRUE(aborting);
  EXPECT_EQ(reason, "first");
  TProgressRec bare;
  KVAbort(bare, "nowhere to go");  // neither flag nor reason: nothing happens
}
