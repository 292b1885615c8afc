#include "imaging/core/library_init.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "imaging/core/message_table.h"
#include "imaging/core/numeric_helpers.h"
#include "imaging/core/system_helpers.h"

namespace {
// What the library's globals hold before anything has run.
bool StartupStateIsReady() {
  return kvmsg(KVMSG_OK, msEnglish) == "OK" && kvmsg(KVMSG_CANCEL, msGerman) == "Abbrechen" &&
         gRedToGrayCoef == 21 && gGreenToGrayCoef == 71 && gBlueToGrayCoef == 8 &&
         _RGBToGray(CreateRGB(100, 0, 0)) == 21 && _RGBToGray(CreateRGB(0, 100, 0)) == 71 &&
         _RGBToGray(CreateRGB(0, 0, 100)) == 8 && KVDefMinFileSize == -1 && KVDefDialogCenter == nullptr;
}
}  // namespace

TEST(LibraryInitTest, StateIsReadyInAFreshProcessBeforeAnyOtherCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs only this statement after the test main, which the variable keeps
  // from starting the library: nothing touched it.
  setenv("BRELLWICK_TEST_UNSTARTED_LIBRARY", "1", 1);
  EXPECT_EXIT(std::exit(StartupStateIsReady() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  unsetenv("BRELLWICK_TEST_UNSTARTED_LIBRARY");
}

TEST(LibraryInitTest, InitializingTwiceIsHarmless) {
  KVSetTranslationWord(msUser, KVMSG_OK, "kept");
  KVInitializeLibrary();
  KVInitializeLibrary();
  EXPECT_EQ(kvmsg(KVMSG_OK, msEnglish), "OK");
  EXPECT_EQ(kvmsg(KVMSG_OK, msUser), "kept");
  KVSetTranslationWord(msUser, KVMSG_OK, "");
}

TEST(LibraryInitTest, ThreadLockIsRecursiveAndExcludesOtherThreads) {
  std::unique_lock outer(gThreadCS);
  ASSERT_TRUE(gThreadCS.try_lock());  // the same thread enters again
  std::atomic<bool> otherGotIt{true};
  std::thread([&] {
    otherGotIt = gThreadCS.try_lock();
    if (otherGotIt) gThreadCS.unlock();
  }).join();
  EXPECT_FALSE(otherGotIt);

  gThreadCS.unlock();
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    std::lock_guard lock(gThreadCS);
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // not a wait for an event: it must not enter
  EXPECT_FALSE(entered);  // still held once
  outer.unlock();
  waiter.join();
  EXPECT_TRUE(entered);
}
