/*
 * Keeps a mutex-guarded map from names to class references and answers ancestry questions by
 * following Parent pointers, where a class counts as its own ancestor.
 */
#include "shell/st_classes.h"

#include <map>
#include <mutex>

namespace {
std::mutex registryLock;
std::map<std::string, const TStClass*>& Registry() {
  static std::map<std::string, const TStClass*> registry;
  return registry;
}
}  // namespace

bool TStClass::InheritsFrom(const TStClass* ancestor) const {
  for (const TStClass* c = this; c; c = c->Parent)
    if (c == ancestor) return true;
  return false;
}

bool IsOrInheritsFrom(const TStClass* a, const TStClass* b) { return b && b->InheritsFrom(a); }

void RegisterStClass(const TStClass* cls) {
  std::lock_guard<std::mutex> lock(registryLock);
  // The pointer is stored, so cls must outlive its registration; a second class of the same name
  // replaces the first.
  Registry()[cls->Name] = cls;
}

void UnRegisterStClass(const TStClass* cls) {
  std::lock_guard<std::mutex> lock(registryLock);
  auto it = Registry().find(cls->Name);
  // A class that was replaced cannot remove its successor.
  if (it != Registry().end() && it->second == cls) Registry().erase(it);
}

const TStClass* FindStClass(const std::string& name) {
  std::lock_guard<std::mutex> lock(registryLock);
  auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : it->second;
}
