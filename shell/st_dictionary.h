// A hash table from names to untyped data pointers, in bins of singly linked nodes, on the
// container base (its lock, disposal, load and store routines and node protection).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/st_containers.h"

using TDictHashFunc = std::function<int32_t(const std::string& name, int32_t size)>;
using TStringCompareFunc = std::function<int32_t(const std::string& s1, const std::string& s2)>;
using TStStringCompareEvent =
    std::function<void(TStContainer* sender, const std::string& s1, const std::string& s2, int32_t& result)>;
// Names with their data, in the dictionary's iteration order.
using TStNamedData = std::vector<std::pair<std::string, void*>>;

class TStDictNode : public TStNode {
public:
  TStDictNode(const std::string& name, void* data) : TStNode(data), Name(name) {}
  static const TStClass* ClassInfo();
  const TStClass* ClassType() const override { return ClassInfo(); }
  const std::string& GetName() const { return Name; }

  TStDictNode* NextNode = nullptr;
  std::string Name;
};

// Bins may not exceed this on loading: a stream's count is not trusted with more.
inline constexpr int32_t StDictMaxLoadedHashSize = 1 << 24;

class TStDictionary : public TStContainer {
public:
  explicit TStDictionary(int32_t hashSize);
  ~TStDictionary() override;

  static const TStClass* ClassInfo();
  const TStClass* ClassType() const override { return ClassInfo(); }

  int32_t DoEqual(const std::string& s1, const std::string& s2);
  void Add(const std::string& name, void* data);
  void Delete(const std::string& name);
  // Moves a found node to the front of its bin.
  bool Exists(const std::string& name, void*& data);
  void Update(const std::string& name, void* data);
  bool Find(void* data, std::string& name);
  TStDictNode* Iterate(const TIterateFunc& action, void* otherData);
  // Raises 55 outside 0 .. HashSize - 1.
  int32_t BinCount(int32_t bin);
  void Clear() override;

  // Data are shared, not copied.
  void Assign(TStDictionary& source);
  void Assign(const TStNamedData& source);
  void GetItems(TStNamedData& items);
  void SetItems(const TStNamedData& items);
  // Moves every node of other here and frees it. Without ignoreDups a name present in both (or
  // twice in other under this Equal) raises 54 before anything moves, and other stays the caller's.
  void Join(std::unique_ptr<TStDictionary>&& other, bool ignoreDups);

  void LoadFromStream(TStream& stream) override;
  void StoreToStream(TStream& stream) override;

  int32_t GetHashSize() const { return hashSize_; }
  void SetHashSize(int32_t size);
  void SetEqual(TStringCompareFunc equal);
  void SetHash(TDictHashFunc hash);
  bool GetIgnoreDups() const { return ignoreDups_; }

  TStStringCompareEvent OnEqual;

private:
  void FindNode(const std::string& name, int32_t& bin, TStDictNode*& prev, TStDictNode*& node);
  int32_t BinOf(const std::string& name);
  void LinkFirst(TStDictNode* node, int32_t bin);

  int32_t hashSize_ = 0;
  TStringCompareFunc equal_;
  TDictHashFunc hash_;
  std::vector<TStDictNode*> bins_;
  bool ignoreDups_ = false;
};

// Bin functions; the Text forms hash the upper-cased name and suit the default Equal.
int32_t AnsiHashStr(const std::string& name, int32_t size);
int32_t AnsiHashText(const std::string& name, int32_t size);
int32_t AnsiELFHashStr(const std::string& name, int32_t size);
int32_t AnsiELFHashText(const std::string& name, int32_t size);
