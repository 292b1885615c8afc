// Lossless JPEG file transforms, the JPEG quality estimate, metadata injection and TIFF pages.
#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/io/file_utilities.h"
#include "imaging/io/kelvora_io.h"
#include "platform/exceptions.h"

namespace fs = std::filesystem;

namespace {

std::string JpegFixture(const std::string& name) { return std::string(BRELLWICK_TEST_DATA) + "/jpeg/" + name; }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder per test, removed afterwards.
class FileUtilities : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("file_utilities_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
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
  in.SetPosition(0);
  EXPECT_TRUE(JpegLosslessTransformStream(in, out, transform, false, jcCopyAll, {}));
  return std::string(static_cast<const char*>(out.Memory()), static_cast<size_t>(out.GetSize()));
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(FileUtilities, InPlaceSkipsTakenNamesAndKeepsMode) {
  std::string original = Slurp(JpegFixture("base.jpg"));
  Spit(Path("a.jpg"), original);
  Spit(Path("a.jpg0"), "keep me");
  chmod(Path("a.jpg").c_str(), 0640);
  ASSERT_TRUE(JpegLosslessTransform2(Path("a.jpg"), jtRotate90, false, jcCopyAll, {}));
  EXPECT_EQ(Slurp(Path("a.jpg")), Rotated(original));
  EXPECT_EQ(Slurp(Path("a.jpg0")), "keep me");
  EXPECT_EQ(Names(), (std::set<std::string>{"a.jpg", "a.jpg0"}));
  struct stat st {};
  ASSERT_EQ(stat(Path("a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileUtilities, InPlaceFailureLeavesTheFileAsItWas) {
  Spit(Path("a.jpg"), "not a JPEG at all, just text");
  EXPECT_FALSE(JpegLosslessTransform2(Path("a.jpg"), jtRotate90, false, jcCopyAll, {}));
  EXPECT_EQ(Slurp(Path("a.jpg")), "not a JPEG at all, just text");
  EXPECT_EQ(Names(), (std::set<std::string>{"a.jpg"}));
  EXPECT_FALSE(JpegLosslessTransform2(Path("missing.jpg"), jtRotate90, false, jcCopyAll, {}));
}

TEST_F(FileUtilities, InPlaceThroughALinkKeepsTheLink) {
  std::string original = Slurp(JpegFixture("sample11.jpg"));
  Spit(Path("real.jpg"), original);
  fs::create_symlink("real.jpg", Path("link.jpg"));
  ASSERT_TRUE(JpegLosslessTransform2(Path("link.jpg"), jtHorizFlip, false, jcCopyAll, {}));
  EXPECT_TRUE(fs::is_symlink(Path("link.jpg")));
  EXPECT_EQ(Slurp(Path("real.jpg")), Rotated(original, jtHorizFlip));
  EXPECT_EQ(Names(), (std::set<std::string>{"link.jpg", "real.jpg"}));
}

TEST_F(FileUtilities, FileTransformReplacesDestOnlyOnSuccess) {
  std::string original = Slurp(JpegFixture("base.jpg"));
  Spit(Path("bad.jpg"), std::string(300, 'z'));
  Spit(Path("dest.jpg"), "old destination");
  EXPECT_FALSE(JpegLosslessTransform(Path("bad.jpg"), Path("dest.jpg"), jtRotate90, false, jcCopyAll, {}));
  EXPECT_EQ(Slurp(Path("dest.jpg")), "old destination");
  EXPECT_FALSE(JpegLosslessTransform(Path("none.jpg"), Path("dest.jpg"), jtRotate90, false, jcCopyAll, {}));
  EXPECT_EQ(Slurp(Path("dest.jpg")), "old destination");
  EXPECT_EQ(Names(), (std::set<std::string>{"bad.jpg", "dest.jpg"}));

  Spit(Path("self.jpg"), original);
  ASSERT_TRUE(JpegLosslessTransform(Path("self.jpg"), Path("self.jpg"), jtRotate90, false, jcCopyAll, {}));
  EXPECT_EQ(Slurp(Path("self.jpg")), Rotated(original));
}

TEST_F(FileUtilities, QualityOfReferenceEncoderSettings) {
  if (!fs::exists("/usr/bin/cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
  std::vector<int> qualities;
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
    for (size_t at = bytes.find("\xFF\xDB"); at != std::string::npos; at = bytes.find("\xFF\xDB", at + 2))
      bodies.push_back(bytes.substr(at + 4, 65));
    return bodies;
  };
  std::vector<std::string> low = tables(50), high = tables(91);
  ASSERT_EQ(low.size(), 2u);
  ASSERT_EQ(high.size(), 2u);
  std::string body = low[0] + high[1];
  std::string jpeg = std::string("\xFF\xD8\xFF\xDB", 4) + char(0) + char(body.size() + 2) + body + "\xFF\xD9";
  TMemoryStream stream;
  stream.Write(jpeg.data(), static_cast<int64_t>(jpeg.size()));
  stream.SetPosition(0);
  EXPECT_EQ(KVCalcJpegStreamQuality(stream), 70);

  std::string noTables = std::string("\xFF\xD8\xFF\xFE\x00\x04hi\xFF\xD9", 10);
  TMemoryStream empty;
  empty.Write(noTables.data(), static_cast<int64_t>(noTables.size()));
  empty.SetPosition(0);
  EXPECT_EQ(KVCalcJpegStreamQuality(empty), 0);
  EXPECT_THROW(KVCalcJpegFileQuality(Path("missing.jpg")), EFOpenError);
}

// What exiftool reads of one tag, value only.
std::string ExifTool(const std::string& tag, const std::string& file) {
  std::string out;
  FILE* pipe = popen(("exiftool -s -s -s -" + tag + " '" + file + "'").c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(FileUtilities, InjectionWritesTheBlocksAndKeepsTheImageData) {
  const std::string original = Slurp(JpegFixture("base.jpg"));
  Spit(Path("a.jpg"), original);
  Spit(Path("text.jpg"), "plain text");
  TKelvoraIO io;
  int finished = 0;
  io.OnFinishWork = [&](void*) { ++finished; };
  io.Params().EXIF_HasEXIF = true;
  io.Params().EXIF_Make = "Brellwick test";
  io.Params().EXIF_Software = "injector";
  io.Params().IPTC_Info.AddStringItem(2, 120, "a caption");
  EXPECT_TRUE(io.InjectJpegEXIF(Path("a.jpg")));
  EXPECT_TRUE(io.InjectJpegIPTC(Path("a.jpg")));
  EXPECT_FALSE(io.InjectJpegEXIF(Path("text.jpg")));
  EXPECT_EQ(finished, 3);
  EXPECT_EQ(ExifTool("Make", Path("a.jpg")), "Brellwick test");
  EXPECT_EQ(ExifTool("Software", Path("a.jpg")), "injector");
  EXPECT_EQ(ExifTool("Caption-Abstract", Path("a.jpg")), "a caption");
  EXPECT_EQ(Slurp(Path("text.jpg")), "plain text");
  EXPECT_EQ(Names(), (std::set<std::string>{"a.jpg", "text.jpg"}));
  // the entropy-coded data after the start of scan is copied untouched
  const std::string injected = Slurp(Path("a.jpg"));
  const size_t scan = original.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  EXPECT_NE(injected.find(original.substr(scan)), std::string::npos);

  // A stream that is no JPEG fails and sets nothing in the component.
  TMemoryStream in, out;
  in.Write("plain text", 10);
  in.SetPosition(0);
  EXPECT_FALSE(io.InjectJpegEXIFStream(in, out));
  EXPECT_EQ(finished, 3);
}

TEST_F(FileUtilities, TiffPageCopiesFailCleanlyUntilTheWriterExists) {
  // Page copying needs the TIFF writer: it raises, and the destination stays as it was.
  Spit(Path("pages.tif"), "II*\0 not really");
  Spit(Path("dest.tif"), "old");
  int descriptors = OpenDescriptors();
  EXPECT_THROW(ExtractTIFFImageFile(Path("pages.tif"), Path("dest.tif"), 1), EInvalidGraphic);
  EXPECT_THROW(InsertTIFFImageFile(Path("pages.tif"), Path("pages.tif"), Path("dest.tif"), 0), EInvalidGraphic);
  EXPECT_THROW(ExtractTIFFImageFile(Path("missing.tif"), Path("dest.tif"), 1), EFOpenError);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(Slurp(Path("dest.tif")), "old");
  EXPECT_EQ(Names(), (std::set<std::string>{"dest.tif", "pages.tif"}));
}

}  // namespace
