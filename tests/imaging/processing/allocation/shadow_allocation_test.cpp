// Shadows and rasters whose memory runs out: all or nothing. This executable replaces the global
// operator new (a failure throws std::bad_alloc, as outside the sanitizer), so it holds nothing else.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "imaging/processing/kelvora_proc.h"
#include "platform/bitmap.h"
#include "tests/imaging/processing/kelvora_proc_support.h"
#include "tests/support/failing_new.h"

namespace {

// Where the picture lives: in memory, in a class-library bitmap of its own, or wrapping the
// caller's class-library bitmap.
enum class TStorage { memory, classLibrary, wrapped };

// A 1000 x 1000 picture with an alpha channel of blocks and a full undo list.
struct TSweepPicture {
  TKVBitmap image;
  TBitmap callers;  // the wrapped class-library bitmap
  TKelvoraProc proc;
  std::vector<uint8_t> pixels, alphaBytes;

  explicit TSweepPicture(TStorage storage = TStorage::memory) {
    image.MinFileSize = INT64_MAX;  // in memory, where the limit counts
    if (storage == TStorage::classLibrary) image.SetLocation(kvTBitmap);
    image.Assign(Gradient(1000, 1000).get());
    if (storage == TStorage::wrapped) {
      callers.Assign(*image.GetVclBitmap());
      proc.SetAttachedBitmap(&callers);
    } else {
      proc.SetAttachedKVBitmap(&image);
    }
    TKVBitmap& alpha = *Picture().GetAlphaChannel();
    for (int32_t y = 0; y < 1000; ++y)
      for (int32_t x = 0; x < 1000; ++x) alpha.GetScanLine(y)[x] = (x / 100 + y / 100) % 3 ? 255 : 0;
    proc.SetUndoLimit(2);
    proc.SaveUndoCaptioned("first", kvuImage);
    proc.SaveUndoCaptioned("second", kvuImage);
    pixels = PixelsOf(Picture());
    alphaBytes = PixelsOf(alpha);
  }
  // The picture the component works on (for a wrapped bitmap, its own wrapper).
  TKVBitmap& Picture() { return *proc.GetKVBitmap(); }
};

// The address space in use, from /proc/self/statm.
uint64_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * uint64_t(sysconf(_SC_PAGESIZE));
}

// AddSoftShadow(2, offset, offset) on the picture with the soft address-space limit `extra` bytes
// above the process, or with its k-th operator new failing (k >= 0); the limit is lifted before
// checking. 0: picture, alpha channel and undo list as they were; 3: the shadow complete with one
// new entry; 10: an exception escaped; 20: anything else.
int ShadowUnder(TSweepPicture& p, uint64_t extra, int64_t k, int32_t offset) {
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  if (extra) {
    const rlimit limited{AddressSpaceInUse() + extra, saved.rlim_max};
    if (setrlimit(RLIMIT_AS, &limited) != 0) return 100;
  }
  bool escaped = false;
  tAllocationsLeft = k;
  try {
    p.proc.AddSoftShadow(2, offset, offset, true, clBlack);
  } catch (...) {
    escaped = true;
  }
  tAllocationsLeft = -1;
  setrlimit(RLIMIT_AS, &saved);
  if (escaped) return 10;
  TKVBitmap& image = p.Picture();
  TKelvoraProc& proc = p.proc;
  const bool wrapped = image.GetBitmapWrapped();
  if (wrapped && (&image != p.proc.GetKVBitmap() || image.GetWidth() != p.callers.GetWidth() ||
                  image.GetHeight() != p.callers.GetHeight()))
    return 30;  // the caller's bitmap no longer is the picture
  // A class-library bitmap attached to the component keeps no alpha channel once it changed.
  const bool hasAlpha = image.GetHasAlphaChannel();
  TKVBitmap* after = image.GetAlphaChannel();
  const bool unchanged = image.GetWidth() == 1000 && image.GetHeight() == 1000 && PixelsOf(image) == p.pixels &&
                         after->GetWidth() == 1000 && after->GetHeight() == 1000 &&
                         PixelsOf(*after) == p.alphaBytes && proc.UndoCount() == 2 &&
                         proc.GetUndoCaptions(0) == "second" && proc.GetUndoCaptions(1) == "first";
  // Complete: the canvas and its alpha grown, the picture in the middle, its shadow below right.
  const int32_t grown = 1000 + 2 * offset + 10, middle = (grown - 1000) / 2;
  // Read only once the canvas is known to be grown: the unchanged picture has no such pixels.
  const bool sized = image.GetWidth() == grown && image.GetHeight() == grown && after->GetWidth() == grown &&
                     after->GetHeight() == grown;
  const bool shadow = sized && (wrapped ? !hasAlpha
                                        : image.GetAlpha(middle + 150, middle + 150) == 255 &&
                                              image.GetAlpha(middle + 950 + offset, middle + 850 + offset) != 0);
  const bool complete = shadow && Pixel(image, middle + 150, middle + 150) == TRGB{0, 150, 150} &&
                        proc.UndoCount() == 2 && proc.GetUndoCaptions(0) == "AddSoftShadow" &&
                        proc.GetUndoCaptions(1) == "second";
  return unchanged ? 0 : complete ? 3 : 20;
}

// Each case in a child started afresh (no thread of the parent's in it), whose sanitizer returns
// nothing for an allocation past the limit instead of ending the process, and prints no symbols.
class ShadowAllocation : public ::testing::Test {
protected:
  void SetUp() override {
    savedStyle_ = GTEST_FLAG_GET(death_test_style);
    const char* asan = std::getenv("ASAN_OPTIONS");
    hadAsan_ = asan != nullptr;
    savedAsan_ = asan ? asan : "";
    setenv("ASAN_OPTIONS", (savedAsan_ + ":allocator_may_return_null=1:symbolize=0").c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override {
    GTEST_FLAG_SET(death_test_style, savedStyle_);
    if (hadAsan_)
      setenv("ASAN_OPTIONS", savedAsan_.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
  }

private:
  std::string savedStyle_, savedAsan_;
  bool hadAsan_ = false;
};

// ShadowUnder in a child of this process for each case, the picture made once; the cases whose
// ending is not accepted are printed. Run in a child started afresh: a single thread forks.
int Sweep(const std::vector<std::pair<uint64_t, int64_t>>& cases, int32_t offset, bool mayComplete,
          TStorage storage = TStorage::memory) {
  TSweepPicture picture(storage);
  int failures = 0;
  for (const auto& [extra, k] : cases) {
    const pid_t pid = fork();
    if (pid == 0) _exit(ShadowUnder(picture, extra, k, offset));
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 99;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code != 0 && !(code == 3 && mayComplete)) {
      std::fprintf(stderr, "storage %d, offset %d, %llu MB, allocation %lld: %d\n", int(storage), offset,
                   static_cast<unsigned long long>(extra >> 20), static_cast<long long>(k), code);
      ++failures;
    }
  }
  return failures;
}

}  // namespace

TEST_F(ShadowAllocation, AShadowWhoseGrowthFailsLeavesPictureAlphaAndUndoListAsTheyWere) {
  // Every address-space limit from 40 to 160 MB above the process, in 4 MB steps, for a
  // 7010-square canvas (196 MB with its alpha channel) that never fits; every 8 MB up to 104 for a
  // 3410-square one (47 MB) that fits from some limit on.
  std::vector<std::pair<uint64_t, int64_t>> limits, fewer;
  for (uint64_t mb = 40; mb <= 160; mb += 4) limits.emplace_back(mb << 20, -1);
  for (uint64_t mb = 40; mb <= 104; mb += 8) fewer.emplace_back(mb << 20, -1);
  EXPECT_EXIT(_exit(Sweep(limits, 3000, false) + Sweep(fewer, 1200, true)), ::testing::ExitedWithCode(0), "");
}

TEST_F(ShadowAllocation, AClassLibraryPictureWhoseShadowCannotBeHadIsLeftAsItWas) {
  // The 7010-square canvas (147 MB of pixels, 49 MB of alpha) of a picture in a class-library
  // bitmap, its own or the caller's, under every limit from 160 to 320 MB in 16 MB steps: the
  // picture as it was, or complete, whatever the limit.
  std::vector<std::pair<uint64_t, int64_t>> limits;
  for (uint64_t mb = 160; mb <= 320; mb += 16) limits.emplace_back(mb << 20, -1);
  EXPECT_EXIT(_exit(Sweep(limits, 3000, true, TStorage::classLibrary) + Sweep(limits, 3000, true, TStorage::wrapped)),
              ::testing::ExitedWithCode(0), "");
}

TEST(ShadowAllocationCount, AShadowWhoseKthAllocationFailsLeavesPictureAlphaAndUndoListAsTheyWere) {
  // Each allocation of the call failing in turn, until the call makes no more and completes.
  for (TStorage storage : {TStorage::memory, TStorage::classLibrary, TStorage::wrapped}) {
    bool completed = false;
    for (int64_t k = 0; k < 400 && !completed; ++k) {
      TSweepPicture picture(storage);
      const int code = ShadowUnder(picture, 0, k, 40);
      EXPECT_TRUE(code == 0 || code == 3) << "storage " << int(storage) << ", allocation " << k << ": " << code;
      completed = code == 3;
    }
    EXPECT_TRUE(completed) << int(storage);
  }
}

TEST(RasterAllocation, ARasterWhoseHelpersCannotBeHadIsMadeOrRefusedCleanly) {
  // A 48 MB raster has its pages made present on helper threads; each allocation on the way
  // failing in turn gives the raster or std::bad_alloc, never a helper left running unjoined.
  EXPECT_EXIT(
      {
        int made = 0;
        for (int64_t k = 0; k < 12; ++k) {
          TKVBitmap bitmap;
          bitmap.MinFileSize = INT64_MAX;
          tAllocationsLeft = k;
          try {
            bitmap.Allocate(4000, 4000, kv24RGB);
          } catch (const std::bad_alloc&) {
          }
          tAllocationsLeft = -1;
          made += !bitmap.IsEmpty();
          if (!bitmap.IsEmpty()) bitmap.GetScanLine(3999)[11999] = 1;
        }
        _exit(made > 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
