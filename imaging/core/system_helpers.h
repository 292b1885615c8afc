// Operating-system helpers shared by the library's components.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/graphics_types.h"

class QWidget;
class TComponent;

// Font attributes as the system describes a font (the 60-byte ANSI layout, lfFaceName
// zero-terminated); a non-zero style byte sets the style.
struct LOGFONT {
  int32_t lfHeight = 0;
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0;  // tenths of a degree
  int32_t lfOrientation = 0;
  int32_t lfWeight = 0;
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;
  uint8_t lfPitchAndFamily = 0;
  char lfFaceName[32] = {};
};
static_assert(sizeof(LOGFONT) == 60 && offsetof(LOGFONT, lfFaceName) == 28);

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
  bool operator==(const TGUID&) const = default;
};

// Centres a dialog; a host that sets KVDefDialogCenter takes over the centring (nil at start-up).
using TKVDialogCenter = void (*)(QWidget* handle);
extern TKVDialogCenter KVDefDialogCenter;

// Minimum image size in bytes from which a bitmap keeps its pixels in a temporary file;
// -1 lets the bitmap derive it from the free memory.
extern int64_t KVDefMinFileSize;

// System version and session tests, fixed for this platform.
bool KVIs_Win2000_ME_XP();
bool KVIs_XP();
bool KVIs_98();
bool KVIsRemoteSession();
bool KVMMXSupported();

// Available physical memory in bytes (MemAvailable), 0 when it cannot be read.
int64_t KVGetFreeMemory();

// The window of the first windowed control from component along its owners, when that window
// already exists; null otherwise. Never creates a window.
QWidget* KVFindHandle(const TComponent* component);

// Where KVCenterWindow puts a window of the given outer size: centred horizontally and a third
// of the free height from the top of the screen (divisions truncate toward zero).
TPoint KVCenteredWindowPosition(const TRect& screen, int32_t width, int32_t height);
// KVDefDialogCenter(handle) when set, else moves the window to KVCenteredWindowPosition on the
// primary screen.
void KVCenterWindow(QWidget* handle);

// Bold from weight 700; the empty set for nil.
TFontStyles KVExtractStylesFromLogFont(const LOGFONT* logFont);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case.
std::string KVConvertGUIDToString(const TGUID& guid);
// Reads the digits from their fixed positions in either case; a text shorter than 38
// characters or with a non-hexadecimal digit gives the all-zero GUID.
void KVConvertStringToGUID(const std::string& text, TGUID& guid);

// Whole pages straight from the operating system; nil on failure.
void* KVSystemAlloc(size_t size);
// Releases a block from KVSystemAlloc and sets the variable to nil.
void KVSystemFree(void*& block);

// Re-selects the current printer without its settings: printer and output file stay, paper,
// orientation, margins and copies return to the printer's defaults (GUI thread).
void KVResetPrinter();
