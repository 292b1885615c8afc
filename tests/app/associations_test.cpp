// File associations: the desktop entry, xdg-mime defaults and their failures.
#include "app/associations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/temp_path.h"
#include "../support/file_text.h"

namespace fs = std::filesystem;

namespace {

// Collects only what the command prints to standard output and drops its exit status, so a caller
// that needs the status echoes it. If the pipe cannot be opened, the result is empty.
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
  }
  return text;
}

// Nine extensions give these seven types, because jpg and jpeg share one, as do tif and tiff.
const char* const kTypes[] = {"image/bmp", "image/jpeg", "image/gif", "image/png",
                              "image/x-tga", "image/tiff", "image/vnd.microsoft.icon"};

// Private data and configuration folders without desktop variables, and a recording runner
// around the real one.
class Associations : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = DefTEMPPATH + "assoc_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Files left by an earlier run of the same test would make a registration look already done.
    fs::remove_all(root_);
    fs::create_directories(root_ + "/config");
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "XDG_DATA_DIRS"}) {
      const char* value = std::getenv(name);
      // Only variables that were set are saved, so TearDown leaves the others unset.
      if (value) saved_.emplace_back(name, value);
      unsetenv(name);
    }
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    // With this unset, the XDG default would bring in the system's own data folders.
    setenv("XDG_DATA_DIRS", (root_ + "/data").c_str(), 1);
    // The lambda holds this fixture's pointer, so TearDown has to put the plain runner back before
    // the fixture goes.
    AssociationProcessRunner() = [this](const std::vector<std::string>& argv, int timeoutMs) {
      runs_.push_back(argv);
      return RunProcess(argv, timeoutMs);
    };
  }
  void TearDown() override {
    AssociationProcessRunner() = RunProcess;
    // Unsetting comes first: a variable that had no value before the test is not in saved_ and
    // must not keep the private folder.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"}) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  // An executable at path: the query of defaults needs one.
  static void MakeProgram(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes the file at the end of this statement, before its mode is
    // changed.
    std::ofstream(path) << "#!/bin/sh\n";
    chmod(path.c_str(), 0755);
  }
  std::string root_;
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<std::vector<std::string>> runs_;
};

TEST(AssociationTexts, ChosenExtensionsTypesAndQuoting) {
  EXPECT_EQ(ChosenExtensions("bmp jpg jpeg gif png tga tiff ico").size(), 9u);  // "tif" inside "tiff"
  // "jpg" is not a substring of "jpeg", so one extension comes back here, unlike with "tiff".
  EXPECT_EQ(ChosenExtensions("jpeg"), std::vector<std::string>{"jpeg"});
  EXPECT_TRUE(ChosenExtensions("").empty());
  EXPECT_EQ(MimeTypeOfExtension("jpg"), "image/jpeg");
  EXPECT_EQ(MimeTypeOfExtension("tif"), "image/tiff");
  EXPECT_EQ(MimeTypeOfExtension("tga"), "image/x-tga");
  EXPECT_EQ(MimeTypeOfExtension("ico"), "image/vnd.microsoft.icon");
  EXPECT_EQ(MimeTypeOfExtension("png"), "image/png");
  EXPECT_EQ(DesktopExecArgument("/opt/bw/brellwick"), "/opt/bw/brellwick");
  EXPECT_EQ(DesktopExecArgument("/opt/my bw/brellwick"), "\"/opt/my bw/brellwick\"");
  // The expected text is "/a\\$b/100%%" with its quotes: the dollar sign gets one backslash for
  // Exec quoting, which is doubled by the entry's string escaping, and the percent sign is doubled
  // because a single one starts a field code.
  EXPECT_EQ(DesktopExecArgument("/a$b/100%"), "\"/a\\\\$b/100%%\"");
}

TEST_F(Associations, RegistersEveryTypeAndASecondStartRunsNothing) {
  const std::string exe = root_ + "/bin dir/brellwick";
  MakeProgram(exe);
  // A default for an unrelated type, which must survive the registration.
  std::ofstream(root_ + "/config/mimeapps.list") << "[Default Applications]\ntext/plain=editor.desktop\n";
  RegisterFileTypes("Brellwick Image Viewer 1.11", exe, root_ + "/bin dir/", "bmp jpg jpeg gif png tga tif tiff ico");
  const std::string entry = root_ + "/data/applications/brellwick.desktop";
  EXPECT_EQ(ReadFileText(entry), "[Desktop Entry]\nType=Application\nName=Brellwick Image Viewer 1.11\nExec=\"" + exe +
                                "\" %f\nIcon=" + root_ + "/bin dir/icon.ico\n"
                                "MimeType=image/bmp;image/jpeg;image/gif;image/png;image/x-tga;image/tiff;"
                                "image/vnd.microsoft.icon;\nTerminal=false\nCategories=Graphics;Viewer;\n");
  // Standard error is merged in, so a mere warning from the validator fails the comparison too.
  EXPECT_EQ(Output("desktop-file-validate '" + entry + "' 2>&1; echo rc=$?"), "rc=0\n");
  ASSERT_EQ(runs_.size(), 1u);
  // One run carries all the types: three leading words, then one argument per type.
  EXPECT_EQ(runs_[0].size(), 3u + 7u);
  for (const char* type : kTypes) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Output(std::string("xdg-mime query default ") + type), "brellwick.desktop\n");
  }
  EXPECT_NE(ReadFileText(root_ + "/config/mimeapps.list").find("text/plain=editor.desktop"), std::string::npos);

  // Comparing times catches a rewrite with identical content, which comparing text would miss.
  const auto entryTime = fs::last_write_time(entry);
  const auto listTime = fs::last_write_time(root_ + "/config/mimeapps.list");
  RegisterFileTypes("Brellwick Image Viewer 1.11", exe, root_ + "/bin dir/", "bmp jpg jpeg gif png tga tif tiff ico");
  EXPECT_EQ(runs_.size(), 1u);
  EXPECT_EQ(fs::last_write_time(entry), entryTime);
  EXPECT_EQ(fs::last_write_time(root_ + "/config/mimeapps.list"), listTime);
}

TEST_F(Associations, NothingChosenWritesNothing) {
  RegisterFileTypes("B", "/x/brellwick", "/x/", "");
  EXPECT_TRUE(runs_.empty());
  // SetUp creates only the config folder, so a data folder here could only come from the
  // registration.
  EXPECT_FALSE(fs::exists(root_ + "/data"));
}

TEST_F(Associations, RefusalsNameThePathOrTheTypes) {
  // A data folder below a regular file fails even for root.
  std::ofstream(root_ + "/file") << "x";
  setenv("XDG_DATA_HOME", (root_ + "/file/data").c_str(), 1);
  try {
    RegisterFileTypes("B", "/x/brellwick", "/x/", "png");
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to set data for '" + root_ + "/file/data/applications/brellwick.desktop'");
  }
  // The desktop entry is written before the runner is called, so a failed write leaves nothing
  // run.
  EXPECT_TRUE(runs_.empty());

  // The entry can be written again, so the failures below come from the runner.
  setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
  struct TCase {
    const char* name;
    TProcessResult result;
  } cases[] = {{"missing", {false, false, -1}}, {"non-zero", {true, true, 2}}, {"no exit", {true, false, -1}}};
  // The rounds repeat the same call, so a failed run must not make the next one count as
  // registered.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AssociationProcessRunner() = [&](const std::vector<std::string>&, int timeoutMs) {
      EXPECT_EQ(timeoutMs, 10000);
      return c.result;
    };
    // The inner handler checks the text and rethrows, so that EXPECT_THROW still sees the
    // exception.
    EXPECT_THROW(
        try { RegisterFileTypes("B", "/x/brellwick", "/x/", "png jpg jpeg"); } catch (const ERegistryException& e) {
          // "png jpg jpeg" names image/jpeg once and ahead of image/png, so the message does not
          // follow the order of the request.
          EXPECT_EQ(std::string(e.what()), "Failed to set data for 'image/jpeg image/png'");
          throw;
        },
        ERegistryException);
  }
  // The real runner with xdg-mime out of PATH.
  AssociationProcessRunner() = RunProcess;
  // Copied into a string, since the pointer from getenv may not outlive the setenv below.
  const std::string path = std::getenv("PATH");
  setenv("PATH", root_.c_str(), 1);
  try {
    RegisterFileTypes("B", "/x/brellwick", "/x/", "png");
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to set data for 'image/png'");
  }
  // PATH is not among the variables the fixture saves, so the test restores it itself.
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
