/*
 * Builds a PDF from heap objects and prints it. Objects listed by kvpdf_AddIndirectObject get a
 * number that others refer to through TKVPDFRefObject; direct ones belong to the array or
 * dictionary that holds them. The order of calls matters: the catalog is listed first, then the
 * pages and what they refer to, then the page tree, and only then do header, objects and footer go
 * to the stream. The footer relies on the Position values that writing the objects leaves behind.
 */
#include "imaging/formats/pdf_objects.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

void Put(TStream& stream, const std::string& text) { stream.WriteBuffer(text.data(), int64_t(text.size())); }

void FreeItem(TKVPDFObject* item) {
  if (item && !item->DoNotFree) delete item;
}

// strchr also finds the zero that ends the string, so c == 0 is excluded by hand. # is in the set
// because it starts an escape.
bool IsNameDelimiter(uint8_t c) { return std::strchr("#/%()<>[]{}", c) != nullptr && c != 0; }

std::string Hex2(uint8_t c) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[c >> 4], digits[c & 15]};
}

}  // namespace

// ---- objects ----

void TKVPDFRefObject::Write(TStream& stream) {
  Position = stream.GetPosition();
  Put(stream, std::to_string(number_) + " " + std::to_string(generation_) + " R");
}

void TKVPDFBooleanObject::Write(TStream& stream) {
  Position = stream.GetPosition();
  Put(stream, value_ ? "true" : "false");
}

void TKVPDFNumericObject::Write(TStream& stream) {
  Position = stream.GetPosition();
  Put(stream, KVPDFNumberText(value_));
}

void TKVPDFStringObject::Write(TStream& stream) {
  Position = stream.GetPosition();
  std::string out = "(";
  for (unsigned char c : text_) {
    switch (c) {
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 10: out += "\\n"; break;
      case 12: out += "\\f"; break;
      // A raw CR inside a string would be read back as a line feed, so it has to be escaped; bytes
      // not listed here go out unchanged.
      case 13: out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default: out += char(c);
    }
  }
  out += ")";
  Put(stream, out);
}

void TKVPDFNameObject::Write(TStream& stream) {
  Position = stream.GetPosition();
  Put(stream, "/" + KVPDFEncodeName(name_));
}

TKVPDFArrayObject::~TKVPDFArrayObject() {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) FreeItem(*it);
}

void TKVPDFArrayObject::Write(TStream& stream) {
  Position = stream.GetPosition();
  Put(stream, "[");
  for (TKVPDFObject* item : items_) {
    item->Write(stream);
    Put(stream, " ");
  }
  Put(stream, "]");
}

TKVPDFDictionaryObject::~TKVPDFDictionaryObject() {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) FreeItem(it->second);
}

void TKVPDFDictionaryObject::Write(TStream& stream) {
  Position = stream.GetPosition();
  Put(stream, "<< ");
  for (auto& [key, value] : items_) {
    // Unlike the text of a name object, the key does not pass through KVPDFEncodeName, so it must
    // already be in its written form.
    Put(stream, "/" + key + " ");
    value->Write(stream);
    Put(stream, "\n");
  }
  Put(stream, ">>");
}

void TKVPDFArrayObject::Add(TKVPDFObject* item) {
  // Callers here pass an object straight from new, so if the vector cannot grow, nobody else holds
  // a pointer to free it.
  try {
    items_.push_back(item);
  } catch (...) {
    FreeItem(item);
    throw;
  }
}

void TKVPDFDictionaryObject::Add(std::string_view key, TKVPDFObject* value) {
  try {
    items_.emplace_back(std::string(key), value);
  } catch (...) {
    FreeItem(value);
    throw;
  }
}

void TKVPDFDictionaryObject::Insert(size_t index, std::string_view key, TKVPDFObject* value) {
  try {
    items_.emplace(items_.begin() + std::ptrdiff_t(std::min(index, items_.size())), std::string(key), value);
  } catch (...) {
    FreeItem(value);
    throw;
  }
}

int32_t TKVPDFDictionaryObject::IndexOf(const std::string& key) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].first == key) return int32_t(i);
  return -1;
}

void TKVPDFDictionaryObject::Replace(size_t index, TKVPDFObject* value) {
  FreeItem(items_.at(index).second);
  items_[index].second = value;
}

TKVPDFObject* TKVPDFDictionaryObject::Value(const std::string& key) const {
  int32_t i = IndexOf(key);
  return i < 0 ? nullptr : items_[size_t(i)].second;
}

TKVPDFStreamObject::TKVPDFStreamObject() { dictionary_.Add("Length", new TKVPDFNumericObject(0)); }

TKVPDFStreamObject::TKVPDFStreamObject(const void* data, int64_t size) : TKVPDFStreamObject() {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  data_.assign(bytes, bytes + size);
}

TKVPDFStreamObject::TKVPDFStreamObject(std::vector<uint8_t>&& data) : TKVPDFStreamObject() {
  data_ = std::move(data);
}

void TKVPDFStreamObject::Write(TStream& stream) {
  Position = stream.GetPosition();
  // The index is looked up each time because Insert through Dictionary() may have moved the entry.
  // It is always found: the constructors add it and no method removes a key.
  dictionary_.Replace(size_t(dictionary_.IndexOf("Length")), new TKVPDFNumericObject(double(data_.size())));
  dictionary_.Write(stream);
  Put(stream, "\nstream\n");
  stream.WriteBuffer(data_.data(), int64_t(data_.size()));
  Put(stream, "\nendstream");
}

// ---- text forms ----

std::string KVPDFEncodeName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 33 || c > 126 || IsNameDelimiter(c))
      out += "#" + Hex2(c);
    else
      out += char(c);
  }
  return out;
}

std::string KVPDFNumberText(double value) {
  if (!std::isfinite(value) || value == 0) return "0";
  // Fixed notation can be long: the largest double has 309 digits and the smallest need over 320
  // characters, so 400 is enough for any value. 1e21 comes out as 1 and 21 zeros.
  char text[400];
  auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed);
  return std::string(text, result.ptr);
}

// ---- document pieces ----

void kvpdf_Write(TStream& stream, const std::string& text) { Put(stream, text); }

void kvpdf_WriteLn(TStream& stream, const std::string& text) { Put(stream, text + "\n"); }

void kvpdf_WriteHeader(TStream& stream) {
  kvpdf_WriteLn(stream, "%PDF-1.4");
  // Bytes above 127 in a comment line mark the file as binary for programs that would otherwise
  // treat it as text.
  kvpdf_WriteLn(stream, "%\xC8\xD2\xF0\xFE");
}

int32_t kvpdf_AddIndirectObject(TKVPDFObjectList& objects, TKVPDFObject* object) {
  try {
    objects.push_back(object);
  } catch (...) {
    delete object;
    throw;
  }
  // The number is the place in the list plus one, and the footer writes its entries in list order,
  // so the list must not be reordered or shortened afterwards.
  object->ObjectNumber = int32_t(objects.size());
  return object->ObjectNumber;
}

// Has to be the first object listed: the footer names object 1 as Root, and kvpdf_AddPageTree
// takes the catalog from index 0.
TKVPDFDictionaryObject* kvpdf_AddCatalog(TKVPDFObjectList& objects) {
  auto* catalog = new TKVPDFDictionaryObject;
  catalog->Add("Type", new TKVPDFNameObject("Catalog"));
  kvpdf_AddIndirectObject(objects, catalog);
  return catalog;
}

// resources must be numbered already, since only its number is stored. Parent is added later by
// kvpdf_AddPageTree, once the tree has a number.
std::unique_ptr<TKVPDFDictionaryObject> kvpdf_MakePage(TKVPDFDictionaryObject* resources,
                                                       std::unique_ptr<TKVPDFArrayObject> mediaBox,
                                                       int32_t contentsNumber) {
  auto page = std::make_unique<TKVPDFDictionaryObject>();
  page->Add("Type", new TKVPDFNameObject("Page"));
  if (resources) page->Add("Resources", new TKVPDFRefObject(resources->ObjectNumber, 0));
  page->Add("MediaBox", mediaBox.release());
  page->Add("Contents", new TKVPDFRefObject(contentsNumber, 0));
  return page;
}

int32_t kvpdf_AddPage(TKVPDFObjectList& objects, TKVPDFObjectList& pages, TKVPDFDictionaryObject* resources,
                      TKVPDFArrayObject* mediaBox, int32_t contentsNumber) {
  TKVPDFDictionaryObject* page =
      kvpdf_MakePage(resources, std::unique_ptr<TKVPDFArrayObject>(mediaBox), contentsNumber).release();
  kvpdf_AddIndirectObject(objects, page);
  pages.push_back(page);
  return int32_t(pages.size()) - 1;
}

// Call it once, after the last page and before the objects are written. It adds Parent to each
// page and Pages to the catalog, and a second call would add both again.
TKVPDFDictionaryObject* kvpdf_AddPageTree(TKVPDFObjectList& objects, TKVPDFObjectList& pages) {
  auto* tree = new TKVPDFDictionaryObject;
  kvpdf_AddIndirectObject(objects, tree);
  tree->Add("Type", new TKVPDFNameObject("Pages"));
  auto* kids = new TKVPDFArrayObject;
  tree->Add("Kids", kids);
  for (TKVPDFObject* page : pages) {
    kids->Add(new TKVPDFRefObject(page->ObjectNumber, 0));
    static_cast<TKVPDFDictionaryObject*>(page)->Add("Parent", new TKVPDFRefObject(tree->ObjectNumber, 0));
  }
  tree->Add("Count", new TKVPDFNumericObject(double(pages.size())));
  static_cast<TKVPDFDictionaryObject*>(objects.at(0))->Add("Pages", new TKVPDFRefObject(tree->ObjectNumber, 0));
  return tree;
}

void kvpdf_WriteIndirectObjects(TStream& stream, TKVPDFObjectList& objects) {
  for (TKVPDFObject* object : objects) {
    int64_t start = stream.GetPosition();
    kvpdf_WriteLn(stream, std::to_string(object->ObjectNumber) + " 0 obj");
    object->Write(stream);
    kvpdf_WriteLn(stream, "");
    kvpdf_WriteLn(stream, "endobj");
    // Write has set Position to the spot after the obj line, but the cross-reference table needs
    // the start of that line.
    object->Position = start;
  }
}

void kvpdf_WriteFooter(TStream& stream, TKVPDFObjectList& objects, TKVPDFObject& info) {
  int64_t xref = stream.GetPosition();
  std::string n1 = std::to_string(objects.size() + 1);
  // Entry 0 is the head of the free list, so three objects give a count of 4 here and /Size 4
  // below.
  std::string text = "xref\n0 " + n1 + "\n0000000000 65535 f \n";
  for (TKVPDFObject* object : objects) {
    char entry[32];
    // Readers find an entry by its index, so each must be exactly 20 bytes: 10 digits, a space, 5
    // digits, a space, n, a space and a line feed.
    std::snprintf(entry, sizeof(entry), "%010lld 00000 n \n", static_cast<long long>(object->Position));
    text += entry;
  }
  text += "trailer\n<< /Size " + n1 + "\n/Root 1 0 R\n/Info " + std::to_string(info.ObjectNumber) + " 0 R\n>>\n";
  text += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  Put(stream, text);
}
