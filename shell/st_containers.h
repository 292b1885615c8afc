// Containers of untyped data pointers: the container base, the doubly linked list and the
// double-ended queue. A container owns its nodes and hands each node's data to its disposal
// routine when the node is destroyed. Every operation takes the container's re-entrant lock.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/stream.h"
#include "shell/st_classes.h"
#include "shell/st_filer.h"

class TStContainer;

using TCompareFunc = std::function<int32_t(void* data1, void* data2)>;
using TDisposeDataProc = std::function<void(void* data)>;
using TLoadDataFunc = std::function<void*(TReader& reader)>;
using TStoreDataProc = std::function<void(TWriter& writer, void* data)>;
using TIterateFunc = std::function<bool(TStContainer* container, TStNode* node, void* otherData)>;
using TIteratePointerFunc = std::function<bool(TStContainer* container, void* data, void* otherData)>;
using TIterateUntypedFunc = std::function<bool(TStContainer* container, void* data, void* otherData)>;
using TStCompareEvent = std::function<void(TStContainer* sender, void* data1, void* data2, int32_t& result)>;
using TStDisposeDataEvent = std::function<void(TStContainer* sender, void* data)>;
using TStLoadDataEvent = std::function<void(TStContainer* sender, TReader& reader, void*& data)>;
using TStStoreDataEvent = std::function<void(TStContainer* sender, TWriter& writer, void* data)>;

// One datum. Descendants override ClassType with their own class reference.
class TStNode {
public:
  explicit TStNode(void* data) : Data(data) {}
  virtual ~TStNode() = default;
  TStNode(const TStNode&) = delete;
  TStNode& operator=(const TStNode&) = delete;

  static const TStClass* ClassInfo();
  virtual const TStClass* ClassType() const { return ClassInfo(); }

  void* Data;
};

class TStListNode : public TStNode {
public:
  explicit TStListNode(void* data) : TStNode(data) {}
  static const TStClass* ClassInfo();
  const TStClass* ClassType() const override { return ClassInfo(); }

  TStListNode* NextNode = nullptr;
  TStListNode* PrevNode = nullptr;
};

class TStContainer {
public:
  TStContainer(TStNodeClass nodeClass, int32_t dummy);
  virtual ~TStContainer() = default;
  TStContainer(const TStContainer&) = delete;
  TStContainer& operator=(const TStContainer&) = delete;

  static const TStClass* ClassInfo();
  virtual const TStClass* ClassType() const { return ClassInfo(); }

  virtual void ForEachPointer(const TIteratePointerFunc& action, void* otherData) {}
  virtual void ForEachUntypedVar(const TIterateUntypedFunc& action, void* otherData) {}
  virtual void GetArraySizes(uint32_t& rowCount, uint32_t& colCount, uint32_t& elSize);
  virtual void SetArraySizes(uint32_t rowCount, uint32_t colCount, uint32_t elSize) {}
  virtual bool StoresPointers() const { return false; }
  virtual bool StoresUntypedVars() const { return false; }
  virtual void Clear() = 0;
  virtual int32_t DoCompare(void* data1, void* data2);
  virtual void DoDisposeData(void* data);
  // Raises 60 without a load routine.
  virtual void* DoLoadData(TReader& reader);
  // Raises 59 without a store routine.
  virtual void DoStoreData(TWriter& writer, void* data);

  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void StoreToStream(TStream& stream) = 0;
  void LoadFromFile(const std::string& fileName);
  void StoreToFile(const std::string& fileName);

  // Clear, then the source's data through the action; false for a source that stores none.
  bool AssignPointers(TStContainer* source, const TIteratePointerFunc& action);
  bool AssignUntypedVars(TStContainer* source, const TIterateUntypedFunc& action);

  void SetCompare(TCompareFunc f) { compare_ = std::move(f); }
  void SetDisposeData(TDisposeDataProc f) { disposeData_ = std::move(f); }
  void SetLoadData(TLoadDataFunc f) { loadData_ = std::move(f); }
  void SetStoreData(TStoreDataProc f) { storeData_ = std::move(f); }
  void IncNodeProtection() { ++nodeProtection_; }
  void DecNodeProtection() { --nodeProtection_; }
  void EnterCS() { cs_.lock(); }
  void LeaveCS() { cs_.unlock(); }
  void DisposeNodeData(TStNode* node);

  int32_t GetCount() const { return count_; }
  TStNodeClass GetNodeClass() const { return nodeClass_; }
  int32_t GetNodeProtection() const { return nodeProtection_; }

  TStCompareEvent OnCompare;
  TStDisposeDataEvent OnDisposeData;
  TStLoadDataEvent OnLoadData;
  TStStoreDataEvent OnStoreData;

protected:
  void CopyRoutinesTo(TStContainer& other) const;

  TCompareFunc compare_;
  TDisposeDataProc disposeData_;
  TLoadDataFunc loadData_;
  TStoreDataProc storeData_;
  std::recursive_mutex cs_;
  TStNodeClass nodeClass_;
  int32_t nodeProtection_ = 0;
  int32_t count_ = 0;
};

// An iteration action that disposes of a node's data and frees the node.
bool DestroyNode(TStContainer* container, TStNode* node, void* otherData);

class TStList : public TStContainer {
public:
  // The node class must be TStListNode or descend from it (else 52).
  explicit TStList(TStNodeClass nodeClass = TStListNode::ClassInfo());
  ~TStList() override;

  static const TStClass* ClassInfo();
  const TStClass* ClassType() const override { return ClassInfo(); }

  // Data pointers are shared, not copied.
  void Assign(TStContainer* source);
  void ForEachPointer(const TIteratePointerFunc& action, void* otherData) override;
  bool StoresPointers() const override { return true; }
  void Clear() override;
  void LoadFromStream(TStream& stream) override;
  void StoreToStream(TStream& stream) override;

  TStListNode* Append(void* data);
  TStListNode* Insert(void* data);
  TStListNode* InsertSorted(void* data);
  TStListNode* Place(void* data, TStListNode* node);
  TStListNode* PlaceBefore(void* data, TStListNode* node);
  void Delete(TStListNode* node);
  TStListNode* Find(void* data);
  TStListNode* Iterate(const TIterateFunc& action, bool up, void* otherData);
  TStListNode* Next(TStListNode* node);
  TStListNode* Prev(TStListNode* node);
  int32_t Posn(TStListNode* node);
  int32_t Distance(TStListNode* node1, TStListNode* node2);
  TStListNode* Nth(int32_t index);
  TStListNode* NthFrom(TStListNode* node, int32_t count);
  void MoveToHead(TStListNode* node);
  // Moves every node of other after node (before Head when node is nil); other is freed.
  void Join(TStListNode* node, std::unique_ptr<TStList> other);
  // A new list of the same class holding node and all that follow; nil when node is not here.
  std::unique_ptr<TStList> Split(TStListNode* node);
  void Sort();

  TStListNode* Head() const { return head_; }
  TStListNode* Tail() const { return tail_; }
  int32_t LastIndex() const { return lastIndex_; }

private:
  TStListNode* NewNode(void* data);
  void CheckNodeClass(TStNode* node) const;
  void LinkBefore(TStListNode* node, TStListNode* before);
  void LinkAfter(TStListNode* node, TStListNode* after);
  void Unlink(TStListNode* node);

  TStListNode* head_ = nullptr;
  TStListNode* tail_ = nullptr;
  int32_t lastIndex_ = -1;
  TStListNode* lastNode_ = nullptr;
};

class TStDQue : public TStList {
public:
  explicit TStDQue(TStNodeClass nodeClass = TStListNode::ClassInfo()) : TStList(nodeClass) {}
  static const TStClass* ClassInfo();
  const TStClass* ClassType() const override { return ClassInfo(); }

  void PushHead(void* data);
  void PushTail(void* data);
  // Each disposes of the datum it removes.
  void PopHead();
  void PopTail();
  void PeekHead(void*& data);
  void PeekTail(void*& data);
};
