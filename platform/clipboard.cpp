#include "platform/clipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <mutex>

namespace {

constexpr TClipboardFormat kFirstFormat = 0xC000;

struct TFormatRegistry {
  std::mutex lock;
  std::vector<std::string> names;  // index + kFirstFormat is the number
};

TFormatRegistry& Registry() {
  static TFormatRegistry registry;
  return registry;
}

TClipboard* gInstalled = nullptr;

QString MimeOf(TClipboardFormat format) { return QString::fromStdString(ClipboardFormatMimeType(format)); }

}  // namespace

TClipboardFormat RegisterClipboardFormat(const std::string& name) {
  TFormatRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (size_t i = 0; i < r.names.size(); ++i)
    if (r.names[i] == name) return kFirstFormat + TClipboardFormat(i);
  r.names.push_back(name);
  return kFirstFormat + TClipboardFormat(r.names.size() - 1);
}

std::string ClipboardFormatName(TClipboardFormat format) {
  TFormatRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (format < kFirstFormat || format - kFirstFormat >= r.names.size()) return "";
  return r.names[format - kFirstFormat];
}

std::string ClipboardFormatMimeType(TClipboardFormat format) {
  std::string name = ClipboardFormatName(format);
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos && name.find(' ') == std::string::npos) return name;
  std::string quoted;
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "application/x-brellwick-format;name=\"" + quoted + "\"";
}

bool TSystemClipboard::HasFormat(TClipboardFormat format) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data && data->hasFormat(MimeOf(format));
}

bool TSystemClipboard::GetData(TClipboardFormat format, std::string& out) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  QString mime = MimeOf(format);
  if (!data || mime.isEmpty() || !data->hasFormat(mime)) return false;
  QByteArray bytes = data->data(mime);
  out.assign(bytes.constData(), size_t(bytes.size()));
  return true;
}

void TSystemClipboard::SetData(const std::vector<std::pair<TClipboardFormat, std::string>>& formats) {
  auto* data = new QMimeData;
  for (const auto& [format, bytes] : formats)
    data->setData(MimeOf(format), QByteArray(bytes.data(), qsizetype(bytes.size())));
  QGuiApplication::clipboard()->setMimeData(data);  // takes ownership
}

void TSystemClipboard::Clear() { QGuiApplication::clipboard()->clear(); }

bool TMemoryClipboard::GetData(TClipboardFormat format, std::string& data) {
  auto it = data_.find(format);
  if (it == data_.end()) return false;
  data = it->second;
  return true;
}

void TMemoryClipboard::SetData(const std::vector<std::pair<TClipboardFormat, std::string>>& formats) {
  data_.clear();
  for (const auto& [format, bytes] : formats) data_[format] = bytes;
}

TClipboard& Clipboard() {
  static TSystemClipboard system;
  return gInstalled ? *gInstalled : system;
}

void SetClipboard(TClipboard* clipboard) { gInstalled = clipboard; }
