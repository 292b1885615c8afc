// The open dialog: filter text, entry lookup, labels, preview routing and controls.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <fstream>
#include <iterator>

#include "imaging/core/bitmap.h"
#include "imaging/dialogs/save_dialog.h"
#include "imaging/io/format_registry.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/params/io_params.h"
#include "imaging/params/lzw_coders.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "tests/imaging/dialogs/file_dialog_test_support.h"

namespace {

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string and
// no error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The length test has to come first: with a shorter text the unsigned subtraction would wrap and
  // compare would throw.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Removes the GIF coders for the life of the object.
struct TNoGIFCoders {
  // The member initialisers save both global pointers before the constructor body clears them.
  TGIFLZWDecompFunc decompress = DefGIF_LZWDECOMPFUNC;
  TGIFLZWCompFunc compress = DefGIF_LZWCOMPFUNC;
  TNoGIFCoders() {
    DefGIF_LZWDECOMPFUNC = nullptr;
    DefGIF_LZWCOMPFUNC = nullptr;
  }
  ~TNoGIFCoders() {
    // Both coders go back before the status is refreshed, so that the refresh sees them. The
    // pointers are global, and leaving them null would change the tests that run afterwards.
    DefGIF_LZWDECOMPFUNC = decompress;
    DefGIF_LZWCOMPFUNC = compress;
    KVUpdateGIFStatus();
  }
};

// Runs the dialog on folder, selects name and hands the dialog to check before cancelling.
void WithSelection(TOpenKelvoraDialog& dialog, const TDialogFolder& folder, const std::string& name,
                   const std::function<void(TKVFileDialogWindow&)>& check) {
  dialog.SetInitialDir(folder.path.string());
  // The lambda may hold its captures by reference because Execute below does not return until
  // Cancel is clicked.
  WhenDialogUp([&](TKVFileDialogWindow& window) {
    // Collected only for the failure message, to tell a file missing from the list from one that
    // couldn't be selected.
    std::string listed;
    for (int row = 0; row < window.FileList()->count(); ++row) listed += window.FileList()->item(row)->text().toStdString() + " ";
    // EXPECT and not ASSERT: an early return here would skip the Cancel click and leave Execute
    // waiting in its loop.
    EXPECT_TRUE(SelectFile(window, name)) << name << " in " << listed;
    check(window);
    ClickButton(window, "cancelButton");
  });
  dialog.Execute();
}

}  // namespace

TEST(OpenDialogFilter, OpenFilterHasCommonAllFilesFormatsAndVideoEntries) {
  TOpenKelvoraDialog dialog;
  // The filter is a chain of label|patterns pairs, and the label repeats its patterns in brackets,
  // which is why the common list appears twice in the expected head. Only the head and the tail
  // are compared, so formats in the middle can change without touching this test.
  const std::string common =
      "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;"
      "*.avi;*.mpg;*.wmv";
  const std::string head = "Common Graphic Files (" + common + ")|" + common +
                           "|All Files (*.*)|*.*"
                           "|TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)|*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif"
                           "|CompuServe Bitmap (*.gif)|*.gif|JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)|";
  EXPECT_EQ(dialog.Filter.substr(0, head.size()), head);
  EXPECT_TRUE(EndsWith(dialog.Filter, "|Video for Windows (*.avi)|*.avi|Mpeg (*.mpeg;*.mpg)|*.mpeg;*.mpg"
                                      "|Windows Media Video (*.wmv)|*.wmv"));
}

TEST(OpenDialogFilter, SaveFilterListsWritersOnly) {
  TSaveKelvoraDialog dialog;
  const std::string& filter = dialog.Filter;
  // rfind with position 0 can match only at the start, so this is a prefix test. It also shows
  // that the save dialog begins directly with a format, without the common and all-files entries.
  EXPECT_EQ(filter.rfind("TIFF Bitmap (*.tif;", 0), 0u) << filter;
  for (const char* absent : {"*.cur", "*.wmf", "*.emf", "*.crw", "Common Graphic", "All Files", "*.wmv"})
    EXPECT_EQ(filter.find(absent), std::string::npos) << absent;
  EXPECT_TRUE(EndsWith(filter, "|Multipage PCX (*.dcx)|*.dcx|Video for Windows (*.avi)|*.avi")) << filter;
}

TEST(OpenDialogFilter, GifLeavesWithItsCodersAndExtrasAndPlugInsJoin) {
  TOpenKelvoraDialog dialog;
  {
    // The dialog already exists with its Filter filled. BuildStrFilter makes the text anew on each
    // call, so it reflects the coders as they are at that moment, and GIF comes back once this
    // block ends.
    TNoGIFCoders noGif;
    const std::string filter = dialog.BuildStrFilter();
    EXPECT_EQ(filter.find("*.gif"), std::string::npos);
  }
  EXPECT_NE(dialog.BuildStrFilter().find("|CompuServe Bitmap (*.gif)|*.gif"), std::string::npos);

  TKVFileFormatInfo plugIn;
  // The same number must be handed to KVFileFormatRemove below, as it is the key by which the
  // registration is undone.
  plugIn.FileType = 4096 + 77;
  plugIn.FullName = "Test Plug-in";
  plugIn.Extensions = "KVT;KVU";
  plugIn.ReadFunction = KVInternalReadPlaceholder;
  KVFileFormatAdd(plugIn);
  // The outer blanks are there on purpose: the result must end in "*.oth" without one. The text
  // holds two label|pattern pairs, and both patterns are expected in the common entry as well as
  // at the end of the filter.
  dialog.SetExtraFilter(" My Raw (*.myr)|*.myr|Other|*.oth ");
  const std::string filter = dialog.BuildStrFilter();
  // Taken out as soon as the text is built, because the registry is shared with the other tests.
  KVFileFormatRemove(4096 + 77);
  // "KVT;KVU" was registered in capitals without wildcards; the filter shows it as lower-case
  // "*.kvt;*.kvu" patterns.
  EXPECT_NE(filter.find("|Test Plug-in (*.kvt;*.kvu)|*.kvt;*.kvu|"), std::string::npos) << filter;
  EXPECT_TRUE(EndsWith(filter, "|Windows Media Video (*.wmv)|*.wmv|My Raw (*.myr)|*.myr|Other|*.oth")) << filter;
  // Plug-ins stay out of the common entry; the extra patterns join it.
  EXPECT_EQ(filter.rfind("Common Graphic Files (*.tif;", 0), 0u);
  EXPECT_NE(filter.find(";*.avi;*.mpg;*.wmv;*.myr;*.oth)|"), std::string::npos) << filter;
  EXPECT_EQ(filter.find("*.kvt;*.avi"), std::string::npos);
}

TEST(OpenDialogFilter, FileNameToFilterIndex) {
  TOpenKelvoraDialog open;
  TSaveKelvoraDialog save;
  // Indexes count from 1. The open dialog answers 1, its common entry, for a known extension, an
  // unknown one and none at all. The save dialog has no common entry, so there the index is the
  // format's own place in the list.
  EXPECT_EQ(open.FileName2FilterIndex("x.jpg"), 1);
  EXPECT_EQ(open.FileName2FilterIndex("X.JPG"), 1);
  EXPECT_EQ(open.FileName2FilterIndex("x.unknownext"), 1);
  EXPECT_EQ(open.FileName2FilterIndex("noext"), 1);
  EXPECT_EQ(save.FileName2FilterIndex("x.png"), 7);
  EXPECT_EQ(save.FileName2FilterIndex("x.jpg"), 3);
  EXPECT_EQ(save.FileName2FilterIndex("x.tif"), 1);
}

TEST(OpenDialogFilter, IndexZeroIsTakenFromTheNameAndPatternsFoldCase) {
  TDialogFolder folder;
  folder.Copy("jpeg/base.jpg", "PHOTO.JPG");
  folder.Copy("dialogs/half_red_blue.png");
  TOpenKelvoraDialog dialog;
  // Zero asks the dialog to work out the entry from FileName; for "a.jpg" that is 1, as checked
  // after Execute.
  dialog.FilterIndex = 0;
  dialog.FileName = "a.jpg";
  // A closing slash is dropped from the folder, except for the root, where the slash is the whole
  // path.
  dialog.SetInitialDir(folder.path.string() + "/");
  EXPECT_EQ(dialog.GetInitialDir(), folder.path.string());
  std::vector<std::string> listed;
  WhenDialogUp([&](TKVFileDialogWindow& window) {
    // The combo counts from 0: common, all files, TIFF, GIF, JPEG. The PNG must vanish from the
    // list, while "PHOTO.JPG" must match the lower-case "*.jpg". The choice is cancelled, so
    // FilterIndex stays 1 and does not become 5.
    window.findChild<QComboBox*>("typeCombo")->setCurrentIndex(4);  // JPEG Bitmap
    for (int row = 0; row < window.FileList()->count(); ++row)
      listed.push_back(window.FileList()->item(row)->text().toStdString());
    ClickButton(window, "cancelButton");
  });
  dialog.Execute();
  EXPECT_EQ(dialog.FilterIndex, 1);
  EXPECT_EQ(listed, std::vector<std::string>{"PHOTO.JPG"});
  TOpenKelvoraDialog root;
  root.SetInitialDir("/");
  EXPECT_EQ(root.GetInitialDir(), "/");
}

TEST(OpenDialogLabels, ColoursSizesAndMemory) {
  struct TCase {
    int32_t samples, bits;
    const char* colours;
  };
  // Bits are samples times bits per sample. With four 8-bit samples the label says 32 bit but
  // still 16777216 colours, so the fourth sample adds to the depth and not to the colour count;
  // with four 16-bit samples it is counted in, as 2^64.
  for (const TCase& c : {TCase{1, 1, "2 Colors (1 bit)"}, TCase{1, 16, "65536 Colors (16 bit)"},
                         TCase{3, 8, "16777216 Colors (24 bit)"}, TCase{4, 8, "16777216 Colors (32 bit)"},
                         TCase{3, 16, "2^48 Colors (48 bit)"}, TCase{4, 16, "2^64 Colors (64 bit)"}}) {
    TOpenKelvoraDialog dialog;
    TIOParamsVals params(nullptr);
    params.SamplesPerPixel = c.samples;
    params.BitsPerSample = c.bits;
    params.Width = 64;
    params.Height = 2;
    dialog.ShowIOParams(&params);
    EXPECT_EQ(dialog.PicLabel2->text().toStdString(), c.colours);
    // 1-bit images take one bit a pixel in memory, all others 24.
    const char* memory = c.samples == 1 && c.bits == 1 ? "Mem: 16 byte" : "Mem: 384 byte";
    // For 64 x 2 pixels, one bit a pixel takes 8 bytes a row and 16 in all; 24 bits take 192 bytes
    // a row and 384 in all. The deeper rows expect 384 too.
    EXPECT_TRUE(EndsWith(dialog.InfoLabel2->text().toStdString(), memory)) << dialog.InfoLabel2->text().toStdString();
  }
  EXPECT_EQ(KVByteSizeText(1023), "1023 byte");
  EXPECT_EQ(KVByteSizeText(1024), "1 KB");
  // The cast comes before the shift because 3 << 31 does not fit an int. The value is 6442450944
  // bytes, and divided by 1024 that is 6291456 KB.
  EXPECT_EQ(KVByteSizeText(int64_t(3) << 31), "6291456 KB");

  TOpenKelvoraDialog dialog;
  TIOParamsVals params(nullptr);
  params.Width = 40000;
  params.Height = 40000;  // past 2 GiB of pixels
  params.DpiX = 300;
  params.DpiY = 72;
  dialog.ShowIOParams(&params);
  // 40000 x 40000 x 3 is 4800000000 bytes, which is 4687500 KB. The product exceeds even 32
  // unsigned bits, so a 32-bit calculation would show a wrong figure here.
  EXPECT_EQ(dialog.InfoLabel2->text().toStdString(), "File: 0 byte   Mem: 4687500 KB");
  EXPECT_EQ(dialog.PicLabel1->text().toStdString(), "40000 x 40000 pixel");
  EXPECT_EQ(dialog.PicLabel3->text().toStdString(), "300 x 72 dpi");
  // A null record clears the labels, which is how the dialog is brought back to its state without
  // a file.
  dialog.ShowIOParams(nullptr);
  EXPECT_TRUE(dialog.PicLabel1->text().isEmpty() && dialog.InfoLabel2->text().isEmpty());
}

TEST(OpenDialogPreview, RoutesSingleAndMultiFrameFiles) {
  TDialogFolder folder;
  folder.Copy("dialogs/one_frame.gif");
  folder.Copy("gif/gs_anim.gif");
  folder.Copy("dialogs/four_pages.tif");
  // PNG bytes under a video name: the extension alone sends it to the multi-frame view, which then
  // has nothing to show and holds 0 items.
  folder.Copy("dialogs/half_red_blue.png", "clip.wmv");
  folder.Copy("dialogs/three_pages.dcx");
  folder.Copy("dialogs/four_sizes.ico");
  struct TCase {
    std::string name;
    bool frames;
    int32_t items;
    std::string label;  // PicLabel1 of the single image; "" to skip
  };
  // The rows separate the number of frames from the choice of view. A GIF with one frame goes to
  // the single view and one with three to the multi-frame view, while the icon stays in the single
  // view although its label reports 4 frames.
  for (const TCase& c : {TCase{"one_frame.gif", false, 0, "20 x 20 pixel"}, TCase{"gs_anim.gif", true, 3, ""},
                         TCase{"four_pages.tif", true, 4, ""}, TCase{"clip.wmv", true, 0, ""},
                         TCase{"three_pages.dcx", true, 3, ""},
                         TCase{"four_sizes.ico", false, 0, "48 x 48 pixel , 4 frames"}}) {
    TOpenKelvoraDialog dialog;
    WithSelection(dialog, folder, c.name, [&](TKVFileDialogWindow&) {
      EXPECT_EQ(dialog.KelvoraMView->GetVisible(), c.frames) << c.name;
      EXPECT_EQ(dialog.KelvoraView->GetVisible(), !c.frames) << c.name;
      if (!c.frames) {
        EXPECT_EQ(dialog.PicLabel1->text().toStdString(), c.label) << c.name;
        return;
      }
      EXPECT_EQ(dialog.KelvoraMView->GetImageCount(), c.items) << c.name;
      // Without items there is no selected frame and no frame label to check.
      if (c.items == 0) return;
      EXPECT_EQ(dialog.KelvoraMView->GetSelectedItem(), 0);
      EXPECT_TRUE(EndsWith(dialog.PicLabel1->text().toStdString(), " , " + std::to_string(c.items) + " frames"))
          << dialog.PicLabel1->text().toStdString();
      if (c.name == "three_pages.dcx") {
        EXPECT_EQ(dialog.PicLabel1->text().toStdString(), "70 x 46 pixel , 3 frames");
      }
    });
  }
  folder.Copy("dialogs/rgba.png");
  TOpenKelvoraDialog rgba;
  WithSelection(rgba, folder, "rgba.png", [&](TKVFileDialogWindow&) {
    EXPECT_EQ(rgba.PicLabel2->text().toStdString(), "16777216 Colors (32 bit)");
  });
  // Declared before the dialog, so the coders are already gone when the dialog builds its filter,
  // and they come back only after it is destroyed. Without them even the animated GIF is expected
  // in the single view.
  TNoGIFCoders noGif;
  TOpenKelvoraDialog dialog;
  dialog.FilterIndex = 2;  // all files: the common entry has no GIF now
  WithSelection(dialog, folder, "gs_anim.gif", [&](TKVFileDialogWindow&) {
    EXPECT_FALSE(dialog.KelvoraMView->GetVisible());
    EXPECT_TRUE(dialog.KelvoraView->GetVisible());
  });
}

// Only a name ending in "::" and digits names a frame: a file with "::" in its name is itself.
TEST(OpenDialogPreview, NamesHoldingTwoColonsAreFiles) {
  TDialogFolder folder;
  folder.Copy("dialogs/half_red_blue.png", "a::b.png");
  folder.Copy("gif/gs_anim.gif", "x::y.gif");
  TOpenKelvoraDialog single;
  WithSelection(single, folder, "a::b.png", [&](TKVFileDialogWindow&) {
    EXPECT_TRUE(single.KelvoraView->GetVisible());
    EXPECT_EQ(single.PicLabel1->text().toStdString(), "80 x 60 pixel");
  });
  TOpenKelvoraDialog frames;
  WithSelection(frames, folder, "x::y.gif", [&](TKVFileDialogWindow&) {
    // ASSERT leaves only this lambda, so WithSelection still clicks Cancel and the dialog closes.
    ASSERT_EQ(frames.KelvoraMView->GetImageCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
      TKVBitmap frame;
      frames.KelvoraMView->CopyToKVBitmap(i, &frame);
      EXPECT_EQ(frame.GetWidth(), 70) << i;  // not the wrong-image picture
      EXPECT_EQ(frame.GetHeight(), 46) << i;
    }
  });
}

TEST(OpenDialogPreview, UncheckedPreviewFillsLabelsOnly) {
  TDialogFolder folder;
  folder.Copy("dialogs/half_red_blue.png");
  TOpenKelvoraDialog dialog;
  WithSelection(dialog, folder, "half_red_blue.png", [&](TKVFileDialogWindow& window) {
    // The check box starts checked, so one click switches the preview off, and the labels are
    // emptied at once.
    dialog.PreviewCheck->click();
    EXPECT_TRUE(dialog.PicLabel1->text().isEmpty());
    // Selecting the row that is already current would change nothing and so bring no selection
    // event; clearing it first makes the next selection a real change.
    window.FileList()->setCurrentItem(nullptr);
    SelectFile(window, "half_red_blue.png");
    EXPECT_EQ(dialog.PicLabel1->text().toStdString(), "80 x 60 pixel");
    // A width of 1 is the blank bitmap: the labels were filled from the file without loading its
    // 80 x 60 pixels into the view.
    EXPECT_EQ(dialog.KelvoraView->GetKVBitmap()->GetWidth(), 1);  // still blank
  });
}

TEST(OpenDialogPreview, BadFilesLeaveEmptyOrPartialLabelsAndAUsableDialog) {
  TDialogFolder folder;
  const std::string png = ReadFile(std::string(BRELLWICK_TEST_DATA) + "/dialogs/half_red_blue.png");
  folder.Write("empty.png", "");
  folder.Write("truncated.png", png.substr(0, png.size() / 2));
  std::string flipped = png;
  // Inverts every seventh byte from 40 on. The PNG signature and header chunk take the first 33
  // bytes and stay whole, so the size may still be readable; that is why this file is exempt from
  // the empty-label and button checks.
  for (size_t i = 40; i < flipped.size(); i += 7) flipped[i] = static_cast<char>(~flipped[i]);
  folder.Write("flipped.png", flipped);
  folder.Write("gone.png", png);
  for (const std::string name : {"empty.png", "truncated.png", "flipped.png", "gone.png"}) {
    TOpenKelvoraDialog dialog;
    int selections = 0;
    // Counts the events, because a file that can't be read must still report its selection exactly
    // once.
    dialog.OnSelectionChange = [&](void*) { ++selections; };
    WithSelection(dialog, folder, name, [&](TKVFileDialogWindow& window) {
      if (name == "gone.png") {
        // The file had to exist while the list was filled. It is deleted with the dialog open, the
        // row is deselected, and the counter is reset, so only the second selection, of a name
        // without a file, is counted.
        std::filesystem::remove(folder.path / name);
        window.FileList()->setCurrentItem(nullptr);
        selections = 0;
        SelectFile(window, name);
        EXPECT_TRUE(dialog.PicLabel1->text().isEmpty());
      }
      EXPECT_EQ(selections, 1) << name;
      if (name != "flipped.png") {
        EXPECT_TRUE(dialog.PicLabel1->text().isEmpty()) << name;
      }
      EXPECT_FALSE(dialog.PlayButton->isEnabled());
      if (name != "flipped.png") {
        EXPECT_FALSE(dialog.PreviewButton->isEnabled()) << name;
      }
    });
  }
}

TEST(OpenDialogControls, ZoomComboAndPreviewWindow) {
  TDialogFolder folder;
  folder.Copy("dialogs/half_red_blue.png");
  TOpenKelvoraDialog dialog;
  QWidget* shownForm = nullptr;
  QSize formSize;
  WithSelection(dialog, folder, "half_red_blue.png", [&](TKVFileDialogWindow&) {
    ASSERT_EQ(dialog.ZoomCombo->count(), 11);
    EXPECT_EQ(dialog.ZoomCombo->currentText(), "Fit");
    // Choosing a fixed zoom must also switch AutoFit off; otherwise the view would go back to
    // fitting the picture and lose the 200%.
    dialog.ZoomCombo->setCurrentIndex(8);
    EXPECT_EQ(dialog.ZoomCombo->currentText(), "200%");
    EXPECT_DOUBLE_EQ(dialog.KelvoraView->GetZoomX(), 200);
    EXPECT_FALSE(dialog.KelvoraView->AutoFit);
    // Queued before PreviewClick, because that call opens a modal form and blocks. The timer fires
    // inside the form's own loop, notes its size and closes it with Escape.
    QTimer::singleShot(0, [&] {
      shownForm = QApplication::activeModalWidget();
      formSize = shownForm->size();
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(shownForm, &escape);
    });
    dialog.PreviewClick();
  });
  // By now the form may have been destroyed, so its pointer is only compared with null, and the
  // size was copied while it was open.
  ASSERT_NE(shownForm, nullptr);
  EXPECT_EQ(formSize, QSize(100, 100));
}

TEST(OpenDialogControls, BorderStylesAndCompactDialog) {
  TOpenKelvoraDialog dialog;
  struct TCase {
    TKVDBorderStyle style;
    TKVBackgroundStyle background;
    TBorderStyle border;
  };
  // Each preview style sets two properties of the view: the cropped styles draw their own edge and
  // need no border, while the default has a solid background and a single border.
  for (const TCase& c : {TCase{kvpsCropped, kvbsCropped, bsNone}, TCase{kvpsCropShadow, kvbsCropShadow, bsNone},
                         TCase{kvpsDefault, kvbsSolid, bsSingle}}) {
    dialog.SetPreviewBorderStyle(c.style);
    EXPECT_EQ(dialog.KelvoraView->GetBackgroundStyle(), c.background);
    EXPECT_EQ(dialog.KelvoraView->GetBorderStyle(), c.border);
  }
  // Must be set before Execute, since the checks look at the window as it first comes up.
  dialog.ExtendedDialog = false;
  WhenDialogUp([&](TKVFileDialogWindow& window) {
    EXPECT_FALSE(dialog.PicLabel1->isVisible());
    EXPECT_FALSE(dialog.ZoomCombo->isVisible());
    EXPECT_FALSE(window.InfoArea()->isVisible());
    ClickButton(window, "cancelButton");
  });
  EXPECT_FALSE(dialog.Execute());
}

TEST(OpenDialogControls, RefusedCanCloseKeepsTheDialogAndMultiSelectionReturnsAll) {
  TDialogFolder folder;
  folder.Copy("dialogs/half_red_blue.png");
  folder.Copy("dialogs/one_frame.gif");
  TOpenKelvoraDialog dialog;
  dialog.SetInitialDir(folder.path.string());
  dialog.Options.Include(ofAllowMultiSelect);
  int asked = 0;
  std::vector<std::string> seen;
  // The first question is refused and the second allowed: asked becomes 1, then 2, and only 2 is
  // greater than 1. The names are read here to show that the list is already filled when the
  // handler is asked.
  dialog.OnCanClose = [&](void*, bool& canClose) {
    seen = dialog.GetNameList();
    canClose = ++asked > 1;
  };
  WhenDialogUp([&](TKVFileDialogWindow& window) {
    // The items are selected directly, so that the second one joins the first and does not replace
    // it.
    FindListItem(window, "half_red_blue.png")->setSelected(true);
    FindListItem(window, "one_frame.gif")->setSelected(true);
    ClickButton(window, "okButton");
    // After the refused OK the window must still be up; the second click then closes it.
    EXPECT_TRUE(window.isVisible());
    ClickButton(window, "okButton");
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(asked, 2);
  const std::vector<std::string> both{(folder.path / "half_red_blue.png").string(),
                                      (folder.path / "one_frame.gif").string()};
  EXPECT_EQ(seen, both);
  EXPECT_EQ(dialog.GetNameList(), both);
  // With several files chosen, FileName holds the first of the list.
  EXPECT_EQ(dialog.FileName, both.front());
}

TEST(OpenDialogPreview, LargeJpegShowsItsOwnSizeOverAnEighthDecode) {
  TDialogFolder folder;
  {
    // The inner block destroys the writer before the dialog opens the file.
    TKelvoraIO io;
    io.GetKVBitmap()->Allocate(6000, 4000, kv24RGB);
    io.SaveToFile((folder.path / "large.jpg").string());
  }
  TOpenKelvoraDialog dialog;
  WithSelection(dialog, folder, "large.jpg", [&](TKVFileDialogWindow&) {
    // The label must give the size stored in the file, although the preview is decoded at an
    // eighth: 6000 / 8 = 750 pixels wide.
    EXPECT_EQ(dialog.PicLabel1->text().toStdString(), "6000 x 4000 pixel");
    EXPECT_EQ(dialog.KelvoraView->GetKelvoraIO()->Params().JPEG_Scale_Used, 8);
    EXPECT_EQ(dialog.KelvoraView->GetKVBitmap()->GetWidth(), 750);
  });
}

TEST(OpenDialogPreview, FrameLabelsFollowTheSelectedFrameOnly) {
  TDialogFolder folder;
  folder.Copy("dialogs/five_frames.gif");
  TOpenKelvoraDialog dialog;
  WithSelection(dialog, folder, "five_frames.gif", [&](TKVFileDialogWindow&) {
    ASSERT_EQ(dialog.KelvoraMView->GetImageCount(), 5);
    // The selection starts at frame 0, so three presses of Down reach frame 3.
    PressKeys(dialog.KelvoraMView, Qt::Key_Down, 3);
    EXPECT_EQ(dialog.KelvoraMView->GetSelectedItem(), 3);
    EXPECT_EQ(dialog.GetSelectedFrame(), 3);
    EXPECT_EQ(dialog.PicLabel1->text().toStdString(), "16 x 16 pixel , 5 frames");
    // The labels are cleared first so that the next check means something: the call with -1 must
    // not fill them again with an earlier frame's values.
    dialog.ShowIOParams(nullptr);
    dialog.KelvoraMView->OnImageSelect(dialog.KelvoraMView, -1);
    // With no frame selected the answer is 0, the first frame, and not -1.
    EXPECT_EQ(dialog.GetSelectedFrame(), 0);
    EXPECT_TRUE(dialog.PicLabel1->text().isEmpty());  // no frame -1
  });
}
