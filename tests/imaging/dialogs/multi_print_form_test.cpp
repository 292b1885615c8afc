// The multi-image print form in a real widget tree over a source grid of three coloured images,
// driven by single-shot timers; prints go to PDF files that poppler-utils read back.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPageSize>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/core/bitmap.h"
#include "imaging/dialogs/multi_print_form.h"
#include "imaging/dialogs/print_forms.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_caption.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/printer.h"
#include "platform/temp_path.h"
#include "tests/imaging/dialogs/print_test_support.h"
#include "tests/support/pdf_probe.h"

namespace {

// Blue-green-red byte order of kv24RGB.
struct Colour {
  // Held red first. Fill and MiddleOfCanvas swap to the blue-first order of the bitmap, while the
  // PPM read by MiddleOfPage is already red first.
  uint8_t r, g, b;
};
const Colour kColours[3] = {{255, 0, 0}, {0, 160, 0}, {0, 0, 255}};

// Needs a 24-bit image, as it writes three bytes per pixel. Each row is fetched through
// GetScanLine, so no row stride is assumed.
void Fill(TKVBitmap& image, Colour c) {
  for (int32_t y = 0; y < image.GetHeight(); ++y) {
    uint8_t* row = image.GetScanLine(y);
    for (int32_t x = 0; x < image.GetWidth(); ++x) row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
  }
}

// Three 600 x 300 images at 300 dpi: red, green, blue.
struct Source {
  TKelvoraMView grid;
  // Entry i belongs to grid item i. The form is handed raw pointers to these objects, and
  // unique_ptr keeps their addresses fixed while the vector grows.
  std::vector<std::unique_ptr<TIOParamsVals>> params;
  Source() {
    for (const Colour& c : kColours) {
      TKVBitmap image(600, 300, kv24RGB);
      Fill(image, c);
      const int32_t item = grid.AppendImage();
      grid.SetKVBitmap(item, &image);
      params.push_back(std::make_unique<TIOParamsVals>(nullptr));
      params.back()->DpiX = params.back()->DpiY = 300;
    }
  }
  // The form keeps a pointer to the grid and a callback that captures this, so the Source must
  // outlive the form's use of them; the tests declare it before the form. An index outside the
  // list yields null.
  void Attach(TfkvPrnForm3& form, TKVDialogsMeasureUnit unit = kvduInches) {
    form.SourceGrid = &grid;
    form.SourceParams = [this](int32_t i) {
      return i >= 0 && i < int32_t(params.size()) ? params[size_t(i)].get() : nullptr;
    };
    form.TaskName = "Pages";
    form.MeasureUnit = unit;
    form.SetLanguage(msEnglish);
  }
};

std::string Pdf(const std::string& name) {
  // A file left by an earlier run would satisfy the page checks or break the test that expects no
  // file.
  const std::string file = DefTEMPPATH + std::string("multi_") + name;
  std::filesystem::remove(file);
  return file;
}

using Script = std::function<void(TfkvPrnForm3&)>;

// Shows the form modally, runs the script once it is up; true for mrOk.
bool RunForm(TfkvPrnForm3& form, const std::string& pdf, const Script& script) {
  UsePdf(pdf);
  // The zero timer fires only when exec runs its event loop, so the script sees a form that is
  // already up. Capturing by reference works because exec blocks until the form closes.
  QTimer::singleShot(0, &form, [&form, &script] { script(form); });
  // Ends the run after 20 seconds if the script never closes the form, for example when an ASSERT
  // returns from it early. The result is then not mrOk.
  QTimer::singleShot(20000, &form, [&form] { form.done(mrCancel); });
  return form.exec() == mrOk;
}

// Looks the control up by object name and gives null if there is none; callers use the result
// unchecked.
TKVNumberEdit* Edit(TfkvPrnForm3& form, int number) {
  return form.findChild<TKVNumberEdit*>(("Edit" + std::to_string(number)).c_str());
}

// The colour at the middle of page n (from 1) rendered at 20 dpi.
Colour MiddleOfPage(const std::string& pdf, int n) {
  const std::string scratch = pdf + "-p" + std::to_string(n);
  // With -singlefile the output is named scratch.ppm, without a page number, so the name to open
  // is known.
  pdf_probe::Run("pdftoppm -r 20 -f " + std::to_string(n) + " -l " + std::to_string(n) + " -singlefile " +
                 pdf_probe::Quote(pdf) + " " + pdf_probe::Quote(scratch));
  std::ifstream in(scratch + ".ppm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  // Skips the single whitespace byte between the PPM header and the pixels; without this the
  // channels would be shifted by one byte.
  in.get();
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
  // A failed render or a short read gives a near-black colour that is not Near to any entry of
  // kColours, so the caller's check fails.
  if (!in || width < 1) return {1, 2, 3};
  // For a render of 170 by 220 pixels this is byte (110 * 170 + 85) * 3 = 56355.
  const uint8_t* p = &rgb[(size_t(height / 2) * width + width / 2) * 3];
  return {p[0], p[1], p[2]};
}

// Rendering may shift a channel by up to 39. The three test colours differ by at least 160 in some
// channel, so they cannot be confused.
bool Near(Colour a, Colour b) { return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40; }

// The middle pixel of the page canvas.
Colour MiddleOfCanvas(TfkvPrnForm3& form) {
  TKVBitmap& page = *form.PageCanvas().GetKVBitmap();
  const uint8_t* p = page.GetScanLine(page.GetHeight() / 2) + 3 * (page.GetWidth() / 2);
  return {p[2], p[1], p[0]};
}

}  // namespace

TEST(MultiPrintForm, PagesCaptionedAndControlsFromResources) {
  Source source;
  // The second pass builds a new form and repeats the checks after the first has altered margins,
  // position, scaling and print range.
  for (int run = 0; run < 2; ++run) {
    TfkvPrnForm3 form;
    source.Attach(form);
    EXPECT_FALSE(RunForm(form, Pdf("texts.pdf"), [&](TfkvPrnForm3& f) {
      TKelvoraMView& pages = f.PageGrid();
      ASSERT_EQ(pages.GetImageCount(), 3);
      for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(pages.GetImageTopText(i)->GetCaption(), "Image " + std::to_string(i + 1));
      EXPECT_EQ(pages.GetSelectedItem(), 0);
      EXPECT_EQ(pages.StoreType, kvtThumb);
      EXPECT_EQ(pages.GetImageWidth(0), 150);  // reduced to the thumbnail
      EXPECT_TRUE(Near(MiddleOfCanvas(f), kColours[0]));
      EXPECT_EQ(f.ComboBox2->count(), 2);
      EXPECT_EQ(f.ComboBox2->itemText(0), "Print All");
      EXPECT_EQ(f.ComboBox2->itemText(1), "Print Selected");
      EXPECT_EQ(f.ComboBox2->currentIndex(), 0);
      EXPECT_EQ(f.ComboBox1->currentText(), "Fit to page");
      // What the run before changed is not seen here.
      const char* expected[7] = {"1", "1", "1", "1", "6", "4", "1"};
      for (int e = 1; e <= 7; ++e) EXPECT_EQ(Edit(f, e)->text(), expected[e - 1]) << e;
      EXPECT_TRUE(f.findChild<QAbstractButton*>("SpeedButton5")->isChecked());
      Edit(f, 1)->setText("3");
      Edit(f, 7)->setText("2");
      f.findChild<QAbstractButton*>("SpeedButton1")->click();
      f.ComboBox1->setCurrentIndex(kvsSPECIFIEDSIZE);
      f.ComboBox2->setCurrentIndex(1);
      f.reject();
    }));
  }
  TfkvPrnForm3 form;
  form.SetLanguage(msItalian);
  // Set twice on purpose: the list must be refilled, not extended, so it still has two items.
  form.SetLanguage(msItalian);
  EXPECT_EQ(form.ComboBox2->count(), 2);
  EXPECT_EQ(form.ComboBox2->itemText(1).toStdString(), kvmsg(KVMSG_PRINTSELECTED, msItalian));
}

TEST(MultiPrintForm, PrintAllGivesAPagePerImageInItsColour) {
  Source source;
  TfkvPrnForm3 form;
  source.Attach(form);
  const std::string pdf = Pdf("all.pdf");
  bool stillOpen = false;
  EXPECT_TRUE(RunForm(form, pdf, [&](TfkvPrnForm3& f) {
    // The selection must not narrow the print, as the range is still "Print All"; three pages are
    // expected below.
    f.PageGrid().SetSelectedItem(1);
    f.ImageSelect();
    EXPECT_TRUE(Near(MiddleOfCanvas(f), kColours[1]));
    f.SpeedButton11->click();
    // Read inside the script, because once exec has returned the form is hidden anyway.
    // SpeedButton11 prints and leaves the form open; SpeedButton12 closes it with mrOk.
    stillOpen = f.isVisible();
    EXPECT_TRUE(Near(MiddleOfCanvas(f), kColours[1]));  // the selected page again after printing
    f.SpeedButton12->click();
  }));
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(pdf_probe::Info(pdf, "Pages"), "3");
  EXPECT_EQ(pdf_probe::Info(pdf, "Title"), "Pages");
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(Near(MiddleOfPage(pdf, n), kColours[n - 1])) << n;
}

TEST(MultiPrintForm, ClickingAPageShowsIt) {
  Source source;
  TfkvPrnForm3 form;
  source.Attach(form);
  Colour shown{};
  RunForm(form, Pdf("click.pdf"), [&](TfkvPrnForm3& f) {
    TKelvoraMView& pages = f.PageGrid();
    QWidget* window = pages.AllocatedHandle();
    ASSERT_NE(window, nullptr);
    // Item positions are in grid coordinates; subtracting the view offset gives window
    // coordinates, and 20 pixels more lands inside the item.
    const QPointF at(pages.GetImageX(2) - pages.GetViewX() + 20, pages.GetImageY(2) - pages.GetViewY() + 20);
    // Both halves of the click are sent straight to the grid's window, and the canvas must follow
    // without a call to ImageSelect. As in a real click, no button is held any more at the
    // release.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, window->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(window, &event);
    }
    EXPECT_EQ(pages.GetSelectedItem(), 2);
    shown = MiddleOfCanvas(f);
    f.reject();
  });
  EXPECT_TRUE(Near(shown, kColours[2]));
}

TEST(MultiPrintForm, PrintSelectedFollowsSelectionOrderAndNoneStartsNoDocument) {
  Source source;
  TfkvPrnForm3 form;
  source.Attach(form);
  const std::string pdf = Pdf("selected.pdf"), none = Pdf("none.pdf");
  EXPECT_TRUE(RunForm(form, pdf, [&](TfkvPrnForm3& f) {
    f.ComboBox2->setCurrentIndex(1);
    TKelvoraMView& pages = f.PageGrid();
    // Between Begin and End the selections add up instead of replacing each other, and their order
    // is kept: item 2 becomes page 1 and item 0 page 2.
    pages.BeginSelectImages();
    pages.SetSelectedItem(2);
    pages.SetSelectedItem(0);
    pages.EndSelectImages();
    EXPECT_EQ(f.PagesToPrint(), (std::vector<int32_t>{2, 0}));
    f.SpeedButton11->click();
    pages.Deselect();
    EXPECT_TRUE(f.PagesToPrint().empty());
    // Output moves to a second file before the empty print, so that any document started would
    // show up there and the first PDF stays as it was.
    UsePdf(none);
    f.SpeedButton11->click();
    f.SpeedButton12->click();
  }));
  EXPECT_EQ(pdf_probe::Info(pdf, "Pages"), "2");
  EXPECT_TRUE(Near(MiddleOfPage(pdf, 1), kColours[2]));
  EXPECT_TRUE(Near(MiddleOfPage(pdf, 2), kColours[0]));
  EXPECT_FALSE(std::filesystem::exists(none));
}

TEST(MultiPrintForm, FailedPrintShowsWhyAndTheSelectedPageAgain) {
  Source source;
  TfkvPrnForm3 form;
  source.Attach(form);
  std::string message;
  bool stillOpen = false;
  Colour shown{};
  // The folder does not exist, so the printer cannot start its document.
  EXPECT_TRUE(RunForm(form, "/nonexistent-folder/x.pdf", [&](TfkvPrnForm3& f) {
    f.PageGrid().SetSelectedItem(1);
    f.ImageSelect();
    // Must be queued before the click: the message box blocks inside click(), and this timer runs
    // in the box's own event loop to read the text and close it.
    QTimer::singleShot(0, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          message = box->text().toStdString();
          box->accept();
        }
    });
    f.SpeedButton11->click();
    stillOpen = f.isVisible();
    shown = MiddleOfCanvas(f);
    f.SpeedButton12->click();
  }));
  EXPECT_EQ(message, "Printer selected is not valid");
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(Near(shown, kColours[1]));
}

TEST(MultiPrintForm, ZoomInThenOutAndTheFloor) {
  TfkvPrnForm3 form;
  TKelvoraMView& pages = form.PageGrid();
  EXPECT_EQ(pages.GetThumbWidth(), 150);
  EXPECT_EQ(pages.GetThumbHeight(), 190);
  form.Add1->trigger();
  form.Delete1->trigger();
  // Delete1 takes off 10, as the steps below show, so a net gain of 40 means Add1 added 50: 150 +
  // 50 - 10 = 190.
  EXPECT_EQ(pages.GetThumbWidth(), 190);
  EXPECT_EQ(pages.GetThumbHeight(), 230);
  // Width and height are limited separately: 19 - 10 = 9 is refused, while 20 - 10 = 10 is
  // accepted in the same step.
  pages.SetThumbWidth(19);
  pages.SetThumbHeight(20);
  form.Delete1->trigger();
  EXPECT_EQ(pages.GetThumbWidth(), 19);  // 9 would be below the floor
  EXPECT_EQ(pages.GetThumbHeight(), 10);
  form.Delete1->trigger();
  EXPECT_EQ(pages.GetThumbWidth(), 19);
  EXPECT_EQ(pages.GetThumbHeight(), 10);
}

TEST(MultiPrintForm, CentimetreMarginsPrintInInches) {
  Source source;
  TfkvPrnForm3 form;
  source.Attach(form, kvduCm);
  const std::string pdf = Pdf("cm.pdf");
  EXPECT_TRUE(RunForm(form, pdf, [](TfkvPrnForm3& f) {
    // 2.54 cm is exactly one inch, so a missing unit conversion would put the image far from the
    // expected place.
    for (int i = 1; i <= 4; ++i) Edit(f, i)->setText("2.54");
    f.findChild<QAbstractButton*>("SpeedButton1")->click();
    // Printed at its own size, the image measures 600 / 300 = 2 inches by 1 inch, instead of being
    // fitted to the page.
    f.ComboBox1->setCurrentIndex(kvsNORMAL);
    f.SpeedButton11->click();
    f.SpeedButton12->click();
  }));
  EXPECT_EQ(pdf_probe::Info(pdf, "Pages"), "3");
  const pdf_probe::Box red = pdf_probe::Find(pdf_probe::Render(pdf, 100, pdf + "-page"), pdf_probe::Reddish);
  EXPECT_NEAR(red.left, 150, 1);  // half an inch of printer margin and one inch
  EXPECT_NEAR(red.top, 150, 1);
  EXPECT_NEAR(red.right, 349, 1);  // 600 pixels at 300 dpi
  // Edges are inclusive pixels at 100 dpi: one inch of height from 150 ends at 150 + 100 - 1 =
  // 249, just as two inches of width end at 349.
  EXPECT_NEAR(red.bottom, 249, 1);
}
