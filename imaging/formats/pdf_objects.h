// PDF objects that write their own syntax, and the file-level pieces of a PDF document: numbering
// of indirect objects, catalog, pages, page tree, header, body, cross-reference table, trailer.
// Every write is checked: a short write raises EWriteError.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/stream.h"

class TKVPDFObject {
public:
  TKVPDFObject() = default;
  virtual ~TKVPDFObject() = default;
  TKVPDFObject(const TKVPDFObject&) = delete;
  TKVPDFObject& operator=(const TKVPDFObject&) = delete;

  // Notes the stream position, then writes the object without surrounding white space.
  virtual void Write(TStream& stream) = 0;

  int32_t ObjectNumber = 0;  // 1-based place in the indirect-object list; 0 when direct
  int64_t Position = 0;      // where it was last written; for an indirect object its "N 0 obj" line
  bool DoNotFree = false;    // owned elsewhere: containers skip it when they free their items
};

class TKVPDFRefObject : public TKVPDFObject {
public:
  TKVPDFRefObject(int32_t number, int32_t generation) : number_(number), generation_(generation) {}
  void Write(TStream& stream) override;

private:
  int32_t number_;
  int32_t generation_;
};

class TKVPDFBooleanObject : public TKVPDFObject {
public:
  explicit TKVPDFBooleanObject(bool value) : value_(value) {}
  void Write(TStream& stream) override;

private:
  bool value_;
};

class TKVPDFNumericObject : public TKVPDFObject {
public:
  explicit TKVPDFNumericObject(double value) : value_(value) {}
  void Write(TStream& stream) override;
  double Value() const { return value_; }

private:
  double value_;
};

class TKVPDFStringObject : public TKVPDFObject {
public:
  explicit TKVPDFStringObject(std::string text) : text_(std::move(text)) {}
  void Write(TStream& stream) override;

private:
  std::string text_;
};

class TKVPDFNameObject : public TKVPDFObject {
public:
  explicit TKVPDFNameObject(std::string name) : name_(std::move(name)) {}
  void Write(TStream& stream) override;

private:
  std::string name_;
};

// Owns its items (but those marked DoNotFree), also an item it failed to add.
class TKVPDFArrayObject : public TKVPDFObject {
public:
  ~TKVPDFArrayObject() override;
  void Write(TStream& stream) override;
  void Add(TKVPDFObject* item);
  size_t Count() const { return items_.size(); }

private:
  std::vector<TKVPDFObject*> items_;
};

// Keys without their slash, in insertion order; owns its values (but those marked DoNotFree), also
// a value it failed to add.
class TKVPDFDictionaryObject : public TKVPDFObject {
public:
  ~TKVPDFDictionaryObject() override;
  void Write(TStream& stream) override;
  void Add(std::string_view key, TKVPDFObject* value);
  void Insert(size_t index, std::string_view key, TKVPDFObject* value);
  // The index of key, or -1.
  int32_t IndexOf(const std::string& key) const;
  // Frees the value at index and stores value in its place.
  void Replace(size_t index, TKVPDFObject* value);
  TKVPDFObject* Value(const std::string& key) const;
  size_t Count() const { return items_.size(); }

private:
  std::vector<std::pair<std::string, TKVPDFObject*>> items_;
};

// Dictionary (with "Length" kept equal to the data size), "stream", data, "endstream".
class TKVPDFStreamObject : public TKVPDFObject {
public:
  TKVPDFStreamObject();
  TKVPDFStreamObject(const void* data, int64_t size);
  explicit TKVPDFStreamObject(std::vector<uint8_t>&& data);
  void Write(TStream& stream) override;
  TKVPDFDictionaryObject& Dictionary() { return dictionary_; }
  const std::vector<uint8_t>& Data() const { return data_; }

private:
  std::vector<uint8_t> data_;
  TKVPDFDictionaryObject dictionary_;
};

// The indirect objects in numbering order and the page dictionaries; neither list owns.
using TKVPDFObjectList = std::vector<TKVPDFObject*>;

// The name as written after its "/": bytes outside "!".."~", "#" and the delimiters as #XX.
std::string KVPDFEncodeName(const std::string& name);
// Integral values as integers, others in fixed notation with "."; never an exponent.
std::string KVPDFNumberText(double value);

void kvpdf_Write(TStream& stream, const std::string& text);
void kvpdf_WriteLn(TStream& stream, const std::string& text);
void kvpdf_WriteHeader(TStream& stream);
// Numbers object and lists it; an object it cannot list is freed.
int32_t kvpdf_AddIndirectObject(TKVPDFObjectList& objects, TKVPDFObject* object);
TKVPDFDictionaryObject* kvpdf_AddCatalog(TKVPDFObjectList& objects);
// A page dictionary, not yet numbered; it owns mediaBox, resources may be null.
std::unique_ptr<TKVPDFDictionaryObject> kvpdf_MakePage(TKVPDFDictionaryObject* resources,
                                                       std::unique_ptr<TKVPDFArrayObject> mediaBox,
                                                       int32_t contentsNumber);
// The page owns mediaBox; resources may be null. Returns the page's index in pages.
int32_t kvpdf_AddPage(TKVPDFObjectList& objects, TKVPDFObjectList& pages, TKVPDFDictionaryObject* resources,
                      TKVPDFArrayObject* mediaBox, int32_t contentsNumber);
TKVPDFDictionaryObject* kvpdf_AddPageTree(TKVPDFObjectList& objects, TKVPDFObjectList& pages);
void kvpdf_WriteIndirectObjects(TStream& stream, TKVPDFObjectList& objects);
void kvpdf_WriteFooter(TStream& stream, TKVPDFObjectList& objects, TKVPDFObject& info);
