// The processing-preview dialog, run modally by DoPreviews and driven from OnPreview.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>

#include "imaging/core/engines/color_basics.h"
#include "imaging/core/mask.h"
#include "imaging/dialogs/histogram_box.h"
#include "imaging/dialogs/previews_dialog.h"
#include "imaging/dialogs/ruler_box.h"
#include "imaging/processing/brightness_contrast.h"
#include "imaging/processing/distortions.h"
#include "imaging/processing/ft_image.h"
#include "imaging/view/image_view.h"
#include "platform/canvas.h"
#include "platform/message_box.h"
#include "platform/stream.h"
#include "tests/imaging/processing/kelvora_proc_support.h"

namespace {

using TScript = std::function<void(TfPreviews&)>;

// Runs the script once the form has activated.
void WhenReady(TfPreviews* form, TScript script) {
  // Polls through the event loop: while the form isn't ready, a new zero timer is queued, and each
  // round lets pending events run. The script is copied into the lambda because the parameter is
  // gone by then, and the form as context cancels a timer that outlives it.
  QTimer::singleShot(0, form, [form, script] {
    if (!form->Ready()) return WhenReady(form, script);
    script(*form);
  });
}

// DoPreviews with the script run inside the modal dialog; the form may be set up first.
bool RunDialog(TKelvoraProc& proc, TPreviewEffects effects, TScript script, TScript setup = {}) {
  // The handler holds script and setup by reference, which works because DoPreviews returns only
  // when the dialog has closed.
  proc.OnPreview = [&](void*, void* form) {
    auto* f = static_cast<TfPreviews*>(form);
    // Setup runs before the dialog is shown, for values it reads on opening, such as StartPage;
    // the script runs once the form is ready.
    if (setup) setup(*f);
    WhenReady(f, script);
  };
  const bool result = proc.DoPreviews(effects);
  // The handler refers to this function's parameters, so it must not stay installed after the
  // return.
  proc.OnPreview = nullptr;
  // Forms released with deleteLater wait for an event loop. Delivering those events here destroys
  // the form before the next run opens another.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}

void Ok(TfPreviews& f) { f.Button1->click(); }

// Takes the place of the message box so that an error is recorded and opens no window that would
// block the test. The tests using it set the box back to null before this object goes out of
// scope.
class TRecordingBox : public IMessageBox {
public:
  void ShowError(const std::string&, const std::string& message) override { Messages.push_back(message); }
  std::vector<std::string> Messages;
};
void Cancel(TfPreviews& f) { f.Button2->click(); }

// Compares records by their saved form, so a change in a saved field shows up without listing the
// fields here.
std::vector<uint8_t> Bytes(const TIPDialogParams& params) {
  TMemoryStream stream;
  params.SaveToStream(stream);
  const auto* data = static_cast<const uint8_t*>(stream.Memory());
  return std::vector<uint8_t>(data, data + stream.GetSize());
}

std::unique_ptr<TKVBitmap> Copy(TKVBitmap& image) {
  auto copy = std::make_unique<TKVBitmap>();
  copy->Assign(&image);
  return copy;
}

// The unchanged preview copy that CopyOrg saved, and the current preview.
std::unique_ptr<TKVBitmap> PreviewOriginal(TfPreviews& f) {
  // The current preview is copied first, because Undo overwrites it with the saved picture. After
  // that picture is copied too, the current one is put back, so the dialog shows the same image as
  // before. The preview's component must hold an undo entry when this is called.
  auto current = Copy(*f.Kelvora2->GetKVBitmap());
  f.Kelvora2->GetKelvoraProc()->Undo();
  auto original = Copy(*f.Kelvora2->GetKVBitmap());
  f.Kelvora2->GetKVBitmap()->Assign(current.get());
  return original;
}

}  // namespace

TEST(PreviewsDialog, PagesShownFollowTheEffectsAndTheStartPage) {
  TAttached on(Gradient(60, 40));
  std::vector<std::string> shown;
  std::string current;
  // Notes the visible tabs in their order and the current page, then cancels. The list is cleared
  // at the start because the same lambda serves several runs.
  auto record = [&](TfPreviews& f) {
    shown.clear();
    for (int i = 0; i < f.PageControl1->count(); ++i)
      if (f.PageControl1->isTabVisible(i)) shown.push_back(f.PageControl1->widget(i)->objectName().toStdString());
    current = f.PageControl1->currentWidget()->objectName().toStdString();
    Cancel(f);
  };
  EXPECT_FALSE(RunDialog(on.proc(), {peLens}, record));
  EXPECT_EQ(shown, (std::vector<std::string>{"TabSheet8"}));
  EXPECT_EQ(current, "TabSheet8");

  // peAll wins over the single effect next to it: every page appears, and the first one is
  // current, not the lens page.
  RunDialog(on.proc(), {peLens, peAll}, record);
  EXPECT_EQ(shown, (std::vector<std::string>{"TabSheet1", "TabSheet5", "TabSheet2", "TabSheet3", "TabSheet4",
                                             "TabSheet6", "TabSheet7", "TabSheet8", "TabSheet9", "TabSheet10",
                                             "TabSheet11", "TabSheet12", "tabGamma", "TabSheet14"}));
  EXPECT_EQ(current, "TabSheet1");

  // StartPage is set in the setup step, since by the time a script runs the page has already been
  // chosen.
  RunDialog(on.proc(), {peAll}, record, [](TfPreviews& f) { f.StartPage = f.TabSheets[TfPreviews::pgRotate]; });
  EXPECT_EQ(current, "TabSheet11");
}

TEST(PreviewsDialog, TooSmallAnImageShowsNothingAndStillFinishes) {
  TKelvoraView view;
  auto tiny = std::make_unique<TKVBitmap>(1, 1, kv24RGB);
  ShowIn(view, *tiny);
  TLoggedProc logged;
  logged.proc.SetAttachedKelvora(&view);
  bool shown = false;
  logged.proc.OnPreview = [&](void*, void*) { shown = true; };
  // A 1 x 1 picture opens no dialog, yet the call must still report its end once and leave the
  // canvas unlocked, as callers may wait for the finish event.
  EXPECT_FALSE(logged.proc.DoPreviews({peAll}));
  EXPECT_FALSE(shown);
  EXPECT_EQ(logged.Finishes(), 1);
  EXPECT_EQ(view.GetCanvas().GetLockCount(), 0);

  // One pixel wide but 300 high is enough: the dialog opens, and the transform has a size above
  // zero.
  TAttached thin(Gradient(1, 300));
  bool ran = false;
  EXPECT_TRUE(RunDialog(thin.proc(), {peFFT}, [&](TfPreviews& f) {
    ran = f.FtImage() && f.FtImage()->GetN() > 0;
    Ok(f);
  }));
  EXPECT_TRUE(ran);
}

TEST(PreviewsDialog, EllipticSelectionIsCroppedAndOkChangesOnlyInsideTheMask) {
  auto original = Gradient(160, 100);
  TKelvoraView view;
  ShowIn(view, *original);
  view.SelectEllipse(60, 45, 100, 50);
  TKelvoraProc proc;
  proc.SetAttachedKelvora(&view);
  int32_t x1, y1, x2, y2, count;
  const TPoint* polygon;
  TKVMask* mask;
  // GetReSel gives the selection's bounding rectangle, with x2 and y2 just outside it, and the
  // mask that tells which pixels inside really belong to the ellipse.
  ASSERT_TRUE(proc.GetReSel(x1, y1, x2, y2, polygon, count, mask));
  ASSERT_TRUE(mask);

  bool cropped = false;
  EXPECT_TRUE(RunDialog(proc, {peContrast}, [&](TfPreviews& f) {
    TKVBitmap* copy = f.Kelvora1->GetKVBitmap();
    cropped = copy->GetWidth() == x2 - x1 && copy->GetHeight() == y2 - y1;
    // The outer condition keeps the loops away when the sizes differ, since reading at x1 + x, y1
    // + y could then leave the original.
    for (int y = 0; cropped && y < copy->GetHeight(); ++y)
      for (int x = 0; x < copy->GetWidth(); ++x)
        if (!(Pixel(*copy, x, y) == Pixel(*original, x1 + x, y1 + y))) cropped = false;
    f.Edit1->setText("60");
    Ok(f);
  }));
  EXPECT_TRUE(cropped);
  TKVBitmap* result = view.GetKVBitmap();
  int inside = 0, changedInside = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 160; ++x) {
      const bool changed = !(Pixel(*result, x, y) == Pixel(*original, x, y));
      if (mask->IsPointInside(x, y)) {
        ++inside;
        changedInside += changed;
      } else {
        // ASSERT ends the test at the first stray pixel; otherwise one fault could print thousands
        // of messages.
        ASSERT_FALSE(changed) << x << "," << y;
      }
    }
  // Contrast may leave some values as they were, such as those at the mean, so more than half
  // changed is asked for and not every pixel.
  EXPECT_GT(changedInside, inside / 2);
}

TEST(PreviewsDialog, RotateWithoutASelectionGivesTheRotatedSize) {
  TAttached on(Gradient(90, 40));
  TAttached expected(Gradient(90, 40));
  // The reference is made by calling Rotate directly on an equal picture. With no selection the
  // picture grows to hold the turned content, so equal sizes show that OK turned the whole picture
  // by the same angle.
  expected.proc().Rotate(30, true, kvrFast, -1);
  EXPECT_TRUE(RunDialog(on.proc(), {peRotate}, [](TfPreviews& f) {
    f.EditRotate->setText("30");
    Ok(f);
  }));
  EXPECT_EQ(on.image->GetWidth(), expected.image->GetWidth());
  EXPECT_EQ(on.image->GetHeight(), expected.image->GetHeight());
  EXPECT_EQ(on.proc().DialogParams().RotateAngle, 30);
}

TEST(PreviewsDialog, CancelLeavesEverything) {
  TAttached on(Gradient(50, 50));
  auto before = Copy(*on.image);
  on.proc().DialogParams().Contrast = 12;
  // The record is given a value of its own first, so the comparison at the end also fails if
  // cancelling resets it to defaults.
  const std::vector<uint8_t> bytes = Bytes(on.proc().DialogParams());
  on.proc().PreviewsParams = {prppDefaultLockPreview};
  const int32_t undos = on.proc().UndoCount();
  EXPECT_FALSE(RunDialog(on.proc(), {peAll}, [](TfPreviews& f) {
    // Lock Preview starts on because of the parameter above. The click turns it off, and the
    // cancelled dialog must not write that back to PreviewsParams.
    f.chkLockPreview->click();
    f.TrackBar1->setValue(40);
    f.PageControl1->setCurrentWidget(f.TabSheets[TfPreviews::pgHSL]);
    // This step puts the contrast or HSL result into the chain. Cancel must drop such kept steps
    // too, not only the values of the current page.
    f.Button6->click();
    Cancel(f);
  }));
  EXPECT_TRUE(SameImage(*on.image, *before));
  EXPECT_EQ(Bytes(on.proc().DialogParams()), bytes);
  EXPECT_EQ(on.proc().PreviewsParams, TPRPreviewsParams{prppDefaultLockPreview});
  EXPECT_EQ(on.proc().UndoCount(), undos);
}

TEST(PreviewsDialog, ChainedPagesMakeOneUndoStepWithTheirCaptions) {
  auto deep = std::make_unique<TKVBitmap>(40, 30, kv48RGB);
  // The factors spread the values over 16 bits without wrapping: 39 x 1601 = 62439 and 29 x 2003 =
  // 58087, both below 65536. Undo must bring back this full depth.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) deep->SetPixels_kv48RGB(x, y, TRGB48{uint16_t(x * 1601), uint16_t(y * 2003), 77});
  auto original = Copy(*deep);
  TAttached on(std::move(deep));
  // Room for five entries, so a count of 1 shows that the two pages were joined and not that older
  // entries were pushed out.
  on.proc().SetUndoLimit(5);
  EXPECT_TRUE(RunDialog(on.proc(), {peAll}, [](TfPreviews& f) {
    f.TrackBar1->setValue(30);
    // Keeps the contrast result as the base for the next page; OK then adds the HSL page on top,
    // and both captions go into one entry, joined by a comma.
    f.Button6->click();
    f.PageControl1->setCurrentWidget(f.TabSheets[TfPreviews::pgHSL]);
    f.TrackBar3->setValue(-40);
    Ok(f);
  }));
  EXPECT_EQ(on.proc().UndoCount(), 1);
  EXPECT_EQ(on.proc().GetUndoCaptions(0), "Contrast/Brightness,HSL adjust");
  on.proc().Undo();
  EXPECT_TRUE(SameImage(*on.image, *original));

  EXPECT_TRUE(RunDialog(on.proc(), {peContrast}, [](TfPreviews& f) {
    f.Button6->click();
    f.Button6->click();
    Ok(f);
  }));
  // Two kept steps and the final OK give three captions; repeats of the same page are not merged.
  EXPECT_EQ(on.proc().GetUndoCaptions(0), "Contrast/Brightness,Contrast/Brightness,Contrast/Brightness");
}

TEST(PreviewsDialog, LockPreviewRepreviewsFromTheSavedCopy) {
  TAttached on(Gradient(80, 60));
  on.proc().PreviewsParams = {prppDefaultLockPreview};
  bool locked = false, unlockedWaits = false;
  EXPECT_FALSE(RunDialog(on.proc(), {peContrast}, [&](TfPreviews& f) {
    auto copy = PreviewOriginal(f);
    // Two steps in a row: if the second started from the preview left by the first, the picture
    // would carry contrast 10 and 20 together. The reference below is one pass at 20 on the saved
    // copy.
    f.TrackBar1->setValue(10);
    f.TrackBar1->setValue(20);
    int32_t r, g, b;
    // The means come from the source view's picture, not from the preview, so that the contrast
    // turns around the same point at each step.
    _GetMediaContrastRGB(f.Kelvora1->GetKVBitmap(), r, g, b);
    _ContrastRGB(copy.get(), 20, r, g, b, 0, 0, copy->GetWidth(), copy->GetHeight(), {}, nullptr);
    // The page adjusts brightness after contrast, so the reference makes this pass too, with 0 for
    // each channel.
    _IntensityRGBall(copy.get(), 0, 0, 0, 0, 0, copy->GetWidth(), copy->GetHeight(), {}, nullptr);
    locked = SameImage(*f.Kelvora2->GetKVBitmap(), *copy) && !f.Button3->isVisible();

    // Unlocked, a moved slider must leave the preview alone until Button3 is clicked; that button
    // is hidden while the lock is on.
    f.chkLockPreview->click();
    auto shown = Copy(*f.Kelvora2->GetKVBitmap());
    f.TrackBar1->setValue(-50);
    const bool waited = SameImage(*f.Kelvora2->GetKVBitmap(), *shown);
    f.Button3->click();
    unlockedWaits = waited && !SameImage(*f.Kelvora2->GetKVBitmap(), *shown) && f.Button3->isVisible();
    Cancel(f);
  }));
  EXPECT_TRUE(locked);
  EXPECT_TRUE(unlockedWaits);
}

// The pages paint the tab pane's colour themselves: the dialog looks the same with them left
// transparent, and after Lock Preview steps the screen holds what a whole new paint draws.
TEST(PreviewsDialog, OpaquePagesLookLikeThePaneAndStepsShowAWholePaint) {
  TAttached on(Gradient(120, 90));
  on.proc().PreviewsParams = {prppDefaultLockPreview};
  bool opaque = false;
  QImage filled, transparent, screen, painted;
  // One common format without alpha, so that the comparison of pictures looks at colours and not
  // at how each grab stores them.
  auto shot = [](QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); };
  EXPECT_FALSE(RunDialog(on.proc(), {peAll}, [&](TfPreviews& f) {
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();  // no blinking caret
    QCoreApplication::processEvents();
    opaque = f.PagesOpaque();
    filled = shot(f);
    f.SetPagesOpaque(false);
    // The transparent pages show the pane that lies beneath, which makes this grab the reference
    // for the colour the opaque pages paint.
    transparent = shot(f);
    f.SetPagesOpaque(true);
    QCoreApplication::processEvents();
    // Moves both sliders and then the first one back past zero, so that the partial repaints have
    // old digits and old handles to cover.
    f.TrackBar1->setValue(10);
    f.TrackBar12->setValue(-30);
    f.TrackBar1->setValue(-20);
    QCoreApplication::processEvents();
    // This reads what the steps really left on the screen, while shot below paints the whole form
    // anew; a spot that was not repainted makes the two differ.
    screen = f.screen()->grabWindow(f.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    painted = shot(f);
    Cancel(f);
  }));
  EXPECT_TRUE(opaque);
  EXPECT_FALSE(filled.isNull());
  EXPECT_TRUE(filled == transparent);
  ASSERT_EQ(screen.size(), painted.size());
  EXPECT_TRUE(screen == painted);
}

TEST(PreviewsDialog, LockPreviewReturnsToTheCopyAlsoWhenTheSizeChangesOrIsOnePixel) {
  // One pixel wide: too narrow for an undo entry of the preview.
  TAttached thin(Gradient(1, 300));
  std::unique_ptr<TKVBitmap> stepped, once;
  // The first run goes through 10 to 40 and the second straight to 40. Equal results show that the
  // step at 10 leaves no trace, even where the preview could keep no undo entry.
  for (bool twice : {true, false})
    EXPECT_FALSE(RunDialog(thin.proc(), {peContrast}, [&](TfPreviews& f) {
      f.chkLockPreview->click();
      if (twice) f.TrackBar1->setValue(10);
      f.TrackBar1->setValue(40);
      (twice ? stepped : once) = Copy(*f.Kelvora2->GetKVBitmap());
      Cancel(f);
    }));
  ASSERT_EQ(stepped->GetWidth(), 1);
  EXPECT_TRUE(SameImage(*stepped, *once));

  // Rotation changes the preview's size: each step starts from the unrotated copy.
  TAttached on(Gradient(80, 60));
  int32_t width = 0, height = 0, expectedWidth = -1, expectedHeight = -1;
  EXPECT_FALSE(RunDialog(on.proc(), {peRotate}, [&](TfPreviews& f) {
    auto copy = PreviewOriginal(f);
    f.chkLockPreview->click();
    // The slider counts hundredths of a degree: 3000 is 30 degrees and 1500 is 15. Were the second
    // turn laid on the first, the size would come out different from that of a single turn by 15.
    f.TrackBarRotate->setValue(3000);
    f.TrackBarRotate->setValue(1500);
    width = f.Kelvora2->GetKVBitmap()->GetWidth();
    height = f.Kelvora2->GetKVBitmap()->GetHeight();
    TKelvoraProc proc;
    // The reference needs no undo entry, just the size after one turn of the unrotated copy.
    proc.AutoUndo = false;
    proc.SetAttachedKVBitmap(copy.get());
    proc.Rotate(15, true, kvrFast, -1);
    expectedWidth = copy->GetWidth();
    expectedHeight = copy->GetHeight();
    Cancel(f);
  }));
  EXPECT_EQ(width, expectedWidth);
  EXPECT_EQ(height, expectedHeight);
}

TEST(PreviewsDialog, AnExceptionFromAPageIsShownAndOkKeepsTheDialogOpen) {
  TRecordingBox box;
  SetMessageBox(&box);
  TAttached on(Gradient(60, 40));
  auto before = Copy(*on.image);
  // The handlers throw only while this is set, so opening the dialog and closing it run normally.
  // It is set just before the gamma step and cleared before Cancel.
  bool armed = false;
  // The final pass reports to the component's handler, the preview's pass to the preview's own.
  on.proc().OnProgress = [&](void*, int32_t) {
    if (armed) throw std::runtime_error("final pass failed");
  };
  std::vector<std::string> afterPreview;
  bool openAfterOk = false;
  EXPECT_FALSE(RunDialog(on.proc(), {peContrast, peGamma}, [&](TfPreviews& f) {
    f.Kelvora2->GetKelvoraProc()->OnProgress = [&](void*, int32_t) {
      if (armed) throw std::runtime_error("preview failed");
    };
    f.chkLockPreview->click();
    f.PageControl1->setCurrentWidget(f.TabSheets[TfPreviews::pgGamma]);
    armed = true;
    // Lock Preview is on, so moving the slider runs the preview at once. The exception has to end
    // as a message inside the dialog and must not travel through the event loop.
    f.trkGamma->setValue(25);
    afterPreview = box.Messages;
    f.PageControl1->setCurrentWidget(f.TabSheets[TfPreviews::pgContrast]);
    f.TrackBar1->setValue(30);
    Ok(f);
    // A failed OK must leave the form open, so that the user can change the values or cancel.
    openAfterOk = f.isVisible();
    armed = false;
    Cancel(f);
  }));
  SetMessageBox(nullptr);
  EXPECT_EQ(afterPreview, std::vector<std::string>{"preview failed"});
  EXPECT_EQ(box.Messages, (std::vector<std::string>{"preview failed", "final pass failed"}));
  EXPECT_TRUE(openAfterOk);
  // The failed final pass must be undone completely: the picture is as before, and no undo entry
  // is left that would restore nothing.
  EXPECT_TRUE(SameImage(*on.image, *before));
  EXPECT_EQ(on.proc().UndoCount(), 0);
}

TEST(PreviewsDialog, GermanTextsWithTheirAdditions) {
  TAttached on(Gradient(20, 20));
  std::string source, group, hue, tab;
  RunDialog(on.proc(), {peAll}, [&](TfPreviews& f) {
    // The texts are copied out while the form exists and compared after it has closed.
    f.SetLanguage(msGerman);
    source = f.Label1->text().toStdString();
    group = f.findChild<QGroupBox*>("GroupBox1")->title().toStdString();
    hue = f.findChild<QLabel*>("Label10")->text().toStdString();
    tab = f.PageControl1->tabText(0).toStdString();
    Cancel(f);
  });
  // The dialog adds its own signs to the translated words: a colon after a label, a blank on each
  // side of a group title and the channel letter for hue. The tab takes the bare word. A language
  // change has to put these additions back.
  EXPECT_EQ(source, kvmsg(KVMSG_SOURCE, msGerman) + ":");
  EXPECT_EQ(group, " " + kvmsg(KVMSG_FILTERVALUES, msGerman) + " ");
  EXPECT_EQ(hue, kvmsg(KVMSG_HUE, msGerman) + " (H):");
  EXPECT_EQ(tab, kvmsg(KVMSG_CONTRAST, msGerman));
}

// ---- pages ----

TEST(PreviewsPages, LensPreviewIsScaledToTheFittedSource) {
  TAttached on(Gradient(256, 256));  // fitted at 50 % into the source view, 128 pixels high inside
  TIPDialogParams& record = on.proc().DialogParams();
  record.LensAuto = false;
  record.LensLeft = 100;
  record.LensTop = 80;
  record.LensWidth = record.LensHeight = 200;
  on.proc().PreviewsParams = {prppDefaultLockPreview};
  double zoom = 0;
  std::string refraction;
  bool same = false;
  RunDialog(on.proc(), {peLens}, [&](TfPreviews& f) {
    zoom = f.Kelvora1->GetZoomX();
    refraction = f.Edit31->text().toStdString();
    auto copy = PreviewOriginal(f);
    TProgressRec progress;
    const double s = zoom / 100;
    // The record holds the lens in pixels of the whole picture, while the preview works on the
    // fitted copy. At 50% the factor is 0.5, so 100, 80, 200, 200 becomes 50, 40, 100, 100.
    _lens(copy.get(), int(100 * s), int(80 * s), int(200 * s), int(200 * s), 1.7, progress);
    same = SameImage(*copy, *f.Kelvora2->GetKVBitmap());
    Cancel(f);
  });
  // The edit shows tenths above 1, so a refraction of 1.7 reads as 17 - 10 = 7. The same rule
  // gives "15" for 2.5 in the page table further down.
  EXPECT_EQ(refraction, "7");
  EXPECT_TRUE(same);
  EXPECT_EQ(zoom, 50);
}

TEST(PreviewsPages, RotateEditParsesToHundredthsAndClamps) {
  TAttached on(Gradient(30, 30));
  // The stored angle and the shown text are checked apart. A third decimal is dropped from both, a
  // comma is accepted as the decimal sign, and numbers too big for a double end at 180 or -180.
  // Text that is no number stores 0 but stays in the edit as typed.
  const struct {
    const char* typed;
    double stored;
    const char* shown;
  } cases[] = {{"12.345", 12.34, "12.34"}, {"12,5", 12.5, "12,5"}, {"1e400", 180, "1e400"}, {"-1e400", -180, "-1e400"},
               {"abc", 0, "abc"}};
  for (const auto& c : cases) {
    double stored = -1;
    std::string shown;
    RunDialog(on.proc(), {peRotate}, [&](TfPreviews& f) {
      f.EditRotate->setText(c.typed);
      stored = f.Working().RotateAngle;
      shown = f.EditRotate->text().toStdString();
      Cancel(f);
    });
    EXPECT_DOUBLE_EQ(stored, c.stored) << c.typed;
    EXPECT_EQ(shown, c.shown) << c.typed;
  }
}

TEST(PreviewsPages, EqualisationGripsFollowAndChannelsAreChosen) {
  TAttached on(Gradient(64, 64));
  TIPDialogParams& record = on.proc().DialogParams();
  RunDialog(on.proc(), {peEqualize}, [&](TfPreviews& f) {
    // Item 3 is unchecked before item 0 is checked, which leaves a single channel chosen. The
    // grips moved afterwards may therefore change only one component of the thresholds.
    f.CheckListBox1->item(3)->setCheckState(Qt::Unchecked);
    f.CheckListBox1->item(0)->setCheckState(Qt::Checked);
    f.RulerBox1->SetGripsPos(1, 100);
    // Grip 0 is moved past grip 1, which stood at 100, and has to push it along to 150, so the
    // lower limit doesn't pass the upper one.
    f.RulerBox1->SetGripsPos(0, 150);
    EXPECT_EQ(f.RulerBox1->GetGripsPos(1), 150);
    const int32_t plotEnd = f.HistogramBox1->GetLeft() + f.HistogramBox1->GetWidth();
    EXPECT_EQ(f.RulerBox1->GetLeft() + f.RulerBox1->GetWidth(), plotEnd);
    EXPECT_EQ(f.RulerBox1->GetLeft(), f.HistogramBox1->GetPlotLeft());
    Ok(f);
  });
  // Only the third component takes the 150; the others keep 0 and 255. The equalisation limits
  // belong to the second ruler, which was not moved.
  EXPECT_EQ(record.ThresholdDown, (TRGB{0, 0, 150}));
  EXPECT_EQ(record.ThresholdUp, (TRGB{255, 255, 150}));
  EXPECT_EQ(record.EqDown, (TRGB{0, 0, 0}));
}

TEST(PreviewsPages, UserFilterEditsDivisorAndFiles) {
  TAttached on(Gradient(20, 20));
  TIPDialogParams& record = on.proc().DialogParams();
  const std::string path = ::testing::TempDir() + "/preview_filter.flt";
  const std::string other = ::testing::TempDir() + "/preview_other.flt";
  {
    // The inner block closes the file before the dialog reads it. The 43 bytes are 42 characters
    // and the closing zero.
    TFileStream stream(other, fmCreate);
    const char junk[43] = "not a filter file at all, of 43 bytes.....";
    stream.Write(junk, 43);
  }
  TGraphFilter loaded{}, afterOther{};
  RunDialog(on.proc(), {peUserFilt}, [&](TfPreviews& f) {
    // Edits 0 to 8 are the 3 x 3 values row by row, so edit 4 is Values[1][1]; edit 9 is the
    // divisor. An emptied edit stores 0 at once and does not keep the number typed before.
    f.FilterEdits[9]->setText("7");
    f.FilterEdits[9]->setText("");
    EXPECT_EQ(f.Working().UserFilter.Divisor, 0);
    f.FilterEdits[9]->setText("5");
    f.FilterEdits[0]->setText("");
    EXPECT_EQ(f.Working().UserFilter.Divisor, 5);
    EXPECT_EQ(f.Working().UserFilter.Values[0][0], 0);
    f.FilterEdits[4]->setText("3");
    std::string chosen = path;
    // Replaces the file dialog. The lambda refers to chosen, so assigning another path later
    // redirects the next click.
    f.ChooseFilterFile = [&](bool) { return chosen; };
    // Saves the filter with 3 in the middle. The edit is then changed to 9, so that only a real
    // load by Button4 can bring the 3 back.
    f.Button5->click();
    f.FilterEdits[4]->setText("9");
    f.Button4->click();
    loaded = f.Working().UserFilter;
    chosen = other;
    // Loading something that is no filter file must leave the working filter as it was, which the
    // comparison of the two copies checks.
    f.Button4->click();
    afterOther = f.Working().UserFilter;
    Ok(f);
  });
  EXPECT_EQ(loaded.Values[1][1], 3);
  EXPECT_EQ(loaded.Divisor, 5);
  EXPECT_EQ(std::memcmp(&loaded, &afterOther, sizeof loaded), 0);
  EXPECT_EQ(record.UserFilter.Values[1][1], 3);
}

TEST(PreviewsPages, FFTClearPreviewsUnlockedAndTheZoneIsKept) {
  TAttached on(Gradient(512, 512));
  TIPDialogParams& record = on.proc().DialogParams();
  bool previewed = false;
  EXPECT_TRUE(RunDialog(on.proc(), {peFFT}, [&](TfPreviews& f) {
    auto before = Copy(*f.Kelvora2->GetKVBitmap());
    // Select takes a right and bottom edge just outside the zone, while the record keeps the last
    // column and row inside: 31 and 41 are stored as 30 and 40.
    f.KelvoraView1->Select(10, 20, 31, 41);
    // Lock Preview is off here, so other changes would wait for the preview button; clearing the
    // zone must show its effect at once.
    f.Clear->click();
    previewed = !SameImage(*before, *f.Kelvora2->GetKVBitmap());
    Ok(f);
  }));
  EXPECT_TRUE(previewed);
  EXPECT_EQ(record.FftLeft, 10);
  EXPECT_EQ(record.FftTop, 20);
  EXPECT_EQ(record.FftRight, 30);
  EXPECT_EQ(record.FftBottom, 40);

  // The final pass clears the zone scaled to the whole image's transform.
  auto image = Gradient(512, 512);
  // The expected picture is made without the dialog: the same transform of the full image, the
  // zone cleared at four times the coordinates, and the way back to a bitmap.
  TKVFtImage ft;
  ft.BuildFT(image.get(), kvitGrayscale);
  ft.ClearZone(40, 80, 120, 160);  // (10, 20)-(30, 40) x 512 / 128
  TKVBitmap expected;
  ft.BuildBitmap(&expected);
  EXPECT_TRUE(SameImage(*on.image, expected));

  EXPECT_TRUE(RunDialog(on.proc(), {peFFT}, [](TfPreviews& f) {
    // Without a selection OK stores -1 as the mark for no zone, replacing the one left in the
    // record by the first run.
    f.KelvoraView1->DeSelect();
    Ok(f);
  }));
  EXPECT_EQ(record.FftLeft, -1);
  EXPECT_EQ(record.FftBottom, -1);
}

TEST(PreviewsPages, FFTOfAPictureWiderThanTheTransformsLimitIsShownAsAnErrorAndKeepsTheDialogOpen) {
  TRecordingBox box;
  SetMessageBox(&box);
  // One column more than the transform accepts, and a single row to keep the picture small.
  TAttached wide(Gradient(kKVMaxFtSide + 1, 1));
  auto before = Copy(*wide.image);
  bool openAfterOk = false;
  EXPECT_FALSE(RunDialog(wide.proc(), {peFFT}, [&](TfPreviews& f) {
    Ok(f);
    openAfterOk = f.isVisible();
    Cancel(f);
  }));
  SetMessageBox(nullptr);
  EXPECT_TRUE(openAfterOk);
  // Exactly one message is expected for the whole run, opening the page and clicking OK together.
  EXPECT_EQ(box.Messages.size(), 1u);
  EXPECT_TRUE(SameImage(*wide.image, *before));
  EXPECT_EQ(wide.proc().UndoCount(), 0);
}

TEST(PreviewsPages, GammaOneDrawsTheDiagonal) {
  TAttached on(Gradient(20, 20));
  std::vector<std::pair<int, int>> off;
  int width = 0;
  RunDialog(on.proc(), {peGamma}, [&](TfPreviews& f) {
    TKVBitmap* graph = f.KelvoraView2->GetKVBitmap();
    width = graph->GetWidth();
    const int h = graph->GetHeight();
    // Every vertex but the end point, which the last segment leaves out.
    for (int i = 0; i <= 255; ++i) {
      // Level i lies at i / 255 of the width. Rows count from the top, so the height uses 255 - i;
      // level 0 falls in the bottom left corner and 255 in the top right. The limits bring the two
      // ends, which would fall just outside, back into the picture.
      const int x = std::min(int(i / 255.0 * width), width - 1);
      const int y = std::min(int((255 - i) / 255.0 * h), h - 1);
      if (x == width - 1 && y == 0) break;
      if (!(Pixel(*graph, x, y) == TRGB{0, 0, 0})) off.emplace_back(x, y);
    }
    if (!(Pixel(*graph, 0, h - 1) == TRGB{0, 0, 0})) off.emplace_back(0, h - 1);
    Cancel(f);
  });
  // Guards against an empty graph, for which the list of missed points would prove nothing.
  EXPECT_GT(width, 0);
  EXPECT_TRUE(off.empty()) << off.size() << " points off the line";
}

TEST(PreviewsPages, TypedTextsAndWildRecordValuesOnEveryPage) {
  TAttached on(Gradient(40, 30));
  TIPDialogParams& record = on.proc().DialogParams();
  on.proc().PreviewsParams = {prppDefaultLockPreview};
  // None of these fits an int: converting them without a range check is undefined in C++, and NaN
  // also passes comparisons that look for too small or too large values.
  const double wild[] = {std::nan(""), INFINITY, -INFINITY, 1e300};
  for (double value : wild) {
    record.LensRef = record.RotateAngle = record.Gamma = value;
    record.LensAuto = record.BumpAuto = false;
    // The smallest int can't be negated, and scaling or subtracting from it overflows; the zone
    // from 5 to the largest int does the same to sums on the right edge.
    record.LensLeft = record.BumpLeft = record.WaveAmplitude = record.SharpenAmount = INT32_MIN;
    record.MorphFilter = INT32_MIN;
    record.FftLeft = 5;
    record.FftRight = INT32_MAX;
    // Page tags count from 1. The wild values are set once for the 14 runs, and each OK writes to
    // the record, so later pages may meet what earlier ones stored.
    for (int tag = 1; tag <= 14; ++tag) {
      RunDialog(on.proc(), {peAll}, [&](TfPreviews& f) {
        f.PageControl1->setCurrentWidget(f.TabSheets[size_t(tag)]);
        // Finds the edits of every page, not only the current one, and types an empty, a wordy, a
        // negative and a far too large text into each.
        for (QLineEdit* edit : f.findChildren<QLineEdit*>())
          for (const char* text : {"", "abc", "-5", "100000"}) edit->setText(text);
        Ok(f);
      });
    }
  }
  // There is no result to compare; the test passes if each run gets through OK and closes.
  SUCCEED();
}

TEST(PreviewsPages, EveryPageShowsItsValuesAndOkUntouchedKeepsTheRecord) {
  TAttached on(Gradient(64, 48));
  TIPDialogParams& r = on.proc().DialogParams();
  // The values differ within each page wherever possible, so that two controls wired to each
  // other's field are noticed.
  r.Contrast = 10, r.Brightness = -20, r.HsvHue = 30, r.HsvSat = -10, r.HsvVal = 5;
  r.HslHue = -40, r.HslSat = 15, r.HslLum = -25, r.Red = 100, r.Green = -100, r.Blue = 7;
  r.UserFilter = TGraphFilter{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 11};
  r.ThresholdDown = TRGB{20, 20, 20}, r.ThresholdUp = TRGB{200, 200, 200};
  r.EqDown = TRGB{30, 30, 30}, r.EqUp = TRGB{220, 220, 220};
  r.BumpAuto = false, r.BumpLeft = 12, r.BumpTop = 14, r.BumpWidth = 30, r.BumpHeight = 40;
  r.BumpColour = TRGB{0, 0, 255}, r.BumpSrc = 30;
  r.LensAuto = false, r.LensLeft = 20, r.LensTop = 21, r.LensWidth = 22, r.LensHeight = 23, r.LensRef = 2.5;
  r.WaveAmplitude = 5, r.WaveLength = 12, r.WavePhase = 90, r.WaveReflect = true;
  r.MorphFilter = 2, r.MorphWinSize = 3, r.RotateAngle = 12.5, r.Gamma = 2.2;
  r.SharpenAmount = 7, r.SharpenSize = 5;
  r.FftLeft = 3, r.FftTop = 4, r.FftRight = 20, r.FftBottom = 30, r.FftGrayScale = false;
  const std::vector<uint8_t> bytes = Bytes(r);

  std::map<int, std::vector<std::string>> shown;
  // The texts follow each page's own scale: an angle of 12.5 puts the slider at 1250, gamma 2.2 at
  // 22, and refraction 2.5 reads 15. Check boxes are written as 1 or 0.
  const std::map<int, std::vector<std::string>> expected = {
      {TfPreviews::pgContrast, {"10", "-20"}},
      {TfPreviews::pgHSV, {"30", "-10", "5"}},
      {TfPreviews::pgHSL, {"-40", "15", "-25"}},
      {TfPreviews::pgRGB, {"100", "-100", "7"}},
      {TfPreviews::pgUserFilter, {"1", "5", "9", "11"}},
      {TfPreviews::pgEqualize, {"20", "200", "30", "220"}},
      {TfPreviews::pgBumpMap, {"12", "14", "30", "40", "30"}},
      {TfPreviews::pgLens, {"20", "21", "22", "23", "15"}},
      {TfPreviews::pgWave, {"5", "12", "90", "1"}},
      {TfPreviews::pgMorph, {"2", "3"}},
      {TfPreviews::pgRotate, {"12.5", "1250"}},
      {TfPreviews::pgFFT, {"0"}},
      {TfPreviews::pgGamma, {"2.2", "22"}},
      {TfPreviews::pgSharpen, {"7", "7", "5"}},
  };
  for (const auto& [tag, texts] : expected) {
    // The tag is captured by a copy of its own because a lambda can't capture a structured binding
    // directly before C++20.
    RunDialog(on.proc(), {peAll}, [&, tag = tag](TfPreviews& f) {
      f.PageControl1->setCurrentWidget(f.TabSheets[size_t(tag)]);
      auto t = [](auto* edit) { return edit->text().toStdString(); };
      auto n = [](int v) { return std::to_string(v); };
      std::vector<std::string>& s = shown[tag];
      switch (tag) {
        // Some values are read from the edit and some from the slider, so the table covers both
        // kinds of control being filled from the record.
        case TfPreviews::pgContrast: s = {t(f.Edit1), n(f.TrackBar12->value())}; break;
        case TfPreviews::pgHSV: s = {n(f.TrackBar9->value()), t(f.Edit18), t(f.Edit17)}; break;
        case TfPreviews::pgHSL: s = {t(f.Edit4), n(f.TrackBar3->value()), t(f.Edit3)}; break;
        case TfPreviews::pgRGB: s = {n(f.TrackBar6->value()), t(f.Edit6), t(f.Edit5)}; break;
        case TfPreviews::pgUserFilter:
          s = {t(f.FilterEdits[0]), t(f.FilterEdits[4]), t(f.FilterEdits[8]), t(f.FilterEdits[9])};
          break;
        case TfPreviews::pgEqualize:
          s = {n(int(f.RulerBox1->GetGripsPos(0))), n(int(f.RulerBox1->GetGripsPos(1))),
               n(int(f.RulerBox2->GetGripsPos(0))), n(int(f.RulerBox2->GetGripsPos(1)))};
          break;
        case TfPreviews::pgBumpMap: s = {t(f.Edit22), t(f.Edit23), t(f.Edit24), t(f.Edit25), t(f.Edit26)}; break;
        case TfPreviews::pgLens: s = {t(f.Edit27), t(f.Edit28), t(f.Edit29), t(f.Edit30), t(f.Edit31)}; break;
        case TfPreviews::pgWave: s = {t(f.Edit32), t(f.Edit33), t(f.Edit34), n(f.CheckBox2->isChecked())}; break;
        case TfPreviews::pgMorph: s = {n(f.ListBox2->currentRow()), t(f.Edit35)}; break;
        case TfPreviews::pgRotate: s = {t(f.EditRotate), n(f.TrackBarRotate->value())}; break;
        case TfPreviews::pgFFT: s = {n(f.CheckBox1->isChecked())}; break;
        case TfPreviews::pgGamma: s = {t(f.edtGamma), n(f.trkGamma->value())}; break;
        case TfPreviews::pgSharpen: s = {t(f.Edit36), n(f.TrackBar4->value()), t(f.Edit37)}; break;
      }
      Ok(f);
    });
    EXPECT_EQ(shown[tag], texts) << "page " << tag;
    // OK without a change must store the very same bytes. This catches values that lose something
    // on the way to a slider or a text and back.
    EXPECT_EQ(Bytes(r), bytes) << "page " << tag;
  }

  // Touching one control changes only its keys.
  RunDialog(on.proc(), {peAll}, [](TfPreviews& f) {
    f.PageControl1->setCurrentWidget(f.TabSheets[TfPreviews::pgWave]);
    f.Edit33->setText("44");
    Ok(f);
  });
  std::vector<uint8_t> changed = bytes;
  // Byte 156 of the saved record is the low byte of the wave length. It goes from 12 to 44, and as
  // both fit one byte, nothing else may differ. Saving another field ahead of it would move this
  // offset.
  changed[156] = 44;
  EXPECT_EQ(Bytes(r), changed);
}
