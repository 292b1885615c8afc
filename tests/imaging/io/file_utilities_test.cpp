// Lossless JPEG file transforms, the JPEG quality estimate, metadata injection and TIFF pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/io/file_utilities.h"
#include "imaging/io/kelvora_io.h"
#include "platform/exceptions.h"

namespace fs = std::filesystem;

namespace {

std::string JpegFixture(const std::string& name) { return std::string(BRELLWICK_TEST_DATA) + "/jpeg/" + name; }

// Reads the whole file in binary. A file that cannot be opened gives an empty string, not an
// error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, so the file is closed, and its bytes written out, by the end of the
  // statement.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder per test, removed afterwards.
class FileUtilities : public ::testing::Test {
protected:
  void SetUp() override {
    // The process number and the test name keep test programs that run side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("file_utilities_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run that was cut off may have left under the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Lists everything in the folder. Tests compare it with the exact set they expect, so a
  // temporary file left behind makes them fail.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }
  fs::path dir_;
};

// The stream transform of the bytes, for comparing the file forms with.
std::string Rotated(const std::string& bytes, TKVJpegTransform transform = jtRotate90) {
  TMemoryStream in, out;
  in.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end; the transform has to start at the first byte.
  in.SetPosition(0);
  EXPECT_TRUE(JpegLosslessTransformStream(in, out, transform, false, jcCopyAll, {}));
  return std::string(static_cast<const char*>(out.Memory()), static_cast<size_t>(out.GetSize()));
}

int OpenDescriptors() {
  int count = 0;
  // Linux keeps one entry here for each open descriptor. The one used for this listing is counted
  // too, but equally on each call, so only a difference between two counts means something.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(FileUtilities, InPlaceSkipsTakenNamesAndKeepsMode) {
  std::string original = Slurp(JpegFixture("base.jpg"));
  Spit(Path("a.jpg"), original);
  // Occupies a name next to the picture that the in-place transform might take for its temporary
  // file. It must find another one and leave this content alone.
  Spit(Path("a.jpg0"), "keep me");
  chmod(Path("a.jpg").c_str(), 0640);
  ASSERT_TRUE(JpegLosslessTransform2(Path("a.jpg"), jtRotate90, false, jcCopyAll, {}));
  EXPECT_EQ(Slurp(Path("a.jpg")), Rotated(original));
  EXPECT_EQ(Slurp(Path("a.jpg0")), "keep me");
  EXPECT_EQ(Names(), (std::set<std::string>{"a.jpg", "a.jpg0"}));
  struct stat st {};
  ASSERT_EQ(stat(Path("a.jpg").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileUtilities, InPlaceFailureLeavesTheFileAsItWas) {
  Spit(Path("a.jpg"), "not a JPEG at all, just text");
  EXPECT_FALSE(JpegLosslessTransform2(Path("a.jpg"), jtRotate90, false, jcCopyAll, {}));
  EXPECT_EQ(Slurp(Path("a.jpg")), "not a JPEG at all, just text");
  // The failed attempt must not leave a temporary file either.
  EXPECT_EQ(Names(), (std::set<std::string>{"a.jpg"}));
  // A missing file gives false here, not an exception.
  EXPECT_FALSE(JpegLosslessTransform2(Path("missing.jpg"), jtRotate90, false, jcCopyAll, {}));
}

TEST_F(FileUtilities, InPlaceThroughALinkKeepsTheLink) {
  std::string original = Slurp(JpegFixture("sample11.jpg"));
  Spit(Path("real.jpg"), original);
  // The target is relative, so it is resolved in the folder of the link.
  fs::create_symlink("real.jpg", Path("link.jpg"));
  ASSERT_TRUE(JpegLosslessTransform2(Path("link.jpg"), jtHorizFlip, false, jcCopyAll, {}));
  // Moving the result over the link's own name would turn the link into a plain file and leave
  // real.jpg unrotated, so the link has to be followed first.
  EXPECT_TRUE(fs::is_symlink(Path("link.jpg")));
  EXPECT_EQ(Slurp(Path("real.jpg")), Rotated(original, jtHorizFlip));
  EXPECT_EQ(Names(), (std::set<std::string>{"link.jpg", "real.jpg"}));
}

TEST_F(FileUtilities, FileTransformReplacesDestOnlyOnSuccess) {
  std::string original = Slurp(JpegFixture("base.jpg"));
  Spit(Path("bad.jpg"), std::string(300, 'z'));
  // Known old content shows whether a failed transform has touched the destination.
  Spit(Path("dest.jpg"), "old destination");
  EXPECT_FALSE(JpegLosslessTransform(Path("bad.jpg"), Path("dest.jpg"), jtRotate90, false, jcCopyAll, {}));
  EXPECT_EQ(Slurp(Path("dest.jpg")), "old destination");
  EXPECT_FALSE(JpegLosslessTransform(Path("none.jpg"), Path("dest.jpg"), jtRotate90, false, jcCopyAll, {}));
  EXPECT_EQ(Slurp(Path("dest.jpg")), "old destination");
  EXPECT_EQ(Names(), (std::set<std::string>{"bad.jpg", "dest.jpg"}));

  Spit(Path("self.jpg"), original);
  // With one path as both source and destination, the source has to be read before it is replaced.
  ASSERT_TRUE(JpegLosslessTransform(Path("self.jpg"), Path("self.jpg"), jtRotate90, false, jcCopyAll, {}));
  EXPECT_EQ(Slurp(Path("self.jpg")), Rotated(original));
}

TEST_F(FileUtilities, QualityOfReferenceEncoderSettings) {
  if (!fs::exists("/usr/bin/cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
  std::vector<int> qualities;
  // Steps of five from 25 to 95, then 100. For these settings the estimate must give back exactly
  // the quality passed to cjpeg.
  for (int q = 25; q <= 95; q += 5) qualities.push_back(q);
  qualities.push_back(100);
  for (int q : qualities) {
    std::string file = Path("q" + std::to_string(q) + ".jpg");
    std::string command = "/usr/bin/cjpeg -quality " + std::to_string(q) + " -outfile " + file + " " +
                          JpegFixture("src.ppm");
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(KVCalcJpegFileQuality(file), q);
  }
}

// One DQT segment with the tables of two files.
TEST_F(FileUtilities, QualityAveragesTheTablesOfTheFirstSegment) {
  if (!fs::exists("/usr/bin/cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
  auto tables = [&](int q) {
    std::string file = Path("t" + std::to_string(q) + ".jpg");
    std::string command = "/usr/bin/cjpeg -quality " + std::to_string(q) + " -outfile " + file + " " +
                          JpegFixture("src.ppm");
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string bytes = Slurp(file);
    std::vector<std::string> bodies;  // cjpeg writes one table per segment: 0 then 1
    // Each DQT segment starts with the marker FF DB and a length of two bytes, so the table begins
    // 4 bytes on. Its 65 bytes are one for precision and number, then 64 entries.
    for (size_t at = bytes.find("\xFF\xDB"); at != std::string::npos; at = bytes.find("\xFF\xDB", at + 2))
      bodies.push_back(bytes.substr(at + 4, 65));
    return bodies;
  };
  std::vector<std::string> low = tables(50), high = tables(91);
  ASSERT_EQ(low.size(), 2u);
  ASSERT_EQ(high.size(), 2u);
  // Table 0 comes from quality 50 and table 1 from quality 91, so the two numbers in the joined
  // segment stay distinct.
  std::string body = low[0] + high[1];
  // The segment length counts its own two bytes: 2 * 65 + 2 = 132, which fits the low byte, so the
  // high byte is 0.
  std::string jpeg = std::string("\xFF\xD8\xFF\xDB", 4) + char(0) + char(body.size() + 2) + body + "\xFF\xD9";
  TMemoryStream stream;
  stream.Write(jpeg.data(), static_cast<int64_t>(jpeg.size()));
  stream.SetPosition(0);
  // The mean of 50 and 91 is 70.5, and the result drops the half.
  EXPECT_EQ(KVCalcJpegStreamQuality(stream), 70);

  // The length 10 is given because the text holds a zero byte, at which a plain C string would
  // end. The file has just a comment segment between its start and end markers.
  std::string noTables = std::string("\xFF\xD8\xFF\xFE\x00\x04hi\xFF\xD9", 10);
  TMemoryStream empty;
  empty.Write(noTables.data(), static_cast<int64_t>(noTables.size()));
  empty.SetPosition(0);
  EXPECT_EQ(KVCalcJpegStreamQuality(empty), 0);
  // The quality function throws for a missing file, whereas the transforms return false.
  EXPECT_THROW(KVCalcJpegFileQuality(Path("missing.jpg")), EFOpenError);
}

// Standard output and error of a shell command, with its exit status.
struct ToolRun {
  // Stays -1 if the pipe cannot be opened, so a check for 0 fails then as well.
  int status = -1;
  std::string output;
};

ToolRun RunTool(const std::string& command) {
  ToolRun run;
  // The brackets make the redirection hold for the whole command, even one made of several parts.
  FILE* pipe = popen(("(" + command + ") 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  // This is the raw wait status; 0 still means that the command ended normally with exit code 0.
  run.status = pclose(pipe);
  return run;
}

// What exiftool reads of one tag, value only, as a number where it is one.
std::string ExifTool(const std::string& tag, const std::string& file) {
  std::string out;
  // Standard error is not merged here, so a tag that is absent gives an empty string, which the
  // test uses to show that a tag is gone.
  FILE* pipe = popen(("exiftool -n -s -s -s -" + tag + " '" + file + "'").c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The bytes from the first start of scan to the end.
std::string ScanData(const std::string& jpeg) {
  const size_t scan = jpeg.find("\xFF\xDA");
  return scan == std::string::npos ? std::string() : jpeg.substr(scan);
}

TEST_F(FileUtilities, InjectionWritesTheBlocksAndKeepsTheImageData) {
  if (!fs::exists("/usr/bin/exiftool") || !fs::exists("/usr/bin/exiv2")) GTEST_SKIP() << "exiftool or exiv2 missing";
  const std::string original = Slurp(std::string(BRELLWICK_TEST_DATA) + "/tiff/exif.jpg");
  Spit(Path("a.jpg"), original);
  ASSERT_EQ(ExifTool("Make", Path("a.jpg")), "Brellwick Cam");  // the old block the new one replaces
  Spit(Path("text.jpg"), "plain text");
  TKelvoraIO io;
  int finished = 0;
  // Counts the end of each file call. The failed call on text.jpg raises it as well, hence 3 after
  // three calls.
  io.OnFinishWork = [&](void*) { ++finished; };
  io.Params().EXIF_HasEXIF = true;
  io.Params().EXIF_Make = "Brellwick test";
  io.Params().EXIF_Software = "injector";
  io.Params().SetEXIF_Orientation(6);
  io.Params().EXIF_ExposureTime = 0.25;
  // Two values under one tag; exiftool prints them in index order as "400 200".
  io.Params().SetEXIF_ISOSpeedRatings(0, 400);
  io.Params().SetEXIF_ISOSpeedRatings(1, 200);
  io.Params().IPTC_Info.AddStringItem(2, 120, "a caption");
  // The same dataset twice: both keywords must be written, in this order.
  io.Params().IPTC_Info.AddStringItem(2, 25, "keyword one");
  io.Params().IPTC_Info.AddStringItem(2, 25, "keyword two");
  EXPECT_TRUE(io.InjectJpegEXIF(Path("a.jpg")));
  EXPECT_EQ(finished, 1);
  // Injected into the file that already holds the new EXIF block. The tags are read only after
  // this, so they also show that the second injection kept the first.
  EXPECT_TRUE(io.InjectJpegIPTC(Path("a.jpg")));
  EXPECT_EQ(finished, 2);
  EXPECT_FALSE(io.InjectJpegEXIF(Path("text.jpg")));
  EXPECT_EQ(finished, 3);
  EXPECT_EQ(ExifTool("Make", Path("a.jpg")), "Brellwick test");
  EXPECT_EQ(ExifTool("Software", Path("a.jpg")), "injector");
  EXPECT_EQ(ExifTool("Orientation", Path("a.jpg")), "6");
  EXPECT_EQ(ExifTool("ExposureTime", Path("a.jpg")), "0.25");
  EXPECT_EQ(ExifTool("ISO", Path("a.jpg")), "400 200");
  EXPECT_EQ(ExifTool("Model", Path("a.jpg")), "");  // nothing of the old block is left
  ToolRun iptc = RunTool("exiv2 -pi '" + Path("a.jpg") + "'");
  EXPECT_NE(iptc.output.find("Iptc.Application2.Caption"), std::string::npos) << iptc.output;
  EXPECT_NE(iptc.output.find("a caption"), std::string::npos) << iptc.output;
  const size_t first = iptc.output.find("keyword one"), second = iptc.output.find("keyword two");
  EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << iptc.output;
  EXPECT_EQ(Slurp(Path("text.jpg")), "plain text");
  EXPECT_EQ(Names(), (std::set<std::string>{"a.jpg", "text.jpg"}));
  // Without a start of scan both sides of the next comparison would be empty and it would prove
  // nothing.
  ASSERT_FALSE(ScanData(original).empty());
  EXPECT_EQ(ScanData(Slurp(Path("a.jpg"))), ScanData(original));

  // The stream forms raise no event and leave the component's abort flag as it was.
  TMemoryStream in, out;
  in.Write("plain text", 10);
  in.SetPosition(0);
  io.Aborting = false;
  EXPECT_FALSE(io.InjectJpegEXIFStream(in, out));
  EXPECT_FALSE(io.Aborting);
  TMemoryStream jpeg, injected;
  jpeg.Write(original.data(), static_cast<int64_t>(original.size()));
  jpeg.SetPosition(0);
  // The flag was false for the failing call above and is true for this one, so both values are
  // shown to be left alone, and a flag already set does not stop the work.
  io.Aborting = true;
  EXPECT_TRUE(io.InjectJpegIPTCStream(jpeg, injected));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finished, 3);
}

std::string TiffFixture(const std::string& name) { return std::string(BRELLWICK_TEST_DATA) + "/file_utilities/" + name; }

bool HasTiffTools() { return fs::exists("/usr/bin/tiffcp") && fs::exists("/usr/bin/tiffsplit") && fs::exists("/usr/bin/tiffcmp"); }

// The pages of a TIFF as one-page files made by the reference splitter, in order.
std::vector<std::string> SplitPages(const std::string& tiff, const std::string& prefix) {
  // A failed split is noted but does not end the helper; the tests then stop at their check of the
  // page count.
  EXPECT_EQ(RunTool("tiffsplit '" + tiff + "' '" + prefix + "'").status, 0);
  std::vector<std::string> pages;
  // tiffsplit adds aaa, aab, aac and so on to the prefix. Counting the last letter is enough for
  // the files here, which have at most five pages.
  for (char c = 'a'; fs::exists(prefix + "aa" + c + ".tif"); ++c) pages.push_back(prefix + "aa" + c + ".tif");
  return pages;
}

// The tags the reference reader lists (with the colour map), less the directory's place and the
// chromaticity tags the reference splitter leaves out.
std::string TiffTags(const std::string& tiff) {
  std::istringstream lines(RunTool("tiffinfo -c '" + tiff + "'").output);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (line.find("Directory at") == std::string::npos && line.find("White Point") == std::string::npos &&
        line.find("PrimaryChromaticities") == std::string::npos)
      kept += line + "\n";
  return kept;
}

// The reference comparer prints every difference of tags or pixels; it stays silent on equal files.
::testing::AssertionResult SameTiff(const std::string& a, const std::string& b) {
  ToolRun run = RunTool("tiffcmp '" + a + "' '" + b + "'");
  // Both conditions matter: tiffcmp has to succeed and to print nothing.
  if (run.status != 0 || !run.output.empty())
    return ::testing::AssertionFailure() << a << " and " << b << " differ: " << run.output;
  // A second comparison through tiffinfo, which also covers the colour map.
  if (TiffTags(a) != TiffTags(b))
    return ::testing::AssertionFailure() << a << " and " << b << " differ in tags:\n" << TiffTags(a) << TiffTags(b);
  return ::testing::AssertionSuccess();
}

int Directories(const std::string& tiff) {
  ToolRun run = RunTool("tiffinfo '" + tiff + "'");
  int count = 0;
  // tiffinfo heads each page with "TIFF Directory", so the number of finds is the number of pages.
  for (size_t at = run.output.find("TIFF Directory"); at != std::string::npos; at = run.output.find("TIFF Directory", at + 1))
    ++count;
  // "rror" matches both "Error" and "error". The -1 equals no page count, so a damaged file fails
  // the comparison.
  return run.output.find("rror") == std::string::npos ? count : -1;
}

TEST_F(FileUtilities, ExtractedPageEqualsTheReferenceSplit) {
  if (!HasTiffTools()) GTEST_SKIP() << "libtiff tools are not installed";
  std::vector<std::string> pages = SplitPages(TiffFixture("three.tif"), Path("ref_"));
  ASSERT_EQ(pages.size(), 3u);
  for (int index = 0; index < 3; ++index) {
    std::string out = Path("page" + std::to_string(index) + ".tif");
    ExtractTIFFImageFile(TiffFixture("three.tif"), out, index);
    EXPECT_EQ(Directories(out), 1) << index;
    EXPECT_TRUE(SameTiff(out, pages[size_t(index)]));
  }
  // Onto its own source: the file becomes its second page.
  fs::copy_file(TiffFixture("three.tif"), Path("self.tif"));
  // The source has to be read in full before the result takes its place.
  ExtractTIFFImageFile(Path("self.tif"), Path("self.tif"), 1);
  EXPECT_TRUE(SameTiff(Path("self.tif"), pages[1]));
}

TEST_F(FileUtilities, InsertedPagesComeBeforeTheIndex) {
  if (!HasTiffTools()) GTEST_SKIP() << "libtiff tools are not installed";
  std::vector<std::string> base = SplitPages(TiffFixture("three.tif"), Path("base_"));
  std::vector<std::string> added = SplitPages(TiffFixture("two.tif"), Path("added_"));
  ASSERT_EQ(base.size(), 3u);
  ASSERT_EQ(added.size(), 2u);
  // Before the first page, in the middle, at the page count, which appends, and past the end,
  // which must append as well.
  for (int index : {0, 1, 3, 9}) {
    SCOPED_TRACE("insert at " + std::to_string(index));
    std::vector<std::string> expected = base;
    const size_t at = std::min<size_t>(size_t(index), base.size());
    // For index 1 the order becomes base 0, added 0, added 1, base 1, base 2.
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    std::string out = Path("inserted" + std::to_string(index) + ".tif");
    InsertTIFFImageFile(TiffFixture("three.tif"), TiffFixture("two.tif"), out, index);
    EXPECT_EQ(Directories(out), 5);
    // A prefix of its own for each index keeps pages of an earlier round from being taken for this
    // one's.
    std::vector<std::string> got = SplitPages(out, Path("got" + std::to_string(index) + "_"));
    ASSERT_EQ(got.size(), expected.size());
    for (size_t page = 0; page < got.size(); ++page) EXPECT_TRUE(SameTiff(got[page], expected[page])) << page;
  }
}

// The stream forms write at the destination's position and leave it alone when nothing is copied.
TEST_F(FileUtilities, TiffStreamFormsWriteAtThePosition) {
  TFileStream three(TiffFixture("three.tif"), fmOpenRead | fmShareDenyWrite);
  TMemoryStream whole, prefixed;
  ExtractTIFFImageStream(three, whole, 2);
  // More than the 8 bytes of a TIFF header, so a page was really copied.
  ASSERT_GT(whole.GetSize(), 8);
  prefixed.Write("head", 4);
  // The same source is used again without rewinding it, so extraction must not depend on where the
  // source stands.
  ExtractTIFFImageStream(three, prefixed, 2);
  ASSERT_EQ(prefixed.GetSize(), whole.GetSize() + 4);
  // Offsets inside a TIFF count from its own start. Equal bytes after the four of "head" show that
  // they were not counted from the start of the stream.
  EXPECT_EQ(std::memcmp(static_cast<const char*>(prefixed.Memory()) + 4, whole.Memory(), size_t(whole.GetSize())), 0);

  TMemoryStream text, none;
  text.Write("plain text", 10);
  // The pages are 0 to 2, so 3 is past the end. The stream forms then write nothing and do not
  // throw, unlike the file forms.
  ExtractTIFFImageStream(three, none, 3);
  ExtractTIFFImageStream(text, none, 0);
  InsertTIFFImageStream(three, text, none, 0);
  InsertTIFFImageStream(text, three, none, 0);
  EXPECT_EQ(none.GetSize(), 0);
}

TEST_F(FileUtilities, FailedPageCopyLeavesTheDestination) {
  Spit(Path("dest.tif"), "old");
  Spit(Path("text.tif"), "plain text, no TIFF");
  std::string bigEndian = Slurp(TiffFixture("two.tif"));
  // Only the two letters of the byte order mark change to MM; the insertion must refuse such a
  // file.
  bigEndian[0] = bigEndian[1] = 'M';
  Spit(Path("mm.tif"), bigEndian);
  // Taken before the failing calls and compared after them: each exception must close the files
  // that were already open.
  const int descriptors = OpenDescriptors();
  EXPECT_THROW(ExtractTIFFImageFile(TiffFixture("three.tif"), Path("dest.tif"), 7), EInvalidGraphic);
  EXPECT_THROW(ExtractTIFFImageFile(TiffFixture("three.tif"), Path("dest.tif"), -1), EInvalidGraphic);
  EXPECT_THROW(ExtractTIFFImageFile(Path("text.tif"), Path("dest.tif"), 0), EInvalidGraphic);
  EXPECT_THROW(InsertTIFFImageFile(TiffFixture("three.tif"), Path("mm.tif"), Path("dest.tif"), 0), EInvalidGraphic);
  EXPECT_THROW(InsertTIFFImageFile(Path("text.tif"), TiffFixture("two.tif"), Path("dest.tif"), 0), EInvalidGraphic);
  EXPECT_THROW(ExtractTIFFImageFile(Path("missing.tif"), Path("dest.tif"), 1), EFOpenError);
  EXPECT_THROW(InsertTIFFImageFile(TiffFixture("three.tif"), Path("missing.tif"), Path("dest.tif"), 0), EFOpenError);
  // The source and the page are good here; only the folder of the destination does not exist.
  EXPECT_THROW(ExtractTIFFImageFile(TiffFixture("three.tif"), Path("no/such/folder.tif"), 0), EFCreateError);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(Slurp(Path("dest.tif")), "old");
  // None of the eight failures may leave a temporary file or a new destination.
  EXPECT_EQ(Names(), (std::set<std::string>{"dest.tif", "mm.tif", "text.tif"}));
}

}  // namespace
