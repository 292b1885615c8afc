/*
 * Answers questions about the system and gives the library page-level memory, window centring,
 * font style and GUID conversion, and a printer reset. KVSystemAlloc and KVSystemFree share a
 * locked table of block sizes, because unmapping needs a length that the caller does not pass.
 * KVCenterWindow gives way to the KVDefDialogCenter callback when one is set. The other functions
 * stand on their own.
 */
#include "imaging/core/system_helpers.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/component.h"
#include "platform/printer.h"
#include "platform/window_placement.h"

TKVDialogCenter KVDefDialogCenter = nullptr;
int64_t KVDefMinFileSize = -1;

bool KVIs_Win2000_ME_XP() { return true; }
bool KVIs_XP() { return false; }
bool KVIs_98() { return false; }
bool KVIsRemoteSession() { return false; }

bool KVMMXSupported() {
#if defined(__i386__) || defined(__x86_64__)
  // Needed when the question is asked from a static constructor, before the CPU data has been set
  // up.
  __builtin_cpu_init();
  return __builtin_cpu_supports("mmx");
#else
  return false;
#endif
}

int64_t KVGetFreeMemory() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  int64_t kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    long long value = 0;
    // sscanf returns 1 only on the line that carries this label; if none does, kib stays 0 and so
    // does the result.
    if (std::sscanf(line, "MemAvailable: %lld kB", &value) == 1) {
      kib = value;
      break;
    }
  }
  std::fclose(f);
  // The kernel's kB here are units of 1024 bytes.
  return kib * 1024;
}

namespace {
// Sizes of the blocks handed out, so that KVSystemFree can unmap them.
std::mutex gSystemBlocksLock;
// Built on first use, so allocation works even during static initialisation. Callers hold
// gSystemBlocksLock.
std::unordered_map<void*, size_t>& SystemBlocks() {
  static std::unordered_map<void*, size_t> blocks;
  return blocks;
}
}  // namespace

void* KVSystemAlloc(size_t size) {
  // mmap refuses a length of zero.
  if (size == 0) size = 1;
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure with MAP_FAILED, which is not a null pointer.
  if (block == MAP_FAILED) return nullptr;
  std::lock_guard<std::mutex> lock(gSystemBlocksLock);
  SystemBlocks()[block] = size;
  return block;
}

void KVSystemFree(void*& block) {
  if (!block) return;
  size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(gSystemBlocksLock);
    auto it = SystemBlocks().find(block);
    if (it != SystemBlocks().end()) {
      size = it->second;
      // The entry goes before the unmapping. The other way round, another thread could be given
      // the same address and record it, and this erase would then drop the new entry.
      SystemBlocks().erase(it);
    }
  }
  // A pointer that is not in the table is not unmapped, but the caller's variable is still
  // cleared.
  if (size != 0) ::munmap(block, size);
  block = nullptr;
}

QWidget* KVFindHandle(const TComponent* component) {
  while (component && !component->IsWindowedControl()) component = component->GetOwner();
  return component ? component->AllocatedHandle() : nullptr;
}

TPoint KVCenteredWindowPosition(const TRect& screen, int32_t width, int32_t height) {
  // A 600 x 480 window on a 1920 x 1080 screen at the origin lands at 1320 / 2 = 660 and 600 / 3 =
  // 200. A window larger than the screen gets a negative offset.
  return TPoint{screen.Left + (screen.Width() - width) / 2, screen.Top + (screen.Height() - height) / 3};
}

void KVCenterWindow(QWidget* handle) {
  // The callback is asked before the null test, so it has to cope with a null handle.
  if (KVDefDialogCenter) {
    KVDefDialogCenter(handle);
    return;
  }
  if (!handle) return;
  const TRect frame = WindowFrameRect(handle);
  const TPoint at = KVCenteredWindowPosition(PrimaryScreenRect(), frame.Width(), frame.Height());
  MoveWindowTo(handle, at.x, at.y);
}

TFontStyles KVExtractStylesFromLogFont(const LOGFONT* logFont) {
  TFontStyles styles;
  if (!logFont) return styles;
  if (logFont->lfWeight >= 700) styles.Include(fsBold);
  if (logFont->lfItalic) styles.Include(fsItalic);
  if (logFont->lfUnderline) styles.Include(fsUnderline);
  if (logFont->lfStrikeOut) styles.Include(fsStrikeOut);
  return styles;
}

std::string KVConvertGUIDToString(const TGUID& guid) {
  // 38 characters and the terminating zero.
  char text[39];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.D1, guid.D2,
                guid.D3, guid.D4[0], guid.D4[1], guid.D4[2], guid.D4[3], guid.D4[4], guid.D4[5], guid.D4[6],
                guid.D4[7]);
  return text;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the hexadecimal digits at 1-based positions first .. last; false on a non-digit.
bool HexField(const std::string& text, size_t first, size_t last, uint32_t& value) {
  value = 0;
  for (size_t i = first - 1; i < last; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    // Four bits per digit, so a field of up to eight digits fits.
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return true;
}
}  // namespace

void KVConvertStringToGUID(const std::string& text, TGUID& guid) {
  guid = TGUID{};
  // The last digit read is at position 37, so this length keeps the reads inside the text. Braces
  // and hyphens are not checked.
  if (text.size() < 38) return;
  // Parsing goes into a separate value, so a bad digit late in the text leaves guid all zero and
  // not half filled.
  TGUID parsed;
  uint32_t d2 = 0, d3 = 0, byte = 0;
  bool ok = HexField(text, 2, 9, parsed.D1) && HexField(text, 11, 14, d2) && HexField(text, 16, 19, d3);
  // Bytes of the fourth field start at positions 21, 23 and 26, 28, ..., 36.
  const size_t byteStarts[8] = {21, 23, 26, 28, 30, 32, 34, 36};
  for (int i = 0; ok && i < 8; ++i) {
    ok = HexField(text, byteStarts[i], byteStarts[i] + 1, byte);
    parsed.D4[i] = static_cast<uint8_t>(byte);
  }
  if (!ok) return;
  parsed.D2 = static_cast<uint16_t>(d2);
  parsed.D3 = static_cast<uint16_t>(d3);
  guid = parsed;
}

void KVResetPrinter() { Printer().Reset(); }
