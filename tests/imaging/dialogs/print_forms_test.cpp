// The print forms in a real widget tree, driven from OnIOPreview by single-shot timers; prints go
// to PDF files that poppler-utils read back.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <cstring>
#include <filesystem>
#include <functional>

#include "imaging/core/bitmap.h"
#include "imaging/dialogs/print_form1.h"
#include "imaging/dialogs/print_form2.h"
#include "imaging/dialogs/print_forms.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/imaging_annot.h"
#include "imaging/view/image_view.h"
#include "platform/printer.h"
#include "platform/temp_path.h"
#include "tests/imaging/dialogs/print_test_support.h"
#include "tests/support/pdf_probe.h"

namespace {

using Script = std::function<void(QDialog*)>;

// Removes a file left by an earlier run, so that finding it later proves that this run printed.
// Removing a file that does not exist is not an error here.
std::string Pdf(const std::string& name) {
  const std::string file = DefTEMPPATH + name;
  std::filesystem::remove(file);
  return file;
}

using Fixture = TRedImageComponent;

// Opens the dialog; the printer is set to the PDF file after the reset, then script runs once the
// form is shown. A form still open after 20 s is cancelled.
bool RunDialog(TKelvoraIO& io, TKVDialogType type, const std::string& pdf, const Script& script, bool annotations = false,
         const std::string& task = "Print task") {
  int calls = 0;
  // The handler refers to locals of this call, so it is taken off the component again before the
  // function returns.
  io.OnIOPreview = [&](void*, void* dialog) {
    ++calls;
    UsePdf(pdf);
    auto* form = static_cast<QDialog*>(dialog);
    // The zero timer fires once the dialog's own event loop runs, so the script can click and type
    // as a user would. Passing the form as context drops the timer if the form is destroyed first,
    // and script outlives the blocking dialog call.
    QTimer::singleShot(0, form, [form, &script] { script(form); });
    QTimer::singleShot(20000, form, [form] { form->done(mrCancel); });
  };
  const bool result = io.DoPrintPreviewDialog(type, task, annotations, "");
  io.OnIOPreview = nullptr;
  // No call at all is allowed, because the component may refuse to open a dialog.
  EXPECT_LE(calls, 1);
  return result;
}

// Records the missing name before returning null, so that the report tells which control was not
// found.
template <typename T>
T* Child(QDialog* form, const char* name) {
  T* child = form->findChild<T*>(name);
  if (!child) ADD_FAILURE() << "no " << name;
  return child;
}

TKVNumberEdit* Edit(QDialog* form, int number) {
  return Child<TKVNumberEdit>(form, ("Edit" + std::to_string(number)).c_str());
}

std::string TextOf(QDialog* form, int number) { return Edit(form, number)->text().toStdString(); }

void Click(QDialog* form, const char* name) { Child<QAbstractButton>(form, name)->click(); }

// Sends real key presses to the inner editor, one for each character, unlike setText, which
// replaces the whole text at once. Only digits and the period get a matching key code: '7' becomes
// Key_0 + 7, which is Key_7.
void Type(TKVNumberEdit* edit, const QString& keys) {
  for (QChar key : keys) {
    QKeyEvent press(QEvent::KeyPress, key == '.' ? Qt::Key_Period : Qt::Key_0 + (key.unicode() - '0'),
                    Qt::NoModifier, QString(key));
    QApplication::sendEvent(edit->Editor(), &press);
  }
}

// The two forms share no base here that exposes the controller, so each type is tried in turn. The
// form must be one of these two.
TKVPrintFormController& ControllerOf(QDialog* form) {
  if (auto* f2 = dynamic_cast<TfkvPrnForm2*>(form)) return f2->Controller();
  return dynamic_cast<TfkvPrnForm1*>(form)->Controller();
}

// The format test comes first because the row comparison counts three bytes a pixel. Only width *
// 3 bytes of each row are compared, so bytes after the last pixel do not matter.
bool SameImage(const TBitmap& a, TKVBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || b.GetPixelFormat() != kv24RGB) return false;
  for (int32_t y = 0; y < a.GetHeight(); ++y)
    if (std::memcmp(a.ScanLine(y), b.GetScanLine(y), size_t(a.GetWidth()) * 3) != 0) return false;
  return true;
}

bool SameBitmap(const TBitmap& a, const TBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return false;
  for (int32_t y = 0; y < a.GetHeight(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.GetWidth()) * 3) != 0) return false;
  return true;
}

// At 100 dpi a page pixel is a hundredth of an inch, so an image starting 1.5 inches from the
// paper's edge has its left side at 150.
pdf_probe::Box RedOnPage(const std::string& pdf) {
  return pdf_probe::Find(pdf_probe::Render(pdf, 100, pdf + "-page"), pdf_probe::Reddish);
}

}  // namespace

// ---- opening ----

TEST(PrintDialog, TinyImagesAndUnknownTypesOpenNothing) {
  Fixture one(1, 1);
  int previews = 0;
  one.io.OnIOPreview = [&](void*, void*) { ++previews; };
  EXPECT_FALSE(one.io.DoPrintPreviewDialog(kvdtDialog, "t", false, ""));
  EXPECT_FALSE(one.io.DoPrintPreviewDialog(kvdtMaxi, "t", false, ""));
  // Larger than one pixel, so that the refusal is due to the dialog type and not to the image
  // size.
  Fixture wide(2, 1);
  wide.io.OnIOPreview = one.io.OnIOPreview;
  EXPECT_FALSE(wide.io.DoPrintPreviewDialog(static_cast<TKVDialogType>(2), "t", false, ""));
  EXPECT_EQ(previews, 0);

  // Two pixels in one direction are enough for the dialog to open.
  Fixture tall(1, 2);
  const std::string pdf = Pdf("tall.pdf");
  QDialog* seen = nullptr;
  EXPECT_FALSE(RunDialog(tall.io, kvdtDialog, pdf, [&](QDialog* form) {
    seen = form;
    EXPECT_NE(dynamic_cast<TfkvPrnForm2*>(form), nullptr);
    EXPECT_TRUE(form->isVisible());
    Click(form, "Button2");
  }));
  EXPECT_NE(seen, nullptr);
  EXPECT_FALSE(std::filesystem::exists(pdf));
}

TEST(PrintDialog, MaxiFormAtOrigin) {
  Fixture f;
  // A default QPoint is (0, 0), the very value expected below, so it starts elsewhere to show that
  // the handler ran.
  QPoint at(-1, -1);
  f.io.OnIOPreview = [&](void*, void* dialog) {
    auto* form = static_cast<QDialog*>(dialog);
    EXPECT_NE(dynamic_cast<TfkvPrnForm1*>(form), nullptr);
    // The position is read inside the callback, before a window manager gets the chance to move
    // the shown form.
    at = form->pos();
    QTimer::singleShot(0, form, [form] { dynamic_cast<TfkvPrnForm1*>(form)->Exit1->trigger(); });
  };
  EXPECT_FALSE(f.io.DoPrintPreviewDialog(kvdtMaxi, "t", false, "Caption"));
  EXPECT_EQ(at, QPoint(0, 0));
}

TEST(PrintDialog, PrinterResetBeforeDialogUnlessSwitchedOff) {
  Fixture tiny(1, 1);  // the reset comes before the size test
  for (bool reset : {true, false}) {
    // Landscape differs from what the reset leaves behind, so the orientation alone tells whether
    // the reset took place.
    Printer().Device().setPageOrientation(QPageLayout::Landscape);
    tiny.io.ResetPrinterBeforeDialog = reset;
    tiny.io.DoPrintPreviewDialog(kvdtDialog, "t", false, "");
    EXPECT_EQ(Printer().Device().pageLayout().orientation(), reset ? QPageLayout::Portrait : QPageLayout::Landscape);
  }
  // The printer is shared by the whole process, and the last pass, with the reset off, leaves it
  // in landscape.
  Printer().Device().setPageOrientation(QPageLayout::Portrait);
}

// ---- texts ----

TEST(PrintFormTexts, ResourceTextsThenLanguages) {
  TfkvPrnForm2 form;
  // SetLanguage has not been called yet, so these are the texts, sizes and values the form is
  // built with.
  EXPECT_EQ(form.windowTitle(), "Print");
  EXPECT_EQ(form.size(), QSize(664, 356));
  EXPECT_EQ(form.GroupBoxes[0]->title(), " Margins (inches) ");
  EXPECT_EQ(form.GroupBoxes[1]->title(), " Position ");
  EXPECT_EQ(form.Labels[3]->text(), "Bottom");
  EXPECT_EQ(form.ComboBox1->itemText(3), "Specified size");
  EXPECT_EQ(form.ComboBox2->itemText(0), "Inches");
  EXPECT_EQ(form.Button4->text(), "Printer Setup...");
  EXPECT_EQ(form.findChild<TKVNumberEdit*>("Edit5")->text(), "6");
  EXPECT_EQ(form.findChild<TKVNumberEdit*>("Edit6")->text(), "4");
  EXPECT_TRUE(form.findChild<QAbstractButton*>("SpeedButton5")->isChecked());

  // The expected texts are put together from kvmsg, so this checks which message goes to which
  // control and the spaces, brackets and dots around it, not the translations themselves.
  for (TMsgLanguage language : {msEnglish, msItalian}) {
    const auto msg = [language](TMsgLanguageWords w) { return QString::fromStdString(kvmsg(w, language)); };
    form.SetLanguage(language);
    EXPECT_EQ(form.windowTitle(), msg(KVMSG_PRINT));
    EXPECT_EQ(form.GroupBoxes[0]->title(), " " + msg(KVMSG_MARGINS) + " (" + msg(KVMSG_INCHES) + ") ");
    EXPECT_EQ(form.GroupBoxes[3]->title(), " " + msg(KVMSG_GAMMACORRECTION) + " ");
    EXPECT_EQ(form.Labels[0]->text(), msg(KVMSG_TOP));
    EXPECT_EQ(form.Labels[6]->text(), msg(KVMSG_INCHES));
    EXPECT_EQ(form.ComboBox1->itemText(1), msg(KVMSG_FITTOPAGE));
    EXPECT_EQ(form.ComboBox2->itemText(0), msg(KVMSG_INCHES));
    EXPECT_EQ(form.ComboBox2->itemText(1), "cm");
    EXPECT_EQ(form.Button4->text(), msg(KVMSG_PRINTSETUP) + "...");
    EXPECT_EQ(form.GetLanguage(), language);
  }
  // If both languages gave the same word, the loop above would pass even without a language
  // change.
  EXPECT_NE(kvmsg(KVMSG_MARGINS, msItalian), kvmsg(KVMSG_MARGINS, msEnglish));
  // Setting the controller's unit does not relabel the form by itself here; SetLanguage_units is
  // called for that. The form is still Italian from the last pass of the loop.
  form.Controller().MeasureUnit = kvduCm;
  form.SetLanguage_units();
  EXPECT_EQ(form.GroupBoxes[0]->title(), " " + QString::fromStdString(kvmsg(KVMSG_MARGINS, msItalian)) + " (cm) ");
  EXPECT_EQ(form.Labels[7]->text(), "cm");

  TfkvPrnForm1 maxi;
  EXPECT_EQ(maxi.SpeedButton12->text(), "&Close");
  maxi.SetLanguage(msItalian);
  EXPECT_EQ(maxi.findChild<TKVNumberEdit*>("Edit1")->toolTip().toStdString(), kvmsg(KVMSG_TOPMARGIN, msItalian));
  EXPECT_EQ(maxi.findChild<QAbstractButton*>("SpeedButton9")->toolTip().toStdString(),
            kvmsg(KVMSG_BOTTOMRIGHT, msItalian));
  EXPECT_EQ(maxi.Exit1->text().toStdString(), kvmsg(KVMSG_CLOSE2, msItalian));
  EXPECT_EQ(maxi.SpeedButton12->text().toStdString(), kvmsg(KVMSG_CLOSE2, msItalian));
}

// ---- Form2 ----

TEST(PrintForm2, CentimetreMarginsPrintInInches) {
  Fixture f;
  f.io.DialogsMeasureUnit = kvduCm;
  const std::string pdf = Pdf("cm.pdf");
  EXPECT_TRUE(RunDialog(f.io, kvdtDialog, pdf, [](QDialog* form) {
    // A fixed unit leaves nothing to choose, so the unit group stays hidden.
    EXPECT_FALSE(Child<QGroupBox>(form, "GroupBox6")->isVisible());
    for (int i = 1; i <= 4; ++i) Edit(form, i)->setText("2.54");
    // Placing the image at the top left makes its printed corner show the top and left margins
    // directly.
    Click(form, "SpeedButton1");
    Child<QComboBox>(form, "ComboBox1")->setCurrentIndex(psNormal);
    Click(form, "Button1");
  }));
  const pdf_probe::Box red = RedOnPage(pdf);
  EXPECT_NEAR(red.left, 150, 1);  // half an inch of printer margin and one inch
  EXPECT_NEAR(red.top, 150, 1);
  // The 600 x 300 image at 300 dpi is 2 x 1 inches, or 200 x 100 page pixels. Starting at 150, it
  // ends at column 349 and row 249.
  EXPECT_NEAR(red.right, 349, 1);
  EXPECT_NEAR(red.bottom, 249, 1);
  EXPECT_DOUBLE_EQ(f.io.PrintPreviewParams.MarginTop, 2.54);  // a fixed unit stores what it shows
}

TEST(PrintForm2, UnitSwitchConvertsAndStoresInStartingUnit) {
  Fixture f;
  f.io.DialogsMeasureUnit = kvduSelectableDefInches;
  EXPECT_TRUE(RunDialog(f.io, kvdtDialog, Pdf("units.pdf"), [](QDialog* form) {
    EXPECT_TRUE(Child<QGroupBox>(form, "GroupBox6")->isVisible());
    auto* units = Child<QComboBox>(form, "ComboBox2");
    EXPECT_EQ(units->currentIndex(), 0);
    units->setCurrentIndex(1);
    EXPECT_EQ(TextOf(form, 1), "2.54");
    EXPECT_EQ(TextOf(form, 5), "5.08");  // 2 inches of image width
    EXPECT_EQ(Child<QLabel>(form, "Label7")->text(), "cm");
    // Switching back must give exactly the first value, without a rounding rest from the
    // conversion.
    units->setCurrentIndex(0);
    EXPECT_EQ(TextOf(form, 1), "1");
    units->setCurrentIndex(1);
    // Typed while centimetres are selected, but the dialog started in inches, so OK stores 5.08 /
    // 2.54 = 2.
    Edit(form, 2)->setText("5.08");
    Click(form, "Button1");
  }));
  EXPECT_DOUBLE_EQ(f.io.PrintPreviewParams.MarginTop, 1);
  EXPECT_DOUBLE_EQ(f.io.PrintPreviewParams.MarginLeft, 2);
  RunDialog(f.io, kvdtDialog, Pdf("units2.pdf"), [](QDialog* form) {
    // The chosen unit is not remembered: the next dialog starts in inches again and shows the
    // stored 2 as it is.
    EXPECT_EQ(Child<QComboBox>(form, "ComboBox2")->currentIndex(), 0);
    EXPECT_EQ(TextOf(form, 2), "2");
    Click(form, "Button2");
  });
}

TEST(PrintForm2, ImageSizeShownWithoutStoredSizeAndSteppersStopAtZero) {
  Fixture f;
  EXPECT_TRUE(RunDialog(f.io, kvdtDialog, Pdf("steps.pdf"), [](QDialog* form) {
    // No size is stored yet, so the fields show the image's own: 600 / 300 = 2 and 300 / 300 = 1
    // inches. They stay hidden until the specified size is chosen.
    EXPECT_EQ(TextOf(form, 5), "2");
    EXPECT_EQ(TextOf(form, 6), "1");
    EXPECT_FALSE(Edit(form, 5)->isVisible());
    Child<QComboBox>(form, "ComboBox1")->setCurrentIndex(psSpecifiedSize);
    EXPECT_TRUE(Edit(form, 5)->isVisible());
    Edit(form, 1)->setText("0");
    // A step down from zero must not give a negative margin, while the step up after it adds 0.01.
    Edit(form, 1)->stepBy(-1);
    EXPECT_EQ(TextOf(form, 1), "0");
    Edit(form, 1)->stepBy(1);
    EXPECT_EQ(TextOf(form, 1), "0.01");
    Edit(form, 7)->stepBy(-3);
    EXPECT_EQ(TextOf(form, 7), "0.7");
    // An empty field steps as if it held zero, so a step down ends in "0" and not in an empty or
    // negative text.
    Edit(form, 3)->setText("");
    Edit(form, 3)->stepBy(-1);
    EXPECT_EQ(TextOf(form, 3), "0");
    Click(form, "Button1");
  }));
  // The fields showed 2 and 1, but these came from the image and were not typed, so OK leaves the
  // stored size at -1 even with the specified size selected.
  EXPECT_EQ(f.io.PrintPreviewParams.Width, -1);
  EXPECT_EQ(f.io.PrintPreviewParams.Height, -1);
  EXPECT_EQ(f.io.PrintPreviewParams.Size, psSpecifiedSize);
  EXPECT_DOUBLE_EQ(f.io.PrintPreviewParams.Gamma, 0.7);
  EXPECT_DOUBLE_EQ(f.io.PrintPreviewParams.MarginTop, 0.01);
}

TEST(PrintForm2, EveryKeystrokeRendersThePreview) {
  Fixture f;
  EXPECT_FALSE(RunDialog(f.io, kvdtDialog, Pdf("keys.pdf"), [&f](QDialog* form) {
    TKVPrintFormController& c = ControllerOf(form);
    TKelvoraView& view = *c.PreviewView;
    // The preview is not rendered again in very small windows, so the comparisons below need a
    // view of reasonable size.
    ASSERT_GT(view.GetClientWidth(), 100);
    Edit(form, 2)->setText("");
    // The bitmap is copied because each later keystroke renders the preview anew.
    TBitmap previous = c.PreviewBitmap();
    const char* expectedLeft[] = {"2", "2.", "2.5"};
    // The unfinished "2." already counts as 2, so the second keystroke must give the same page as
    // the first.
    const double left[] = {2, 2, 2.5};
    for (int i = 0; i < 3; ++i) {
      Type(Edit(form, 2), QString(QChar(QString("2.5")[i])));
      EXPECT_EQ(TextOf(form, 2), expectedLeft[i]);
      TBitmap expected;
      // The component renders the same page directly, at the view's client size and with the typed
      // left margin, so the two bitmaps can be compared byte for byte.
      f.io.PreviewPrintImage(&expected, view.GetClientWidth(), view.GetClientHeight(), nullptr, left[i], 1, 1, 1,
                             kvvpCENTER, kvhpCENTER, kvsFITTOPAGE, 2, 1, 1);
      EXPECT_TRUE(SameBitmap(c.PreviewBitmap(), expected)) << i;
      // The rendered bitmap must also have reached the view, not only the controller.
      EXPECT_TRUE(SameImage(c.PreviewBitmap(), *view.GetKVBitmap())) << i;
      // The "2." step leaves the margin at 2, so only the first and the last keystroke have to
      // change the picture.
      if (i != 1) {
        EXPECT_FALSE(SameBitmap(c.PreviewBitmap(), previous)) << i;
      }
      previous = c.PreviewBitmap();
    }
    Click(form, "Button2");
  }));
}

TEST(PrintForm2, OkPrintsAndStoresCancelDoesNeither) {
  Fixture f;
  const std::string pdf = Pdf("ok.pdf");
  EXPECT_TRUE(RunDialog(
      f.io, kvdtDialog, pdf,
      [](QDialog* form) {
        Edit(form, 1)->setText("0.75");
        Click(form, "SpeedButton1");
        Child<QComboBox>(form, "ComboBox1")->setCurrentIndex(psNormal);
        Click(form, "Button1");
      },
      false, "Job title"));
  EXPECT_EQ(pdf_probe::Info(pdf, "Pages"), "1");
  EXPECT_EQ(pdf_probe::Info(pdf, "Title"), "Job title");
  // Letter is 8.5 x 11 inches, and at 72 points to the inch that makes 612 x 792.
  EXPECT_EQ(pdf_probe::Info(pdf, "Page size"), "612 x 792 pts (letter)");
  // Half an inch of printer margin and the typed 0.75 make 1.25 inches, or row 125 at 100 dpi.
  EXPECT_NEAR(RedOnPage(pdf).top, 125, 1);
  // This is a reference, not a copy, so the checks after the second dialog read the component's
  // parameters as they are then.
  const TIOPrintPreviewParams& p = f.io.PrintPreviewParams;
  EXPECT_DOUBLE_EQ(p.MarginTop, 0.75);
  EXPECT_EQ(p.Position, ppTopLeft);
  EXPECT_EQ(p.Size, psNormal);

  const std::string again = Pdf("cancel.pdf");
  EXPECT_FALSE(RunDialog(f.io, kvdtDialog, again, [](QDialog* form) {
    // The second dialog starts from what OK stored; the changes made after these checks are
    // dropped by Button2.
    EXPECT_EQ(TextOf(form, 1), "0.75");
    EXPECT_TRUE(Child<QAbstractButton>(form, "SpeedButton1")->isChecked());
    EXPECT_EQ(Child<QComboBox>(form, "ComboBox1")->currentIndex(), psNormal);
    Edit(form, 1)->setText("3");
    Click(form, "SpeedButton9");
    Click(form, "Button2");
  }));
  EXPECT_FALSE(std::filesystem::exists(again));
  EXPECT_DOUBLE_EQ(p.MarginTop, 0.75);
  EXPECT_EQ(p.Position, ppTopLeft);
}

TEST(PrintForm2, NoOutputFileOpensSetupAndCancellingPrintsNothing) {
  Fixture f;
  bool setupSeen = false, stillOpen = false;
  EXPECT_FALSE(RunDialog(f.io, kvdtDialog, "", [&](QDialog* form) {
    // Queued before the click, because Button1 does not return while the setup dialog is open. The
    // timer fires inside that dialog's event loop and closes it.
    QTimer::singleShot(0, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* setup = qobject_cast<QPrintDialog*>(w); setup && setup->isVisible()) {
          setupSeen = true;
          setup->reject();
        }
    });
    Click(form, "Button1");
    // Read right after the click returns, before Button2 closes the form, to show that cancelling
    // the setup does not end the print dialog.
    stillOpen = form->isVisible();
    Click(form, "Button2");
  }));
  EXPECT_TRUE(setupSeen);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(f.io.PrintPreviewParams.Position, ppCenter);
}

TEST(PrintForm2, FailedPrintShowsWhyAndKeepsTheFormOpen) {
  Fixture f;
  std::string message;
  bool stillOpen = false;
  EXPECT_FALSE(RunDialog(f.io, kvdtDialog, "/nonexistent-folder/x.pdf", [&](QDialog* form) {
    Edit(form, 1)->setText("0.5");
    // The message box blocks the click in the same way, so the timer that reads and closes it has
    // to be queued first. The text is copied before the box goes away.
    QTimer::singleShot(0, [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          message = box->text().toStdString();
          box->accept();
        }
    });
    Click(form, "Button1");
    stillOpen = form->isVisible();
    Click(form, "Button2");
  }));
  EXPECT_EQ(message, "Printer selected is not valid");
  EXPECT_TRUE(stillOpen);
  // The typed 0.5 is not stored: the failed print keeps the form open, and Button2 then cancels
  // it.
  EXPECT_DOUBLE_EQ(f.io.PrintPreviewParams.MarginTop, 1);
}

TEST(PrintForm2, AnnotationsWithoutObjectsPrintTheSamePage) {
  Fixture f;
  const std::string plain = Pdf("plain.pdf"), annotated = Pdf("annotated.pdf");
  const auto script = [](QDialog* form) {
    Child<QComboBox>(form, "ComboBox1")->setCurrentIndex(psNormal);
    Click(form, "SpeedButton3");
    Click(form, "Button1");
  };
  EXPECT_TRUE(RunDialog(f.io, kvdtDialog, plain, script, false));
  // The first run stored its size and position, so the parameters go back to their defaults and
  // both runs start alike.
  f.io.PrintPreviewParams = TIOPrintPreviewParams();
  EXPECT_TRUE(RunDialog(f.io, kvdtDialog, annotated, script, true));
  const pdf_probe::Page a = pdf_probe::Render(plain, 50, plain), b = pdf_probe::Render(annotated, 50, annotated);
  // Two empty renderings would be equal as well, so a real page is required before the comparison.
  ASSERT_GT(a.width, 0);
  EXPECT_EQ(a.rgb, b.rgb);
  // 2 inches wide at the right margin, 1.5 inches from the paper's edge, at 50 dpi
  EXPECT_NEAR(pdf_probe::Find(b, pdf_probe::Reddish).left, 250, 1);
  // The page is 8.5 * 50 = 425 pixels wide. Taking off 75 for the 1.5 inches leaves 350, so the
  // last red column is 349.
  EXPECT_NEAR(pdf_probe::Find(b, pdf_probe::Reddish).right, 349, 1);
  // Printing with annotations must leave the component's image as it was, in format, size and
  // resolution.
  EXPECT_EQ(f.io.GetKVBitmap()->GetPixelFormat(), kv24RGB);
  EXPECT_EQ(f.io.GetKVBitmap()->GetWidth(), 600);
  EXPECT_EQ(f.io.Params().DpiX, 300);
}

TEST(PrintForm2, AnnotationsPrintAtTheirImagePosition) {
  Fixture f;
  // a blue line 60 pixels wide across the right half of the 600 x 300 image
  auto line = std::make_unique<TKVImagingObject>();
  line->SetInt(KVANNOT_TYPE, 3);
  line->SetBounds(TRect{300, 150, 590, 150});
  // The colour value has blue in its high byte, so 0xFF0000 is pure blue, as the printed page
  // confirms below.
  line->SetColor(KVANNOT_COLOR1, 0xFF0000);
  line->SetInt(KVANNOT_LINESIZE, 60);
  // The points count from the top left corner of the bounds: {290, 0} lies at 300 + 290 = 590 in
  // the image.
  line->Points = {{0, 0}, {290, 0}};
  // The annotation list takes over ownership, so line is empty from here on.
  f.io.Params().GetImagingAnnot().AddObject(std::move(line));
  const std::string plain = Pdf("line-plain.pdf"), annotated = Pdf("line-annotated.pdf");
  const auto script = [](QDialog* form) {
    Child<QComboBox>(form, "ComboBox1")->setCurrentIndex(psNormal);
    Click(form, "Button1");
  };
  EXPECT_TRUE(RunDialog(f.io, kvdtDialog, plain, script, false));
  f.io.PrintPreviewParams = TIOPrintPreviewParams();
  EXPECT_TRUE(RunDialog(f.io, kvdtDialog, annotated, script, true));
  const auto bluish = [](uint8_t r, uint8_t g, uint8_t b) { return b > 200 && r < 60 && g < 60; };
  const pdf_probe::Page a = pdf_probe::Render(plain, 50, plain), b = pdf_probe::Render(annotated, 50, annotated);
  ASSERT_GT(b.width, 0);
  // Find gives -1 when no pixel matches: the object is in the list, but it is not printed when
  // annotations are off.
  EXPECT_EQ(pdf_probe::Find(a, bluish).left, -1);
  // the image is 100 x 50 page pixels: 6 image pixels to one
  const pdf_probe::Box red = pdf_probe::Find(a, pdf_probe::Reddish), blue = pdf_probe::Find(b, bluish);
  // the pen's ends reach half its width past the points: from 270, and to the image's edge
  EXPECT_NEAR(blue.left, red.left + 45, 1);
  // The pen would reach 590 + 30 = 620, but the image ends at 600, so the last blue column is 600
  // / 6 - 1 = 99 from its left side.
  EXPECT_NEAR(blue.right, red.left + 99, 1);
  // The line runs at image row 150, and 150 / 6 = 25 page pixels below the image's top.
  EXPECT_NEAR((blue.top + blue.bottom) / 2.0, red.top + 25, 1);
  EXPECT_NEAR(blue.bottom - blue.top + 1, 10, 1);
  // the component's own image is not drawn on
  EXPECT_EQ(f.io.GetKVBitmap()->GetScanLine(150)[3 * 400], 0);
}

// ---- Form1 ----

TEST(PrintForm1, PrintsAndStaysOpenClosesOkOnlyAfterPrinting) {
  Fixture f;
  const std::string pdf = Pdf("maxi.pdf");
  int printedWhileOpen = 0;
  EXPECT_TRUE(RunDialog(f.io, kvdtMaxi, pdf, [&](QDialog* form) {
    auto* maxi = dynamic_cast<TfkvPrnForm1*>(form);
    Edit(form, 1)->setText("0.6");
    maxi->SpeedButton11->click();
    // Adds one only if the file is there and the form is still visible, so two good prints add up
    // to 2.
    printedWhileOpen += std::filesystem::exists(pdf) && form->isVisible();
    // Without the file from the button's print, the next check can only find one made by the menu
    // action.
    std::filesystem::remove(pdf);
    maxi->Print1->trigger();
    printedWhileOpen += std::filesystem::exists(pdf) && form->isVisible();
    maxi->Exit1->trigger();
  }));
  EXPECT_EQ(printedWhileOpen, 2);
  EXPECT_EQ(pdf_probe::Info(pdf, "Pages"), "1");
  EXPECT_DOUBLE_EQ(f.io.PrintPreviewParams.MarginTop, 1);  // Exit1 keeps nothing

  // The result tells whether something was printed, not whether values were kept: nothing is
  // printed here, so it is false, yet SpeedButton12 stores the 0.6.
  EXPECT_FALSE(RunDialog(f.io, kvdtMaxi, Pdf("maxi2.pdf"), [](QDialog* form) {
    Edit(form, 1)->setText("0.6");
    dynamic_cast<TfkvPrnForm1*>(form)->SpeedButton12->click();
  }));
  EXPECT_DOUBLE_EQ(f.io.PrintPreviewParams.MarginTop, 0.6);

  // Closing the window after a print reports it too.
  EXPECT_TRUE(RunDialog(f.io, kvdtMaxi, Pdf("maxi3.pdf"), [](QDialog* form) {
    dynamic_cast<TfkvPrnForm1*>(form)->Print1->trigger();
    form->reject();
  }));
}

TEST(PrintForm1, PreviewStopsUnder100Pixels) {
  Fixture f;
  RunDialog(f.io, kvdtMaxi, Pdf("resize.pdf"), [&f](QDialog* form) {
    TKVPrintFormController& c = ControllerOf(form);
    // A maximised or full-screen window would not follow the resize calls below.
    form->setWindowState(Qt::WindowNoState);
    form->resize(400, 300);
    QApplication::processEvents();
    // Copied after the pending events have delivered the resize, as the reference for the small
    // sizes that follow.
    const TBitmap rendered = c.PreviewBitmap();
    TKelvoraView& view = *c.PreviewView;
    TBitmap expected;
    f.io.PreviewPrintImage(&expected, view.GetClientWidth(), view.GetClientHeight(), nullptr, 1, 1, 1, 1, kvvpCENTER,
                           kvhpCENTER, kvsFITTOPAGE, 2, 1, 1);
    EXPECT_TRUE(SameBitmap(rendered, expected));
    // One pixel under the limit in height, and then in width: either one alone must leave the last
    // rendered preview in place.
    form->resize(400, 99);
    QApplication::processEvents();
    EXPECT_TRUE(SameBitmap(c.PreviewBitmap(), rendered));
    form->resize(99, 300);
    QApplication::processEvents();
    EXPECT_TRUE(SameBitmap(c.PreviewBitmap(), rendered));
    form->resize(140, 300);  // the width limits the page now
    QApplication::processEvents();
    EXPECT_FALSE(SameBitmap(c.PreviewBitmap(), rendered));
    dynamic_cast<TfkvPrnForm1*>(form)->Exit1->trigger();
  });
}
