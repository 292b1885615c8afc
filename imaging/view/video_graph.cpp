// The registry of live video sources, by id.
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "imaging/view/view_messages.h"

namespace {

std::mutex& Lock() {
  // Built on first use, so a graph constructed during static initialisation finds it ready.
  static std::mutex lock;
  return lock;
}

std::unordered_map<intptr_t, TKVVideoGraph*>& Live() {
  static std::unordered_map<intptr_t, TKVVideoGraph*> graphs;
  return graphs;
}

}  // namespace

TKVVideoGraph::TKVVideoGraph() {
  static std::atomic<intptr_t> lastId{0};
  // Ids start at 1 and are not handed out again, so the id of a destroyed graph finds nullptr
  // instead of a newer graph.
  id_ = ++lastId;
  std::lock_guard lock(Lock());
  Live()[id_] = this;
}

TKVVideoGraph::~TKVVideoGraph() {
  std::lock_guard lock(Lock());
  Live().erase(id_);
}

TKVVideoGraph* TKVVideoGraph::Find(intptr_t id) {
  std::lock_guard lock(Lock());
  const auto it = Live().find(id);
  return it == Live().end() ? nullptr : it->second;
}
