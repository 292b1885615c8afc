// TPicture: empty, holding one bitmap, or holding a graphic of a registered class. A file is
// loaded and saved through the class registered for its extension.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/events.h"
#include "platform/graphic.h"

struct TPictureFileFormat {
  std::string Extension;  // as registered, without a dot
  std::string Description;
  TGraphicClass GraphicClass = nullptr;
};

class TPicture {
public:
  TPicture() = default;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  bool Empty() const { return !bitmap_ && !graphic_; }
  // The bitmap, or nullptr when empty or holding a graphic of another class.
  const TBitmap* GetGraphic() const { return bitmap_.get(); }
  // The graphic of a registered class, or nullptr when empty or holding a bitmap.
  TGraphic* GetClassGraphic() const { return graphic_.get(); }
  int32_t GetWidth() const;
  int32_t GetHeight() const;

  // Copies of the source's content; nullptr or an empty picture empties this one. OnChange.
  void Assign(const TPicture* source);
  void Assign(const TBitmap& bitmap);
  // A new graphic of the source's class that assigns it.
  void Assign(TGraphic& graphic);
  void Clear();

  // A new graphic of the class registered for the extension (any case) loads the file; an
  // unknown extension raises EInvalidGraphic and leaves the picture as it was.
  void LoadFromFile(const std::string& fileName);
  // Saves through a graphic of the extension's class, the content assigned into it when the
  // picture holds another; an unknown extension or an empty picture raises EInvalidGraphic.
  void SaveToFile(const std::string& fileName);

  // The format list, in registration order; a later extension wins. Not locked: changed at
  // start-up, before pictures load files.
  static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                 TGraphicClass graphicClass);
  static void UnregisterGraphicClass(TGraphicClass graphicClass);
  static const std::vector<TPictureFileFormat>& FileFormats();
  // The class registered last for the extension of fileName; nullptr when none.
  static TGraphicClass ClassOfFile(const std::string& fileName);

  TNotifyEvent OnChange;

private:
  void Changed();
  void Take(std::unique_ptr<TGraphic> graphic);

  std::unique_ptr<TBitmap> bitmap_;
  std::unique_ptr<TGraphic> graphic_;
};
