// TGraphic: the base of the picture classes that a TPicture can hold, each made by a class
// record (a factory with an identity) that TPicture's format list refers to.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clipboard.h"
#include "platform/events.h"
#include "platform/global_block.h"
#include "platform/graphics_types.h"

class TBitmap;
class TCanvas;
class TGraphic;
class TStream;

struct TGraphicClassInfo {
  std::string ClassName;
  std::unique_ptr<TGraphic> (*Create)();
};
using TGraphicClass = const TGraphicClassInfo*;

// A palette handle of the clipboard exchange; no palettes are kept.
using HPALETTE = uintptr_t;

class TGraphic {
public:
  TGraphic() = default;
  virtual ~TGraphic() = default;
  TGraphic(const TGraphic&) = delete;
  TGraphic& operator=(const TGraphic&) = delete;

  virtual TGraphicClass ClassType() const = 0;
  std::string ClassName() const { return ClassType()->ClassName; }

  // Copies of another graphic or of a bitmap; here both raise EConvertError.
  virtual void Assign(TGraphic* source);
  virtual void Assign(TBitmap* source);
  virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;
  virtual bool GetEmpty() = 0;
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetHeight() = 0;
  virtual void SetWidth(int32_t width) = 0;
  virtual void SetHeight(int32_t height) = 0;
  // The form of a graphic inside a larger stream; here the stream form itself.
  virtual void ReadData(TStream& stream);
  virtual void WriteData(TStream& stream);
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
  virtual void LoadFromClipboardFormat(TClipboardFormat format, const GlobalBlock& data, HPALETTE palette) = 0;
  virtual void SaveToClipboardFormat(TClipboardFormat& format, GlobalBlock& data, HPALETTE& palette) = 0;

  // Through a file stream; raise the file stream's exceptions.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

  TNotifyEvent OnChange;

protected:
  void Changed();
};
