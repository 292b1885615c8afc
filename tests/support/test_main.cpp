// Test entry point: an offscreen QApplication and a private temporary directory per process.
#include <gtest/gtest.h>

#include <QApplication>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system_metrics.h"
#include "platform/temp_path.h"
#ifdef BRELLWICK_TEST_MAIN_STARTS_LIBRARY
#include "imaging/core/library_init.h"
#endif

namespace {
std::string gTestTempDir;

void RemoveTestTempDir() {
  if (gTestTempDir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(gTestTempDir, ignored);
}
}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // Suites named *OnX11 need a real X server; they run from the Xvfb tests only. The Sane suite
  // needs the scanner test backend's configuration; it runs from its own test, which gives it. The
  // V4L2 suite needs a capture device: its own test exists only on machines that have one.
  std::vector<std::string> excluded;
  if (std::string(std::getenv("QT_QPA_PLATFORM")) == "offscreen") excluded.push_back("*OnX11.*");
  if (!std::getenv("SANE_CONFIG_DIR")) excluded.push_back("Sane.*");
  if (!std::getenv("BRELLWICK_V4L2_DEVICE_TEST")) excluded.push_back("V4L2.*");
  for (const std::string& suites : excluded) {
    std::string filter = GTEST_FLAG_GET(filter);
    filter += (filter.find('-') == std::string::npos ? "-" : ":") + suites;
    GTEST_FLAG_SET(filter, filter);
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brellwick-test-XXXXXX";
  char* made = mkdtemp(pattern.data());
  if (!made) {
    std::perror(("cannot create the test folder " + pattern).c_str());
    return 1;
  }
  gTestTempDir = made;
  DefTEMPPATH = gTestTempDir + "/";
  std::atexit(RemoveTestTempDir);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const std::string runtime = gTestTempDir + "/runtime";
    if (mkdir(runtime.c_str(), 0700) == 0) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }

  QApplication app(argc, argv);
  InitializePlatform();
#ifdef BRELLWICK_TEST_MAIN_STARTS_LIBRARY
  // A child that checks the state of a fresh process asks to be left unstarted.
  if (!std::getenv("BRELLWICK_TEST_UNSTARTED_LIBRARY")) KVInitializeLibrary();
#endif
  return RUN_ALL_TESTS();
}
