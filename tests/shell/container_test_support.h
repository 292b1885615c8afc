// Helpers shared by the container tests.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "shell/st_containers.h"
#include "shell/st_errors.h"

inline void* P(intptr_t v) { return reinterpret_cast<void*>(v); }
inline intptr_t V(void* p) { return reinterpret_cast<intptr_t>(p); }

// A node class of the tests' own.
class TMyNode : public TStListNode {
public:
  using TStListNode::TStListNode;
  static const TStClass* ClassInfo() {
    static const TStClass cls = TStClass::Node<TMyNode>("TMyNode", TStListNode::ClassInfo());
    return &cls;
  }
  const TStClass* ClassType() const override { return ClassInfo(); }
};

// The code of the container error the action raises; 0 when it raises none.
inline int32_t ContainerCode(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const ECbContainerError& e) {
    if (message) *message = e.Message();
    return e.ErrorCode;
  }
  return 0;
}
