// Window messages of controls: numbers, scroll-bar codes and the event that carries a posted
// message to a control's window.
#pragma once
#include <QEvent>
#include <cstdint>

struct TMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

constexpr uint32_t WM_HSCROLL = 0x0114;
constexpr uint32_t WM_VSCROLL = 0x0115;
constexpr uint32_t WM_USER = 0x0400;
// Clipboard commands sent to edit controls.
constexpr uint32_t WM_CUT = 0x0300;
constexpr uint32_t WM_COPY = 0x0301;
constexpr uint32_t WM_PASTE = 0x0302;
constexpr uint32_t WM_UNDO = 0x0304;

// Scroll bars.
constexpr int32_t SB_HORZ = 0;
constexpr int32_t SB_VERT = 1;

// Scroll codes, in the low word of WM_HSCROLL / WM_VSCROLL; the high word holds the thumb position.
constexpr int32_t SB_LINEUP = 0, SB_LINELEFT = 0;
constexpr int32_t SB_LINEDOWN = 1, SB_LINERIGHT = 1;
constexpr int32_t SB_PAGEUP = 2, SB_PAGELEFT = 2;
constexpr int32_t SB_PAGEDOWN = 3, SB_PAGERIGHT = 3;
constexpr int32_t SB_THUMBPOSITION = 4;
constexpr int32_t SB_THUMBTRACK = 5;
constexpr int32_t SB_TOP = 6, SB_LEFT = 6;
constexpr int32_t SB_BOTTOM = 7, SB_RIGHT = 7;
constexpr int32_t SB_ENDSCROLL = 8;

// Arrows of EnableScrollBar.
constexpr uint32_t ESB_ENABLE_BOTH = 0;
constexpr uint32_t ESB_DISABLE_LEFT = 1, ESB_DISABLE_UP = 1;
constexpr uint32_t ESB_DISABLE_RIGHT = 2, ESB_DISABLE_DOWN = 2;
constexpr uint32_t ESB_DISABLE_BOTH = 3;

constexpr uintptr_t MakeScrollWParam(int32_t code, int32_t position) {
  return (static_cast<uintptr_t>(code) & 0xFFFF) | ((static_cast<uintptr_t>(position) & 0xFFFF) << 16);
}
constexpr int32_t ScrollCode(uintptr_t wParam) { return static_cast<int32_t>(wParam & 0xFFFF); }
constexpr int32_t ScrollThumbPosition(uintptr_t wParam) { return static_cast<int32_t>((wParam >> 16) & 0xFFFF); }

// A message posted to a control's window; delivered in posting order, never merged.
class TMessageEvent : public QEvent {
public:
  explicit TMessageEvent(const TMessage& message) : QEvent(EventType()), message_(message) {}
  const TMessage& Message() const { return message_; }
  // The event type, registered with Qt on first use.
  static QEvent::Type EventType();

private:
  TMessage message_;
};
