// Printing of the I/O component: page layout, the scaled page preview, the print layout record
// and the print forms.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/core/numeric_helpers.h"
#include "imaging/core/system_helpers.h"
#include "imaging/dialogs/print_forms.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/view/view_base.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/exceptions.h"
#include "platform/image.h"
#include "platform/printer.h"
#include "platform/safe_save.h"
#include "platform/stream.h"

// ---- TIOPrintPreviewParams ----

namespace {

// Keeps print layouts as a fixed binary block or as text properties, and draws the image on a
// printer or preview canvas. PrintImage and PreviewPrintImage work out the page in inches and call
// PrintImageEx, which settles the size and place; PrintImagePosEx then turns inches into device
// pixels and renders. The preview runs the same layout on a bitmap with a scaled-down resolution,
// so it follows the printed page. Measures that do not fit in 32 bits end a drawing call without
// an error.
void PutDouble(uint8_t* at, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Rebuilds the bits lowest byte first, the order PutDouble writes, so a stored block does not
// depend on the byte order of the machine.
double GetDouble(const uint8_t* at) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t(at[i]) << (8 * i);
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}

// Takes a wide integer so that a number from a block or from text is checked before it is cast to
// the enum.
bool ValidPosition(int64_t value) { return value >= ppTopLeft && value <= ppBottomRight; }
bool ValidSize(int64_t value) { return value >= psNormal && value <= psSpecifiedSize; }

// The decimal integer of text; fallback when it is not one.
int64_t IntegerOr(const std::string& text, int64_t fallback) {
  // Text without digits or too large for 64 bits makes stoll throw, which gives the fallback. The
  // used count rejects trailing characters: "12a" stops at 2 of 3 and falls back too.
  try {
    size_t used = 0;
    const long long value = std::stoll(text, &used, 10);
    return used == text.size() ? value : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

// Folds ASCII letters only, so property keys compare the same under any locale.
std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

// The offsets are the stored format and must match LoadFromStream: four margins in bytes 0 to 31,
// one byte each for Position and Size at 32 and 33, then three doubles from 34 that end before
// byte 58. Writing byte by byte keeps structure padding out of the block.
void TIOPrintPreviewParams::SaveToStream(TStream& stream) const {
  uint8_t block[StreamSize];
  PutDouble(block + 0, MarginTop);
  PutDouble(block + 8, MarginLeft);
  PutDouble(block + 16, MarginRight);
  PutDouble(block + 24, MarginBottom);
  block[32] = Position;
  block[33] = Size;
  PutDouble(block + 34, Width);
  PutDouble(block + 42, Height);
  PutDouble(block + 50, Gamma);
  stream.WriteBuffer(block, StreamSize);
}

void TIOPrintPreviewParams::LoadFromStream(TStream& stream) {
  uint8_t block[StreamSize];
  // Both checks come before the first assignment, so a short block or an invalid enum byte throws
  // and leaves the record unchanged.
  if (stream.Read(block, StreamSize) != StreamSize) throw EReadError("Stream read error");
  if (!ValidPosition(block[32]) || !ValidSize(block[33])) throw EReadError("Invalid print layout");
  MarginTop = GetDouble(block + 0);
  MarginLeft = GetDouble(block + 8);
  MarginRight = GetDouble(block + 16);
  MarginBottom = GetDouble(block + 24);
  Position = static_cast<TIOPrintPreviewPosition>(block[32]);
  Size = static_cast<TIOPrintPreviewSize>(block[33]);
  Width = GetDouble(block + 34);
  Height = GetDouble(block + 42);
  Gamma = GetDouble(block + 50);
}

// An exception during the write skips Commit, the step that puts the new file in place.
void TIOPrintPreviewParams::SaveToFile(const std::string& fileName) const {
  TSafeSaveFile file(fileName);
  SaveToStream(file.Stream());
  file.Commit();
}

void TIOPrintPreviewParams::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

namespace {
// The double fields by key; null for another key.
double TIOPrintPreviewParams::*DoubleField(const std::string& key) {
  // One table of member pointers serves both GetProperty and SetProperty. Its keys are upper case
  // because both fold the name before they look it up.
  static const struct {
    const char* key;
    double TIOPrintPreviewParams::*field;
  } fields[] = {
      {"MARGINTOP", &TIOPrintPreviewParams::MarginTop},       {"MARGINLEFT", &TIOPrintPreviewParams::MarginLeft},
      {"MARGINRIGHT", &TIOPrintPreviewParams::MarginRight}, {"MARGINBOTTOM", &TIOPrintPreviewParams::MarginBottom},
      {"WIDTH", &TIOPrintPreviewParams::Width},               {"HEIGHT", &TIOPrintPreviewParams::Height},
      {"GAMMA", &TIOPrintPreviewParams::Gamma},
  };
  for (const auto& f : fields)
    if (key == f.key) return f.field;
  return nullptr;
}
}  // namespace

// Control characters are removed and case is folded first, so "marginTop" and "MARGINTOP" name one
// field. Position and Size are returned as their ordinal numbers, and an unknown key gives an
// empty string.
std::string TIOPrintPreviewParams::GetProperty(const std::string& key) const {
  const std::string name = UpperCase(KVRemoveCtrlChars(key));
  if (auto field = DoubleField(name)) return KVFloatToStr(this->*field);
  if (name == "POSITION") return std::to_string(int(Position));
  if (name == "SIZE") return std::to_string(int(Size));
  return "";
}

// Text that is not a number puts 0 in a double field. For Position and Size the parsed number, or
// its fallback 0, must pass the range check, otherwise the field keeps its value. An unknown key
// changes nothing.
void TIOPrintPreviewParams::SetProperty(const std::string& key, const std::string& value) {
  const std::string name = UpperCase(KVRemoveCtrlChars(key));
  const std::string text = KVRemoveCtrlChars(value);
  if (auto field = DoubleField(name)) {
    this->*field = static_cast<double>(KVStrToFloatDef(text, 0));
  } else if (name == "POSITION") {
    const int64_t v = IntegerOr(text, 0);
    if (ValidPosition(v)) Position = static_cast<TIOPrintPreviewPosition>(v);
  } else if (name == "SIZE") {
    const int64_t v = IntegerOr(text, 0);
    if (ValidSize(v)) Size = static_cast<TIOPrintPreviewSize>(v);
  }
}

// ---- printing ----

namespace {

// Trunc(v) when it is finite and fits in 32 bits.
bool TruncFits(double v, int64_t& out) {
  // The tests are made on the double, because casting NaN or an out-of-range value to an integer
  // is undefined. Truncation goes toward zero, so 2.9 gives 2 and -0.5 gives 0; out is untouched
  // on failure.
  if (!std::isfinite(v)) return false;
  const double t = std::trunc(v);
  if (t < std::numeric_limits<int32_t>::min() || t > std::numeric_limits<int32_t>::max()) return false;
  out = static_cast<int64_t>(t);
  return true;
}

}  // namespace

// Position and size are in inches: 1.5 at 300 dpi becomes 450 device pixels, with the fraction
// dropped.
void TKelvoraIO::PrintImagePosEx(TCanvas* canvas, int32_t dpix, int32_t dpiy, double x, double y, double width,
                                 double height, double gamma) {
  if (!canvas || !Image() || Image()->GetWidth() <= 0 || Image()->GetHeight() <= 0 || dpix <= 0 || dpiy <= 0) return;
  int64_t left, top, w, h;
  if (!TruncFits(dpix * x, left) || !TruncFits(dpiy * y, top) || !TruncFits(dpix * width, w) ||
      !TruncFits(dpiy * height, h))
    return;
  // The position may be negative, which starts the image off the page, but the size must be at
  // least one pixel. The sums are made in 64 bits, so testing the far edges cannot itself
  // overflow.
  if (w <= 0 || h <= 0 || left + w > std::numeric_limits<int32_t>::max() ||
      top + h > std::numeric_limits<int32_t>::max())
    return;
  TResampleFilter filter = PrintResampleFilter;
  // The filter is kept only for shrinking, judged by width alone: 800 pixels drawn 1600 wide give
  // 2 and no filter, drawn 400 wide they give 0.5 and keep it.
  if (double(w) / Image()->GetWidth() >= 1) filter = rfNone;
  Image()->RenderToCanvas(canvas, int32_t(left), int32_t(top), int32_t(w), int32_t(h), filter, gamma);
}

void TKelvoraIO::PrintImagePos(TCanvas* canvas, double x, double y, double width, double height, double gamma) {
  if (!canvas) return;
  PrintImagePosEx(canvas, GetDeviceCaps(*canvas, LOGPIXELSX), GetDeviceCaps(*canvas, LOGPIXELSY), x, y, width, height,
                  gamma);
}

void TKelvoraIO::PrintImageEx(TCanvas* canvas, int32_t dpix, int32_t dpiy, double pageWidth, double pageHeight,
                              double marginLeft, double marginTop, double marginRight, double marginBottom,
                              TKVVerticalPos verticalPos, TKVHorizontalPos horizontalPos, TKVSize size,
                              double specWidth, double specHeight, double gamma) {
  if (!canvas || !Image() || dpix <= 0 || dpiy <= 0) return;
  // The image's own resolution; 1 or less reads as the device's.
  int32_t imageDpiX = View() ? View()->GetDPIX() : params_->DpiX;
  int32_t imageDpiY = View() ? View()->GetDPIY() : params_->DpiY;
  if (imageDpiX <= 1) imageDpiX = dpix;
  if (imageDpiY <= 1) imageDpiY = dpiy;
  // The conversion changes the attached picture itself. It has to come before the image is
  // measured below, so that the layout uses the state MakeConsistentBitmap leaves.
  if (attachment_.AttachedTImage()) {
    TBitmap* picture = attachment_.AttachedTImage()->GetPictureBitmap();
    if (picture->GetPixelFormat() != pf1bit && picture->GetPixelFormat() != pf24bit) {
      picture->SetPixelFormat(pf24bit);
      MakeConsistentBitmap({});
    }
  }
  const double imageWidth = Image()->GetWidth(), imageHeight = Image()->GetHeight();
  if (imageWidth <= 0 || imageHeight <= 0) return;
  const double availableWidth = pageWidth - (marginLeft + marginRight);
  const double availableHeight = pageHeight - (marginTop + marginBottom);
  double w = 0, h = 0;
  switch (size) {
    // The image's own resolution sets the size: 600 pixels at 300 dpi take 2 inches on any device.
    case kvsNORMAL:
      w = imageWidth / imageDpiX;
      h = imageHeight / imageDpiY;
      break;
    case kvsFITTOPAGE: {
      // The smaller ratio fits both directions and keeps the proportions. At 100 dpi, 1000 by 500
      // pixels are 10 by 5 inches; in an area of 8 by 10, sx is 0.8 and sy is 2, so 8 by 4 is
      // printed. A small image is enlarged in the same way.
      const double w0 = imageWidth / dpix, h0 = imageHeight / dpiy;
      const double sx = availableWidth / w0, sy = availableHeight / h0;
      const double s = sy < sx ? sy : sx;
      w = w0 * s;
      h = h0 * s;
      break;
    }
    case kvsFITTOPAGESTRETCH:
      w = availableWidth;
      h = availableHeight;
      break;
    case kvsSPECIFIEDSIZE:
      w = specWidth;
      h = specHeight;
      break;
    default: return;
  }
  // Left and top are the defaults for the other position values. Centring in 8 available inches
  // with a margin of 1 puts a 4-inch image at (8 - 4) / 2 + 1 = 3. An image wider than the area
  // gets a negative offset and runs over both sides equally.
  double x = marginLeft, y = marginTop;
  if (horizontalPos == kvhpCENTER) x = (availableWidth - w) / 2 + marginLeft;
  if (horizontalPos == kvhpRIGHT) x = marginLeft + availableWidth - w;
  if (verticalPos == kvvpCENTER) y = (availableHeight - h) / 2 + marginTop;
  if (verticalPos == kvvpBOTTOM) y = marginTop + availableHeight - h;
  PrintImagePosEx(canvas, dpix, dpiy, x, y, w, h, gamma);
}

void TKelvoraIO::PrintImage(TCanvas* canvas, double marginLeft, double marginTop, double marginRight,
                            double marginBottom, TKVVerticalPos verticalPos, TKVHorizontalPos horizontalPos,
                            TKVSize size, double specWidth, double specHeight, double gamma) {
  if (!canvas) canvas = &Printer().Canvas();
  const int32_t dpix = GetDeviceCaps(*canvas, LOGPIXELSX), dpiy = GetDeviceCaps(*canvas, LOGPIXELSY);
  if (dpix <= 0 || dpiy <= 0) return;
  // HORZRES and VERTRES give a printer's printable area in pixels, so 2400 at 300 dpi is 8 inches,
  // and margins count from the edge of that area, not of the paper.
  const double pageWidth = double(GetDeviceCaps(*canvas, HORZRES)) / dpix;
  const double pageHeight = double(GetDeviceCaps(*canvas, VERTRES)) / dpiy;
  PrintImageEx(canvas, dpix, dpiy, pageWidth, pageHeight, marginLeft, marginTop, marginRight, marginBottom,
               verticalPos, horizontalPos, size, specWidth, specHeight, gamma);
}

void TKelvoraIO::PreviewPrintImage(TBitmap* destBitmap, int32_t maxWidth, int32_t maxHeight, TPrinter* printer,
                                   double marginLeft, double marginTop, double marginRight, double marginBottom,
                                   TKVVerticalPos verticalPos, TKVHorizontalPos horizontalPos, TKVSize size,
                                   double specWidth, double specHeight, double gamma) {
  if (!printer) printer = &Printer();
  const double pageWidth = printer->GetPageWidth(), pageHeight = printer->GetPageHeight();
  if (!destBitmap || maxWidth <= 5 || maxHeight <= 5 || pageWidth <= 0 || pageHeight <= 0) return;
  // A percentage at which the whole page fits the limits less 5 pixels. For a page of 2400 by 3200
  // and limits of 305 by 325 the candidates are 12.5 and 10; 10 wins, so the bitmap is 240 by 320
  // and a 300 dpi printer counts as 30 dpi.
  const double zoom = std::min((maxWidth - 5) / (pageWidth / 100), (maxHeight - 5) / (pageHeight / 100));
  const double f = zoom / 100;
  int64_t bmpWidth, bmpHeight, pdpix, pdpiy;
  if (!TruncFits(pageWidth * f, bmpWidth) || !TruncFits(pageHeight * f, bmpHeight) ||
      !TruncFits(printer->GetResolutionX() * f, pdpix) || !TruncFits(printer->GetResolutionY() * f, pdpiy))
    return;

  // Shrinking to one pixel first means the format change has no old picture to convert.
  destBitmap->SetSize(1, 1);
  destBitmap->SetPixelFormat(pf24bit);
  destBitmap->SetSize(int32_t(bmpWidth), int32_t(bmpHeight));
  TCanvas& canvas = destBitmap->Canvas();
  canvas.Brush.Style = bsSolid;
  canvas.Brush.Color = TColor(0xFFFFFF);
  canvas.FillRect(TRect{0, 0, int32_t(bmpWidth), int32_t(bmpHeight)});
  // A strongly reduced resolution can truncate to 0. The preview then stays a blank page, because
  // the page size below is divided by it.
  if (pdpix <= 0 || pdpiy <= 0) return;
  // The page size comes from the truncated bitmap and resolution, not from the printer, so that
  // the right and bottom edges of the layout meet those of the bitmap.
  PrintImageEx(&canvas, int32_t(pdpix), int32_t(pdpiy), double(bmpWidth) / pdpix, double(bmpHeight) / pdpiy, marginLeft, marginTop,
               marginRight, marginBottom, verticalPos, horizontalPos, size, specWidth, specHeight, gamma);

  int64_t left, top, right, bottom;
  if (!TruncFits(pdpix * marginLeft, left) || !TruncFits(pdpiy * marginTop, top) ||
      !TruncFits(bmpWidth - pdpix * marginRight, right) || !TruncFits(bmpHeight - pdpiy * marginBottom, bottom))
    return;
  // The dashed frame shows the margins on top of the image. pmNot inverts the pixels beneath, so
  // it is visible on light and dark areas alike. The pen is saved here and put back afterwards,
  // since the canvas belongs to the caller's bitmap.
  const TPen pen = canvas.Pen;
  canvas.Brush.Style = bsClear;
  canvas.Pen.Color = clBlack;
  canvas.Pen.Mode = pmNot;
  canvas.Pen.Style = psDash;
  canvas.Pen.Width = 1;
  canvas.Rectangle(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
  canvas.Pen = pen;
  canvas.Brush.Style = bsSolid;
}

bool TKelvoraIO::DoPrintPreviewDialog(TKVDialogType dialogType, const std::string& taskName, bool printAnnotations,
                                      const std::string& caption) {
  if (ResetPrinterBeforeDialog) KVResetPrinter();
  // Both sides must be 1 or less to count as no image, so a strip of 1 by 50 still opens the form.
  if (!Image() || (Image()->GetWidth() <= 1 && Image()->GetHeight() <= 1)) return false;
  if (dialogType != kvdtDialog && dialogType != kvdtMaxi) return false;
  return KVExecutePrintForm(*this, dialogType, taskName, printAnnotations, caption) == mrOk;
}
