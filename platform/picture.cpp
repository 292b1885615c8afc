/*
 * Holds either a bitmap or a graphic of a registered class, and picks the class for a file by its
 * extension. Loading and assigning both build a complete new object first and swap it in
 * afterwards, which ends in Changed and so in OnChange. Saving goes through the same extension
 * lookup, converting into a temporary graphic when the class differs. The format list is shared by
 * all pictures.
 */
#include "platform/picture.h"

#include <algorithm>
#include <cctype>

#include "platform/exceptions.h"

namespace {

std::vector<TPictureFileFormat>& Formats() {
  // Built on the first call, so a registration made during static initialisation finds the list
  // ready.
  static std::vector<TPictureFileFormat> formats;
  return formats;
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which a plain char can hold for bytes above 127.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The text after the last dot of the file name's last piece; empty when none.
std::string ExtensionOf(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  // A dot in a folder name does not count: "a.b/c" gives an empty text, while "a/b.tar.gz" gives
  // "gz".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return fileName.substr(dot + 1);
}

}  // namespace

int32_t TPicture::GetWidth() const {
  if (graphic_) return graphic_->GetWidth();
  return bitmap_ ? bitmap_->GetWidth() : 0;
}

int32_t TPicture::GetHeight() const {
  if (graphic_) return graphic_->GetHeight();
  return bitmap_ ? bitmap_->GetHeight() : 0;
}

void TPicture::Assign(const TPicture* source) {
  if (source == this) return;
  if (!source || source->Empty()) return Clear();
  if (source->graphic_) return Assign(*source->graphic_);
  // The source is not empty and has no graphic, so its bitmap is set.
  Assign(*source->bitmap_);
}

void TPicture::Assign(const TBitmap& bitmap) {
  // Copied before the old content goes, since the argument may be this picture's own bitmap.
  auto copy = std::make_unique<TBitmap>(bitmap);
  graphic_.reset();
  bitmap_ = std::move(copy);
  Changed();
}

void TPicture::Assign(TGraphic& graphic) {
  std::unique_ptr<TGraphic> copy = graphic.ClassType()->Create();
  copy->Assign(&graphic);
  Take(std::move(copy));
}

// OnChange is called even when the picture was already empty.
void TPicture::Clear() {
  bitmap_.reset();
  graphic_.reset();
  Changed();
}

// Dropping the bitmap here keeps the rule that at most one of the two pointers is set; the getters
// and SaveToFile test graphic_ first and rely on it.
void TPicture::Take(std::unique_ptr<TGraphic> graphic) {
  bitmap_.reset();
  graphic_ = std::move(graphic);
  Changed();
}

void TPicture::LoadFromFile(const std::string& fileName) {
  const TGraphicClass graphicClass = ClassOfFile(fileName);
  if (!graphicClass) throw EInvalidGraphic("Unknown picture file extension (." + ExtensionOf(fileName) + ")");
  std::unique_ptr<TGraphic> graphic = graphicClass->Create();
  // A load that throws destroys just the new graphic; the picture keeps its content and OnChange
  // stays silent.
  graphic->LoadFromFile(fileName);
  Take(std::move(graphic));
}

void TPicture::SaveToFile(const std::string& fileName) {
  const TGraphicClass graphicClass = ClassOfFile(fileName);
  if (!graphicClass) throw EInvalidGraphic("Unknown picture file extension (." + ExtensionOf(fileName) + ")");
  if (Empty()) throw EInvalidGraphic("The picture is empty");
  if (graphic_ && graphic_->ClassType() == graphicClass) {
    graphic_->SaveToFile(fileName);
    return;
  }
  // The conversion lives in a temporary, so saving leaves the picture's own content and class as
  // they were.
  std::unique_ptr<TGraphic> converted = graphicClass->Create();
  if (graphic_)
    converted->Assign(graphic_.get());
  else
    converted->Assign(bitmap_.get());
  converted->SaveToFile(fileName);
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  TGraphicClass graphicClass) {
  if (!graphicClass) return;
  Formats().push_back(TPictureFileFormat{extension, description, graphicClass});
}

// Removes the class under each extension it was registered for; an earlier registration of the
// same extension by another class then takes effect again.
void TPicture::UnregisterGraphicClass(TGraphicClass graphicClass) {
  std::vector<TPictureFileFormat>& formats = Formats();
  formats.erase(std::remove_if(formats.begin(), formats.end(),
                               [&](const TPictureFileFormat& f) { return f.GraphicClass == graphicClass; }),
                formats.end());
}

const std::vector<TPictureFileFormat>& TPicture::FileFormats() { return Formats(); }

TGraphicClass TPicture::ClassOfFile(const std::string& fileName) {
  const std::string extension = Lower(ExtensionOf(fileName));
  if (extension.empty()) return nullptr;
  const std::vector<TPictureFileFormat>& formats = Formats();
  // Searched from the end so that the latest registration wins.
  for (auto it = formats.rbegin(); it != formats.rend(); ++it)
    if (Lower(it->Extension) == extension) return it->GraphicClass;
  return nullptr;
}

void TPicture::Changed() {
  if (OnChange) OnChange(this);
}
