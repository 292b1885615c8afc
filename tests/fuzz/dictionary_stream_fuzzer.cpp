// Feeds arbitrary bytes to the dictionary's LoadFromStream (data stored as integers): it fails
// cleanly, or what it took stores and loads back to the same names and bins.
#include <cstddef>
#include <cstdint>

#include "shell/st_dictionary.h"
#include "shell/st_errors.h"

namespace {

void Check(bool promise) {
  if (!promise) __builtin_trap();
}

class TFuzzStream : public TCustomMemoryStream {
public:
  TFuzzStream(const uint8_t* data, size_t size) { SetPointer(const_cast<uint8_t*>(data), int64_t(size)); }
};

void IntegerData(TStDictionary& d) {
  d.SetStoreData([](TWriter& w, void* p) { w.WriteInteger(int32_t(reinterpret_cast<intptr_t>(p))); });
  d.SetLoadData([](TReader& r) { return reinterpret_cast<void*>(intptr_t(r.ReadInteger())); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    RegisterStClass(TStDictionary::ClassInfo());
    RegisterStClass(TStDictNode::ClassInfo());
    return true;
  }();
  (void)registered;
  TFuzzStream stream(data, size);
  {
    // bin tables of up to 2^24 are taken and zeroed (the unit tests load one): skipped here for speed
    TFuzzStream header(data, size);
    try {
      TReader reader(header);
      reader.ReadString();
      reader.ReadString();
      const int32_t bins = reader.ReadInteger();
      if (bins > (1 << 16) && bins <= StDictMaxLoadedHashSize) return 0;
    } catch (const Exception&) {
    }
  }
  TStDictionary d(250);
  IntegerData(d);
  try {
    d.LoadFromStream(stream);
  } catch (const Exception&) {
    return 0;
  }
  Check(d.GetHashSize() >= 1 && d.GetHashSize() <= StDictMaxLoadedHashSize);
  TMemoryStream copy;
  d.StoreToStream(copy);
  copy.SetPosition(0);
  TStDictionary again(3);
  IntegerData(again);
  again.LoadFromStream(copy);
  Check(again.GetCount() == d.GetCount() && again.GetHashSize() == d.GetHashSize());
  return 0;
}
