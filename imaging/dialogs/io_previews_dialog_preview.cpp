// The parameters dialog's result preview: encodes the source with the active page's settings,
// shows the size and what the saved image would look like, and picks colours from its palette.
#include <QColorDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

#include "imaging/core/helper_streams.h"
#include "imaging/dialogs/io_previews_dialog.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/image_view.h"
#include "imaging/view/view_palette_dialog.h"
#include "platform/stream.h"

namespace {

// Encodes the source image with the active page's working values to get its saved size, then
// builds the result view. applyAct is the entry point: it sets up progress reporting, picks the
// lossy or lossless path and lines the two views up afterwards. Lossy formats are really encoded
// and decoded again, so their artefacts show; lossless ones are encoded for the size alone, and
// the result is a colour-reduced copy of the source. The colour panels then pick from the palette
// which that preview left in the result view.
constexpr const char* kCopyFailed = "Result can not be shown but parameters may be entered";

// Colours of a choice, or 0 when above 256 (no palette).
int32_t PaletteSize(int32_t bits, int32_t samples) {
  // Widened to 64 bits so that the product cannot overflow. For example, 4 bits with 1 sample
  // gives 16 colours, while 8 bits with 3 samples gives exponent 24 and so 0.
  const int64_t exponent = int64_t(bits) * samples;
  if (exponent < 1 || exponent > 8) return 0;
  return int32_t(1) << exponent;
}

// A size, or "---" when the encoder gave up.
QString SizeText(const TKelvoraIO& io, int64_t size) {
  // Aborting has to be cleared before the save and read after it, or the text would reflect an
  // earlier run.
  return io.Aborting ? QString("---") : QString::number(size) + " bytes";
}

// Ties the wait cursor to a scope, so an early return or an exception also restores it.
struct TWaitCursor {
  TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

void TfIOPreviews::SetSizeText(TIOPreviewsPage page, const QString& text, bool compressed) {
  (compressed ? CompressedSizes : OriginalSizes)[page]->setText(text);
}

// Does nothing until the form has been activated. The result view is realigned even when the
// encoder gave up or no page matched.
void TfIOPreviews::applyAct() {
  if (!activated_) return;
  const TWaitCursor wait;
  TKelvoraIO& io = *Kelvora1->GetKelvoraIO();
  io.SetDefaultDitherMethod(ditherMethod_);
  progressBase_ = 0;
  // Base and divider are read at each call, so a path can move the range between its steps. With
  // divider 2 and base 50, 80 percent of the decoding shows as 90.
  const TKVProgressEvent progress = [this](void*, int32_t percent) {
    ProgressBar1->setValue(int(std::lround(double(percent) / progressDivider_)) + progressBase_);
  };
  io.OnProgress = progress;
  Kelvora2->GetKelvoraIO()->OnProgress = progress;
  const TIOPreviewsPage page = ActivePage();
  switch (page) {
    case pgJPEG1: case pgJPEG2: PreviewLossy(true); break;
    case pgJ20001: PreviewLossy(false); break;
    case pgNone: break;
    default: PreviewLossless(page); break;
  }
  ProgressBar1->setValue(0);
  SyncResultView();
}

// Encodes to memory and decodes the same bytes into the result view. Each half takes 50 points of
// the progress bar, hence the divider of 2.
void TfIOPreviews::PreviewLossy(bool jpeg) {
  TKelvoraIO& io = *Kelvora1->GetKelvoraIO();
  TIOParamsVals& s = io.Params();
  const TIOPreviewsWorking& w = working_;
  progressDivider_ = 2;
  if (jpeg) {
    s.JPEG_Quality = w.quality;
    s.JPEG_ColorSpace = w.jpegColorSpace;
    s.JPEG_DCTMethod = w.dctMethod;
    s.JPEG_OptimalHuffman = w.optimalHuffman;
    s.JPEG_Smooth = w.smoothing;
    s.JPEG_Progressive = w.progressive;
  } else {
    s.J2000_Rate = w.rate;
    s.J2000_ColorSpace = w.j2000ColorSpace;
    s.BitsPerSample = 8;
    s.SamplesPerPixel = 3;
  }
  TMemoryStream stream;
  io.Aborting = false;
  if (jpeg) io.SaveToStreamJpeg(stream);
  else io.SaveToStreamJ2K(stream);
  const QString size = SizeText(io, stream.GetSize());
  if (jpeg) {
    SetSizeText(pgJPEG1, size, true);
    SetSizeText(pgJPEG2, size, true);
  } else {
    SetSizeText(pgJ20001, size, true);
  }
  if (io.Aborting) return;  // the result view stays as it was
  // Saving leaves the position behind the written data, so the loader needs it back at the start.
  stream.SetPosition(0);
  progressBase_ = 50;
  TKelvoraIO& result = *Kelvora2->GetKelvoraIO();
  if (jpeg) result.LoadFromStreamJpeg(stream);
  else result.LoadFromStreamJ2K(stream);
}

// A failed copy is reported in the window title instead of being passed on; false tells the caller
// to skip the colour reduction. The size is already shown by then.
bool TfIOPreviews::CopySourceToResult() {
  try {
    if (CopySource) CopySource();
    else Kelvora2->Assign(Kelvora1.get());
    return true;
  } catch (...) {
    setWindowTitle(kCopyFailed);
    return false;
  }
}

// Brings the copied image down to the chosen colour count. Zero colours means no palette, so just
// the map is dropped and the pixels stay as copied.
void TfIOPreviews::ReduceResult(int32_t bits, int32_t samples, bool makeMap) {
  TKelvoraIO& result = *Kelvora2->GetKelvoraIO();
  result.Params().Assign(Kelvora1->GetKelvoraIO()->Params());
  const int32_t colours = PaletteSize(bits, samples);
  if (colours == 0) {
    result.Params().FreeColorMap();
    return;
  }
  TKelvoraProc& proc = *Kelvora2->GetKelvoraProc();
  if (!makeMap) {
    proc.ConvertTo(colours, ditherMethod_);
    return;
  }
  // The map must be allocated before the span over it is taken; 4 bits with 1 sample gives 16
  // entries.
  result.Params().AllocColorMap(colours);
  proc.ConvertToPalette(colours, std::span<TRGB>(result.Params().ColorMap), ditherMethod_);
}

// Writes the page's settings into the source view's parameters, saves to a stream used just for
// its size, and then imitates the saved image on a copy of the source.
void TfIOPreviews::PreviewLossless(TIOPreviewsPage page) {
  TKelvoraIO& io = *Kelvora1->GetKelvoraIO();
  TIOParamsVals& s = io.Params();
  const TIOPreviewsWorking& w = working_;
  progressDivider_ = 1;
  // An index outside the list, such as -1 for no selection, leaves the bits and samples as they
  // were.
  auto choose = [&s](const std::vector<TIOColourChoice>& list, int32_t item) {
    if (item < 0 || item >= int32_t(list.size())) return;
    s.BitsPerSample = list[item].bits;
    s.SamplesPerPixel = list[item].samples;
  };
  TNulStream counter;
  io.Aborting = false;
  // Stays true for formats whose preview needs an explicit colour map, which the GIF, PNG and TGA
  // pickers read later. BMP and PCX clear it and are reduced by colour count alone.
  bool makeMap = true;
  switch (page) {
    case pgTIFF1: case pgTIFF2:
      s.TIFF_LZWDecompress = w.tiffLZWDecompress;
      s.TIFF_LZWCompress = w.tiffLZWCompress;
      s.TIFF_Compression = w.compression;
      s.TIFF_PhotometInterpret = w.photometric;
      s.SamplesPerPixel = w.samples;
      s.BitsPerSample = w.bits;
      io.SaveToStreamTIFF(counter);
      SetSizeText(pgTIFF1, SizeText(io, counter.GetSize()), true);
      SetSizeText(pgTIFF2, SizeText(io, counter.GetSize()), true);
      break;
    case pgGIF1: case pgGIF2:
      s.BitsPerSample = w.gifBits;
      s.SamplesPerPixel = 1;
      s.GIF_Interlaced = w.gifInterlaced;
      io.SaveToStreamGIF(counter);
      SetSizeText(pgGIF1, SizeText(io, counter.GetSize()), true);
      SetSizeText(pgGIF2, SizeText(io, counter.GetSize()), true);
      break;
    case pgBMP1:
      s.BMP_Compression = w.bmpCompression;
      choose(kBMPColours, w.bmpColours);
      io.SaveToStreamBMP(counter);
      SetSizeText(page, SizeText(io, counter.GetSize()), true);
      makeMap = false;
      break;
    case pgPCX1:
      s.PCX_Compression = w.pcxCompression;
      choose(kPCXColours, w.pcxColours);
      io.SaveToStreamPCX(counter);
      SetSizeText(page, SizeText(io, counter.GetSize()), true);
      makeMap = false;
      break;
    case pgPNG1:
      choose(kPNGColours, w.pngColours);
      s.PNG_Interlaced = w.pngInterlaced;
      s.PNG_Filter = w.pngFilter;
      s.PNG_Compression = w.pngCompression;
      io.SaveToStreamPNG(counter);
      SetSizeText(page, SizeText(io, counter.GetSize()), true);
      break;
    case pgTGA1:
      choose(kPNGColours, w.tgaColours);
      s.TGA_Compressed = w.tgaCompressed;
      io.SaveToStreamTGA(counter);
      SetSizeText(page, SizeText(io, counter.GetSize()), true);
      break;
    default:
      return;
  }
  if (io.Aborting || !CopySourceToResult()) return;
  const bool tiff = page == pgTIFF1 || page == pgTIFF2;
  if (tiff) {
    TIOParamsVals& result = Kelvora2->GetKelvoraIO()->Params();
    result.Assign(s);
    const bool grey = w.photometric == ioTIFF_WHITEISZERO || w.photometric == ioTIFF_BLACKISZERO;
    // 8-bit single-sample grey would otherwise count as a 256-colour palette image in
    // ReduceResult.
    if (grey && w.bits == 8 && w.samples == 1) {
      Kelvora2->GetKelvoraProc()->ConvertToGray();
      result.FreeColorMap();
      return;
    }
    // Relies on the order of the photometric constants: from CMYK upwards the copy is shown
    // without reduction.
    if (w.photometric >= ioTIFF_CMYK) return;
  }
  ReduceResult(s.BitsPerSample, s.SamplesPerPixel, makeMap);
}

// Painting is held back while zoom and position change, so no half-updated state is drawn.
void TfIOPreviews::SyncResultView() {
  Kelvora2->LockPaint();
  Kelvora2->SetZoomX(Kelvora1->GetZoomX());
  Kelvora2->SetZoomY(Kelvora1->GetZoomY());
  Kelvora2->SetViewXY(Kelvora1->GetViewX(), Kelvora1->GetViewY());
  Kelvora2->UnLockPaint();
}

void TfIOPreviews::PanelClick(TKVColourPanel* panel) {
  TIOParamsVals& result = Kelvora2->GetKelvoraIO()->Params();
  const bool gif = panel == Panel3 || panel == Panel4;
  if (gif) {
    // The map may be older than the bits chosen since; make it again then.
    const int32_t wanted = PaletteSize(working_.gifBits, 1);
    // applyAct rebuilds the map from the current bits; with 4 bits chosen, a map of 256 entries is
    // replaced by one of 16.
    if (result.ColorMapCount == 0 || result.ColorMapCount != wanted) applyAct();
    PickColour(panel, true, wanted);
    (panel == Panel3 ? working_.transparentColour : working_.gifBackground) = panel->Colour();
  } else {
    const int32_t item = panel == Panel1 ? working_.pngColours : working_.tgaColours;
    PickColour(panel, false, PaletteSize(kPNGColours[std::clamp(item, 0, 2)].bits,
                                         kPNGColours[std::clamp(item, 0, 2)].samples));
    (panel == Panel1 ? working_.pngBackground : working_.tgaBackground) = panel->Colour();
  }
  Button4->setEnabled(true);
}

// Offers the palette when there is one, limited to the smaller of the wanted and existing counts.
// A cancelled choice leaves the panel's colour alone.
void TfIOPreviews::PickColour(TKVColourPanel* panel, bool gifPicker, int32_t colours) {
  TIOParamsVals& result = Kelvora2->GetKelvoraIO()->Params();
  const int32_t count = std::min(colours, result.ColorMapCount);
  if (count > 0 && !result.ColorMap.empty()) {
    TKelvoraPaletteDialog picker(this);
    picker.SetPalette(result.ColorMap.data(), count);
    if (picker.Execute()) {
      const TColor c = picker.GetColor();
      // TRGB is filled blue first, and TColor holds blue in bits 16 to 23 and red in the lowest
      // byte.
      panel->SetColour(TRGB{uint8_t((c >> 16) & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t(c & 0xFF)});
    }
    return;
  }
  // A GIF colour has to come from the palette, so without a map there is nothing to choose.
  if (gifPicker) return;
  TRGB colour = panel->Colour();
  bool chosen = false;
  if (ChooseColour) {
    chosen = ChooseColour(colour);
  } else {
    QColorDialog dialog(QColor(colour.r, colour.g, colour.b), this);
    dialog.setObjectName("ColorDialog1");
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    chosen = dialog.exec() == QDialog::Accepted;
    const QColor picked = dialog.selectedColor();
    colour = TRGB{uint8_t(picked.blue()), uint8_t(picked.green()), uint8_t(picked.red())};
  }
  if (chosen) panel->SetColour(colour);
}
