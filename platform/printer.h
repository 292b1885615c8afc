// TPrinter: the shared printer, one high-resolution QPrinter used on the GUI thread. Without an
// installed printer it prints to a PDF file.
#pragma once
#include <QPainter>
#include <QPrinter>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/canvas.h"
#include "platform/exceptions.h"

class QWidget;

// A print job could not be started.
class EPrinter : public Exception {
public:
  explicit EPrinter(const std::string& message) : Exception(message) {}
};

// Indexes of GetDeviceCaps.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;

class TPrinter;
int32_t GetDeviceCaps(TCanvas& canvas, int index);

class TPrinter {
public:
  TPrinter();
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  // The wrapped device: output file, paper, margins and resolution are set on it.
  QPrinter& Device() { return printer_; }

  // The printable area in device pixels.
  int32_t GetPageWidth() const;
  int32_t GetPageHeight() const;
  int32_t GetResolutionX() const;
  int32_t GetResolutionY() const;

  // Title of the next document.
  std::string Title;
  // Opens the document and its painter; raises EPrinter when the output cannot be opened.
  void BeginDoc();
  void NewPage();
  void EndDoc();
  // Ends a document that failed, discarding what it printed.
  void Abort();
  bool GetPrinting() const { return painter_.isActive(); }
  // Drawing on the current page, origin at the printable area; only while printing. Pixel reads
  // give -1, pixel writes and raster operations do nothing.
  TCanvas& Canvas() { return canvas_; }

  // A PDF printer without an output file has nowhere to print to.
  bool HasOutput() const;
  // Keeps the printer and the output file; paper, orientation, margins and copies go back to the
  // printer's defaults.
  void Reset();
  // The printer setup dialog on this printer (printer or PDF file, paper, orientation); true when
  // accepted.
  bool ExecuteSetupDialog(QWidget* parent);

private:
  friend int32_t GetDeviceCaps(TCanvas& canvas, int index);
  class Target;
  QPrinter printer_;
  QPainter painter_;
  std::unique_ptr<Target> target_;
  TCanvas canvas_;
};

// The process's printer, created on first use (GUI thread, after the application object).
TPrinter& Printer();

// Device capabilities of a canvas: a printer's resolution and printable size; for any other
// target the screen's resolution and the target's size. 0 for other indexes.
int32_t GetDeviceCaps(TCanvas& canvas, int index);
