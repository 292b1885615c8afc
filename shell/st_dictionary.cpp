/*
 * Keeps named data pointers in bins of singly linked nodes. Lookups, insertions and removals by
 * name go through FindNode, which takes a bin from the hash and compares names inside that bin
 * only, so names that compare equal must also hash alike. Nodes are linked in at the front of
 * their bin, and the count follows the links. The public operations that touch the bins hold the
 * container's lock, which has to be re-entrant because they call one another, as SetItems calls
 * Clear and Add.
 */
#include "shell/st_dictionary.h"

#include <memory>
#include <unordered_map>

#include "platform/ansi_strings.h"
#include "shell/st_errors.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Taken before the two dictionaries' own locks by every Join.
std::recursive_mutex& DictJoinLock() {
  static std::recursive_mutex lock;
  return lock;
}

uint32_t RotateLeft(uint32_t value, unsigned bits) {
  // A zero count returns early because shifting a 32-bit value by 32 is undefined.
  bits %= 32;
  return bits == 0 ? value : (value << bits) | (value >> (32 - bits));
}

}  // namespace

// The descriptor is a single static object, so LoadFromStream can compare classes by address.
const TStClass* TStDictNode::ClassInfo() {
  static const TStClass cls{"TStDictNode", TStNode::ClassInfo(), nullptr, nullptr};
  return &cls;
}

const TStClass* TStDictionary::ClassInfo() {
  static const TStClass cls{"TStDictionary", TStContainer::ClassInfo(), nullptr, nullptr};
  return &cls;
}

// ---- hash routines

int32_t AnsiHashStr(const std::string& name, int32_t size) {
  uint32_t h = 0;
  // The rotation makes position count: with size 10, "AB" gives 65 ^ 132 = 197, bin 7, while "BA"
  // gives 66 ^ 130 = 192, bin 2.
  for (size_t i = 0; i < name.size(); ++i) h ^= RotateLeft(uint8_t(name[i]), unsigned(i % 32));
  return int32_t(h % uint32_t(size));
}

int32_t AnsiHashText(const std::string& name, int32_t size) { return AnsiHashStr(AnsiUpperCase(name), size); }

int32_t AnsiELFHashStr(const std::string& name, int32_t size) {
  uint32_t h = 0;
  for (unsigned char b : name) {
    h = (h << 4) + b;
    // The top four bits are folded back into the low ones and then cleared, so the next shift by
    // four loses nothing. "AB" gives 65 * 16 + 66 = 1106, which is bin 6 of 10.
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  int32_t result = int32_t(h) % size;
  if (result < 0) result += size;
  return result;
}

int32_t AnsiELFHashText(const std::string& name, int32_t size) { return AnsiELFHashStr(AnsiUpperCase(name), size); }

// ---- dictionary

TStDictionary::TStDictionary(int32_t hashSize)
    : TStContainer(TStDictNode::ClassInfo(), 0), equal_(AnsiCompareText), hash_(AnsiHashText) {
  SetHashSize(hashSize);
}

TStDictionary::~TStDictionary() {
  // A positive node protection leaves the nodes alone; Join relies on this when it frees the
  // emptied source.
  if (nodeProtection_ <= 0) {
    try {
      Clear();
    } catch (...) {
      // a disposal routine that raises cannot stop the destruction
    }
  }
  ++nodeProtection_;
}

// Zero means equal. The event takes precedence over the routine given to SetEqual.
int32_t TStDictionary::DoEqual(const std::string& s1, const std::string& s2) {
  int32_t result = 0;
  if (OnEqual)
    OnEqual(this, s1, s2, result);
  else if (equal_)
    result = equal_(s1, s2);
  return result;
}

int32_t TStDictionary::BinOf(const std::string& name) {
  const int32_t bin = hash_(name, hashSize_);
  // a user's hash outside the table would index past it
  if (bin < 0 || bin >= hashSize_) RaiseContainerError(cbscBadIndex);
  return bin;
}

// The caller must hold the lock. On a miss node and prev are both nil but bin is still valid, so
// the caller can link there; on a hit a nil prev means the node is first in its bin.
void TStDictionary::FindNode(const std::string& name, int32_t& bin, TStDictNode*& prev, TStDictNode*& node) {
  bin = BinOf(name);
  prev = nullptr;
  for (node = bins_[bin]; node; prev = node, node = node->NextNode)
    if (DoEqual(name, node->Name) == 0) return;
  prev = nullptr;
}

void TStDictionary::LinkFirst(TStDictNode* node, int32_t bin) {
  node->NextNode = bins_[bin];
  bins_[bin] = node;
  ++count_;
}

void TStDictionary::Add(const std::string& name, void* data) {
  Lock lock(cs_);
  int32_t bin;
  TStDictNode *prev, *node;
  FindNode(name, bin, prev, node);
  if (node) RaiseContainerError(cbscDupNode);
  LinkFirst(new TStDictNode(name, data), bin);
}

void TStDictionary::Delete(const std::string& name) {
  Lock lock(cs_);
  int32_t bin;
  TStDictNode *prev, *node;
  FindNode(name, bin, prev, node);
  // A name that is not present is ignored. A found node is unlinked and uncounted before its datum
  // is disposed of, so the disposal routine never sees it in the table.
  if (!node) return;
  (prev ? prev->NextNode : bins_[bin]) = node->NextNode;
  --count_;
  DestroyNode(this, node, nullptr);
}

bool TStDictionary::Exists(const std::string& name, void*& data) {
  Lock lock(cs_);
  int32_t bin;
  TStDictNode *prev, *node;
  FindNode(name, bin, prev, node);
  if (!node) return false;
  // With no prev the node is already in front. Otherwise even this lookup changes the order that
  // Iterate and GetItems follow.
  if (prev) {
    prev->NextNode = node->NextNode;
    node->NextNode = bins_[bin];
    bins_[bin] = node;
  }
  data = node->Data;
  return true;
}

void TStDictionary::Update(const std::string& name, void* data) {
  Lock lock(cs_);
  int32_t bin;
  TStDictNode *prev, *node;
  FindNode(name, bin, prev, node);
  // The old datum is overwritten without being disposed of, and a missing name adds nothing.
  if (node) node->Data = data;
}

// Searches by pointer, so the hash is no help and the bins are walked until the first match.
bool TStDictionary::Find(void* data, std::string& name) {
  Lock lock(cs_);
  name.clear();
  for (TStDictNode* first : bins_)
    for (TStDictNode* node = first; node; node = node->NextNode)
      if (node->Data == data) {
        name = node->Name;
        return true;
      }
  return false;
}

TStDictNode* TStDictionary::Iterate(const TIterateFunc& action, void* otherData) {
  Lock lock(cs_);
  if (count_ == 0) return nullptr;
  for (int32_t bin = 0; bin < hashSize_; ++bin)
    for (TStDictNode* node = bins_[bin]; node;) {
      // Read before the action runs, because the action may free the node. The node whose action
      // returns false is the result; nil means the walk finished.
      TStDictNode* next = node->NextNode;
      if (!action(this, node, otherData)) return node;
      node = next;
    }
  return nullptr;
}

int32_t TStDictionary::BinCount(int32_t bin) {
  Lock lock(cs_);
  if (bin < 0 || bin >= hashSize_) RaiseContainerError(cbscBadIndex);
  int32_t n = 0;
  for (TStDictNode* node = bins_[bin]; node; node = node->NextNode) ++n;
  return n;
}

void TStDictionary::Clear() {
  Lock lock(cs_);
  if (count_ == 0) return;
  for (TStDictNode*& first : bins_) {
    while (first) {
      TStDictNode* node = first;
      // The bin is advanced and the count lowered before disposal, so the table stays consistent
      // if the disposal routine raises.
      first = node->NextNode;
      --count_;
      DestroyNode(this, node, nullptr);
    }
  }
  count_ = 0;
}

void TStDictionary::SetHashSize(int32_t size) {
  Lock lock(cs_);
  if (size < 1) RaiseContainerError(cbscBadSize);
  if (size == hashSize_) return;
  // The new bins are allocated before anything changes, so a failed allocation leaves the table as
  // it was.
  std::vector<TStDictNode*> old(size_t(size), nullptr);
  old.swap(bins_);
  const int32_t oldSize = hashSize_;
  count_ = 0;
  // Must be set before relinking, since BinOf reads it. LinkFirst rebuilds the count from zero.
  hashSize_ = size;
  if (oldSize == 0) return;
  // the nodes are relinked, not recreated: no datum is disposed of, and nothing can fail
  for (TStDictNode* first : old)
    for (TStDictNode* node = first; node;) {
      // Saved first because LinkFirst overwrites NextNode.
      TStDictNode* next = node->NextNode;
      LinkFirst(node, BinOf(node->Name));
      node = next;
    }
}

void TStDictionary::SetEqual(TStringCompareFunc equal) {
  Lock lock(cs_);
  // Ignored unless the dictionary is empty: stored nodes were placed and checked for duplicates
  // under the current routines. SetHash follows the same rule.
  if (count_ == 0) equal_ = std::move(equal);
}

void TStDictionary::SetHash(TDictHashFunc hash) {
  Lock lock(cs_);
  if (count_ == 0) hash_ = std::move(hash);
}

void TStDictionary::GetItems(TStNamedData& items) {
  items.clear();
  Lock lock(cs_);
  for (TStDictNode* first : bins_)
    for (TStDictNode* node = first; node; node = node->NextNode) items.emplace_back(node->Name, node->Data);
}

// The present data are disposed of first. A duplicate name raises from Add, and the items before
// it remain.
void TStDictionary::SetItems(const TStNamedData& items) {
  Lock lock(cs_);
  Clear();
  for (const auto& [name, data] : items) Add(name, data);
}

void TStDictionary::Assign(const TStNamedData& source) { SetItems(source); }

void TStDictionary::Assign(TStDictionary& source) {
  if (&source == this) return;
  TStNamedData items;
  // The source is copied out under its own lock, which is released before this one is taken, so
  // the two are never held together here.
  source.GetItems(items);
  SetItems(items);
}

void TStDictionary::Join(std::unique_ptr<TStDictionary>&& other, bool ignoreDups) {
  if (!other || other.get() == this) return;
  // Two joins in opposite directions would otherwise each hold one dictionary's lock and wait for
  // the other.
  std::lock_guard<std::recursive_mutex> joinLock(DictJoinLock());
  Lock lock(cs_);
  {
    Lock otherLock(other->cs_);
    ignoreDups_ = ignoreDups;
    std::vector<TStDictNode*> incoming;
    for (TStDictNode* first : other->bins_)
      for (TStDictNode* node = first; node; node = node->NextNode) incoming.push_back(node);
    if (!ignoreDups) {
      // every name is checked, also against the incoming ones, before any node moves
      std::unordered_map<int32_t, std::vector<const std::string*>> seen;
      for (TStDictNode* node : incoming) {
        int32_t bin;
        TStDictNode *prev, *found;
        FindNode(node->Name, bin, prev, found);
        if (found) RaiseContainerError(cbscDupNode);
        // Equal names share a bin, so only incoming names of the same bin need comparing.
        for (const std::string* name : seen[bin])
          if (DoEqual(node->Name, *name) == 0) RaiseContainerError(cbscDupNode);
        seen[bin].push_back(&node->Name);
      }
    }
    // The source lets go of its nodes before they are relinked, so none belongs to both tables.
    // With ignoreDups, the first of several equal names stays.
    for (auto& first : other->bins_) first = nullptr;
    other->count_ = 0;
    for (TStDictNode* node : incoming) {
      int32_t bin;
      TStDictNode *prev, *found;
      FindNode(node->Name, bin, prev, found);
      if (found)
        delete node;  // its datum stays with its owner
      else
        LinkFirst(node, bin);
    }
    other->IncNodeProtection();
  }
  // Freed only after the inner block has released its lock, which is a member of the object being
  // destroyed.
  other.reset();
}

void TStDictionary::StoreToStream(TStream& stream) {
  Lock lock(cs_);
  TWriter writer(stream);
  writer.WriteString(ClassType()->Name);
  writer.WriteString(nodeClass_->Name);
  // The bin count precedes the list so that loading can size the table before adding nodes.
  writer.WriteInteger(hashSize_);
  writer.WriteListBegin();
  for (TStDictNode* first : bins_)
    for (TStDictNode* node = first; node; node = node->NextNode) {
      writer.WriteString(node->Name);
      DoStoreData(writer, node->Data);
    }
  writer.WriteListEnd();
  writer.FlushBuffer();
}

void TStDictionary::LoadFromStream(TStream& stream) {
  Lock lock(cs_);
  // The old contents go before the stream is checked, so a rejected stream leaves the dictionary
  // empty.
  Clear();
  TReader reader(stream);
  std::string name = reader.ReadString();
  const TStClass* cls = FindStClass(name);
  if (!cls) RaiseContainerErrorFmt(cbscUnknownClass, {name});
  if (cls != ClassType()) RaiseContainerError(cbscWrongClass);
  name = reader.ReadString();
  const TStClass* nodeCls = FindStClass(name);
  if (!nodeCls) RaiseContainerErrorFmt(cbscUnknownNodeClass, {name});
  if (nodeCls != TStDictNode::ClassInfo()) RaiseContainerError(cbscWrongNodeClass);
  const int32_t size = reader.ReadInteger();
  if (size > StDictMaxLoadedHashSize) RaiseContainerError(cbscBadSize);
  // Sizes below 1 are refused here. Add then links in front, so names sharing a bin come back in
  // reverse of their stored order.
  SetHashSize(size);
  reader.ReadListBegin();
  while (!reader.EndOfList()) {
    const std::string key = reader.ReadString();
    void* data = DoLoadData(reader);
    Add(key, data);
  }
  reader.ReadListEnd();
}
