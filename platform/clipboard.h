// The clipboard: formats registered by name, each one MIME type on the system clipboard, behind
// a small interface with an in-memory version for tests.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

using TClipboardFormat = uint32_t;

// The predefined packed device-independent bitmap format; the system clipboard holds it as
// image/bmp (file header and packed DIB) and also as a picture other programs read.
constexpr TClipboardFormat CF_DIB = 8;

// The same number for the same name, for the life of the process (numbers start at 0xC000).
TClipboardFormat RegisterClipboardFormat(const std::string& name);
// "" for a number that was never registered; "image/bmp" for CF_DIB.
std::string ClipboardFormatName(TClipboardFormat format);
// A name that is a MIME type ("text/plain") is its own type; any other maps to
// application/x-brellwick-format;name="<name>".
std::string ClipboardFormatMimeType(TClipboardFormat format);

class TClipboard {
public:
  virtual ~TClipboard() = default;
  virtual bool HasFormat(TClipboardFormat format) = 0;
  // The bytes of a format; false when the clipboard does not hold it.
  virtual bool GetData(TClipboardFormat format, std::string& data) = 0;
  // Replaces the whole contents with these formats, taking over their bytes.
  virtual void SetData(std::vector<std::pair<TClipboardFormat, std::string>> formats) = 0;
  virtual void Clear() = 0;
};

// The system clipboard (QClipboard); GUI thread only.
class TSystemClipboard : public TClipboard {
public:
  bool HasFormat(TClipboardFormat format) override;
  bool GetData(TClipboardFormat format, std::string& data) override;
  void SetData(std::vector<std::pair<TClipboardFormat, std::string>> formats) override;
  void Clear() override;
};

class TMemoryClipboard : public TClipboard {
public:
  bool HasFormat(TClipboardFormat format) override { return data_.count(format) != 0; }
  bool GetData(TClipboardFormat format, std::string& data) override;
  void SetData(std::vector<std::pair<TClipboardFormat, std::string>> formats) override;
  void Clear() override { data_.clear(); }

private:
  std::map<TClipboardFormat, std::string> data_;
};

// The process's clipboard: the system one unless another is installed.
TClipboard& Clipboard();
// Installs a clipboard (not owned); null puts the system one back.
void SetClipboard(TClipboard* clipboard);
