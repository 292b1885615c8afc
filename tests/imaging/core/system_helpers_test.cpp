/*
 * Checks helpers that deal with the operating system, windows and component owners, along with
 * GUID text, font styles and centring arithmetic. Pure calculations are compared with values
 * worked by hand; the others are held against an independent source, such as the window's real
 * frame, sysconf or /proc/meminfo. Centring is tested first as arithmetic on given rectangles and
 * then on a real window, whose expected position comes from that same arithmetic. The centring
 * hook is a global, so the test that sets it clears it before its expectations run.
 */
#include "imaging/core/system_helpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QWidget>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <type_traits>

#include "platform/window_placement.h"
#include "tests/support/test_windowed_control.h"

TEST(SystemHelpers, PlatformAnswers) {
  EXPECT_TRUE(KVIs_Win2000_ME_XP());
  EXPECT_FALSE(KVIs_XP());
  EXPECT_FALSE(KVIs_98());
  EXPECT_FALSE(KVIsRemoteSession());
#if defined(__x86_64__)
  EXPECT_TRUE(KVMMXSupported());  // every x86-64 processor has MMX
#endif
  // The type is checked separately because -1 would compare equal in a narrower integer too.
  static_assert(std::is_same_v<decltype(KVDefMinFileSize), int64_t>);
  EXPECT_EQ(KVDefMinFileSize, -1);
}

TEST(SystemHelpers, GuidText) {
  TGUID guid;
  guid.D1 = 255;
  guid.D2 = 0xABCD;
  guid.D3 = 0x0102;
  // The first two bytes form the fourth group of the text and the other six the last group. With
  // 32 digits, four hyphens and two braces the text is 38 characters long.
  const uint8_t bytes[8] = {0x89, 0xAB, 0x00, 0x01, 0xFE, 0xDC, 0x10, 0x7F};
  std::memcpy(guid.D4, bytes, 8);
  const std::string text = KVConvertGUIDToString(guid);
  EXPECT_EQ(text, "{000000ff-abcd-0102-89ab-0001fedc107f}");
  EXPECT_EQ(text.rfind("{000000ff-", 0), 0u);
  EXPECT_EQ(text.size(), 38u);

  TGUID back;
  KVConvertStringToGUID(text, back);
  EXPECT_EQ(back, guid);
  // Parsing accepts upper-case digits, but formatting gives lower case again.
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  TGUID backUpper;
  KVConvertStringToGUID(upper, backUpper);
  EXPECT_EQ(backUpper, guid);
  EXPECT_EQ(KVConvertGUIDToString(backUpper), text);
}

TEST(SystemHelpers, MalformedGuidTextGivesTheNullGuid) {
  // Besides the empty text, these are one digit short, contain a "g", or have a space in place of
  // a digit. The last two have the right length, so a length check alone would let them through.
  for (const char* bad : {"", "{000000ff-abcd-0102-89ab-0001fedc107}", "{000000fg-abcd-0102-89ab-0001fedc107f}",
                          "{000000ff-abcd-0102-89ab-0001fedc1 7f}"}) {
    TGUID guid;
    // A nonzero start shows that failed parsing clears the result instead of leaving it as it was.
    guid.D1 = 7;
    KVConvertStringToGUID(bad, guid);
    EXPECT_EQ(guid, TGUID{}) << bad;
  }
}

TEST(SystemHelpers, FontStylesFromLogFont) {
  LOGFONT font;
  font.lfWeight = 600;
  EXPECT_TRUE(KVExtractStylesFromLogFont(&font).Empty());
  // The limit for bold lies above 600 and no higher than 700.
  font.lfWeight = 700;
  EXPECT_EQ(KVExtractStylesFromLogFont(&font), TFontStyles{fsBold});
  font.lfWeight = 400;
  font.lfItalic = 1;
  // Any nonzero value has to count as set; a comparison with 1 would miss this one.
  font.lfUnderline = 255;
  font.lfStrikeOut = 1;
  EXPECT_EQ(KVExtractStylesFromLogFont(&font), (TFontStyles{fsItalic, fsUnderline, fsStrikeOut}));
  EXPECT_TRUE(KVExtractStylesFromLogFont(nullptr).Empty());
}

TEST(SystemHelpers, CentredPosition) {
  // The window is halved horizontally but placed a third of the way down: (1200 - 400) / 2 is 400
  // and (900 - 300) / 3 is 200. The screen's own left and top are added afterwards, as the case
  // starting at 1920 shows.
  EXPECT_EQ(KVCenteredWindowPosition(Rect(0, 0, 1200, 900), 400, 300), (TPoint{400, 200}));
  EXPECT_EQ(KVCenteredWindowPosition(Rect(0, 0, 1201, 901), 400, 300), (TPoint{400, 200}));
  // Larger than the screen: truncation toward zero, not down.
  EXPECT_EQ(KVCenteredWindowPosition(Rect(0, 0, 100, 100), 301, 201), (TPoint{-100, -33}));
  EXPECT_EQ(KVCenteredWindowPosition(Rect(1920, 0, 3120, 900), 400, 300), (TPoint{2320, 200}));
}

namespace {
QWidget* gCentreHookWindow = nullptr;
int gCentreHookCalls = 0;
void CountingCentreHook(QWidget* handle) {
  gCentreHookWindow = handle;
  ++gCentreHookCalls;
}
}  // namespace

TEST(SystemHelpers, CenterWindowMovesWithinThePrimaryScreen) {
  const TRect screen = PrimaryScreenRect();
  ASSERT_GT(screen.Width(), 0);
  QWidget window;
  window.resize(200, 90);
  window.move(3, 4);
  KVCenterWindow(&window);
  const TRect frame = WindowFrameRect(&window);
  EXPECT_EQ(frame.Width(), 200);
  EXPECT_EQ(frame.Height(), 90);
  const TPoint expected = KVCenteredWindowPosition(screen, 200, 90);
  EXPECT_EQ((TPoint{frame.Left, frame.Top}), expected);
  // If the start position happened to be the centred one, a window that never moved would pass.
  EXPECT_NE(expected, (TPoint{3, 4}));
}

TEST(SystemHelpers, CenterWindowCallsOnlyTheHookWhenSet) {
  QWidget window;
  window.resize(200, 90);
  window.move(3, 4);
  KVDefDialogCenter = CountingCentreHook;
  gCentreHookCalls = 0;
  KVCenterWindow(&window);
  KVDefDialogCenter = nullptr;
  EXPECT_EQ(gCentreHookCalls, 1);
  EXPECT_EQ(gCentreHookWindow, &window);
  // The hook replaces the built-in move, so the window stays where it was put.
  EXPECT_EQ(window.pos(), QPoint(3, 4));
}

// The search starts at the component itself and follows owners, here nonVisual to panel to form,
// until it meets a windowed control. It reports that control's existing window and never creates
// one.
TEST(SystemHelpers, FindHandleWalksToTheFirstWindowedOwner) {
  EXPECT_EQ(KVFindHandle(nullptr), nullptr);
  TTestWindowedControl form;
  auto* panel = new TComponent(&form);
  auto* nonVisual = new TComponent(panel);
  EXPECT_EQ(KVFindHandle(nonVisual), nullptr);  // the form has no window yet
  EXPECT_EQ(form.AllocatedHandle(), nullptr);   // and asking did not create one
  QWidget* window = form.HandleNeeded();
  EXPECT_EQ(KVFindHandle(nonVisual), window);
  EXPECT_EQ(KVFindHandle(&form), window);

  // The first windowed control decides, even without a window while an outer one has it.
  auto* inner = new TTestWindowedControl(panel);
  auto* owned = new TComponent(inner);
  EXPECT_EQ(KVFindHandle(owned), nullptr);
  EXPECT_EQ(KVFindHandle(owned), KVFindHandle(inner));
  EXPECT_EQ(KVFindHandle(owned), inner->HandleNeeded());

  // A chain that ends without a windowed control gives null.
  TComponent lonely;
  EXPECT_EQ(KVFindHandle(&lonely), nullptr);
}

TEST(SystemHelpers, SystemAllocGivesWritablePages) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The odd 17 bytes reach into a fourth page, so filling the block to its last byte shows that
  // the size was rounded up and not down.
  const size_t size = 3 * page + 17;
  void* block = KVSystemAlloc(size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % page, 0u);
  std::memset(block, 0xA5, size);
  EXPECT_EQ(static_cast<uint8_t*>(block)[size - 1], 0xA5);
  // Freeing also nulls the caller's pointer, which makes the second call harmless.
  KVSystemFree(block);
  EXPECT_EQ(block, nullptr);
  KVSystemFree(block);  // nil is ignored
  EXPECT_EQ(block, nullptr);
}

namespace {
int64_t MemAvailableFromProc() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    std::string key;
    int64_t kib = 0;
    // The file gives this figure in KiB. Lines whose second field is not a number fail the
    // extraction and are passed over; if the key is absent, -1 trips the caller's assertion.
    if (fields >> key >> kib && key == "MemAvailable:") return kib * 1024;
  }
  return -1;
}
}  // namespace

TEST(SystemHelpers, FreeMemoryIs64Bit) {
  const int64_t reference = MemAvailableFromProc();
  ASSERT_GT(reference, 0);
  const int64_t free = KVGetFreeMemory();
  // The two readings are taken at different moments, so some drift is allowed.
  EXPECT_NEAR(static_cast<double>(free), static_cast<double>(reference), 512.0 * 1024 * 1024);
  // The extra 512 MiB equals that tolerance, so a reading within it still exceeds 2^31, which a
  // signed 32-bit result could not hold.
  if (reference > (int64_t(1) << 31) + (int64_t(512) << 20)) {
    EXPECT_GT(free, int64_t(1) << 31);
  }
}
