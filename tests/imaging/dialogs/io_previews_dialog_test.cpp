// The parameters dialog opened by DoPreviews and driven from OnIOPreview by zero-delay timers.
#include "imaging/dialogs/io_previews_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>

#include "imaging/core/bitmap.h"
#include "imaging/dialogs/number_edit.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/params/lzw_coders.h"
#include "imaging/view/image_view.h"
#include "platform/stream.h"
#include "platform/system_metrics.h"

namespace {

// A 40 x 30 colour gradient attached to a component.
struct TPicture {
  // Opens the parameters dialog through DoPreviews and checks its pages, what OK, Cancel and Apply
  // write back, and the preview of the result. TPicture supplies a component with a known image.
  // OpenDialog takes the form from OnIOPreview, waits until it is shown, runs the test's script on
  // it and clicks OK or Cancel. Scripts copy what they see into locals, which the tests check once
  // the dialog has closed. Expected sizes and pixels come from a second component that calls the
  // format's writer directly.
  TKVBitmap bitmap;
  // Declared after the bitmap, so the component is destroyed first, while its attached image still
  // exists.
  TKelvoraIO io;
  explicit TPicture(TKVPixelFormat format = kv24RGB) {
    bitmap.Allocate(40, 30, kv24RGB);
    for (int32_t y = 0; y < 30; ++y) {
      uint8_t* row = bitmap.GetScanLine(y);
      for (int32_t x = 0; x < 40; ++x) {
        // The products stay below 256 (39 x 6 = 234, 29 x 8 = 232), so nothing wraps in these two
        // channels and all 1200 pixels have different colours.
        row[x * 3] = uint8_t(x * 6);
        row[x * 3 + 1] = uint8_t(y * 8);
        row[x * 3 + 2] = uint8_t((x * y) & 0xFF);
      }
    }
    // Converted only after the fill, because the loop writes three bytes per pixel.
    if (format != kv24RGB) bitmap.SetPixelFormat(format);
    io.SetAttachedKVBitmap(&bitmap);
  }
};

using Script = std::function<void(TfIOPreviews&)>;

// Runs the action from the event loop once the form's first show has finished.
void WhenActive(TfIOPreviews* form, const std::function<void()>& action) {
  // The form is the timer's context object, so Qt drops the call if the form is destroyed first.
  // Until the form is both activated and visible, the action is queued again.
  QTimer::singleShot(0, form, [form, action] {
    if (form->Activated() && form->isVisible()) action();
    else WhenActive(form, action);
  });
}

// DoPreviews; the script runs once the form is shown, then OK or Cancel closes it. Counts the forms.
bool OpenDialog(TKelvoraIO& io, TPreviewParams pages, const Script& script, bool ok, int* shown = nullptr) {
  int forms = 0;
  io.OnIOPreview = [&](void*, void* dialog) {
    ++forms;
    // The event passes a void pointer, which dynamic_cast does not accept, so it is first turned
    // back into a QDialog.
    auto* form = dynamic_cast<TfIOPreviews*>(static_cast<QDialog*>(dialog));
    ASSERT_NE(form, nullptr);
    // The script is captured by reference. That holds because OpenDialog does not return before
    // DoPreviews has closed the form.
    WhenActive(form, [form, &script, ok] {
      script(*form);
      (ok ? form->Button1 : form->Button2)->click();
    });
    // Rejects the form after 20 seconds, so a dialog that nobody closes cannot hang the test run.
    QTimer::singleShot(20000, form, [form] { form->done(QDialog::Rejected); });
  };
  const bool result = io.DoPreviews(pages);
  // The handler refers to locals of this call, so it must be gone before they are.
  io.OnIOPreview = nullptr;
  if (shown) *shown = forms;
  return result;
}

void ShowPage(TfIOPreviews& form, TIOPreviewsPage page) { form.PageControl1->setCurrentWidget(form.TabSheets[page]); }

std::string Text(QLabel* label) { return label->text().toStdString(); }

TEST(IOPreviewsDialog, HandledOrNothingToShowOpensNoForm) {
  TPicture picture;
  picture.io.OnDoPreviews = [](void*, bool& handled) { handled = true; };
  // Starts at -1, so a 0 shows that OpenDialog really counted no forms.
  int shown = -1;
  EXPECT_TRUE(OpenDialog(picture.io, TPreviewParams{ppALL}, [](TfIOPreviews&) {}, true, &shown));
  EXPECT_EQ(shown, 0);
  picture.io.OnDoPreviews = nullptr;
  picture.io.Params().FileType = 19;  // multi-page PCX has no page
  EXPECT_FALSE(OpenDialog(picture.io, TPreviewParams{ppAUTO}, [](TfIOPreviews&) {}, true, &shown));
  EXPECT_EQ(shown, 0);
}

TEST(IOPreviewsDialog, SimplifiedSizesAndApplyButton) {
  for (bool apply : {false, true}) {
    TPicture picture;
    picture.io.PreviewsParams = apply ? TIOPreviewsParams{ioppApplyButton} : TIOPreviewsParams{};
    int pageHeight = 0, formHeight = 0;
    // Starts as the opposite of the expected value, so the check fails if the script never runs.
    bool applyShown = !apply;
    OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) {
      pageHeight = form.PageControl1->height();
      formHeight = form.height();
      applyShown = form.Button4->isVisible();
    }, false);
    const int dpi = ScreenLogPixelsY();
    // At 96 dpi the page control is 96 x 61 / 48 = 122 pixels high and the form 360.
    EXPECT_EQ(pageHeight, dpi * 61 / 48);
    EXPECT_EQ(formHeight, int(dpi * 3.75));
    EXPECT_EQ(applyShown, apply);
  }
}

TEST(IOPreviewsDialog, CancelLeavesA48BitImageAndTheParameters) {
  TPicture picture(kv48RGB);
  TKVBitmap before;
  before.Assign(&picture.bitmap);
  picture.io.Params().FileType = 3;
  bool shownAs24 = false;
  EXPECT_FALSE(OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) {
    // The dialog works on a 24-bit copy, while the attached bitmap must keep its 48-bit format and
    // every byte.
    shownAs24 = form.Kelvora1->GetKVBitmap()->GetPixelFormat() == kv24RGB;
    form.Edit16->setText("20");
  }, false));
  EXPECT_TRUE(shownAs24);
  EXPECT_EQ(picture.io.Params().JPEG_Quality, 80);
  ASSERT_EQ(picture.bitmap.GetPixelFormat(), kv48RGB);
  for (int32_t y = 0; y < 30; ++y)
    ASSERT_EQ(std::memcmp(picture.bitmap.GetScanLine(y), before.GetScanLine(y), size_t(before.GetRowLen())), 0);
  // OK writes the edit.
  EXPECT_TRUE(OpenDialog(picture.io, TPreviewParams{ppALL}, [](TfIOPreviews& form) { form.Edit16->setText("20"); }, true));
  EXPECT_EQ(picture.io.Params().JPEG_Quality, 20);
}

TEST(IOPreviewsDialog, TabsOfEachVariantAndTheActivePage) {
  for (bool simplified : {false, true}) {
    TPicture picture;
    picture.io.SimplifiedParamsDialogs = simplified;
    picture.io.Params().FileType = 13;
    std::vector<std::string> tabs;
    std::string active;
    OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) {
      for (int i = 0; i < form.PageControl1->count(); ++i)
        tabs.push_back(form.PageControl1->widget(i)->objectName().toStdString());
      active = form.PageControl1->currentWidget()->objectName().toStdString();
    }, false);
    // Only JPEG, TIFF and GIF have a page for each variant. The other five pages are shared, so
    // their names always end in 1.
    const std::string v = simplified ? "2" : "1";
    EXPECT_EQ(tabs, (std::vector<std::string>{"TabSheetJPEG" + v, "TabSheetTIFF" + v, "TabSheetGIF" + v, "TabSheetBMP1",
                                              "TabSheetPCX1", "TabSheetPNG1", "TabSheetTGA1", "TabSheetJ20001"}));
    EXPECT_EQ(active, "TabSheetJ20001");
  }
  TPicture jp2;
  jp2.io.Params().FileType = 13;
  std::string active;
  OpenDialog(jp2.io, TPreviewParams{ppAUTO}, [&](TfIOPreviews& form) {
    active = form.PageControl1->currentWidget()->objectName().toStdString();
    EXPECT_EQ(form.PageControl1->count(), 1);
  }, true);
  EXPECT_EQ(active, "TabSheetJ20001");
  // OK on the JPEG 2000 page stores 14, although the dialog was opened with 13.
  EXPECT_EQ(jp2.io.Params().FileType, 14);
}

TEST(IOPreviewsDialog, OKWritesOnlyTheActivePage) {
  TPicture picture;
  picture.io.SimplifiedParamsDialogs = false;
  picture.io.Params().FileType = 2;
  EXPECT_TRUE(OpenDialog(picture.io, TPreviewParams{ppALL}, [](TfIOPreviews& form) {
    form.Edit9->setText("7");
    form.Edit12->setText("25");
    form.ComboBox5->setCurrentIndex(0);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it to run the form's handler.
    emit form.ComboBox5->activated(0);
    form.Working().quality = 11;  // another page's value: not written
  }, true));
  const TIOParamsVals& p = picture.io.Params();
  EXPECT_EQ(p.FileType, 2);
  EXPECT_EQ(p.GIF_ImageIndex, 7);
  // The GIF page writes its image index to the TIFF field as well.
  EXPECT_EQ(p.TIFF_ImageIndex, 7);
  EXPECT_EQ(p.GIF_DelayTime, 25);
  EXPECT_EQ(p.BitsPerSample, 1);
  EXPECT_EQ(p.JPEG_Quality, 80);
}

TEST(IOPreviewsDialog, UnparsedTextsTakeDefaults) {
  TPicture picture;
  picture.io.SimplifiedParamsDialogs = false;
  picture.io.Params().FileType = 3;
  // Starts above zero, so the final 0 proves that the unreadable text was written as a default and
  // the old value not kept.
  picture.io.Params().JPEG_Smooth = 9;
  double rate = 0;
  EXPECT_TRUE(OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) {
    ShowPage(form, pgJ20001);
    // A readable number goes in first, so the 1.0 read afterwards must come from the failed parse
    // and not from the starting rate.
    form.Edit15->setText("250");
    form.Edit15->setText("abc");
    rate = form.Working().rate;
    ShowPage(form, pgJPEG1);
    form.Edit22->setText("abc");
    form.Edit23->setText("abc");
  }, true));
  EXPECT_EQ(rate, 1.0);
  // The fallback is 50, neither the 80 the parameters started with nor the edit's earlier text.
  EXPECT_EQ(picture.io.Params().JPEG_Quality, 50);
  EXPECT_EQ(picture.io.Params().JPEG_Smooth, 0);
}

TEST(IOPreviewsDialog, ApplyThenCancelKeepsAndAPageChangeDropsEdits) {
  TPicture picture;
  picture.io.PreviewsParams = {ioppApplyButton};
  picture.io.Params().FileType = 3;
  int32_t shownAfterReturn = 0;
  bool applyEnabledAfterEdit = false;
  EXPECT_FALSE(OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) {
    form.Edit16->setText("30");
    applyEnabledAfterEdit = form.Button4->isEnabled();
    form.Button4->click();
    form.Edit16->setText("40");
    // Leaving the page drops the 40 that was typed but not applied. On return the page is loaded
    // again from the component's parameters, which hold the applied 30, and the final Cancel does
    // not undo that.
    ShowPage(form, pgBMP1);
    ShowPage(form, pgJPEG2);
    shownAfterReturn = form.TrackBar2->value();
  }, false));
  EXPECT_TRUE(applyEnabledAfterEdit);
  EXPECT_EQ(shownAfterReturn, 30);
  EXPECT_EQ(picture.io.Params().JPEG_Quality, 30);
}

TEST(IOPreviewsDialog, GermanCaptions) {
  // The captions need neither a component nor a shown window, so the form is built directly.
  TfIOPreviews form;
  form.SetLanguage(msGerman);
  EXPECT_EQ(Text(form.Label1), kvmsg(KVMSG_SOURCE, msGerman) + ":");
  EXPECT_EQ(Text(form.Label16), kvmsg(KVMSG_OF, msGerman));
  EXPECT_EQ(form.Button2->text().toStdString(), kvmsg(KVMSG_CANCEL, msGerman));
  EXPECT_EQ(form.CheckBox6->text().toStdString(), kvmsg(KVMSG_INTERLACED, msGerman));
  EXPECT_EQ(form.CheckBox5->text().toStdString(), kvmsg(KVMSG_INTERLACED, msGerman) + ":");
  auto* group = form.TabSheets[pgJPEG1]->findChild<QGroupBox*>();
  EXPECT_EQ(group->title().toStdString(), " " + kvmsg(KVMSG_ADVANCED, msGerman) + " ");
  EXPECT_EQ(form.windowTitle().toStdString(), kvmsg(KVMSG_PARAMETERSPREVIEW, msGerman));
  EXPECT_EQ(form.PaletteCancelCaption().toStdString(), "&" + kvmsg(KVMSG_CANCEL, msGerman));
  // Guards the checks above: if German fell back to English, they would compare English with
  // English and still pass.
  EXPECT_NE(kvmsg(KVMSG_CANCEL, msGerman), kvmsg(KVMSG_CANCEL, msEnglish));
}

// Bytes the component writes with default parameters, through the named writer.
int64_t SavedSize(TIOPreviewsPage page) {
  TPicture picture;
  TIOParamsVals& p = picture.io.Params();
  TMemoryStream stream;
  switch (page) {
    case pgJPEG1: picture.io.SaveToStreamJpeg(stream); break;
    case pgTIFF1: picture.io.SaveToStreamTIFF(stream); break;
    case pgGIF1: p.SamplesPerPixel = 1; picture.io.SaveToStreamGIF(stream); break;
    case pgBMP1: picture.io.SaveToStreamBMP(stream); break;
    case pgPNG1: picture.io.SaveToStreamPNG(stream); break;
    default: break;
  }
  // A writer that gave up returns -1, which the caller's check for a size above zero catches, as
  // it does the 0 of a page without a writer here.
  return picture.io.Aborting ? -1 : stream.GetSize();
}

TEST(IOPreviewsResult, CompressedSizeIsWhatTheWriterWrites) {
  const struct { TIOPreviewsPage page; int32_t fileType; } cases[] = {
      {pgJPEG1, 3}, {pgTIFF1, 1}, {pgGIF1, 2}, {pgBMP1, 5}, {pgPNG1, 8}};
  for (auto c : cases) {
    TPicture picture;
    picture.io.SimplifiedParamsDialogs = false;
    picture.io.Params().FileType = c.fileType;
    std::string size;
    // Nothing is applied in the script, so the size must already come from the preview made on
    // opening.
    OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) { size = Text(form.CompressedSizes[c.page]); }, false);
    const int64_t expected = SavedSize(c.page);
    ASSERT_GT(expected, 0) << c.fileType;
    EXPECT_EQ(size, std::to_string(expected) + " bytes") << c.fileType;
  }
}

// Packs the three bytes of each pixel into one number and collects the distinct ones. The bitmap
// must have three bytes per pixel.
std::set<uint32_t> Colours(TKVBitmap& bitmap) {
  std::set<uint32_t> colours;
  for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
    const uint8_t* row = bitmap.GetScanLine(y);
    for (int32_t x = 0; x < bitmap.GetWidth(); ++x)
      colours.insert(row[x * 3] | (row[x * 3 + 1] << 8) | (row[x * 3 + 2] << 16));
  }
  return colours;
}

TEST(IOPreviewsResult, ReductionsFollowTheColourChoice) {
  TPicture picture;
  picture.io.SimplifiedParamsDialogs = false;
  picture.io.Params().FileType = 5;
  const size_t sourceColours = Colours(picture.bitmap).size();
  // With 256 colours or fewer, a reduction might change nothing and the test would prove little.
  ASSERT_GT(sourceColours, 256u);
  size_t bmpColours = 0, tiffColours = 0;
  int32_t gifMap = 0;
  OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) {
    form.ComboBox7->setCurrentIndex(1);  // "16"
    emit form.ComboBox7->activated(1);
    form.applyAct();
    bmpColours = Colours(*form.Kelvora2->GetKVBitmap()).size();
    ShowPage(form, pgTIFF1);
    // The constant serves directly as the index, so the combo's entries must stay in the order of
    // these values.
    form.ComboBox3->setCurrentIndex(ioTIFF_RGB);
    emit form.ComboBox3->activated(ioTIFF_RGB);
    form.applyAct();
    tiffColours = Colours(*form.Kelvora2->GetKVBitmap()).size();
    ShowPage(form, pgGIF1);
    form.ComboBox5->setCurrentIndex(0);  // "B/W"
    emit form.ComboBox5->activated(0);
    form.applyAct();
    // The map size is read from the result view's own component, not from the source's parameters.
    gifMap = form.Kelvora2->GetKelvoraIO()->Params().ColorMapCount;
  }, false);
  EXPECT_LE(bmpColours, 16u);
  // A blank result would have one colour and pass the upper limit alone.
  EXPECT_GT(bmpColours, 1u);
  EXPECT_EQ(tiffColours, sourceColours);
  EXPECT_EQ(gifMap, 2);
}

TEST(IOPreviewsResult, TIFFCmykKeepsTheColoursAndGreyHasEqualChannels) {
  TPicture picture;
  picture.io.SimplifiedParamsDialogs = false;
  picture.io.Params().FileType = 1;
  const size_t sourceColours = Colours(picture.bitmap).size();
  size_t cmykColours = 0;
  // Zero is the expected value, so the start must differ from it.
  int32_t cmykMap = -1;
  bool greyEqual = true;
  OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) {
    ShowPage(form, pgTIFF1);
    form.ComboBox3->setCurrentIndex(ioTIFF_CMYK);
    emit form.ComboBox3->activated(ioTIFF_CMYK);
    form.applyAct();
    // An equal count means that no two colours merged on the way to CMYK and back.
    cmykColours = Colours(*form.Kelvora2->GetKVBitmap()).size();
    cmykMap = form.Kelvora2->GetKelvoraIO()->Params().ColorMapCount;
    form.ComboBox3->setCurrentIndex(ioTIFF_BLACKISZERO);
    emit form.ComboBox3->activated(ioTIFF_BLACKISZERO);
    form.ComboBox4->setCurrentIndex(2);  // "256": 8 bits, one sample
    emit form.ComboBox4->activated(2);
    form.applyAct();
    // Each colour must have three equal bytes. The last shift needs no mask, because Colours fills
    // only 24 bits.
    for (uint32_t c : Colours(*form.Kelvora2->GetKVBitmap()))
      greyEqual = greyEqual && (c & 0xFF) == ((c >> 8) & 0xFF) && (c & 0xFF) == (c >> 16);
  }, false);
  EXPECT_EQ(cmykColours, sourceColours);
  EXPECT_EQ(cmykMap, 0);
  EXPECT_TRUE(greyEqual);
}

TEST(IOPreviewsResult, ACopyFailureSetsTheCaption) {
  TPicture picture;
  picture.io.Params().FileType = 5;
  std::string caption;
  OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) {
    // Replaces the form's copy step with one that throws. The click must not let the exception
    // out; the form tells the user through its caption, and Cancel still closes it.
    form.CopySource = [] { throw std::runtime_error("no memory"); };
    form.Button3->click();
    caption = form.windowTitle().toStdString();
  }, false);
  EXPECT_EQ(caption, "Result can not be shown but parameters may be entered");
}

}  // namespace

namespace {

// Bytes the writer of a pending-or-ready codec gives, or -1 when it gives up.
int64_t SavedSizeOrAbort(TIOPreviewsPage page) {
  TPicture picture;
  TMemoryStream stream;
  TIOParamsVals& p = picture.io.Params();
  if (page == pgPCX1) picture.io.SaveToStreamPCX(stream);
  if (page == pgTGA1) picture.io.SaveToStreamTGA(stream);
  if (page == pgJ20001) {
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    picture.io.SaveToStreamJ2K(stream);
  }
  return picture.io.Aborting ? -1 : stream.GetSize();
}

TEST(IOPreviewsResult, AWriterThatGivesUpShowsNoSize) {
  const struct { TIOPreviewsPage page; int32_t fileType; } cases[] = {{pgPCX1, 4}, {pgTGA1, 11}, {pgJ20001, 14}};
  for (auto c : cases) {
    TPicture picture;
    picture.io.Params().FileType = c.fileType;
    std::string size;
    OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) { size = Text(form.CompressedSizes[c.page]); },
               false);
    // The expectation comes from the writer itself, so the test holds whether the codec writes
    // bytes or gives up.
    const int64_t expected = SavedSizeOrAbort(c.page);
    EXPECT_EQ(size, expected < 0 ? "---" : std::to_string(expected) + " bytes") << c.fileType;
  }
  // A GIF writer without its LZW coder gives up.
  const TGIFLZWCompFunc coder = DefGIF_LZWCOMPFUNC;
  // The coder is a global shared with every other GIF writer, so it is put back as soon as the
  // picture's scope ends.
  DefGIF_LZWCOMPFUNC = nullptr;
  std::string size;
  bool resultBlank = false;
  {
    TPicture picture;
    picture.io.Params().FileType = 2;
    OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) {
      size = Text(form.CompressedSizes[pgGIF2]);
      // The source is 40 pixels wide, so any other width means that no encoded result was shown.
      resultBlank = form.Kelvora2->GetKVBitmap()->GetWidth() != 40;
    }, false);
  }
  DefGIF_LZWCOMPFUNC = coder;
  EXPECT_EQ(size, "---");
  EXPECT_TRUE(resultBlank);
}

// Closes the next modal window (the palette picker) from the event loop.
void CancelNextModal() {
  QTimer::singleShot(0, [] {
    // The parameters form is modal too, so it is passed over and the check is queued again until
    // another modal window is on top.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && !dynamic_cast<TfIOPreviews*>(modal))
      static_cast<QDialog*>(modal)->reject();
    else
      CancelNextModal();
  });
}

TEST(IOPreviewsResult, GIFPickerRemakesAMapOlderThanTheBits) {
  TPicture picture;
  picture.io.SimplifiedParamsDialogs = false;
  picture.io.Params().FileType = 2;
  int32_t mapBefore = 0, mapAfter = 0;
  bool applyEnabled = false;
  OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) {
    // With the lock off, choosing an entry does not refresh the preview. That leaves the
    // two-colour map in place after "256" is chosen.
    form.chkLockPreview->setChecked(false);
    form.ComboBox5->setCurrentIndex(0);  // "B/W"
    emit form.ComboBox5->activated(0);
    form.applyAct();
    mapBefore = form.Kelvora2->GetKelvoraIO()->Params().ColorMapCount;
    form.ComboBox5->setCurrentIndex(7);  // "256", not previewed
    emit form.ComboBox5->activated(7);
    // Disabled by hand, so that only the click on the panel can account for it being enabled
    // later.
    form.Button4->setEnabled(false);
    // Has to be queued first, because PanelClick blocks in the picker's modal loop until it is
    // cancelled.
    CancelNextModal();
    form.PanelClick(form.Panel4);
    mapAfter = form.Kelvora2->GetKelvoraIO()->Params().ColorMapCount;
    applyEnabled = form.Button4->isEnabled();
  }, false);
  EXPECT_EQ(mapBefore, 2);
  EXPECT_EQ(mapAfter, 256);
  EXPECT_TRUE(applyEnabled);
}

}  // namespace

namespace {

// Visible children of a widget that do not fit in it, overlap a sibling, or cut their text.
std::vector<std::string> LayoutFaults(QWidget* parent) {
  std::vector<std::string> faults;
  std::vector<QWidget*> shown;
  // Only direct children are taken, since geometries can be compared only within one parent. Child
  // windows are left out because they are placed on the screen.
  for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (child->isVisibleTo(parent) && !child->isWindow()) shown.push_back(child);
  const auto name = [](QWidget* w) {
    return (w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString()) +
           "@" + std::to_string(w->x()) + "," + std::to_string(w->y());
  };
  for (size_t i = 0; i < shown.size(); ++i) {
    QWidget* a = shown[i];
    if (!parent->rect().contains(a->geometry())) faults.push_back(name(a) + " outside " + name(parent));
    // Starting at i + 1 tests each pair once and never a widget against itself.
    for (size_t j = i + 1; j < shown.size(); ++j)
      if (a->geometry().intersects(shown[j]->geometry())) faults.push_back(name(a) + " overlaps " + name(shown[j]));
    if (auto* label = qobject_cast<QLabel*>(a); label && label->sizeHint().width() > label->width())
      faults.push_back(name(a) + " cuts \"" + label->text().toStdString() + "\"");
    if (auto* box = qobject_cast<QAbstractButton*>(a); box && box->sizeHint().width() > box->width())
      faults.push_back(name(a) + " cuts \"" + box->text().toStdString() + "\"");
    // Goes down into group boxes and Panel2 only. Tab pages are left to the caller, which has to
    // make each one current first.
    if (qobject_cast<QGroupBox*>(a) || a->objectName() == "Panel2") {
      for (const std::string& f : LayoutFaults(a)) faults.push_back(f);
    }
  }
  return faults;
}

TEST(IOPreviewsDialog, EveryPageOfBothVariantsIsLaidOutCleanly) {
  for (bool simplified : {false, true}) {
    TPicture picture;
    picture.io.SimplifiedParamsDialogs = simplified;
    picture.io.PreviewsParams = {ioppApplyButton};
    std::vector<std::string> faults;
    OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) {
      for (const std::string& f : LayoutFaults(&form)) faults.push_back(f);
      for (int i = 0; i < form.PageControl1->count(); ++i) {
        // A page that is not current is hidden, so it is selected before its children are
        // measured.
        form.PageControl1->setCurrentIndex(i);
        QWidget* page = form.PageControl1->widget(i);
        for (const std::string& f : LayoutFaults(page))
          faults.push_back(page->objectName().toStdString() + ": " + f);
      }
    }, false);
    // Adds one failure per fault, so a single run lists every misplaced widget.
    for (const std::string& f : faults) ADD_FAILURE() << (simplified ? "simplified " : "full ") << f;
  }
}

}  // namespace

namespace {

TEST(IOPreviewsResult, JPEGShowsTheDecodedBytesAndProgressRunsInTwoHalves) {
  TPicture picture;
  picture.io.Params().FileType = 3;
  // A low quality makes the loss visible, so the decoded result can be told apart from the source
  // in the last comparison of the script.
  picture.io.Params().JPEG_Quality = 10;
  std::vector<int> values;
  bool sameAsDecoded = false;
  OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) {
    // Connected after the opening preview, so only the run started by applyAct is recorded.
    QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, [&values](int v) { values.push_back(v); });
    form.applyAct();
    // The same settings through a component of its own, decoded again.
    TPicture reference;
    reference.io.Params().JPEG_Quality = 10;
    TMemoryStream bytes;
    reference.io.SaveToStreamJpeg(bytes);
    // Writing leaves the position at the end, and the reader has to start from the first byte.
    bytes.SetPosition(0);
    TKVBitmap decoded;
    TKelvoraIO reader;
    reader.SetAttachedKVBitmap(&decoded);
    reader.LoadFromStreamJpeg(bytes);
    TKVBitmap* shown = form.Kelvora2->GetKVBitmap();
    sameAsDecoded = shown->GetWidth() == 40 && decoded.GetWidth() == 40 && shown->GetHeight() == 30;
    // Tests the flag before each row, so no row is compared when the sizes are wrong, and the loop
    // stops at the first difference.
    for (int32_t y = 0; sameAsDecoded && y < 30; ++y)
      sameAsDecoded = std::memcmp(shown->GetScanLine(y), decoded.GetScanLine(y), 40 * 3) == 0;
    EXPECT_NE(std::memcmp(shown->GetScanLine(5), picture.bitmap.GetScanLine(5), 40 * 3), 0);
  }, false);
  EXPECT_TRUE(sameAsDecoded);
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values.back(), 0);
  // Encoding 0..50, then decoding 50..100, then back to 0.
  const auto decoding = std::find_if(values.begin(), values.end(), [](int v) { return v > 50; });
  ASSERT_NE(decoding, values.end());
  EXPECT_TRUE(std::all_of(values.begin(), decoding, [](int v) { return v <= 50; }));
  EXPECT_TRUE(std::any_of(values.begin(), decoding, [](int v) { return v > 0 && v < 50; }));
  // Leaves out the last value, which is the return to 0.
  EXPECT_TRUE(std::all_of(decoding, values.end() - 1, [](int v) { return v >= 50; }));
  EXPECT_EQ(*std::max_element(values.begin(), values.end()), 100);
}

}  // namespace

namespace {

TEST(IOPreviewsResult, ResultViewFollowsTheSourcesZoomAndScroll) {
  TPicture picture;
  picture.io.Params().FileType = 5;
  double zoom = 0;
  // Two different start values, so the equality below cannot hold if the script never runs.
  int32_t viewX = -1, sourceX = -2;
  OpenDialog(picture.io, TPreviewParams{ppALL}, [&](TfIOPreviews& form) {
    form.Kelvora1->SetZoom(800);
    form.Kelvora1->SetViewXY(37, 21);
    zoom = form.Kelvora2->GetZoomX();
    viewX = form.Kelvora2->GetViewX();
    sourceX = form.Kelvora1->GetViewX();
  }, false);
  EXPECT_EQ(zoom, 800);
  // If there were no room to scroll, both positions would be 0 and would match without the result
  // view following anything.
  EXPECT_GT(sourceX, 0);
  EXPECT_EQ(viewX, sourceX);
}

}  // namespace
