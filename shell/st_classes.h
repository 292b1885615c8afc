// Class references of the containers and their nodes, and the name -> class registry that
// resolves the class names of container streams.
#pragma once
#include <functional>
#include <string>

class TStNode;
class TStList;

// A class reference: its name, its parent class and how to create an instance.
struct TStClass {
  std::string Name;
  const TStClass* Parent = nullptr;
  std::function<TStNode*(void* data)> NewNode;                   // node classes
  std::function<TStList*(const TStClass* nodeClass)> NewList;    // list classes

  // True when this class is ancestor or descends from it.
  bool InheritsFrom(const TStClass* ancestor) const;

  template <class T>
  static TStClass Node(std::string name, const TStClass* parent) {
    return {std::move(name), parent, [](void* data) -> TStNode* { return new T(data); }, nullptr};
  }
  template <class T>
  static TStClass List(std::string name, const TStClass* parent) {
    return {std::move(name), parent, nullptr, [](const TStClass* nodeClass) -> TStList* { return new T(nodeClass); }};
  }
};

using TStNodeClass = const TStClass*;
using TStListClass = const TStClass*;

// True when b is a or descends from a.
bool IsOrInheritsFrom(const TStClass* a, const TStClass* b);

// The registry: nothing is registered until a user registers it.
void RegisterStClass(const TStClass* cls);
void UnRegisterStClass(const TStClass* cls);
const TStClass* FindStClass(const std::string& name);
