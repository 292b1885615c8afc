// Posting a message to a control's window by the window's id (TControl::GetWindowId), from any
// thread. A window is entered when it is created and removed, under the registry's lock, before
// it goes; a message for an id that is not entered is dropped.
#pragma once
#include <cstdint>

class QObject;

void KVRegisterWindowId(uint64_t id, QObject* window);
void KVUnregisterWindowId(uint64_t id);
// False when no live window has that id (0 never has one).
bool KVPostMessageById(uint64_t id, uint32_t msg, uintptr_t wParam, intptr_t lParam);
