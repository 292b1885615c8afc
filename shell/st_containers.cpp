/*
 * Implements a doubly linked list of untyped data pointers, the container base it builds on and a
 * double-ended queue on top. The base passes comparing, disposing, loading and storing to an event
 * or, failing that, to a plain routine. List operations hold the list's recursive lock, so they
 * can call one another. Nth remembers the last node it returned as a starting point, and
 * operations that shift positions must forget it by setting lastIndex_ to -1.
 */
#include "shell/st_containers.h"

#include <climits>
#include <utility>

#include "shell/st_errors.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Taken before the two lists' own locks by every Join.
std::recursive_mutex& ListJoinLock() {
  // Two threads joining the same pair of lists in opposite directions would otherwise each hold
  // one list's lock and wait for the other's.
  static std::recursive_mutex lock;
  return lock;
}

// The default comparison.
int32_t NoCompare(void*, void*) { RaiseContainerError(cbscNoCompare); }

}  // namespace

const TStClass* TStNode::ClassInfo() {
  // Built on the first call and then shared. InheritsFrom compares addresses, so there must be
  // just one instance per class.
  static const TStClass cls = TStClass::Node<TStNode>("TStNode", nullptr);
  return &cls;
}

const TStClass* TStListNode::ClassInfo() {
  static const TStClass cls = TStClass::Node<TStListNode>("TStListNode", TStNode::ClassInfo());
  return &cls;
}

const TStClass* TStContainer::ClassInfo() {
  static const TStClass cls{"TStContainer", nullptr, nullptr, nullptr};
  return &cls;
}

const TStClass* TStList::ClassInfo() {
  static const TStClass cls = TStClass::List<TStList>("TStList", TStContainer::ClassInfo());
  return &cls;
}

const TStClass* TStDQue::ClassInfo() {
  static const TStClass cls = TStClass::List<TStDQue>("TStDQue", TStList::ClassInfo());
  return &cls;
}

// ---- container base

TStContainer::TStContainer(TStNodeClass nodeClass, int32_t) : compare_(NoCompare), nodeClass_(nodeClass) {}

void TStContainer::GetArraySizes(uint32_t& rowCount, uint32_t& colCount, uint32_t& elSize) {
  rowCount = colCount = elSize = 0;
}

// The event wins over the routine. Since compare_ starts as NoCompare, ordering a list that was
// given neither raises.
int32_t TStContainer::DoCompare(void* data1, void* data2) {
  int32_t result = 0;
  if (OnCompare)
    OnCompare(this, data1, data2, result);
  else if (compare_)
    result = compare_(data1, data2);
  return result;
}

// Without an event or a routine the data is left alone, and whoever supplied it remains
// responsible for it.
void TStContainer::DoDisposeData(void* data) {
  if (OnDisposeData)
    OnDisposeData(this, data);
  else if (disposeData_)
    disposeData_(data);
}

void* TStContainer::DoLoadData(TReader& reader) {
  void* result = nullptr;
  if (OnLoadData)
    OnLoadData(this, reader, result);
  else if (loadData_)
    result = loadData_(reader);
  else
    RaiseContainerError(cbscNoLoadData);
  return result;
}

void TStContainer::DoStoreData(TWriter& writer, void* data) {
  if (OnStoreData)
    OnStoreData(this, writer, data);
  else if (storeData_)
    storeData_(writer, data);
  else
    RaiseContainerError(cbscNoStoreData);
}

void TStContainer::DisposeNodeData(TStNode* node) {
  Lock lock(cs_);
  if (node) DoDisposeData(node->Data);
}

bool TStContainer::AssignPointers(TStContainer* source, const TIteratePointerFunc& action) {
  // The source is checked before Clear, so a refused source leaves this container as it was.
  if (!source || !source->StoresPointers()) return false;
  Clear();
  source->ForEachPointer(action, this);
  return true;
}

bool TStContainer::AssignUntypedVars(TStContainer* source, const TIterateUntypedFunc& action) {
  if (!source || !source->StoresUntypedVars()) return false;
  Clear();
  uint32_t rows, cols, size;
  source->GetArraySizes(rows, cols, size);
  // The dimensions must be set before the values arrive.
  SetArraySizes(rows, cols, size);
  source->ForEachUntypedVar(action, this);
  return true;
}

void TStContainer::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TStContainer::StoreToFile(const std::string& fileName) {
  TFileStream stream(fileName, fmCreate);
  StoreToStream(stream);
}

// Split uses this so that the new list compares, disposes, loads and stores as the old one does.
void TStContainer::CopyRoutinesTo(TStContainer& other) const {
  other.compare_ = compare_;
  other.OnCompare = OnCompare;
  other.disposeData_ = disposeData_;
  other.OnDisposeData = OnDisposeData;
  other.loadData_ = loadData_;
  other.OnLoadData = OnLoadData;
  other.storeData_ = storeData_;
  other.OnStoreData = OnStoreData;
}

bool DestroyNode(TStContainer* container, TStNode* node, void*) {
  // Owning the node first frees it even if the disposal routine raises.
  std::unique_ptr<TStNode> owned(node);
  container->DisposeNodeData(node);
  return true;
}

// ---- list

TStList::TStList(TStNodeClass nodeClass) : TStContainer(nodeClass, 0) {
  // Also turns away a null node class, for which IsOrInheritsFrom returns false.
  if (!IsOrInheritsFrom(TStListNode::ClassInfo(), nodeClass)) RaiseContainerError(cbscBadType);
  Clear();
}

TStList::~TStList() {
  if (nodeProtection_ <= 0) {
    try {
      Clear();
    } catch (...) {
      // a disposal routine that raises cannot stop the destruction
    }
  }
}

TStListNode* TStList::NewNode(void* data) {
  // The node is held here until the cast succeeds, so one of the wrong type is freed when the
  // error is raised.
  std::unique_ptr<TStNode> node(nodeClass_->NewNode(data));
  auto* listNode = dynamic_cast<TStListNode*>(node.get());
  if (!listNode) RaiseContainerError(cbscBadType);
  node.release();
  return listNode;
}

void TStList::CheckNodeClass(TStNode* node) const {
  if (!node->ClassType()->InheritsFrom(nodeClass_)) RaiseContainerError(cbscBadType);
}

// A null before means the end of the list. The Nth hint is not touched here; callers reset it
// where positions shift.
void TStList::LinkBefore(TStListNode* node, TStListNode* before) {
  node->NextNode = before;
  node->PrevNode = before ? before->PrevNode : tail_;
  if (node->PrevNode)
    node->PrevNode->NextNode = node;
  else
    head_ = node;
  if (before)
    before->PrevNode = node;
  else
    tail_ = node;
  ++count_;
}

// A null after means the head. After the tail, NextNode is null and the node is appended.
void TStList::LinkAfter(TStListNode* node, TStListNode* after) { LinkBefore(node, after ? after->NextNode : head_); }

// The node must belong to this list, as its neighbours and count_ are changed without a check. It
// is detached but not freed.
void TStList::Unlink(TStListNode* node) {
  if (node->PrevNode)
    node->PrevNode->NextNode = node->NextNode;
  else
    head_ = node->NextNode;
  if (node->NextNode)
    node->NextNode->PrevNode = node->PrevNode;
  else
    tail_ = node->PrevNode;
  node->NextNode = node->PrevNode = nullptr;
  --count_;
}

void TStList::Assign(TStContainer* source) {
  Lock lock(cs_);
  // Without this check the Clear in AssignPointers would empty the source before it is copied.
  if (source == this) return;
  auto append = [](TStContainer*, void* data, void* self) {
    // The pointers are copied, not what they point to, so both lists then refer to the same data.
    static_cast<TStList*>(self)->Append(data);
    return true;
  };
  if (!AssignPointers(source, append)) {
    std::string from = source ? source->ClassType()->Name : "nil";
    throw Exception("Cannot assign a " + from + " to a " + ClassType()->Name);
  }
}

void TStList::ForEachPointer(const TIteratePointerFunc& action, void* otherData) {
  Lock lock(cs_);
  for (TStListNode* node = head_; node;) {
    // Read before the action runs, so the action may delete the current node.
    TStListNode* next = node->NextNode;
    if (!action(this, node->Data, otherData)) return;
    node = next;
  }
}

void TStList::Clear() {
  Lock lock(cs_);
  while (head_) {
    TStListNode* node = head_;
    // The node comes off the head before its data is disposed of, so a routine that raises does
    // not leave a freed node at head_.
    head_ = node->NextNode;
    if (head_) head_->PrevNode = nullptr;
    --count_;
    DestroyNode(this, node, nullptr);
  }
  count_ = 0;
  head_ = tail_ = nullptr;
  lastIndex_ = -1;
  lastNode_ = nullptr;
}

TStListNode* TStList::Append(void* data) {
  Lock lock(cs_);
  TStListNode* node = NewNode(data);
  // Adding at the end moves no existing position, so the Nth hint stays valid.
  LinkBefore(node, nullptr);
  return node;
}

TStListNode* TStList::Insert(void* data) {
  Lock lock(cs_);
  TStListNode* node = NewNode(data);
  LinkBefore(node, head_);
  lastIndex_ = -1;
  return node;
}

// Expects a list already in order. Equal items are passed over, so the new one goes behind them: 3
// put into 1, 3, 3, 5 lands just before the 5.
TStListNode* TStList::InsertSorted(void* data) {
  Lock lock(cs_);
  TStListNode* before = head_;
  while (before && DoCompare(data, before->Data) >= 0) before = before->NextNode;
  TStListNode* node = NewNode(data);
  LinkBefore(node, before);
  lastIndex_ = -1;
  return node;
}

// Inserts after node, or at the head when node is null.
TStListNode* TStList::Place(void* data, TStListNode* node) {
  Lock lock(cs_);
  if (!node) return Insert(data);
  if (node == tail_) {
    TStListNode* added = Append(data);
    lastIndex_ = -1;
    return added;
  }
  TStListNode* added = NewNode(data);
  LinkAfter(added, node);
  lastIndex_ = -1;
  return added;
}

TStListNode* TStList::PlaceBefore(void* data, TStListNode* node) {
  Lock lock(cs_);
  if (!node || node == head_) return Insert(data);
  TStListNode* added = NewNode(data);
  LinkBefore(added, node);
  lastIndex_ = -1;
  return added;
}

// Checks the node's class but not its membership, so the caller must pass a node of this list. The
// data is disposed of along with the node.
void TStList::Delete(TStListNode* node) {
  Lock lock(cs_);
  if (!node || count_ <= 0) return;
  CheckNodeClass(node);
  Unlink(node);
  lastIndex_ = -1;
  DestroyNode(this, node, nullptr);
}

TStListNode* TStList::Find(void* data) {
  Lock lock(cs_);
  // Compares the pointers themselves and does not use the comparison routine.
  for (TStListNode* node = head_; node; node = node->NextNode)
    if (node->Data == data) return node;
  return nullptr;
}

// Returns the node at which the action returned false, or null when the walk reached the end.
TStListNode* TStList::Iterate(const TIterateFunc& action, bool up, void* otherData) {
  Lock lock(cs_);
  for (TStListNode* node = up ? head_ : tail_; node;) {
    TStListNode* next = up ? node->NextNode : node->PrevNode;
    if (!action(this, node, otherData)) return node;
    node = next;
  }
  return nullptr;
}

TStListNode* TStList::Next(TStListNode* node) {
  Lock lock(cs_);
  return node ? node->NextNode : nullptr;
}

TStListNode* TStList::Prev(TStListNode* node) {
  Lock lock(cs_);
  return node ? node->PrevNode : nullptr;
}

int32_t TStList::Posn(TStListNode* node) {
  Lock lock(cs_);
  if (!node) return -1;
  CheckNodeClass(node);
  int32_t pos = 0;
  for (TStListNode* n = head_; n; n = n->NextNode, ++pos)
    if (n == node) return pos;
  return -1;
}

// Searches forwards first, then backwards, so the sign gives the direction: in A, B, C the
// distance from C to A is -2. INT32_MAX means node2 was not reached.
int32_t TStList::Distance(TStListNode* node1, TStListNode* node2) {
  Lock lock(cs_);
  if (node1 == node2) return 0;
  int32_t steps = 0;
  for (TStListNode* n = node1; n; n = n->NextNode, ++steps)
    if (n == node2) return steps;
  steps = 0;
  for (TStListNode* n = node1; n; n = n->PrevNode, --steps)
    if (n == node2) return steps;
  return INT32_MAX;
}

// A negative count walks towards the head; running off either end gives null.
TStListNode* TStList::NthFrom(TStListNode* node, int32_t count) {
  Lock lock(cs_);
  if (!node) return nullptr;
  CheckNodeClass(node);
  if (count > 0) {
    for (; node && count > 0; --count) node = node->NextNode;
  } else {
    for (; node && count < 0; ++count) node = node->PrevNode;
  }
  return node;
}

TStListNode* TStList::Nth(int32_t index) {
  Lock lock(cs_);
  if (index < 0 || index >= count_) return nullptr;
  TStListNode* start = head_;
  int32_t steps = index;
  int32_t hint = lastIndex_;
  // Picks a near starting point. With 100 nodes and the hint at 40, index 60 takes 20 steps from
  // the hint, 90 takes 9 back from the tail, 30 takes 10 back from the hint and 10 starts at the
  // head.
  if (hint >= 0) {
    if (hint < index) {
      if (index - hint < count_ - 1 - index) {
        start = lastNode_;
        steps = index - hint;
      } else {
        start = tail_;
        steps = index - (count_ - 1);
      }
    } else if (index > hint - index) {
      start = lastNode_;
      steps = index - hint;
    }
  }
  TStListNode* node = NthFrom(start, steps);
  lastIndex_ = index;
  lastNode_ = node;
  return node;
}

void TStList::MoveToHead(TStListNode* node) {
  Lock lock(cs_);
  if (!node || node == head_) return;
  Unlink(node);
  LinkBefore(node, head_);
  lastIndex_ = -1;
}

// Moves the other list's nodes in after node, or to the head when node is null, without copying
// them or disposing of data. The other list is used up even if it is empty.
void TStList::Join(TStListNode* node, std::unique_ptr<TStList> other) {
  std::lock_guard<std::recursive_mutex> joinLock(ListJoinLock());
  Lock lock(cs_);
  if (!other) return;
  {
    // The inner scope ends before other is destroyed, because its mutex must be released by then.
    Lock otherLock(other->cs_);
    if (other->head_) {
      TStListNode* after = node ? node->NextNode : head_;
      other->head_->PrevNode = node;
      if (node)
        node->NextNode = other->head_;
      else
        head_ = other->head_;
      other->tail_->NextNode = after;
      if (after)
        after->PrevNode = other->tail_;
      else
        tail_ = other->tail_;
      count_ += other->count_;
      lastIndex_ = -1;
    }
    other->head_ = other->tail_ = nullptr;
    other->count_ = 0;
  }
  // Makes the destructor skip Clear; the nodes belong to this list now.
  other->IncNodeProtection();
  other.reset();
}

// Cuts the list so that node and what follows it go to a new list of the same class. Splitting
// five nodes at position 2 leaves two here and gives three back. A node not in the list returns
// null and changes nothing.
std::unique_ptr<TStList> TStList::Split(TStListNode* node) {
  Lock lock(cs_);
  int32_t pos = Posn(node);
  if (pos < 0) return nullptr;
  std::unique_ptr<TStList> result(ClassType()->NewList(nodeClass_));
  CopyRoutinesTo(*result);
  result->head_ = node;
  result->tail_ = tail_;
  result->count_ = count_ - pos;
  result->lastIndex_ = -1;
  if (TStListNode* before = node->PrevNode) {
    before->NextNode = nullptr;
    tail_ = before;
    node->PrevNode = nullptr;
  } else {
    head_ = tail_ = nullptr;
  }
  count_ = pos;
  lastIndex_ = -1;
  return result;
}

// A quicksort that swaps the data and leaves the nodes in place, so a node pointer held by a
// caller may refer to other data afterwards. Equal items can change their order.
void TStList::Sort() {
  Lock lock(cs_);
  if (count_ <= 1) return;
  lastIndex_ = -1;
  struct Range {
    TStListNode* left;
    TStListNode* right;
    int32_t distance;
  };
  // The larger part is pushed and the loop goes on with the smaller, which is less than half the
  // range, so 32 entries are enough for an int32_t count.
  Range stack[32];
  int depth = 0;
  stack[depth++] = {head_, tail_, count_ - 1};
  while (depth > 0) {
    Range range = stack[--depth];
    TStListNode* l = range.left;
    TStListNode* r = range.right;
    int32_t d = range.distance;
    if (l == r) continue;
    while (d > 0) {
      TStListNode* pivotNode = NthFrom(l, d / 2);
      // The data pointer is kept rather than the node, as a swap may put other data into the
      // pivot's node.
      void* pivot = (pivotNode ? pivotNode : l)->Data;
      TStListNode* i = l;
      TStListNode* j = r;
      // di is the distance from i to r, dj from l to j, and rest from i to j. A negative rest
      // means i and j have crossed, which a list cannot tell from the nodes alone.
      int32_t di = d, dj = d, rest = d;
      do {
        // the next-node guards only matter for a comparison that contradicts itself
        while (DoCompare(i->Data, pivot) < 0 && i->NextNode) {
          i = i->NextNode;
          --rest;
          --di;
        }
        while (DoCompare(pivot, j->Data) < 0 && j->PrevNode) {
          j = j->PrevNode;
          --rest;
          --dj;
        }
        if (rest >= 0) {
          if (i != j) std::swap(i->Data, j->Data);
          if (i->NextNode) {
            i = i->NextNode;
            --rest;
            --di;
          }
          if (j->PrevNode) {
            j = j->PrevNode;
            --rest;
            --dj;
          }
        }
      } while (rest >= 0);
      if (dj < di) {
        if (di > 0) stack[depth++] = {i, r, di};
        r = j;
        d = dj;
      } else {
        if (dj > 0) stack[depth++] = {l, j, dj};
        l = i;
        d = di;
      }
    }
  }
}

void TStList::StoreToStream(TStream& stream) {
  Lock lock(cs_);
  TWriter writer(stream);
  writer.WriteString(ClassType()->Name);
  writer.WriteString(nodeClass_->Name);
  writer.WriteListBegin();
  for (TStListNode* node = head_; node; node = node->NextNode) DoStoreData(writer, node->Data);
  writer.WriteListEnd();
  // Pushes out what the writer still buffers, so the stream is complete on return.
  writer.FlushBuffer();
}

void TStList::LoadFromStream(TStream& stream) {
  Lock lock(cs_);
  // The old content goes before anything is read, so a load that fails does not bring it back.
  Clear();
  TReader reader(stream);
  std::string name = reader.ReadString();
  const TStClass* cls = FindStClass(name);
  if (!cls) RaiseContainerErrorFmt(cbscUnknownClass, {name});
  // The stored class must be this list's own or an ancestor of it: a TStDQue can load what a
  // TStList stored, but not the reverse.
  if (!ClassType()->InheritsFrom(cls) || !cls->InheritsFrom(TStList::ClassInfo())) RaiseContainerError(cbscWrongClass);
  name = reader.ReadString();
  const TStClass* nodeCls = FindStClass(name);
  if (!nodeCls) RaiseContainerErrorFmt(cbscUnknownNodeClass, {name});
  if (!nodeClass_->InheritsFrom(nodeCls) || !nodeCls->InheritsFrom(TStListNode::ClassInfo()))
    RaiseContainerError(cbscWrongNodeClass);
  reader.ReadListBegin();
  while (!reader.EndOfList()) Append(DoLoadData(reader));
  reader.ReadListEnd();
}

// ---- double-ended queue

void TStDQue::PushHead(void* data) {
  Lock lock(cs_);
  Insert(data);
}

void TStDQue::PushTail(void* data) {
  Lock lock(cs_);
  Append(data);
}

void TStDQue::PopHead() {
  Lock lock(cs_);
  // The lock is held from the check to the deletion, so another thread cannot empty the queue in
  // between. Delete also disposes of the data; on an empty queue nothing happens.
  if (GetCount() > 0) Delete(Head());
}

void TStDQue::PopTail() {
  Lock lock(cs_);
  if (GetCount() > 0) Delete(Tail());
}

void TStDQue::PeekHead(void*& data) {
  Lock lock(cs_);
  // Null stands for an empty queue as well as for a stored null pointer.
  data = Head() ? Head()->Data : nullptr;
}

void TStDQue::PeekTail(void*& data) {
  Lock lock(cs_);
  data = Tail() ? Tail()->Data : nullptr;
}
