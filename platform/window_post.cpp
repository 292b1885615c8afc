/*
 * Keeps one process-wide map from window id to QObject behind a mutex and turns each post into a
 * TMessageEvent queued on the object found.
 */
#include "platform/window_post.h"

#include <QCoreApplication>
#include <mutex>
#include <unordered_map>

#include "platform/messages.h"

namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::unordered_map<uint64_t, QObject*>& Registry() {
  static std::unordered_map<uint64_t, QObject*> windows;
  return windows;
}

}  // namespace

void KVRegisterWindowId(uint64_t id, QObject* window) {
  if (id == 0 || !window) return;
  std::lock_guard lock(RegistryLock());
  Registry()[id] = window;
}

void KVUnregisterWindowId(uint64_t id) {
  std::lock_guard lock(RegistryLock());
  Registry().erase(id);
}

bool KVPostMessageById(uint64_t id, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // Held until postEvent returns, so an unregister on another thread cannot slip in between the
  // lookup and the post.
  std::lock_guard lock(RegistryLock());
  const auto it = Registry().find(id);
  if (it == Registry().end()) return false;
  QCoreApplication::postEvent(it->second, new TMessageEvent(TMessage{msg, wParam, lParam, 0}));
  return true;
}
