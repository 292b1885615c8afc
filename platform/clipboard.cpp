/*
 * Maps format names to numbers and MIME types, and moves their bytes to and from either Qt's
 * clipboard or an in-memory map. Every system transfer turns the number into a MIME type through
 * the name registry, except CF_DIB, which travels as a BMP file plus a decoded picture and is
 * turned back into a packed DIB on reading. Callers reach whichever clipboard is current through
 * Clipboard(). The registry is shared by all threads behind its mutex; the installed clipboard
 * pointer has no lock.
 */
#include "platform/clipboard.h"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <algorithm>
#include <cstring>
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

// Must stay equal to what ClipboardFormatMimeType gives for CF_DIB: HasFormat looks the format up
// that way, while GetData and SetData use this constant.
const QString kBmpMime = QStringLiteral("image/bmp");

// The caller makes sure that four bytes exist at the offset; memcpy allows any alignment.
uint32_t ReadU32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

void PutU32(QByteArray& bytes, uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }

// A BMP file of the packed DIB: the 14-byte file header first.
QByteArray BmpFileOfDib(const std::string& dib) {
  QByteArray file("BM");
  uint32_t tableBytes = 0;
  // The file header must say where the pixels start, so the space between the DIB header and the
  // pixels is worked out here. An 8-bit DIB with a 40-byte header and a used count of 0 has 256
  // entries, giving 14 + 40 + 1024 = 1078; a plain 24-bit one gives 54. Compression 3 puts three
  // 4-byte colour masks after a 40-byte header.
  if (dib.size() >= 40) {
    const uint32_t headerSize = ReadU32(dib, 0);
    uint16_t bitCount = 0;
    std::memcpy(&bitCount, dib.data() + 14, 2);
    const uint32_t compression = ReadU32(dib, 16), used = ReadU32(dib, 32);
    const uint32_t entries = used ? used : bitCount <= 8 ? (1u << bitCount) : 0;
    tableBytes = headerSize + std::min<uint32_t>(entries, 256) * 4 + (compression == 3 && headerSize == 40 ? 12 : 0);
  }
  PutU32(file, uint32_t(14 + dib.size()));
  PutU32(file, 0);
  PutU32(file, 14 + tableBytes);
  file.append(dib.data(), qsizetype(dib.size()));
  return file;
}

// The picture as a 24-bit packed DIB, bottom-up rows padded to 32 bits.
std::string DibOfImage(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_BGR888);
  const int32_t w = image.width(), h = image.height();
  // Rounds up to a multiple of 4: a width of 5 takes 15 bytes, padded to 16.
  const size_t rowLen = (size_t(w) * 3 + 3) & ~size_t(3);
  std::string dib(40 + rowLen * size_t(h), '\0');
  const uint32_t header[10] = {40, uint32_t(w), uint32_t(h), 1u | (24u << 16), 0, uint32_t(rowLen * size_t(h)),
                               2835, 2835, 0, 0};
  std::memcpy(dib.data(), header, 40);
  // A positive height in the header means bottom-up, so image row 0 goes last. Padding bytes keep
  // the zeros the string was filled with.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(dib.data() + 40 + rowLen * size_t(h - 1 - y), image.constScanLine(y), size_t(w) * 3);
  return dib;
}

}  // namespace

TClipboardFormat RegisterClipboardFormat(const std::string& name) {
  // Search and append share one lock, so two threads registering the same name get the same
  // number. Names are never removed, which keeps an index valid as a number.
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
  // The lower bound is tested first because the unsigned subtraction would wrap for small numbers
  // such as CF_DIB.
  if (format < kFirstFormat || format - kFirstFormat >= r.names.size()) return "";
  return r.names[format - kFirstFormat];
}

std::string ClipboardFormatMimeType(TClipboardFormat format) {
  if (format == CF_DIB) return "image/bmp";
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
  if (data && format == CF_DIB && data->hasImage()) return true;
  return data && data->hasFormat(MimeOf(format));
}

bool TSystemClipboard::GetData(TClipboardFormat format, std::string& out) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  QString mime = MimeOf(format);
  if (data && format == CF_DIB) {
    // BMP bytes are preferred because they keep the DIB's own depth and colour table; the picture
    // fallback below always yields 24 bits.
    const QByteArray file = data->hasFormat(kBmpMime) ? data->data(kBmpMime) : QByteArray();
    if (file.size() > 14 && file.startsWith("BM")) {
      out.assign(file.constData() + 14, size_t(file.size() - 14));
      return true;
    }
    const QImage picture = data->hasImage() ? qvariant_cast<QImage>(data->imageData()) : QImage();
    if (picture.isNull()) return false;
    out = DibOfImage(picture);
    return true;
  }
  if (!data || mime.isEmpty() || !data->hasFormat(mime)) return false;
  QByteArray bytes = data->data(mime);
  out.assign(bytes.constData(), size_t(bytes.size()));
  return true;
}

void TSystemClipboard::SetData(std::vector<std::pair<TClipboardFormat, std::string>> formats) {
  auto* data = new QMimeData;
  for (auto& [format, bytes] : formats) {
    // Each format's bytes go as soon as Qt holds its copy.
    const std::string taken = std::move(bytes);
    if (format != CF_DIB) {
      data->setData(MimeOf(format), QByteArray(taken.data(), qsizetype(taken.size())));
      continue;
    }
    const QByteArray file = BmpFileOfDib(taken);
    data->setData(kBmpMime, file);
    // Null when Qt cannot decode the DIB; the BMP bytes are then offered alone.
    const QImage picture = QImage::fromData(file, "BMP");
    if (!picture.isNull()) data->setImageData(picture);
  }
  QGuiApplication::clipboard()->setMimeData(data);  // takes ownership
}

void TSystemClipboard::Clear() { QGuiApplication::clipboard()->clear(); }

bool TMemoryClipboard::GetData(TClipboardFormat format, std::string& data) {
  auto it = data_.find(format);
  if (it == data_.end()) return false;
  data = it->second;
  return true;
}

void TMemoryClipboard::SetData(std::vector<std::pair<TClipboardFormat, std::string>> formats) {
  data_.clear();
  // When a format is listed twice, the last one wins.
  for (auto& [format, bytes] : formats) data_[format] = std::move(bytes);
}

TClipboard& Clipboard() {
  // Constructing this does not touch QGuiApplication, so an installed in-memory clipboard works
  // without an application object.
  static TSystemClipboard system;
  return gInstalled ? *gInstalled : system;
}

void SetClipboard(TClipboard* clipboard) { gInstalled = clipboard; }
