// Shared by the print form tests: a component holding a red 600 x 300 image at 300 dpi, and the
// printer on a PDF file.
#pragma once
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <cstdint>
#include <string>

#include "imaging/core/bitmap.h"
#include "imaging/io/kelvora_io.h"
#include "platform/printer.h"

struct TRedImageComponent {
  TKelvoraIO io;
  explicit TRedImageComponent(int32_t width = 600, int32_t height = 300) {
    TKVBitmap& image = *io.GetKVBitmap();
    image.Allocate(width, height, kv24RGB);
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = image.GetScanLine(y);
      for (int32_t x = 0; x < width; ++x) row[3 * x] = 0, row[3 * x + 1] = 0, row[3 * x + 2] = 255;
    }
    io.Params().DpiX = 300;
    io.Params().DpiY = 300;
  }
};

// The shared printer on a Letter PDF at 100 dpi with half-inch margins.
inline void UsePdf(const std::string& file) {
  QPrinter& device = Printer().Device();
  device.setOutputFormat(QPrinter::PdfFormat);
  device.setOutputFileName(QString::fromStdString(file));
  device.setResolution(100);
  device.setPageSize(QPageSize(QPageSize::Letter));
  device.setPageOrientation(QPageLayout::Portrait);
  device.setPageMargins(QMarginsF(0.5, 0.5, 0.5, 0.5), QPageLayout::Inch);
}
