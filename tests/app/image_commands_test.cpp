// The image commands of the main window, run in-process on a copy of the window's test folder plus
// "r.png": flips, turns, undo, crop, save, save as, open, print, and the resize and brightness
// dialogs driven through their controls.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWheelEvent>
#include <array>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#include "app/brightness_dialog.h"
#include "app/main_window.h"
#include "app/resize_dialog.h"
#include "app/start.h"
#include "imaging/dialogs/file_dialog_window.h"
#include "imaging/dialogs/open_dialog.h"
#include "imaging/dialogs/save_dialog.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/message_box.h"
#include "platform/safe_save.h"
#include "platform/temp_path.h"
#include "shell/shell_tree_view.h"
#include "tests/app/window_fixture.h"
#include "tests/imaging/core/engines/engine_fixtures.h"
#include "tests/support/composed_frames.h"
#include "tests/support/file_text.h"

namespace fs = std::filesystem;

namespace {

// An image's size and pixel bytes, kept apart from the bitmap it came from.
struct TPixels {
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Bytes;
  bool operator==(const TPixels&) const = default;
};

// The pixels as 24-bit colour, whatever the bitmap's own format.
TPixels PixelsOfBitmap(TKVBitmap& bitmap) {
  TKVBitmap copy;
  copy.Assign(&bitmap);
  if (copy.GetPixelFormat() != kv24RGB) copy.ConvertToPixelFormat(kv24RGB);
  return {copy.GetWidth(), copy.GetHeight(), PixelsOf(copy)};
}

TPixels Preview(TForm1& form) { return PixelsOfBitmap(*form.ImageDraw->GetKVBitmap()); }

TPixels Decoded(const std::string& fileName) {
  TKVBitmap bitmap;
  TKelvoraIO io;
  io.SetAttachedKVBitmap(&bitmap);
  io.LoadFromFile(fileName);
  EXPECT_FALSE(io.Aborting) << fileName;
  return PixelsOfBitmap(bitmap);
}

TPixels FromPnm(const std::string& fixture) { return PixelsOfBitmap(*LoadPnm("image_commands/" + fixture)); }

std::string Output(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  return output;
}

// identify's count of the pages of a file.
size_t PagesOf(const std::string& fileName) { return Output("identify -format x '" + fileName + "' 2>/dev/null").size(); }

// compare's count of the pixels that differ between the same page of two files.
std::string DifferingPixels(const std::string& a, const std::string& b, int page) {
  const std::string at = "[" + std::to_string(page) + "]'";
  return Output("compare -quiet -metric AE '" + a + at + " '" + b + at + " null: 2>&1");
}

// The mean difference of the samples of two images of one size.
double MeanDifference(const TPixels& a, const TPixels& b) {
  double sum = 0;
  for (size_t i = 0; i < a.Bytes.size() && i < b.Bytes.size(); ++i) sum += std::abs(int(a.Bytes[i]) - int(b.Bytes[i]));
  return a.Bytes.empty() ? 0 : sum / double(a.Bytes.size());
}

// Actions waiting for their dialog; none may be left when a test ends.
int gWaitingForModal = 0;

// Runs action on the modal dialog of type T as soon as it is up and active, as the user meets it
// (gives up after about 5 s).
template <class T>
void WhenModal(std::function<void(T&)> action, int triesLeft = 500) {
  if (triesLeft == 500) ++gWaitingForModal;
  QTimer::singleShot(10, [action, triesLeft] {
    auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (dialog && dialog->isActiveWindow()) {
      --gWaitingForModal;
      action(*dialog);
    } else if (triesLeft > 0) {
      WhenModal<T>(action, triesLeft - 1);
    } else {
      --gWaitingForModal;
      ADD_FAILURE() << "no modal dialog came up";
    }
  });
}

// Runs the event loop until done (a hang is left to the test's time limit).
bool WaitForCondition(const std::function<bool()>& done) {
  for (int i = 0; i < 60000 && !done(); ++i) QTest::qWait(1);
  return done();
}

// Replaces the text of a focused edit key by key, as the user types it.
void TypeInto(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  if (text.isEmpty())
    QTest::keyClick(edit, Qt::Key_Delete);
  else
    QTest::keyClicks(edit, text);
}

// Runs a command as the message loop does: an exception that escapes it is shown.
void Trigger(TForm1& form, const char* command) {
  QAction* action = form.Command(command);
  ASSERT_NE(action, nullptr) << command;
  RunShowingExceptions([action] {
    action->trigger();
    return true;
  });
}

class ImageCommands : public ::testing::Test {
protected:
  // The same private home as the window's other tests: the shell learns it once per process.
  static void SetUpTestSuite() {
    const std::string home = DefTEMPPATH + "app/home";
    fs::create_directories(home + "/.config");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    root_ = DefTEMPPATH + "image_commands";
    pics_ = home + "/image_commands";
  }

  void SetUp() override {
    fs::remove_all(root_);
    fs::remove_all(pics_);
    fs::create_directories(root_ + "/language");
    fs::copy(BRELLWICK_TEST_DATA "/app", pics_, fs::copy_options::recursive);
    fs::copy_file(BRELLWICK_TEST_DATA "/image_commands/r.png", pics_ + "/r.png");
    std::ofstream(root_ + "/brellwick.ini")
        << "[Options]\nfirstStart=0\ncheckUpdateAtStart=0\nLast Folder=" << pics_ << "/\n";
    std::ofstream(root_ + "/language/English.ini") << "[Interface]\nStringPrintImage=Print Image\n";
  }

  void TearDown() override {
    EXPECT_EQ(gWaitingForModal, 0);
    gWaitingForModal = 0;
  }

  // Starts the viewer on a file of the folder (or on the last folder); steps run in its loop.
  void Start(const std::string& file, const std::function<void(TForm1&)>& steps) {
    const std::vector<std::string> args = file.empty() ? std::vector<std::string>{} : std::vector{Pic(file)};
    RunActiveViewer(root_ + "/brellwick", args, &box_, steps);
  }

  static std::string Pic(const std::string& name) { return pics_ + "/" + name; }

  // Every file of the folder with its content.
  static std::map<std::string, std::string> Contents() {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(pics_))
      if (entry.is_regular_file()) all[entry.path().string()] = ReadFileText(entry.path().string());
    return all;
  }

  static int32_t IndexOf(TForm1& form, const std::string& name) {
    for (int32_t i = 0; i < form.KelvoraMView1->GetImageCount(); ++i)
      if (form.KelvoraMView1->GetImageFileName(i) == Pic(name)) return i;
    return -1;
  }

  static TKelvoraProc& Proc(TForm1& form) { return *form.ImageDraw->GetKelvoraProc(); }

  // Waits until the folder tree has read every change made so far: the report of a marker folder
  // made beside the test folder comes after theirs.
  static void SettleTree(TForm1& form) {
    const std::string marker = fs::path(pics_).parent_path().string() + "/~settled";
    TStShellTreeView& tree = *form.StShellTreeView1;
    ASSERT_TRUE(fs::create_directory(marker));
    EXPECT_TRUE(WaitForCondition([&] { return tree.FindNodeByPath(marker) != nullptr; }));
    fs::remove(marker);
    EXPECT_TRUE(WaitForCondition([&] { return tree.FindNodeByPath(marker) == nullptr; }));
  }

  static inline std::string root_, pics_;
  TQuietBox box_;
};

// ---- flips, turns, undo, crop ----

TEST_F(ImageCommands, FlipsAndQuarterTurnsByKeyEqualTheToolsResults) {
  struct TCase {
    Qt::KeyboardModifiers modifiers;
    Qt::Key key;
    const char* expected;
  };
  const TCase cases[] = {{Qt::ControlModifier, Qt::Key_H, "c_lr.ppm"},
                         {Qt::ControlModifier, Qt::Key_V, "c_tb.ppm"},
                         {Qt::ControlModifier | Qt::AltModifier, Qt::Key_W, "c_cw.ppm"},
                         {Qt::ControlModifier | Qt::AltModifier, Qt::Key_E, "c_ccw.ppm"}};
  Start("c.bmp", [&](TForm1& form) {
    EXPECT_TRUE(Proc(form).AutoUndo);
    const TPixels original = Preview(form);
    ASSERT_EQ(original, Decoded(Pic("c.bmp")));
    for (const TCase& c : cases) {
      QTest::keyClick(&form, c.key, c.modifiers);
      EXPECT_EQ(Preview(form), FromPnm(c.expected)) << c.expected;
      Trigger(form, "MUndo");
      EXPECT_EQ(Preview(form), original) << c.expected;
    }
  });
}

TEST_F(ImageCommands, AHorizontalFlipMirrorsEachRow) {
  Start("r.png", [&](TForm1& form) {
    const TPixels original = Preview(form);
    Trigger(form, "tbRotateHor");
    const TPixels flipped = Preview(form);
    ASSERT_EQ(flipped.Width, original.Width);
    const size_t row = size_t(original.Width) * 3;
    for (int32_t x : {0, 15, 399, 799}) {
      const size_t from = 20 * row + size_t(x) * 3, to = 20 * row + size_t(original.Width - 1 - x) * 3;
      EXPECT_TRUE(std::equal(&original.Bytes[from], &original.Bytes[from + 3], &flipped.Bytes[to])) << x;
    }
  });
}

TEST_F(ImageCommands, UndoAfterTwoTurnsShowsTheFirstTurnAndStaysThere) {
  Start("r.png", [&](TForm1& form) {
    Trigger(form, "tbRotate90");
    const TPixels firstTurn = Preview(form);
    EXPECT_EQ(firstTurn.Width, 600);
    Trigger(form, "MRotate90CW");
    EXPECT_NE(Preview(form), firstTurn);
    Trigger(form, "tbUndo");
    EXPECT_EQ(Preview(form), firstTurn);
    Trigger(form, "MUndo");
    EXPECT_EQ(Preview(form), firstTurn);
    EXPECT_EQ(Proc(form).UndoCount(), 1);
  });
}

TEST_F(ImageCommands, CropNeedsASelectionAndCutsToTheDraggedBox) {
  Start("r.png", [&](TForm1& form) {
    Trigger(form, "MFlipVer");
    const std::string caption = Proc(form).GetUndoCaptions(0);
    const TPixels before = Preview(form);
    Trigger(form, "tbCrop");
    EXPECT_EQ(Preview(form), before);
    EXPECT_EQ(Proc(form).GetUndoCaptions(0), caption);

    Trigger(form, "tbSelect");
    EXPECT_TRUE(form.MouseInteractSet.Contains(miSelect));
    QWidget* view = form.ImageDraw->AllocatedHandle();
    const QPoint from(view->width() / 4, view->height() / 4), to(view->width() / 2, view->height() / 2);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(view, (from + to) / 2);
    QTest::mouseMove(view, to);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_TRUE(form.ImageDraw->GetSelected());
    const int32_t x1 = form.ImageDraw->GetSelX1(), y1 = form.ImageDraw->GetSelY1();
    const int32_t x2 = form.ImageDraw->GetSelX2(), y2 = form.ImageDraw->GetSelY2();
    ASSERT_GT(x2, x1);
    ASSERT_GT(y2, y1);
    Trigger(form, "tbCrop");
    const TPixels cropped = Preview(form);
    ASSERT_EQ(cropped.Width, x2 - x1 + 1);
    ASSERT_EQ(cropped.Height, y2 - y1 + 1);
    for (int32_t y : {0, cropped.Height - 1}) {
      const size_t at = (size_t(y1 + y) * size_t(before.Width) + size_t(x1)) * 3;
      EXPECT_TRUE(std::equal(&before.Bytes[at], &before.Bytes[at + size_t(cropped.Width) * 3],
                             &cropped.Bytes[size_t(y) * size_t(cropped.Width) * 3]))
          << y;
    }
    Trigger(form, "tbArrow");
    EXPECT_FALSE(form.MouseInteractSet.Contains(miSelect));
  });
}

TEST_F(ImageCommands, RemoveRedEyesChangesOnlyTheSelectionAndCtrlZRestoresIt) {
  Start("r.png", [&](TForm1& form) {
    const TPixels before = Preview(form);
    Trigger(form, "tbSelect");
    QWidget* view = form.ImageDraw->AllocatedHandle();
    const QPoint from(view->width() / 8, view->height() / 8), to(view->width() / 2, view->height() / 3);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(view, (from + to) / 2);
    QTest::mouseMove(view, to);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_TRUE(form.ImageDraw->GetSelected());
    const int32_t x1 = form.ImageDraw->GetSelX1(), y1 = form.ImageDraw->GetSelY1();
    const int32_t x2 = form.ImageDraw->GetSelX2(), y2 = form.ImageDraw->GetSelY2();
    Trigger(form, "MRemoveRedEyes");
    const TPixels after = Preview(form);
    ASSERT_EQ(after.Width, before.Width);
    int inside = 0, outside = 0;
    for (int32_t y = 0; y < before.Height; ++y)
      for (int32_t x = 0; x < before.Width; ++x) {
        const size_t at = (size_t(y) * size_t(before.Width) + size_t(x)) * 3;
        if (std::equal(&before.Bytes[at], &before.Bytes[at + 3], &after.Bytes[at])) continue;
        (x >= x1 && x <= x2 && y >= y1 && y <= y2 ? inside : outside)++;
      }
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(Proc(form).GetUndoCaptions(0), "RemoveRedEyes");
    QTest::keyClick(&form, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Preview(form), before);
  });
}

// Undo states belong to the image they were made on: after any way of loading another image,
// Undo and Save leave every file its own pixels.
TEST_F(ImageCommands, UndoAfterLoadingAnotherImageNeverWritesTheEarlierOne) {
  const auto wheel = [](TForm1& form) {
    QWidget* view = form.ImageDraw->AllocatedHandle();
    QWheelEvent notch(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &notch);
  };
  const std::pair<const char*, std::function<void(TForm1&)>> ways[] = {
      {"click", [](TForm1& form) {
         form.KelvoraMView1->SetSelectedItem(IndexOf(form, "B.png"));
         form.KelvoraMView1ImageSelect(form.KelvoraMView1, IndexOf(form, "B.png"));
       }},
      {"space", [](TForm1& form) { QTest::keyClick(&form, Qt::Key_Space); }},
      {"next", [](TForm1& form) { Trigger(form, "tbNext"); }},
      {"previous", [](TForm1& form) { Trigger(form, "tbPrev"); }},
      {"wheel", wheel},
      {"open", [](TForm1& form) {
         WhenModal<TKVFileDialogWindow>([](TKVFileDialogWindow& window) {
           window.SetFileSpec(Pic("B.png"));
           window.findChild<QPushButton*>("okButton")->click();
         });
         Trigger(form, "tbOpen");
       }},
      {"escape", [](TForm1& form) {
         form.KelvoraMView1->DeselectNU();
         form.KelvoraMView1->SetSelectedItem(IndexOf(form, "B.png"));
         QTest::keyClick(&form, Qt::Key_Escape);
       }},
  };
  for (const auto& [way, load] : ways) {
    for (const char* undo : {"MUndo", "tbUndo"}) {
      SCOPED_TRACE(std::string(way) + " then " + undo);
      SetUp();
      const std::map<std::string, std::string> before = Contents();
      const TPixels own = Decoded(Pic("B.png"));
      Start("c.bmp", [&](TForm1& form) {
        // c.bmp is followed by d.jpg: Next, Space and the wheel go from B.png's neighbour.
        if (std::string(way) == "space" || std::string(way) == "next" || std::string(way) == "wheel")
          form.CurrentIndex = IndexOf(form, "B.png") - 1 < 0 ? form.KelvoraMView1->GetImageCount() - 1
                                                              : IndexOf(form, "B.png") - 1;
        if (std::string(way) == "previous") form.CurrentIndex = IndexOf(form, "B.png") + 1;
        Trigger(form, "MFlipHor");
        load(form);
        ASSERT_EQ(form.ShownFile, Pic("B.png"));
        Trigger(form, undo);
        EXPECT_EQ(Preview(form), Decoded(Pic("B.png")));
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
      });
      // B.png is written again with its own pixels; every other file keeps its bytes.
      EXPECT_EQ(Decoded(Pic("B.png")), own);
      std::map<std::string, std::string> after = Contents();
      after.erase(Pic("B.png"));
      std::map<std::string, std::string> others = before;
      others.erase(Pic("B.png"));
      EXPECT_EQ(after, others);
    }
  }
}

// While a modal dialog is open the slide show does not step; it goes on once the dialog closes.
TEST_F(ImageCommands, TheSlideShowWaitsWhileAModalDialogIsOpen) {
  std::ofstream(root_ + "/brellwick.ini", std::ios::app) << "SlideShow Delay=20\n";
  const auto holdOpen = [](TForm1& form, const char* command) {
    const int32_t index = form.CurrentIndex;
    const std::string shown = form.ShownFile;
    bool held = false, opened = false;
    // Some dialogs come up only after work on another thread (the delete question).
    std::function<void(int)> whenUp = [&](int triesLeft) {
      QWidget* dialog = QApplication::activeModalWidget();
      if (!dialog && triesLeft > 0) {
        QTimer::singleShot(10, [&, triesLeft] { whenUp(triesLeft - 1); });
        return;
      }
      opened = dialog != nullptr;
      held = true;
      for (int delay = 0; delay < 10; ++delay) {  // looked at after each delay: a full round would go unseen
        QTest::qWait(20);
        held = held && form.CurrentIndex == index && form.ShownFile == shown;
      }
      if (QWidget* still = QApplication::activeModalWidget()) still->close();
    };
    QTimer::singleShot(10, [&] { whenUp(500); });
    Trigger(form, command);
    EXPECT_TRUE(WaitForCondition([&] { return opened || held; })) << command;
    EXPECT_TRUE(opened) << command;
    EXPECT_TRUE(held) << command;
    const int32_t after = form.CurrentIndex;
    EXPECT_TRUE(WaitForCondition([&] { return form.CurrentIndex != after; })) << command;
  };
  Start("c.bmp", [&](TForm1& form) {
    ASSERT_TRUE(form.FullView);
    const std::map<std::string, std::string> before = Contents();
    Trigger(form, "tbSlideshow");
    for (const char* command : {"tbBrightness", "MResize", "MSetting", "MCopyTo", "MMoveTo", "MRename", "tbDelete",
                                "tbOpen", "tbSave", "tbPrint", "MCheckUpdate", "MAbout"})
      holdOpen(form, command);
    // A menu's command acts on the item the menu opened over: no step while it is open.
    for (QMenu* menu : {form.MenuOf("MEdit"), form.PopupMenu1}) {
      const int32_t index = form.CurrentIndex;
      const std::string shown = form.ShownFile;
      menu->popup(form.mapToGlobal(QPoint(60, 60)));
      ASSERT_TRUE(WaitForCondition([&] { return QApplication::activePopupWidget() == menu; }));
      bool held = true;
      for (int delay = 0; delay < 10; ++delay) {
        QTest::qWait(20);
        held = held && form.CurrentIndex == index && form.ShownFile == shown;
      }
      EXPECT_TRUE(held) << menu->objectName().toStdString();
      menu->close();
      EXPECT_TRUE(WaitForCondition([&] { return form.CurrentIndex != index; }));
    }
    Trigger(form, "tbSlideshow");
    EXPECT_EQ(Contents(), before);  // every dialog was cancelled
  });
}

// With the slide show running, Resize and Brightness change the file they opened on and no other.
TEST_F(ImageCommands, UnderASlideShowResizeAndBrightnessChangeTheFileTheyOpenedOn) {
  std::ofstream(root_ + "/brellwick.ini", std::ios::app) << "SlideShow Delay=20\n";
  std::map<std::string, std::string> before = Contents();
  Start("c.bmp", [&](TForm1& form) {
    Trigger(form, "tbSlideshow");
    WhenModal<TFormResizeImage>([](TFormResizeImage& dialog) {
      QTest::qWait(200);  // ten delays
      dialog.TrackBarResize->setValue(50);
      QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton);
    });
    Trigger(form, "MResize");
    Trigger(form, "tbSlideshow");  // off before the loop runs again
    EXPECT_EQ(Output("identify -format %wx%h " + Pic("c.bmp")), "50x40");
    ASSERT_EQ(form.ShownFile, Pic("c.bmp"));
    TKVBitmap reference;
    reference.Assign(form.ImageDraw->GetKVBitmap());
    TKelvoraProc adjuster;
    adjuster.SetAttachedKVBitmap(&reference);
    adjuster.AdjustBrightnessContrastSaturation(10, 0, 0);

    Trigger(form, "tbSlideshow");
    WhenModal<TFormBrightness>([](TFormBrightness& dialog) {
      dialog.TrackBarBrightness->setValue(10);
      QTest::qWait(200);
      dialog.ButtonOk->click();
    });
    Trigger(form, "tbBrightness");
    Trigger(form, "tbSlideshow");
    ASSERT_EQ(form.ShownFile, Pic("c.bmp"));
    Trigger(form, "MSave");
    EXPECT_EQ(Decoded(Pic("c.bmp")), PixelsOfBitmap(reference));
  });
  std::map<std::string, std::string> after = Contents();
  after.erase(Pic("c.bmp"));
  before.erase(Pic("c.bmp"));
  EXPECT_EQ(after, before);
}

// ---- save ----

TEST_F(ImageCommands, SaveWritesTheFlippedPreviewAndItsThumbnail) {
  Start("c.bmp", [&](TForm1& form) {
    const int32_t index = IndexOf(form, "c.bmp");
    ASSERT_EQ(form.CurrentIndex, index);
    const TPixels thumbBefore = PixelsOfBitmap(*form.KelvoraMView1->GetTKVBitmap(index));
    form.KelvoraMView1->ReleaseBitmap(index);
    Trigger(form, "MFlipVer");
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(box_.Messages.empty());
    EXPECT_EQ(Decoded(Pic("c.bmp")), Preview(form));
    // The thumbnail of the flipped image: the old one upside down.
    const TPixels thumbAfter = PixelsOfBitmap(*form.KelvoraMView1->GetTKVBitmap(index));
    form.KelvoraMView1->ReleaseBitmap(index);
    ASSERT_EQ(thumbAfter.Height, thumbBefore.Height);
    const size_t row = size_t(thumbBefore.Width) * 3;
    for (int32_t y : {0, thumbBefore.Height / 3, thumbBefore.Height - 1}) {
      const auto before = thumbBefore.Bytes.begin() + ptrdiff_t(size_t(thumbBefore.Height - 1 - y) * row);
      EXPECT_TRUE(std::equal(before, before + ptrdiff_t(row), thumbAfter.Bytes.begin() + ptrdiff_t(size_t(y) * row)))
          << y;
    }
    EXPECT_NE(thumbAfter, thumbBefore);
  });
}

// A save never drops a page: Ctrl+S after a flip, and Resize at 50 %, write the shown page in
// its place and keep every other page as it was.
TEST_F(ImageCommands, SaveAndResizeKeepEveryOtherPageOfAFileOfSeveral) {
  const std::pair<const char*, size_t> files[] = {{"three.tif", 3}, {"three.gif", 3}, {"two.dcx", 2}, {"two.ico", 2}};
  const std::pair<const char*, std::function<void(TForm1&)>> edits[] = {
      {"flip and Ctrl+S",
       [](TForm1& form) {
         Trigger(form, "MFlipHor");
         QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
       }},
      {"resize",
       [](TForm1& form) {
         WhenModal<TFormResizeImage>([](TFormResizeImage& dialog) {
           dialog.TrackBarResize->setFocus();
           dialog.TrackBarResize->setValue(50);
           dialog.ButtonOK->click();
         });
         Trigger(form, "MResize");
       }},
  };
  for (const auto& [file, pages] : files) {
    for (const auto& [way, edit] : edits) {
      SCOPED_TRACE(std::string(file) + ", " + way);
      SetUp();
      box_.Messages.clear();
      const std::string original = BRELLWICK_TEST_DATA "/pages/" + std::string(file);
      fs::copy_file(original, Pic(file));
      Start(file, [&](TForm1& form) {
        ASSERT_EQ(form.ShownFile, Pic(file));
        edit(form);
      });
      EXPECT_EQ(box_.Messages, std::vector<std::string>{});
      EXPECT_EQ(PagesOf(Pic(file)), pages);
      EXPECT_NE(ReadFileText(Pic(file)), ReadFileText(original));  // the shown page was written
      for (int page = 1; page < int(pages); ++page) EXPECT_EQ(DifferingPixels(original, Pic(file), page), "0") << page;
    }
  }
}

// Ctrl+S writes nothing while the pixels are those that were loaded: also after an edit taken back.
TEST_F(ImageCommands, SaveWithNothingChangedWritesNothing) {
  for (const char* file : {"a.jpg", "three.tif", "three.gif"}) {
    SCOPED_TRACE(file);
    SetUp();
    if (!fs::exists(Pic(file))) fs::copy_file(BRELLWICK_TEST_DATA "/pages/" + std::string(file), Pic(file));
    const std::string before = ReadFileText(Pic(file));
    Start(file, [&](TForm1& form) {
      QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
      Trigger(form, "MRotate90CW");
      Trigger(form, "MUndo");
      QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    });
    EXPECT_EQ(ReadFileText(Pic(file)), before);
  }
}

// An animation whose later frames are deltas over the first: flips and quarter turns saved by
// Ctrl+S reach every frame (also after Undo of a saved turn); a resize, which would change only
// the first frame, is refused with a message and leaves the file as it was.
TEST_F(ImageCommands, AnAnimationsFramesTurnTogetherOrTheSaveIsRefused) {
  const std::string original = root_ + "/deltas.gif";
  Output("convert -size 60x40 gradient:red-blue -fill white -draw 'rectangle 2,2 12,9' '(' -clone 0 -fill yellow "
         "-draw 'circle 40,20 45,20' ')' '(' -clone 1 -fill black -draw 'rectangle 30,25 55,35' ')' -delay 10 "
         "-loop 0 -layers optimize '" + original + "'");
  ASSERT_EQ(PagesOf(original), 3u);
  const std::string file = Pic("deltas.gif");
  fs::copy_file(original, file);
  const std::string expected = root_ + "/expected.gif";
  const std::pair<const char*, const char*> steps[] = {{"MFlipHor", "-flop"},
                                                      {"MRotate90CW", "-flop -rotate 90"},
                                                      {"MUndo", "-flop"}};
  Start("deltas.gif", [&](TForm1& form) {
    for (const auto& [command, tool] : steps) {
      SCOPED_TRACE(command);
      Trigger(form, command);
      QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
      Output("convert '" + original + "' -coalesce " + tool + " '" + expected + "'");
      const std::string differences = ComposedFrameDifferences(file, "", expected, DefTEMPPATH + "composed");
      EXPECT_EQ(differences.find_first_not_of(" 0"), std::string::npos) << differences;
    }
  });
  EXPECT_EQ(box_.Messages, std::vector<std::string>{});
  const std::string bytes = ReadFileText(original);
  SetUp();
  box_.Messages.clear();
  std::ofstream(file, std::ios::binary) << bytes;
  Start("deltas.gif", [&](TForm1& form) {
    WhenModal<TFormResizeImage>([](TFormResizeImage& dialog) {
      dialog.TrackBarResize->setFocus();
      dialog.TrackBarResize->setValue(50);
      dialog.ButtonOK->click();
    });
    Trigger(form, "MResize");
  });
  ASSERT_EQ(box_.Messages.size(), 1u);
  EXPECT_NE(box_.Messages[0].find("Only the first frame of " + file + " would change"), std::string::npos)
      << box_.Messages[0];
  EXPECT_EQ(ReadFileText(file), bytes);
}

// Rewrites the Orientation entry of a JPEG's EXIF block with another type and count; its first
// value stays 6. False when the file has no such entry.
static bool StoreOrientationAs(const std::string& fileName, uint16_t type, uint32_t count) {
  std::string bytes = ReadFileText(fileName);
  const size_t exif = bytes.find(std::string("Exif\0\0", 6));
  if (exif == std::string::npos) return false;
  const size_t tiff = exif + 6;
  const bool big = bytes[tiff] == 'M';
  auto get = [&](size_t at, int size) {
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= uint32_t(uint8_t(bytes[tiff + at + size_t(big ? size - 1 - i : i)])) << (8 * i);
    return v;
  };
  auto put = [&](size_t at, int size, uint32_t v) {
    for (int i = 0; i < size; ++i) bytes[tiff + at + size_t(big ? size - 1 - i : i)] = char(v >> (8 * i));
  };
  const uint32_t ifd = get(4, 4);
  for (uint32_t i = 0; i < get(ifd, 2); ++i) {
    const size_t entry = ifd + 2 + i * 12;
    if (get(entry, 2) != 274) continue;
    put(entry + 2, 2, type);
    put(entry + 4, 4, count);
    put(entry + 8, 4, 0);
    put(entry + 8, type == 4 ? 4 : 2, 6);
    if (count == 2) put(entry + 10, 2, 6);
    std::ofstream(fileName, std::ios::binary) << bytes;
    return true;
  }
  return false;
}

// Pixels turned upright by hand are saved with the orientation tag 1, so that no program turns
// them again, whatever type the file stored the tag with.
TEST_F(ImageCommands, ATurnedPhotoIsSavedWithOrientationOne) {
  struct TStored {
    const char* name;
    uint16_t type;
    uint32_t count;
  };
  for (const TStored stored : {TStored{"SHORT", 3, 1}, TStored{"LONG", 4, 1}, TStored{"SSHORT", 8, 1},
                               TStored{"SHORT x 2", 3, 2}}) {
    SCOPED_TRACE(stored.name);
    fs::remove(Pic("o.jpg"));
    fs::copy_file(Pic("a.jpg"), Pic("o.jpg"));
    Output("exiftool -q -overwrite_original -Orientation=6 -n '" + Pic("o.jpg") + "'");
    ASSERT_TRUE(StoreOrientationAs(Pic("o.jpg"), stored.type, stored.count));
    ASSERT_EQ(Output("exiftool -s3 -Orientation -n '" + Pic("o.jpg") + "'").substr(0, 1), "6");
    TPixels turned;
    Start("o.jpg", [&](TForm1& form) {
      TKVBitmap reference;
      reference.Assign(form.ImageDraw->GetKVBitmap());
      TKelvoraProc turner;
      turner.SetAttachedKVBitmap(&reference);
      turner.Rotate(-90, true, kvrBilinear, -1);
      Trigger(form, "MRotate90CW");
      turned = Preview(form);
      EXPECT_EQ(turned, PixelsOfBitmap(reference));
      QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    });
    EXPECT_EQ(Output("exiftool -s3 -Orientation -n '" + Pic("o.jpg") + "'"), "1\n");
    EXPECT_EQ(Output("convert '" + Pic("o.jpg") + "' -auto-orient -format %wx%h info:"), "480x640");
    const TPixels saved = Decoded(Pic("o.jpg"));
    ASSERT_EQ(saved.Width, 480);
    ASSERT_EQ(saved.Height, 640);
    EXPECT_LT(MeanDifference(saved, turned), 3.0);  // the JPEG's own loss
  }
}

// Save as over another file asks once; No keeps the dialog open and every file as it was.
TEST_F(ImageCommands, SaveAsOverAnExistingFileAsksAndNoKeepsEveryFile) {
  std::vector<std::string> questions;
  bool answer = false;
  const auto asking = gKVFileDialogQuestion;
  gKVFileDialogQuestion = [&](const std::string& text, bool) {
    questions.push_back(text);
    return answer;
  };
  std::map<std::string, std::string> before, afterNo;
  Start("a.jpg", [&](TForm1& form) {
    before = Contents();
    WhenModal<TKVFileDialogWindow>([&](TKVFileDialogWindow& window) {
      window.SetFileSpec(Pic("B.png"));
      window.findChild<QPushButton*>("okButton")->click();
      EXPECT_TRUE(window.isVisible());
      window.reject();
    });
    Trigger(form, "MSaveAs");
    afterNo = Contents();
    answer = true;
    WhenModal<TKVFileDialogWindow>([&](TKVFileDialogWindow& window) {
      window.SetFileSpec(Pic("B.png"));
      window.findChild<QPushButton*>("okButton")->click();
    });
    Trigger(form, "MSaveAs");
  });
  gKVFileDialogQuestion = asking;
  EXPECT_EQ(afterNo, before);
  EXPECT_EQ(questions, std::vector<std::string>(2, "B.png already exists.\nDo you want to replace it?"));
  EXPECT_EQ(Decoded(Pic("B.png")), Decoded(Pic("a.jpg")));
}

// Open shows the opened file's folder with the file selected, as a start with the file does.
TEST_F(ImageCommands, OpenShowsTheOpenedFilesFolderAndSaveWritesThatFileOnly) {
  std::map<std::string, std::string> before, after;
  Start("c.bmp", [&](TForm1& form) {
    form.SetFullView(false);
    ASSERT_FALSE(form.FullView);
    WhenModal<TKVFileDialogWindow>([&](TKVFileDialogWindow& window) {
      window.SetFileSpec(Pic("sub/e.png"));
      window.findChild<QPushButton*>("okButton")->click();
    });
    Trigger(form, "tbOpen");
    EXPECT_TRUE(form.FullView);
    ASSERT_EQ(form.KelvoraMView1->GetImageCount(), 1);
    EXPECT_EQ(form.KelvoraMView1->GetImageFileName(0), Pic("sub/e.png"));
    EXPECT_EQ(form.CurrentIndex, 0);
    EXPECT_EQ(form.KelvoraMView1->GetMultiSelection(), std::vector<int32_t>{0});
    EXPECT_EQ(form.PanelText(2), "e.png");
    EXPECT_EQ(form.ShownFile, Pic("sub/e.png"));
    EXPECT_EQ(Preview(form), Decoded(Pic("sub/e.png")));
    before = Contents();
    Trigger(form, "MFlipHor");
    Trigger(form, "MRotate90CCW");
    Trigger(form, "MSave");
    after = Contents();
  });
  EXPECT_TRUE(box_.Messages.empty());
  for (const auto& [file, content] : before)
    if (file != Pic("sub/e.png")) {
      EXPECT_EQ(after[file], content) << file;
    }
  EXPECT_EQ(Output("identify -format %wx%h " + Pic("sub/e.png")), "30x40");
}

TEST_F(ImageCommands, AFailedSaveIsReportedAndKeepsThumbnailAndUndo) {
  Start("c.bmp", [&](TForm1& form) {
    const int32_t index = form.CurrentIndex;
    TKVBitmap* thumbnail = form.KelvoraMView1->GetTKVBitmap(index);
    const TPixels thumbBefore = PixelsOfBitmap(*thumbnail);
    form.KelvoraMView1->ReleaseBitmap(index);
    Trigger(form, "MFlipVer");
    const std::string caption = Proc(form).GetUndoCaptions(0);

    // The disk fails the write. (A folder moved away is followed there by the tree and the window,
    // whenever the tree reads the move.)
    const TSafeSaveCalls calls = gSafeSaveCalls;
    gSafeSaveCalls.fsync = [](int) {
      errno = EIO;
      return -1;
    };
    Trigger(form, "MSave");
    gSafeSaveCalls = calls;
    ASSERT_EQ(box_.Messages.size(), 1u);
    EXPECT_NE(box_.Messages[0].find(Pic("c.bmp")), std::string::npos) << box_.Messages[0];
    EXPECT_EQ(Proc(form).UndoCount(), 1);
    EXPECT_EQ(Proc(form).GetUndoCaptions(0), caption);
    EXPECT_EQ(PixelsOfBitmap(*form.KelvoraMView1->GetTKVBitmap(index)), thumbBefore);
    form.KelvoraMView1->ReleaseBitmap(index);

    // No writer for the extension.
    WhenModal<TKVFileDialogWindow>([&](TKVFileDialogWindow& window) {
      window.SetFileSpec(Pic("out.xyz"));
      window.findChild<QPushButton*>("okButton")->click();
    });
    Trigger(form, "MSaveAs");
    ASSERT_EQ(box_.Messages.size(), 2u);
    EXPECT_EQ(box_.Messages[1], "Unable to write to " + Pic("out.xyz"));
    EXPECT_FALSE(fs::exists(Pic("out.xyz")));
    EXPECT_EQ(Proc(form).UndoCount(), 1);
    EXPECT_EQ(PixelsOfBitmap(*form.KelvoraMView1->GetTKVBitmap(index)), thumbBefore);
    form.KelvoraMView1->ReleaseBitmap(index);

    // The folder goes away while the file is shown, and comes back: Save asks for a name, which
    // the user refuses; the tree then follows the folder away and back.
    fs::rename(pics_, pics_ + ".gone");
    WhenModal<TKVFileDialogWindow>([](TKVFileDialogWindow& window) { window.reject(); });
    Trigger(form, "MSave");
    fs::rename(pics_ + ".gone", pics_);
    ASSERT_EQ(box_.Messages.size(), 2u);
    EXPECT_EQ(Proc(form).UndoCount(), 1);
    SettleTree(form);
    TStShellTreeView& tree = *form.StShellTreeView1;
    ASSERT_TRUE(tree.GetSelected() && tree.SelectedFolder);
    EXPECT_EQ(tree.SelectedFolder->Path, pics_);
  });
  EXPECT_EQ(Decoded(Pic("c.bmp")), Decoded(BRELLWICK_TEST_DATA "/app/c.bmp"));
  EXPECT_FALSE(fs::exists(pics_ + ".gone"));
}

// Another program renames the shown folder while a flip waits to be saved: the tree follows the
// folder to its new name each time and the window shows it there, with the flips and the undo
// state kept. Before each rename a burst of new folders beside it, more than the tree's queue
// holds, has the tree read their parent anew.
TEST_F(ImageCommands, TheShownFolderRenamedByAnotherProgramIsFollowed) {
  const std::string renamed = pics_ + "-renamed", parent = fs::path(pics_).parent_path().string();
  fs::remove_all(renamed);
  std::vector<std::string> burst;
  const TPixels original = Decoded(Pic("c.bmp"));
  Start("c.bmp", [&](TForm1& form) {
    TStShellTreeView& tree = *form.StShellTreeView1;
    Trigger(form, "MFlipVer");
    const TPixels flipped = Preview(form);
    ASSERT_NE(flipped, original);
    Trigger(form, "MUndo");
    for (int round = 0; round < 20; ++round) {
      const std::string from = round % 2 ? renamed : pics_;
      const std::string to = round % 2 ? pics_ : renamed;
      TTreeNode* before = tree.GetSelected();
      for (int i = 0; i < 10; ++i) {
        burst.push_back(parent + "/burst" + std::to_string(round) + "-" + std::to_string(i));
        fs::create_directory(burst.back());
      }
      ASSERT_TRUE(WaitForCondition([&] { return tree.GetSelected() != before; })) << round;  // the parent read anew
      Trigger(form, "MFlipVer");
      ASSERT_EQ(Proc(form).UndoCount(), 1) << round;
      ASSERT_EQ(rename(from.c_str(), to.c_str()), 0) << round;
      ASSERT_TRUE(WaitForCondition([&] { return tree.SelectedFolder && tree.SelectedFolder->Path == to; })) << round;
      ASSERT_TRUE(tree.GetSelected());
      EXPECT_EQ(tree.NodeFolder(tree.GetSelected()), tree.SelectedFolder);
      EXPECT_EQ(tree.GetSelected()->Text, fs::path(to).filename().string());
      EXPECT_EQ(form.CurrentFolder, to);
      EXPECT_EQ(form.ShownFile, to + "/c.bmp") << round;
      EXPECT_EQ(Preview(form), round % 2 ? original : flipped) << round;
      EXPECT_EQ(Proc(form).UndoCount(), 1) << round;
      ASSERT_GE(form.CurrentIndex, 0) << round;
      EXPECT_EQ(form.KelvoraMView1->GetImageFileName(form.CurrentIndex), to + "/c.bmp") << round;
    }
  });
  EXPECT_EQ(box_.Messages, std::vector<std::string>{});
  EXPECT_EQ(Decoded(Pic("c.bmp")), Decoded(BRELLWICK_TEST_DATA "/app/c.bmp"));
  fs::remove_all(renamed);
  for (const std::string& dir : burst) fs::remove(dir);
}

// The shown folder a of p/a (a.jpg, c.bmp; sibling folders s and n) and the folders its shown
// picture may move to.
class FollowedFolder : public ImageCommands {
protected:
  void SetUp() override {
    ImageCommands::SetUp();
    base_ = fs::path(pics_).parent_path().string() + "/followed";
    fs::remove_all(base_);
    for (const char* dir : {"/p/a", "/p/s", "/p/n"}) fs::create_directories(base_ + dir);
    for (const char* file : {"a.jpg", "c.bmp"}) fs::copy_file(Pic(file), base_ + "/p/a/" + file);
    fs::copy_file(Pic("a.jpg"), base_ + "/p/n/a.jpg");
    std::ofstream(root_ + "/brellwick.ini")
        << "[Options]\nfirstStart=0\ncheckUpdateAtStart=0\nLast Folder=" << base_ << "/p/a\n";
  }
  void TearDown() override {
    fs::remove_all(base_);
    ImageCommands::TearDown();
  }
  // The viewer on folder a with its second file, c.bmp, selected as the user selects it.
  void StartOnC(const std::function<void(TForm1&)>& steps) {
    RunActiveViewer(root_ + "/brellwick", {}, &box_, [&](TForm1& form) {
      ASSERT_EQ(form.CurrentFolder, A());
      ASSERT_EQ(form.KelvoraMView1->GetImageFileName(1), A() + "/c.bmp");
      form.KelvoraMView1->SetSelectedItem(1);
      form.KelvoraMView1ImageSelect(form.KelvoraMView1, 1);
      ASSERT_EQ(form.ShownFile, A() + "/c.bmp");
      steps(form);
    });
  }
  // Waits until the tree shows the folder selected.
  static bool TreeShows(TForm1& form, const std::string& folder) {
    TStShellTreeView& tree = *form.StShellTreeView1;
    return WaitForCondition([&] { return tree.SelectedFolder && tree.SelectedFolder->Path == folder; });
  }
  std::string A() const { return base_ + "/p/a"; }
  std::string base_;
};

// Another program renames a, renames its parent or moves it into a sibling while a flip waits:
// the window follows it there with the flip and its undo state, and Ctrl+S writes the flipped
// picture at the new path. Ten new folders beside a come first: read by the tree before the
// rename, or in one burst with it (20 rounds, there and back, without waiting for the tree), also
// while another program makes and removes folders beside a's parent all the time.
// One move (a renamed, its parent renamed, a moved into a sibling) and one way the ten new
// folders arrive: each pair a test of its own, so none runs long.
enum TBurst { kTreeReadsFirst, kAtOnce, kAtOnceWithChurn };
class FollowedFolderBurst : public FollowedFolder,
                            public ::testing::WithParamInterface<std::tuple<size_t, TBurst>> {};

TEST_P(FollowedFolderBurst, APendingEditFollowsItsFolderRenamedOrMoved) {
  const std::pair<std::string, std::string> moves[] = {{"/p/a", "/p/b"}, {"/p", "/q"}, {"/p/a", "/p/s/a"}};
  const std::string moved[] = {"/p/b", "/q/a", "/p/s/a"};
  const auto [row, burst] = GetParam();
  SCOPED_TRACE(moved[row] + (burst == kTreeReadsFirst ? "" : burst == kAtOnce ? " in a burst" : " with churn"));
  box_.Messages.clear();
  std::atomic<bool> stop{false};
  std::thread churn;
  if (burst == kAtOnceWithChurn)
    churn = std::thread([&] {
      for (int i = 0; !stop; ++i) {
        std::error_code error;
        const std::string dir = base_ + "/churn" + std::to_string(i % 3);
        fs::create_directory(dir, error);
        fs::remove(dir, error);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  const int rounds = burst == kTreeReadsFirst ? 1 : 20;
  StartOnC([&](TForm1& form) {
    TStShellTreeView& tree = *form.StShellTreeView1;
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(round);
      const bool back = round % 2 == 1;
      const std::string from = base_ + (back ? moves[row].second : moves[row].first);
      const std::string into = base_ + (back ? moves[row].first : moves[row].second);
      const std::string shown = back ? base_ + moved[row] : A(), to = back ? A() : base_ + moved[row];
      const std::string beside = fs::path(shown).parent_path().string() + "/new" + std::to_string(round) + "-";
      Trigger(form, "MFlipVer");
      const TPixels flipped = Preview(form);
      ASSERT_TRUE(form.EditPending());
      for (int i = 0; i < 10; ++i) fs::create_directory(beside + std::to_string(i));
      if (burst == kTreeReadsFirst)
        ASSERT_TRUE(WaitForCondition([&] { return tree.FindNodeByPath(beside + "9") != nullptr; }));
      ASSERT_EQ(rename(from.c_str(), into.c_str()), 0);
      ASSERT_TRUE(TreeShows(form, to));
      EXPECT_EQ(form.CurrentFolder, to);
      EXPECT_EQ(form.ShownFile, to + "/c.bmp");
      EXPECT_EQ(Preview(form), flipped);
      EXPECT_EQ(Proc(form).UndoCount(), 1);
      ASSERT_EQ(form.CurrentIndex, 1);
      EXPECT_EQ(form.KelvoraMView1->GetImageFileName(1), to + "/c.bmp");
      EXPECT_EQ(form.KelvoraMView1->GetMultiSelection(), std::vector<int32_t>{1});
      EXPECT_EQ(form.PanelText(2), "c.bmp");
      QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
      EXPECT_EQ(Decoded(to + "/c.bmp"), flipped);
    }
  });
  stop = true;
  if (churn.joinable()) churn.join();
  EXPECT_EQ(box_.Messages, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(MovesAndBursts, FollowedFolderBurst,
                         ::testing::Combine(::testing::Values(size_t(0), size_t(1), size_t(2)),
                                            ::testing::Values(kTreeReadsFirst, kAtOnce, kAtOnceWithChurn)));

// The shown d.bmp is a hard link of c.bmp beside it: followed to the folder's new name, the grid
// selects d.bmp itself.
TEST_F(FollowedFolder, AFollowedFileIsSelectedByItsNameBeforeItsHardLinks) {
  fs::create_hard_link(A() + "/c.bmp", A() + "/d.bmp");
  const std::string to = base_ + "/p/b";
  RunActiveViewer(root_ + "/brellwick", {}, &box_, [&](TForm1& form) {
    ASSERT_EQ(form.KelvoraMView1->GetImageFileName(2), A() + "/d.bmp");
    form.KelvoraMView1->SetSelectedItem(2);
    form.KelvoraMView1ImageSelect(form.KelvoraMView1, 2);
    Trigger(form, "MFlipVer");
    ASSERT_EQ(rename(A().c_str(), to.c_str()), 0);
    ASSERT_TRUE(TreeShows(form, to));
    EXPECT_EQ(form.ShownFile, to + "/d.bmp");
    EXPECT_EQ(form.CurrentIndex, 2);
    EXPECT_EQ(form.KelvoraMView1->GetMultiSelection(), std::vector<int32_t>{2});
  });
  EXPECT_EQ(box_.Messages, std::vector<std::string>{});
}

// The shown folder deleted by another program while a flip waits: the tree moves on to another
// folder, the flip stays in the preview, and Ctrl+S asks for a name to write it under.
TEST_F(FollowedFolder, AnEditWhoseFolderWasDeletedStaysAndSaveAsksForAName) {
  TPixels flipped;
  const std::string kept = base_ + "/kept.bmp";
  StartOnC([&](TForm1& form) {
    TStShellTreeView& tree = *form.StShellTreeView1;
    Trigger(form, "MFlipVer");
    flipped = Preview(form);
    ASSERT_NE(flipped, Decoded(A() + "/c.bmp"));
    fs::remove_all(A());
    ASSERT_TRUE(WaitForCondition([&] { return tree.SelectedFolder && tree.SelectedFolder->Path != A(); }));
    EXPECT_EQ(form.CurrentFolder, tree.SelectedFolder->Path);
    EXPECT_EQ(form.CurrentIndex, -1);
    EXPECT_EQ(Preview(form), flipped);
    EXPECT_EQ(Proc(form).UndoCount(), 1);
    // Held apart from the test's frame: a dialog that never comes up leaves the action waiting.
    auto proposed = std::make_shared<std::string>();
    WhenModal<TKVFileDialogWindow>([proposed, kept](TKVFileDialogWindow& window) {
      *proposed = window.FilePath();
      window.SetFileSpec(kept);
      window.findChild<QPushButton*>("okButton")->click();
    });
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(*proposed, form.CurrentFolder + "/c.bmp");
    EXPECT_EQ(form.ShownFile, kept);
  });
  EXPECT_EQ(box_.Messages, std::vector<std::string>{});
  EXPECT_EQ(Decoded(kept), flipped);
}

// The shown folder deleted while the tree shows a place that is no folder (Computer), or a save
// that could not make its file: the flip stays and Ctrl+S asks for a name, in a folder still
// there, at each press until one is given.
TEST_F(FollowedFolder, AnEditThatCannotBeWrittenWhereItWasIsSavedUnderAName) {
  const std::string kept = base_ + "/kept.bmp";
  static int failedSyncs = 0;
  for (const bool folderGone : {true, false}) {
    SCOPED_TRACE(folderGone ? "folder gone" : "file not made");
    SetUp();
    box_.Messages.clear();
    TPixels flipped;
    StartOnC([&](TForm1& form) {
      TStShellTreeView& tree = *form.StShellTreeView1;
      Trigger(form, "MFlipVer");
      flipped = Preview(form);
      const TSafeSaveCalls calls = gSafeSaveCalls;
      auto proposed = std::make_shared<std::vector<std::string>>();
      if (folderGone) {
        fs::remove_all(A());
        tree.SelectSpecialFolder(sfDrives);  // before the tree reads the removal
        ASSERT_TRUE(tree.SelectedFolder);
        EXPECT_FALSE(fs::is_directory(tree.SelectedFolder->Path));
        ASSERT_TRUE(WaitForCondition([&] { return tree.FindNodeByPath(A()) == nullptr; }));
        EXPECT_EQ(Preview(form), flipped);
        EXPECT_EQ(Proc(form).UndoCount(), 1);
        WhenModal<TKVFileDialogWindow>([proposed](TKVFileDialogWindow& window) {
          proposed->push_back(window.FilePath());
          window.reject();
        });
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
        form.activateWindow();  // the dialog gone, the window has the keys again
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
      } else {
        // The disk fails the first write of the file, which is then not there.
        fs::remove(A() + "/c.bmp");
        failedSyncs = 0;
        gSafeSaveCalls.fsync = [](int fd) {
          if (failedSyncs++ == 0) {
            errno = EIO;
            return -1;
          }
          return fsync(fd);
        };
      }
      WhenModal<TKVFileDialogWindow>([proposed, kept](TKVFileDialogWindow& window) {
        proposed->push_back(window.FilePath());
        window.SetFileSpec(kept);
        window.findChild<QPushButton*>("okButton")->click();
      });
      QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
      gSafeSaveCalls = calls;
      const std::string proposal = (folderGone ? base_ + "/p" : A()) + "/c.bmp";
      EXPECT_EQ(*proposed, std::vector<std::string>(folderGone ? 2 : 1, proposal));
      EXPECT_EQ(form.ShownFile, kept);
    });
    if (folderGone) {
      EXPECT_EQ(box_.Messages, std::vector<std::string>{});
    } else {
      ASSERT_EQ(box_.Messages.size(), 1u);
      EXPECT_NE(box_.Messages[0].find(A() + "/c.bmp"), std::string::npos) << box_.Messages[0];
      EXPECT_FALSE(fs::exists(A() + "/c.bmp"));
    }
    EXPECT_EQ(Decoded(kept), flipped);
    fs::remove(kept);
    TearDown();
  }
}

// Another program deletes the shown folder and makes it again with the same file in it (the inode
// number comes back on many file systems) before the tree reads the removal: the flip stays.
TEST_F(FollowedFolder, AnEditWhoseFolderWasMadeAgainStays) {
  StartOnC([&](TForm1& form) {
    TStShellTreeView& tree = *form.StShellTreeView1;
    Trigger(form, "MFlipVer");
    const TPixels flipped = Preview(form);
    fs::remove_all(A());
    fs::create_directory(A());
    fs::copy_file(Pic("c.bmp"), A() + "/c.bmp");
    ASSERT_TRUE(WaitForCondition([&] { return tree.SelectedFolder && tree.SelectedFolder->Path != A(); }));
    ASSERT_TRUE(WaitForCondition([&] { return tree.FindNodeByPath(A()) != nullptr; }));
    EXPECT_EQ(form.CurrentFolder, tree.SelectedFolder->Path);
    EXPECT_EQ(Preview(form), flipped);
    EXPECT_EQ(Proc(form).UndoCount(), 1);
    EXPECT_EQ(form.ShownFile, "");
  });
  EXPECT_EQ(box_.Messages, std::vector<std::string>{});
}

// Save as writes the picture it was opened on: the shown folder renamed while the dialog is open
// is followed and the edit written; another picture shown meanwhile (the shown folder deleted,
// nothing edited, the tree moved on to the next folder) writes nothing and says why.
TEST_F(FollowedFolder, SaveAsWritesThePictureItWasOpenedOnOrNothing) {
  TPixels flipped;
  const std::string out = base_ + "/out.bmp";
  StartOnC([&](TForm1& form) {
    Trigger(form, "MFlipVer");
    flipped = Preview(form);
    WhenModal<TKVFileDialogWindow>([&](TKVFileDialogWindow& window) {
      ASSERT_EQ(rename(A().c_str(), (base_ + "/p/b").c_str()), 0);
      EXPECT_TRUE(TreeShows(form, base_ + "/p/b"));
      window.SetFileSpec(out);
      window.findChild<QPushButton*>("okButton")->click();
    });
    Trigger(form, "MSaveAs");
    EXPECT_EQ(form.ShownFile, out);
  });
  EXPECT_EQ(box_.Messages, std::vector<std::string>{});
  EXPECT_EQ(Decoded(out), flipped);

  SetUp();
  box_.Messages.clear();
  StartOnC([&](TForm1& form) {
    WhenModal<TKVFileDialogWindow>([&](TKVFileDialogWindow& window) {
      fs::remove_all(A());
      TStShellTreeView& tree = *form.StShellTreeView1;
      EXPECT_TRUE(WaitForCondition([&] { return tree.SelectedFolder && tree.SelectedFolder->Path != A(); }));
      window.SetFileSpec(out);
      window.findChild<QPushButton*>("okButton")->click();
    });
    Trigger(form, "MSaveAs");
  });
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(box_.Messages,
            std::vector<std::string>{"Nothing was written to " + out + ": another picture was shown while the dialog was open."});
}

// Leaving the full view keeps an edit of the picture selected, or with nothing selected, and
// Ctrl+S then writes it.
TEST_F(ImageCommands, LeavingTheFullViewKeepsAnEdit) {
  for (const bool deselect : {false, true}) {
    SCOPED_TRACE(deselect ? "nothing selected" : "the picture selected");
    SetUp();
    box_.Messages.clear();
    TPixels turned;
    Start("c.bmp", [&](TForm1& form) {
      ASSERT_TRUE(form.FullView);
      ASSERT_EQ(form.KelvoraMView1->GetMultiSelection(), std::vector<int32_t>{IndexOf(form, "c.bmp")});
      QTest::keyClick(&form, Qt::Key_W, Qt::ControlModifier | Qt::AltModifier);
      turned = Preview(form);
      ASSERT_NE(turned, Decoded(Pic("c.bmp")));
      if (deselect) form.KelvoraMView1->DeselectNU();
      QTest::keyClick(&form, Qt::Key_Escape);
      ASSERT_FALSE(form.FullView);
      EXPECT_EQ(Preview(form), turned);
      EXPECT_EQ(Proc(form).UndoCount(), 1);
      EXPECT_EQ(form.ShownFile, Pic("c.bmp"));
      EXPECT_EQ(form.CurrentIndex, IndexOf(form, "c.bmp"));
      QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    });
    EXPECT_EQ(box_.Messages, std::vector<std::string>{});
    EXPECT_EQ(Decoded(Pic("c.bmp")), turned);
  }
}

// A folder without pictures clears the preview and forgets the file shown before: Save as then
// writes nothing, and the preview's parameters keep none of the photo's tags.
TEST_F(ImageCommands, NothingShownSavesNothing) {
  fs::copy_file(Pic("a.jpg"), Pic("camera.jpg"));
  const std::string thumb = root_ + "/thumb.jpg";
  Output("convert '" + Pic("a.jpg") + "' -resize 16x12 '" + thumb + "'");
  Output("exiftool -q -overwrite_original -Make=Canon '-Model=PowerShot S40' '-ThumbnailImage<=" + thumb + "' '" +
         Pic("camera.jpg") + "'");
  ASSERT_EQ(Output("exiftool -s3 -Make '" + Pic("camera.jpg") + "'"), "Canon\n");
  fs::create_directories(pics_ + "/empty");
  const std::string blank = root_ + "/blank.jpg";
  Start("camera.jpg", [&](TForm1& form) {
    ASSERT_EQ(form.ImageDraw->GetKelvoraIO()->Params().EXIF_Make, "Canon");
    QTest::keyClick(&form, Qt::Key_Escape);
    form.StShellTreeView1->SelectFolder(pics_ + "/empty");
    ASSERT_EQ(form.CurrentFolder, pics_ + "/empty");
    EXPECT_TRUE(form.ImageDraw->GetIsEmpty());
    const TIOParamsVals& params = form.ImageDraw->GetKelvoraIO()->Params();
    EXPECT_EQ(params.EXIF_Make, "");
    EXPECT_EQ(params.EXIF_Bitmap, nullptr);
    // A save dialog, should one come up, is given the name.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      if (auto* window = dynamic_cast<TKVFileDialogWindow*>(QApplication::activeModalWidget())) {
        window->SetFileSpec(blank);
        window->findChild<QPushButton*>("okButton")->click();
      }
    });
    watcher.start(5);
    Trigger(form, "MSaveAs");
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    watcher.stop();
  });
  EXPECT_FALSE(fs::exists(blank));
  EXPECT_EQ(box_.Messages, std::vector<std::string>{"No picture is shown: there is nothing to save."});
}

TEST_F(ImageCommands, AFileThatDidNotLoadIsNeverSavedOver) {
  std::ofstream(Pic("x.png")) << "no picture";
  Start("a.jpg", [&](TForm1& form) {
    WhenModal<TKVFileDialogWindow>([&](TKVFileDialogWindow& window) {
      window.SetFileSpec(Pic("x.png"));
      window.findChild<QPushButton*>("okButton")->click();
    });
    Trigger(form, "MOpen");
    EXPECT_TRUE(form.ImageDraw->GetIsEmpty());  // nothing of a.jpg stays under x.png's name
    Trigger(form, "MSave");
  });
  EXPECT_EQ(ReadFileText(Pic("x.png")), "no picture");
  EXPECT_EQ(ReadFileText(Pic("a.jpg")), ReadFileText(BRELLWICK_TEST_DATA "/app/a.jpg"));
}

// Save as onto the shown file of three pages, whatever the spelling of its name, writes the shown
// page in its place: pages 1 and 2 stay as they were.
TEST_F(ImageCommands, SaveAsOntoTheShownFileOfSeveralPagesKeepsTheOthersUnderAnyName) {
  const std::string original = BRELLWICK_TEST_DATA "/pages/three.tif";
  const std::string link = fs::path(pics_).parent_path().string() + "/pics-link";
  const std::string names[] = {"t.tif", "./t.tif", pics_ + "//t.tif", link + "/t.tif"};
  const auto page = [](const std::string& file, int index) {
    const std::string out = DefTEMPPATH + "page.tif";
    fs::remove(out);
    Output("tiffcp '" + file + "," + std::to_string(index) + "' '" + out + "' 2>&1");
    return ReadFileText(out);
  };
  const auto asking = gKVFileDialogQuestion;
  gKVFileDialogQuestion = [](const std::string&, bool) { return true; };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    SetUp();
    box_.Messages.clear();
    fs::remove(link);
    fs::create_directory_symlink(pics_, link);
    fs::copy_file(original, Pic("t.tif"));
    Start("t.tif", [&](TForm1& form) {
      Trigger(form, "MFlipHor");
      WhenModal<TKVFileDialogWindow>([&](TKVFileDialogWindow& window) {
        window.SetFileSpec(name);
        window.findChild<QPushButton*>("okButton")->click();
      });
      Trigger(form, "MSaveAs");
    });
    EXPECT_EQ(box_.Messages, std::vector<std::string>{});
    EXPECT_EQ(PagesOf(Pic("t.tif")), 3u);
    EXPECT_NE(DifferingPixels(original, Pic("t.tif"), 0), "0");
    for (int index : {1, 2}) {
      const std::string before = page(original, index);
      ASSERT_FALSE(before.empty());
      EXPECT_EQ(page(Pic("t.tif"), index), before) << index;
    }
  }
  gKVFileDialogQuestion = asking;
  fs::remove(link);
}

// ---- save as, open and print ----

TEST_F(ImageCommands, SaveAsFlattensTheLayersIntoAValidPng) {
  TPixels expected;
  Start("r.png", [&](TForm1& form) {
    TKelvoraView& view = *form.ImageDraw;
    view.LayersAdd();
    TKVLayer* top = view.GetLayer(1);
    top->Bitmap->Allocate(60, 40, kv24RGB);
    top->Bitmap->Fill(0x00FF00);
    top->PosX = 100;
    top->PosY = 50;
    TKVBitmap merged;
    view.LayersMergeTo(0, 1, &merged);
    expected = PixelsOfBitmap(merged);
    WhenModal<TKVFileDialogWindow>([&](TKVFileDialogWindow& window) {
      window.SetFileSpec(Pic("flat.png"));
      window.findChild<QPushButton*>("okButton")->click();
    });
    Trigger(form, "tbSave");
    EXPECT_EQ(view.GetLayersCount(), 1);
  });
  EXPECT_TRUE(box_.Messages.empty());
  EXPECT_NE(Output("pngcheck " + Pic("flat.png") + " 2>&1").find("OK"), std::string::npos);
  EXPECT_EQ(Decoded(Pic("flat.png")), expected);
  EXPECT_NE(Decoded(Pic("flat.png")), Decoded(Pic("r.png")));
}

TEST_F(ImageCommands, SaveAsJpegUsesQuality90AndDropsTheNewestUndo) {
  std::map<std::string, std::string> before;
  Start("r.png", [&](TForm1& form) {
    before = Contents();
    const int32_t count = form.KelvoraMView1->GetImageCount();
    Trigger(form, "MFlipHor");
    ASSERT_EQ(Proc(form).UndoCount(), 1);
    WhenModal<TKVFileDialogWindow>([&](TKVFileDialogWindow& window) {
      EXPECT_EQ(window.FilePath(), Pic("r.png"));
      window.SetFileSpec(Pic("q.jpg"));
      window.findChild<QPushButton*>("okButton")->click();
    });
    Trigger(form, "MSaveAs");
    EXPECT_EQ(Proc(form).UndoCount(), 0);
    EXPECT_EQ(form.KelvoraMView1->GetImageCount(), count);
  });
  EXPECT_EQ(Output("identify -format %Q " + Pic("q.jpg")), "90");
  auto after = Contents();
  after.erase(Pic("q.jpg"));
  EXPECT_EQ(after, before);
}

TEST_F(ImageCommands, TheFileDialogsCarryTheirFilterLists) {
  Start("", [&](TForm1& form) {
    const auto open = KVSplitFilter(form.OpenKelvoraDialog1->Filter);
    ASSERT_EQ(open.size(), 22u);
    EXPECT_EQ(open[1], (std::pair<std::string, std::string>{"All Files (*.*)", "*.*"}));
    EXPECT_EQ(open[0].second,
              "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;"
              "*.dcx;*.crw;*.avi;*.mpg;*.wmv");
    EXPECT_EQ(open[0].first, "Common Graphic Files (" + open[0].second + ")");
    EXPECT_EQ(open[19],
              (std::pair<std::string, std::string>{"\xD0\x92\xD0\xB8\xD0\xB4\xD0\xB5\xD0\xBE \xD0\xB4\xD0\xBB\xD1\x8F "
                                                   "Windows (*.avi)",
                                                   "*.avi"}));
    for (const auto& [description, patterns] : open)
      if (description.find("(*.") != std::string::npos && patterns != "*.avi" && patterns != "*.*") {
        EXPECT_NE(description.find("(" + patterns + ")"), std::string::npos) << description;
      }
    const auto save = KVSplitFilter(form.SaveKelvoraDialog1->Filter);
    ASSERT_EQ(save.size(), 15u);
    EXPECT_EQ(save[0], (std::pair<std::string, std::string>{"JPEG Bitmap (JPG)", "*.jpg"}));
    EXPECT_EQ(save[6], (std::pair<std::string, std::string>{"OS/2 Bitmap (BMP)", "*.bmp"}));
    EXPECT_EQ(save[14], (std::pair<std::string, std::string>{"Multipage PCX (DCX)", "*.dcx"}));
    EXPECT_FALSE(form.OpenKelvoraDialog1->AutoSetFilter);
    EXPECT_TRUE(form.SaveKelvoraDialog1->ExOptions.Contains(sdShowAdvanced));
  });
}

TEST_F(ImageCommands, PrintShowsThePrintFormCaptionedWithTheLanguageText) {
  std::string title;
  Start("r.png", [&](TForm1& form) {
    WhenModal<QDialog>([&](QDialog& dialog) {
      title = dialog.windowTitle().toStdString();
      dialog.reject();
    });
    Trigger(form, "tbPrint");
  });
  EXPECT_EQ(title, "Print Image");
}

TEST_F(ImageCommands, AnEmptyPreviewPrintsAndSavesNothing) {
  fs::create_directories(pics_ + "/empty");
  std::ofstream(root_ + "/brellwick.ini")
      << "[Options]\nfirstStart=0\ncheckUpdateAtStart=0\nLast Folder=" << pics_ << "/empty/\n";
  Start("", [&](TForm1& form) {
    ASSERT_EQ(form.KelvoraMView1->GetImageCount(), 0);
    bool shown = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        shown = true;
        static_cast<QDialog*>(modal)->reject();
      }
    });
    watcher.start(5);
    Trigger(form, "MPrint");
    watcher.stop();
    EXPECT_FALSE(shown);
    const auto before = Contents();
    QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Contents(), before);
    EXPECT_TRUE(box_.Messages.empty());

    // The editing commands leave an empty preview to the components.
    for (const char* command : {"MFlipHor", "MFlipVer", "MRotate90CW", "MRotate90CCW", "tbCrop", "MUndo"})
      Trigger(form, command);
    WhenModal<TFormBrightness>([](TFormBrightness& dialog) {
      dialog.TrackBarBrightness->setFocus();
      QTest::keyClick(dialog.TrackBarBrightness, Qt::Key_Right);
      dialog.ButtonCancel->click();
    });
    Trigger(form, "tbBrightness");
    WhenModal<TFormResizeImage>([](TFormResizeImage& dialog) {
      TypeInto(dialog.EditWidth, "20");
      TypeInto(dialog.EditHeight, "10");
      dialog.ButtonOK->click();
    });
    Trigger(form, "MResize");
    EXPECT_EQ(Contents(), before);
    EXPECT_EQ(box_.Messages, std::vector<std::string>{});
  });
}

// ---- resize ----

TEST_F(ImageCommands, ResizeByHalfWritesTheResampledImage) {
  Start("r.png", [&](TForm1& form) {
    const int32_t index = form.CurrentIndex;
    const std::string totalBefore = form.PanelText(0);
    WhenModal<TFormResizeImage>([](TFormResizeImage& dialog) {
      EXPECT_EQ(dialog.EditWidth->text(), "800");
      EXPECT_EQ(dialog.EditHeight->text(), "600");
      EXPECT_EQ(dialog.EditPercent->text(), "100");
      dialog.TrackBarResize->setFocus();
      dialog.TrackBarResize->setValue(50);
      EXPECT_EQ(dialog.EditWidth->text(), "400");
      EXPECT_EQ(dialog.EditHeight->text(), "300");
      EXPECT_EQ(dialog.EditPercent->text(), "50");
      QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton);
    });
    Trigger(form, "MResize");
    EXPECT_TRUE(box_.Messages.empty());
    EXPECT_EQ(Output("identify -format %wx%h " + Pic("r.png")), "400x300");
    TKVBitmap original;
    TKelvoraIO io;
    io.SetAttachedKVBitmap(&original);
    io.LoadFromFile(BRELLWICK_TEST_DATA "/image_commands/r.png");
    TKelvoraProc reference;
    reference.SetAttachedKVBitmap(&original);
    reference.Resample(400, 300, rfFastLinear);
    EXPECT_EQ(Decoded(Pic("r.png")), PixelsOfBitmap(original));
    EXPECT_EQ(form.KelvoraMView1->GetImageOriginalWidth(index), 400);
    EXPECT_EQ(form.PanelText(3), "400x300x24");
    EXPECT_NE(form.PanelText(0), totalBefore);
  });
}

TEST_F(ImageCommands, ResizeCancelKeepsTheFileAndTheDialogFollowsAQuarterTurn) {
  Start("r.png", [&](TForm1& form) {
    WhenModal<TFormResizeImage>([](TFormResizeImage& dialog) {
      dialog.TrackBarResize->setFocus();
      dialog.TrackBarResize->setValue(50);
      dialog.ButtonOK->click();
    });
    Trigger(form, "PMResize");
    const std::string afterOk = ReadFileText(Pic("r.png"));
    WhenModal<TFormResizeImage>([](TFormResizeImage& dialog) {
      EXPECT_EQ(dialog.EditWidth->text(), "400");
      TypeInto(dialog.EditWidth, "100");
      dialog.ButtonCancel->click();
    });
    Trigger(form, "MResize");
    EXPECT_EQ(ReadFileText(Pic("r.png")), afterOk);

    Trigger(form, "tbRotate90");
    WhenModal<TFormResizeImage>([](TFormResizeImage& dialog) {
      EXPECT_EQ(dialog.EditWidth->text(), "300");
      EXPECT_EQ(dialog.EditHeight->text(), "400");
      QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    Trigger(form, "MResize");
    EXPECT_EQ(ReadFileText(Pic("r.png")), afterOk);

    // Closing frees the resize dialog and keeps the brightness dialog.
    form.close();
    EXPECT_EQ(form.FormResizeImage, nullptr);
    EXPECT_NE(form.FormBrightness, nullptr);
  });
}

TEST_F(ImageCommands, ResizeWithAWidthThatIsNoIntegerChangesNothing) {
  Start("r.png", [&](TForm1& form) {
    Trigger(form, "MFlipHor");
    const TPixels before = Preview(form);
    const std::string file = ReadFileText(Pic("r.png"));
    const std::string caption = Proc(form).GetUndoCaptions(0);
    WhenModal<TFormResizeImage>([](TFormResizeImage& dialog) {
      TypeInto(dialog.EditWidth, "abc");
      dialog.ButtonOK->click();
    });
    Trigger(form, "MResize");
    EXPECT_EQ(box_.Messages, std::vector<std::string>{"'abc' is not a valid integer value"});
    EXPECT_EQ(Preview(form), before);
    EXPECT_EQ(ReadFileText(Pic("r.png")), file);
    EXPECT_EQ(Proc(form).GetUndoCaptions(0), caption);
  });
}

// The dialog alone, shown on an original size the way the window sets it.
class ResizeDialog : public ::testing::Test {
protected:
  void Show(int32_t width, int32_t height) {
    dialog_ = std::make_unique<TFormResizeImage>(nullptr);
    dialog_->EditWidth->setText(QString::number(width));
    dialog_->EditHeight->setText(QString::number(height));
    dialog_->show();
    dialog_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_.get(), 2000));
    ASSERT_EQ(dialog_->GetOriginalWidth(), width);
    ASSERT_EQ(dialog_->GetOriginalHeight(), height);
  }
  std::vector<std::string> Boxes() const {
    return {dialog_->EditPercent->text().toStdString(), std::to_string(dialog_->TrackBarResize->value()),
            dialog_->EditWidth->text().toStdString(), dialog_->EditHeight->text().toStdString()};
  }
  std::unique_ptr<TFormResizeImage> dialog_;
};

TEST_F(ResizeDialog, TypingInOneBoxFillsTheOthers) {
  struct TCase {
    int32_t width, height;
    const char* box;
    const char* typed;
    std::vector<std::string> expected;  // percent, track, width, height
  };
  const TCase cases[] = {
      {1000, 600, "EditWidth", "333", {"33.3", "33", "333", "199"}},
      {3, 3, "EditWidth", "1", {"33.334", "33", "1", "1"}},
      {3, 3, "EditHeight", "1", {"33.3333333333333", "33", "1", "1"}},
      {800, 600, "EditWidth", "123456", {"154.25", "154", "12345", "925"}},
      {1000, 600, "EditWidth", "10001", {"100", "100", "10001", "600"}},
      {800, 600, "EditPercent", "50.5", {"50.5", "50", "404", "303"}},
      {800, 600, "EditPercent", "0", {"0", "100", "800", "600"}},
      {800, 600, "EditPercent", "1001", {"1001", "100", "800", "600"}},
      {800, 600, "EditPercent", "abc", {"abc", "100", "800", "600"}},
      {800, 600, "EditPercent", "250", {"250", "250", "2000", "1500"}},
      {800, 600, "EditHeight", "1200", {"200", "200", "1600", "1200"}},
  };
  for (const TCase& c : cases) {
    Show(c.width, c.height);
    TypeInto(dialog_->findChild<QLineEdit*>(c.box), c.typed);
    EXPECT_EQ(Boxes(), c.expected) << c.box << " " << c.typed << " of " << c.width << " x " << c.height;
  }
}

TEST_F(ResizeDialog, KeepAspectOffFreesTheBoxesAndDefaultRestoresThem) {
  Show(800, 600);
  dialog_->TrackBarResize->setFocus();
  dialog_->TrackBarResize->setValue(25);
  dialog_->CheckBoxKeepAspect->click();
  EXPECT_FALSE(dialog_->TrackBarResize->isEnabled());
  EXPECT_FALSE(dialog_->EditPercent->isEnabled());
  TypeInto(dialog_->EditWidth, "640");
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"25", "25", "640", "150"}));
  dialog_->ButtonDefault->click();
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"100", "100", "800", "600"}));
  dialog_->CheckBoxKeepAspect->click();
  EXPECT_TRUE(dialog_->TrackBarResize->isEnabled());
  EXPECT_TRUE(dialog_->EditPercent->isEnabled());
}

TEST_F(ResizeDialog, WritesByCodeRunNoHandler) {
  Show(800, 600);
  QSignalSpy percent(dialog_->EditPercent, &QLineEdit::textChanged);
  QSignalSpy height(dialog_->EditHeight, &QLineEdit::textChanged);
  QSignalSpy track(dialog_->TrackBarResize, &QSlider::valueChanged);
  dialog_->ButtonOK->setFocus();
  dialog_->EditWidth->setText("400");
  dialog_->TrackBarResize->setValue(20);
  EXPECT_EQ(percent.count(), 0);
  EXPECT_EQ(height.count(), 0);
  EXPECT_EQ(track.count(), 1);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"100", "20", "400", "600"}));
}

TEST_F(ResizeDialog, AnEmptyOriginalChangesNothingBeyondTheTypedBox) {
  Show(0, 0);
  TypeInto(dialog_->EditWidth, "5");
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"100", "100", "5", "0"}));
  TypeInto(dialog_->EditHeight, "7");
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"100", "100", "5", "7"}));
  TypeInto(dialog_->EditPercent, "50");
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"50", "50", "0", "0"}));
}

TEST(RoundUpDecimals, RoundsTheFractionUpAtTheGivenDecimal) {
  EXPECT_NEAR(double(RoundUpDecimals(33.3333L, 3)), 33.334, 1e-12);
  EXPECT_EQ(double(RoundUpDecimals(50, 3)), 50.0);
  EXPECT_NEAR(double(RoundUpDecimals(0.0001L, 3)), 0.001, 1e-15);
  EXPECT_NEAR(double(RoundUpDecimals(12.5L, 0)), 13.0, 1e-15);
}

// ---- brightness ----

TEST_F(ImageCommands, BrightnessAdjustsOnceAndCancelOrEscRestores) {
  Start("c.bmp", [&](TForm1& form) {
    Trigger(form, "MFlipVer");
    const TPixels flipped = Preview(form);
    TKVBitmap reference;
    reference.Assign(form.ImageDraw->GetKVBitmap());
    TKelvoraProc adjuster;
    adjuster.SetAttachedKVBitmap(&reference);
    adjuster.AdjustBrightnessContrastSaturation(30, -20, 0);
    const TPixels adjusted = PixelsOfBitmap(reference);
    ASSERT_NE(adjusted, flipped);

    // Moves the bars by keys; then ends the dialog with end.
    const auto adjustThen = [&](std::function<void(TFormBrightness&)> end) {
      WhenModal<TFormBrightness>([&, end](TFormBrightness& dialog) {
        EXPECT_EQ(Proc(form).UndoCount(), 0);
        dialog.TrackBarBrightness->setFocus();
        for (int i = 0; i < 30; ++i) QTest::keyClick(dialog.TrackBarBrightness, Qt::Key_Right);
        dialog.TrackBarContrast->setFocus();
        for (int i = 0; i < 20; ++i) QTest::keyClick(dialog.TrackBarContrast, Qt::Key_Left);
        EXPECT_EQ(dialog.EditBrightness->text(), "30");
        EXPECT_EQ(dialog.EditContrast->text(), "-20");
        EXPECT_EQ(dialog.EditSaturation->text(), "0");
        QCoreApplication::processEvents();  // the adjustment runs once the loop is idle
        EXPECT_EQ(Preview(form), adjusted);
        end(dialog);
      });
      Trigger(form, "tbBrightness");
    };
    adjustThen([](TFormBrightness& dialog) { dialog.ButtonCancel->click(); });
    EXPECT_EQ(Preview(form), flipped);
    adjustThen([](TFormBrightness& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_EQ(Preview(form), flipped);
    adjustThen([](TFormBrightness& dialog) { dialog.ButtonOk->click(); });
    EXPECT_EQ(Preview(form), adjusted);

    // Reopened: the bars start at 0 and the image stays; the frame keeps what was done.
    WhenModal<TFormBrightness>([&](TFormBrightness& dialog) {
      for (const QSlider* bar : {dialog.TrackBarBrightness, dialog.TrackBarContrast, dialog.TrackBarSaturation})
        EXPECT_EQ(bar->value(), 0);
      EXPECT_EQ(dialog.EditBrightness->text(), "0");
      EXPECT_EQ(Preview(form), adjusted);
      dialog.TrackBarSaturation->setFocus();
      QTest::keyClick(dialog.TrackBarSaturation, Qt::Key_Right);
      QCoreApplication::processEvents();
      EXPECT_NE(Preview(form), adjusted);
      dialog.close();
    });
    Trigger(form, "tbBrightness");
    EXPECT_NE(Preview(form), adjusted);
  });
}

// A drag's positions queued in a row cost one adjustment, with the last values.
TEST_F(ImageCommands, QueuedSliderStepsRunOneAdjustmentWithTheLastValues) {
  Start("c.bmp", [&](TForm1& form) {
    TKVBitmap original, reference;
    original.Assign(form.ImageDraw->GetKVBitmap());
    reference.Assign(&original);
    TKelvoraProc adjuster;
    adjuster.SetAttachedKVBitmap(&reference);
    adjuster.AdjustBrightnessContrastSaturation(20, 0, -7);
    WhenModal<TFormBrightness>([&](TFormBrightness& dialog) {
      const int32_t before = dialog.AdjustmentCount;
      dialog.TrackBarSaturation->setValue(-7);
      for (int i = 1; i <= 20; ++i) dialog.TrackBarBrightness->setValue(i);
      QCoreApplication::processEvents();
      EXPECT_LT(dialog.AdjustmentCount - before, 20);
      EXPECT_GE(dialog.AdjustmentCount - before, 1);
      EXPECT_EQ(Preview(form), PixelsOfBitmap(reference));
      dialog.TrackBarBrightness->setValue(20);
      dialog.TrackBarContrast->setValue(5);
      dialog.ButtonOk->click();  // the position not yet applied is kept
    });
    Trigger(form, "tbBrightness");
    reference.Assign(&original);
    adjuster.AdjustBrightnessContrastSaturation(20, 5, -7);
    EXPECT_EQ(Preview(form), PixelsOfBitmap(reference));
  });
}

// ---- what a save keeps ----

// The file's content as a number that a failure can print.
size_t Checksum(const std::string& file) { return std::hash<std::string>{}(ReadFileText(file)); }

std::map<std::string, size_t> Checksums(const std::map<std::string, std::string>& contents) {
  std::map<std::string, size_t> sums;
  for (const auto& [name, content] : contents) sums[name] = std::hash<std::string>{}(content);
  return sums;
}

// Saves through the save dialog under name.
void SaveAs(TForm1& form, const std::string& name) {
  WhenModal<TKVFileDialogWindow>([name](TKVFileDialogWindow& window) {
    window.SetFileSpec(name);
    window.findChild<QPushButton*>("okButton")->click();
  });
  Trigger(form, "MSaveAs");
}

// Resize at 50 %, which saves over the shown file.
void ResizeByHalf(TForm1& form) {
  WhenModal<TFormResizeImage>([](TFormResizeImage& dialog) {
    dialog.TrackBarResize->setFocus();
    dialog.TrackBarResize->setValue(50);
    dialog.ButtonOK->click();
  });
  Trigger(form, "MResize");
}

// After Save as the preview belongs to the file written: Ctrl+S never writes over the one kept.
TEST_F(ImageCommands, SaveAfterSaveAsWritesTheNewFileOnly) {
  const size_t kept = Checksum(Pic("a.jpg"));
  Start("a.jpg", [&](TForm1& form) {
    Trigger(form, "MFlipHor");
    SaveAs(form, Pic("b.jpg"));
    EXPECT_EQ(form.ShownFile, Pic("b.jpg"));
    EXPECT_EQ(form.PanelText(2), "b.jpg");  // the file Save now writes
    const size_t written = Checksum(Pic("b.jpg"));
    Trigger(form, "MSave");  // Ctrl+S
    EXPECT_EQ(Checksum(Pic("a.jpg")), kept);
    EXPECT_EQ(Checksum(Pic("b.jpg")), written);  // nothing changed since it was written

    Trigger(form, "MFlipHor");
    auto before = Checksums(Contents());
    Trigger(form, "MSave");  // Ctrl+S
    auto after = Checksums(Contents());
    EXPECT_NE(after[Pic("b.jpg")], before[Pic("b.jpg")]);
    EXPECT_LT(MeanDifference(Decoded(Pic("b.jpg")), Preview(form)), 3.0);  // the JPEG's own loss
    after.erase(Pic("b.jpg"));
    before.erase(Pic("b.jpg"));
    EXPECT_EQ(after, before);
  });
  EXPECT_EQ(box_.Messages, std::vector<std::string>{});
  EXPECT_EQ(Checksum(Pic("a.jpg")), kept);
}

// A turn taken back, by Undo or by the opposite turn, leaves the pixels as stored: the file keeps
// its orientation tag. Pixels turned by hand are written with the tag 1.
TEST_F(ImageCommands, TheOrientationTagFollowsTheNetTurnOfThePixels) {
  const std::pair<const char*, std::vector<const char*>> rows[] = {
      {"turn, undo, resize", {"MRotate90CW", "MUndo", "resize"}},
      {"turn, turn back, resize", {"MRotate90CW", "MRotate90CCW", "resize"}},
      {"flip twice, resize", {"MFlipHor", "MFlipHor", "resize"}},
      {"flip both ways, turn twice, resize", {"MFlipHor", "MFlipVer", "MRotate90CW", "MRotate90CW", "resize"}},
      {"turn, save", {"MRotate90CW", "save"}},
  };
  for (const auto& [name, steps] : rows) {
    SCOPED_TRACE(name);
    SetUp();
    fs::copy_file(Pic("a.jpg"), Pic("o.jpg"));
    Output("exiftool -q -overwrite_original -Orientation=6 -n '" + Pic("o.jpg") + "'");
    ASSERT_EQ(Output("exiftool -s3 -Orientation -n '" + Pic("o.jpg") + "'"), "6\n");
    const bool turned = std::string(steps.back()) == "save";
    TPixels expected;
    Start("o.jpg", [&](TForm1& form) {
      TKVBitmap reference;
      reference.Assign(form.ImageDraw->GetKVBitmap());
      TKelvoraProc proc;
      proc.SetAttachedKVBitmap(&reference);
      if (turned)
        proc.Rotate(-90, true, kvrBilinear, -1);
      else
        proc.Resample(320, 240, rfFastLinear);
      expected = PixelsOfBitmap(reference);
      for (const std::string step : steps) {
        if (step == "resize")
          ResizeByHalf(form);
        else if (step == "save")
          QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
        else
          Trigger(form, step.c_str());
      }
    });
    EXPECT_EQ(box_.Messages, std::vector<std::string>{});
    EXPECT_EQ(Output("exiftool -s3 -Orientation -n '" + Pic("o.jpg") + "'"), turned ? "1\n" : "6\n");
    const TPixels saved = Decoded(Pic("o.jpg"));
    ASSERT_EQ(saved.Width, expected.Width);
    ASSERT_EQ(saved.Height, expected.Height);
    EXPECT_LT(MeanDifference(saved, expected), 5.0);  // the JPEG's own loss, twice
  }
}

// gifsicle's lines of a GIF that hold the word.
std::string InfoLines(const std::string& gif, const std::string& word) {
  return Output("gifsicle --info '" + gif + "' | grep '" + word + "'");
}

// The transparent index of a GIF's first graphic control block, or -1.
int FirstTransparentIndex(const std::string& gif) {
  const std::string bytes = ReadFileText(gif);
  auto at = [&](size_t i) { return i < bytes.size() ? int(uint8_t(bytes[i])) : 0; };
  size_t pos = 13 + (at(10) & 0x80 ? 3u << ((at(10) & 7) + 1) : 0u);
  while (at(pos) == 0x21) {
    if (at(pos + 1) == 0xF9) return at(pos + 3) & 1 ? at(pos + 6) : -1;
    for (pos += 2; at(pos) != 0 && pos < bytes.size(); pos += size_t(at(pos)) + 1) {
    }
    ++pos;
  }
  return -1;
}

// compare's count of differing pixels of two pictures flattened on grey, and of their alpha.
std::string FlatDifference(const std::string& a, const std::string& b) {
  const std::string flat = DefTEMPPATH + "flat";
  Output("convert '" + a + "' -background '#808080' -flatten '" + flat + "a.png'");
  Output("convert '" + b + "' -background '#808080' -flatten '" + flat + "b.png'");
  return Output("compare -quiet -metric AE '" + flat + "a.png' '" + flat + "b.png' null: 2>&1");
}

std::string AlphaDifference(const std::string& a, const std::string& b) {
  const std::string alpha = DefTEMPPATH + "alpha";
  Output("convert '" + a + "' -alpha extract '" + alpha + "a.png'");
  Output("convert '" + b + "' -alpha extract '" + alpha + "b.png'");
  return Output("compare -quiet -metric AE '" + alpha + "a.png' '" + alpha + "b.png' null: 2>&1");
}

// A one-frame GIF written byte by byte: a table of four colours, a graphic control block that
// declares transparent (or none when -1), and 3-bit codes, a clear code before every second
// pixel keeping the code size.
std::string HandMadeGif(int width, int height, const std::array<uint32_t, 4>& table, int transparent,
                        const std::function<int(int x, int y)>& index) {
  std::string out = "GIF89a";
  auto u16 = [&](int v) {
    out += char(v & 255);
    out += char(v >> 8);
  };
  u16(width);
  u16(height);
  out += {char(0x91), 0, 0};
  for (uint32_t c : table) out += {char(c >> 16), char(c >> 8 & 255), char(c & 255)};
  out += {0x21, char(0xF9), 4, char(transparent >= 0 ? 1 : 0), 0, 0, char(std::max(transparent, 0)), 0};
  out += char(0x2C);
  u16(0);
  u16(0);
  u16(width);
  u16(height);
  out += {0, 2};
  std::string codes;
  uint32_t bits = 0;
  int held = 0;
  auto code = [&](int c) {
    bits |= uint32_t(c) << held;
    for (held += 3; held >= 8; held -= 8, bits >>= 8) codes += char(bits & 255);
  };
  for (int n = 0; n < width * height; ++n) {
    if (n % 2 == 0) code(4);
    code(index(n % width, n / width));
  }
  code(5);
  if (held > 0) codes += char(bits & 255);
  for (size_t at = 0; at < codes.size(); at += 255) {
    const std::string part = codes.substr(at, 255);
    out += char(part.size()) + part;
  }
  out += {0, 0x3B};
  return out;
}

// A frame of a GIF written back keeps the file's looping block, takes no transparent index and
// keeps its colours: a flip adds none. The other frames keep their pixels.
TEST_F(ImageCommands, AFlippedGifFrameIsWrittenBackAsItWasFlipped) {
  struct TFirstFrame {
    const char *kind, *size, *making;
  };
  // 255 distinct colours, none of them black, in a transparent border.
  const std::string colours = DefTEMPPATH + "colours255.ppm";
  {
    std::ofstream ppm(colours);
    ppm << "P3 15 17 255\n";
    for (int i = 0; i < 255; ++i) ppm << i << ' ' << 255 - i << ' ' << (i * 7 + 1) % 256 << '\n';
  }
  const std::string colourFrame = "'" + colours + "' -sample 600% -bordercolor none -border 10";
  const TFirstFrame firstFrames[] = {
      {"black and white", "60x40", "-size 60x40 xc:white -fill black -draw 'circle 18,20 18,8'"},
      {"16 greys", "64x16", "-size 16x64 gradient:black-white -rotate 90 -colorspace gray -colors 16"},
      {"256-colour photo", "60x45", "'" BRELLWICK_TEST_DATA "/app/a.jpg' -resize 60x45! -colors 256"},
      {"255 colours and transparency", "110x122", colourFrame.c_str()},
  };
  const std::pair<const char*, const char*> loops[] = {
      {"loop count 3", "--loopcount=3"}, {"plays once", "--no-loopcount"}, {"loops forever", "--loopcount=forever"}};
  for (const auto& [kind, size, making] : firstFrames) {
    for (const auto& [looping, option] : loops) {
      if (kind == firstFrames[3].kind && option != loops[0].second) continue;  // looping has its rows above
      SCOPED_TRACE(std::string(kind) + ", " + looping);
      SetUp();
      box_.Messages.clear();
      const std::string gif = Pic("anim.gif"), original = root_ + "/anim.gif";
      const std::string sized = std::string(" -size ") + size;
      Output("convert \\( " + std::string(making) + " \\) \\(" + sized +
             " xc:red -fill blue -draw 'rectangle 2,2 20,12' \\) \\(" + sized + " xc:yellow \\) -delay 20 '" +
             original + "'");
      Output("gifsicle -b " + std::string(option) + " '" + original + "'");
      ASSERT_EQ(PagesOf(original), 3u);
      // The screen's background is the transparent entry, which transparent pixels then show.
      if (const int transparent = FirstTransparentIndex(original); transparent >= 0) {
        std::string bytes = ReadFileText(original);
        bytes[11] = char(transparent);
        std::ofstream(original, std::ios::binary) << bytes;
      }
      fs::copy_file(original, gif);
      const std::string reference = root_ + "/flipped.png";
      Output("convert '" + original + "[0]' -flop '" + reference + "'");
      Start("anim.gif", [&](TForm1& form) {
        ASSERT_EQ(form.ShownFile, gif);
        Trigger(form, "MFlipHor");
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
      });
      EXPECT_EQ(box_.Messages, std::vector<std::string>{});
      EXPECT_NE(Checksum(gif), Checksum(original));
      EXPECT_EQ(InfoLines(gif, "loop"), InfoLines(original, "loop"));
      EXPECT_EQ(InfoLines(gif, "transparent").empty(), InfoLines(original, "transparent").empty());
      EXPECT_EQ(FlatDifference(gif + "[0]", reference), "0");
      EXPECT_EQ(AlphaDifference(gif + "[0]", reference), "0");
      for (int page = 1; page < 3; ++page) EXPECT_EQ(DifferingPixels(original, gif, page), "0") << page;
    }
  }
}

// exiftool's tags and values of a file, one "group name value" a line, without the file system's
// and the image size's.
std::set<std::string> ExifLines(const std::string& file) {
  std::set<std::string> lines;
  std::istringstream all(Output("exiftool -G1 -a -s -n '" + file + "'"));
  const std::regex size("^\\[(System|File|Composite)\\]|ExifImageWidth|ExifImageHeight");
  for (std::string line; std::getline(all, line);)
    if (!std::regex_search(line, size)) lines.insert(line);
  return lines;
}

// The lines only one of the two holds, marked by the side they are on.
std::string Difference(const std::set<std::string>& after, const std::set<std::string>& before) {
  std::string text;
  for (const std::string& line : after)
    if (!before.contains(line)) text += "+ " + line + "\n";
  for (const std::string& line : before)
    if (!after.contains(line)) text += "- " + line + "\n";
  return text;
}

std::set<std::string> Without(std::set<std::string> lines, const std::string& pattern) {
  std::erase_if(lines, [&](const std::string& line) { return std::regex_search(line, std::regex(pattern)); });
  return lines;
}

// A camera's EXIF block is written back as it was, and no JFIF header is added to a file that had
// none: Resize changes only the image size in it; a turn changes the orientation and drops the
// thumbnail that no longer shows the picture.
TEST_F(ImageCommands, ACameraPhotoKeepsItsExifBlock) {
  const std::string thumb = root_ + "/thumb.jpg";
  const std::string tags =
      " -Make=Canon '-Model=PowerShot S40' -IFD0:XResolution=180 -IFD0:YResolution=180 -IFD0:ResolutionUnit=2"
      " -YCbCrPositioning=1"
      " -ExposureTime=0.004 -FNumber=4.9 -ExposureMode=0 -WhiteBalance=0 -DigitalZoomRatio=1 -SceneCaptureType=0"
      " -CustomRendered=0 '-ComponentsConfiguration=1 2 3 0' -ExifVersion=0220 -InteropIndex=R98"
      " -ExifImageWidth=640 -ExifImageHeight=480 -Orientation=6 '-DateTimeOriginal=2003:12:14 12:01:44'";
  const std::pair<const char*, bool> rows[] = {{"resize", false}, {"turn and save", true}};
  for (const auto& [name, turn] : rows) {
    SCOPED_TRACE(name);
    SetUp();
    box_.Messages.clear();
    fs::copy_file(Pic("a.jpg"), Pic("camera.jpg"));
    Output("convert '" + Pic("a.jpg") + "' -resize 160x120 '" + thumb + "'");
    Output("exiftool -q -n -overwrite_original -JFIF:all=" + tags + " '-ThumbnailImage<=" + thumb + "' '" +
           Pic("camera.jpg") + "'");
    const std::set<std::string> before = ExifLines(Pic("camera.jpg"));
    ASSERT_TRUE(before.contains("[IFD0]          XResolution                     : 180")) << Output("exiftool -G1 -a -s -n " + Pic("camera.jpg"));
    ASSERT_LT(Without(before, "IFD1").size(), before.size()) << "the fixture has its thumbnail";
    ASSERT_EQ(Without(before, "JFIF").size(), before.size()) << "a camera's file has no JFIF header";
    Start("camera.jpg", [&](TForm1& form) {
      if (turn) {
        Trigger(form, "MRotate90CW");
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
      } else {
        ResizeByHalf(form);
      }
    });
    EXPECT_EQ(box_.Messages, std::vector<std::string>{});
    const std::set<std::string> after = ExifLines(Pic("camera.jpg"));
    if (turn) {
      EXPECT_EQ(Difference(Without(after, "Orientation"), Without(Without(before, "Orientation"), "IFD1")), "");
      EXPECT_TRUE(after.contains("[IFD0]          Orientation                     : 1"));
    } else {
      EXPECT_EQ(Difference(after, before), "");
      EXPECT_EQ(Output("exiftool -s3 -n -ExifImageWidth -ExifImageHeight '" + Pic("camera.jpg") + "'"), "320\n240\n");
    }
  }
}

// A page acquired while a tagged camera photo or a JPEG TIFF is shown starts from nothing: saved
// as JPEG and as TIFF it carries no make, position, thumbnail, orientation, compression or texts
// of that file.
TEST_F(ImageCommands, AnAcquiredPageCarriesNothingOfTheFileShownBefore) {
  const std::string thumb = root_ + "/thumb.jpg";
  Output("convert '" + Pic("a.jpg") + "' -resize 160x120 '" + thumb + "'");
  fs::copy_file(Pic("a.jpg"), Pic("camera.jpg"));
  Output("exiftool -q -n -overwrite_original -Make=ProbeMake -Orientation=6 -GPSLatitude=48.8 -GPSLatitudeRef=N"
         " -UserComment=ProbeComment -JFIF:XResolution=2 -JFIF:YResolution=1 -JFIF:ResolutionUnit=0"
         " '-ThumbnailImage<=" + thumb + "' '" + Pic("camera.jpg") + "'");
  ASSERT_NE(Output("exiftool -s3 -Make '" + Pic("camera.jpg") + "'"), "");
  Output("convert '" + Pic("a.jpg") + "' -compress JPEG '" + Pic("jpeg.tif") + "'");
  Output("tiffset -s 269 ProbeDocument '" + Pic("jpeg.tif") + "'; tiffset -s 270 ProbeText '" + Pic("jpeg.tif") + "'");
  ASSERT_NE(Output("tiffinfo '" + Pic("jpeg.tif") + "'").find("ProbeDocument"), std::string::npos);
  for (const char* shown : {"camera.jpg", "jpeg.tif"}) {
    SCOPED_TRACE(shown);
    Start(shown, [&](TForm1& form) {
      ASSERT_EQ(form.ShownFile, Pic(shown));
      TKVBitmap page(40, 30, kv24RGB);
      for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40 * 3; ++x) page.GetScanLine(y)[x] = uint8_t(x * 2 + y * 7);
      bool handled = false;
      form.AcquireBitmap(nullptr, &page, handled);
      for (const char* type : {".jpg", ".tif"}) {
        const std::string out = Pic(std::string("page-") + shown + type);
        WhenModal<TKVFileDialogWindow>([out](TKVFileDialogWindow& window) {
          window.SetFileSpec(out);
          window.findChild<QPushButton*>("okButton")->click();
        });
        Trigger(form, "MSaveAs");
      }
    });
    for (const char* type : {".jpg", ".tif"}) {
      const std::string out = Pic(std::string("page-") + shown + type);
      SCOPED_TRACE(out);
      ASSERT_TRUE(fs::exists(out));
      const std::string exif = Output("exiftool -a -G1 -s -n '" + out + "'");
      for (const char* absent : {"Probe", "GPS", "Thumbnail"}) EXPECT_EQ(exif.find(absent), std::string::npos) << absent << "\n" << exif;
      EXPECT_NE(Output("exiftool -s3 -n -JFIF:XResolution -JFIF:YResolution '" + out + "'"), "2\n1\n");  // the photo's ratio
      const std::string orientation = Output("exiftool -s3 -n -Orientation '" + out + "'");
      EXPECT_TRUE(orientation == "" || orientation == "1\n") << orientation;
      if (std::string(type) == ".tif") {
        const std::string info = Output("tiffinfo '" + out + "' 2>&1");
        for (const char* absent : {"JPEG", "Document Name", "ProbeText"}) EXPECT_EQ(info.find(absent), std::string::npos) << absent << "\n" << info;
      }
    }
  }
  EXPECT_EQ(box_.Messages, std::vector<std::string>{});
}

// A TIFF page that asks to be turned keeps asking after Resize; turned by hand it asks no more.
TEST_F(ImageCommands, ATiffKeepsItsOrientationTagUnlessTurned) {
  for (const bool turn : {false, true}) {
    SCOPED_TRACE(turn ? "turned" : "resized");
    SetUp();
    box_.Messages.clear();
    const std::string tif = Pic("fax.tif");
    Output("convert -size 64x32 xc:white -fill black -draw 'rectangle 4,4 20,12' -monochrome -compress Group4 '" + tif + "'");
    Output("tiffset -s 274 6 '" + tif + "'");
    ASSERT_NE(Output("tiffinfo '" + tif + "'").find("row 0 rhs, col 0 top"), std::string::npos);
    Start("fax.tif", [&](TForm1& form) {
      if (turn) {
        Trigger(form, "MRotate90CW");
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
      } else {
        ResizeByHalf(form);
      }
    });
    EXPECT_EQ(box_.Messages, std::vector<std::string>{});
    const std::string info = Output("tiffinfo '" + tif + "' 2>&1");
    EXPECT_NE(info.find(turn ? "Image Width: 32 Image Length: 64" : "Image Width: 32 Image Length: 16"), std::string::npos)
        << info;
    if (turn)
      EXPECT_TRUE(info.find("Orientation") == std::string::npos || info.find("row 0 top, col 0 lhs") != std::string::npos) << info;
    else
      EXPECT_NE(info.find("row 0 rhs, col 0 top"), std::string::npos) << info;
  }
}

// The PNG file with a zTXt chunk of keyword and text added after its header.
void AddCompressedText(const std::string& fileName, const std::string& keyword, const std::string& text) {
  std::string png = ReadFileText(fileName);
  std::string packed(compressBound(uLong(text.size())), '\0');
  uLongf length = packed.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(text.data()),
                      uLong(text.size()), 9),
            Z_OK);
  const std::string data = keyword + std::string(2, '\0') + packed.substr(0, length);
  std::string chunk = "zTXt" + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size()));
  std::string big;
  for (const uint32_t v : {uint32_t(data.size()), uint32_t(crc)})
    for (int shift : {24, 16, 8, 0}) big += char(v >> shift);
  png.insert(33, big.substr(0, 4) + chunk + big.substr(4));
  std::ofstream(fileName, std::ios::binary) << png;
}

// Ctrl+S after a turn keeps every text of a PNG: those after its image data, and a compressed
// text of 7.2 MB in a file of 17 KB, kept as it was stored.
TEST_F(ImageCommands, ATurnedPngKeepsItsTexts) {
  std::string log;
  for (int line = 0; log.size() < 7200000; ++line)
    log += line % 1000 == 0 ? "-- batch " + std::to_string(line / 1000) + " --\n" : "tile written\n";
  log.resize(7200000);
  fs::copy_file(BRELLWICK_TEST_DATA "/png/texts_after_image.png", Pic("texts.png"));
  fs::copy_file(BRELLWICK_TEST_DATA "/png/texts_after_image.png", Pic("log.png"));
  AddCompressedText(Pic("log.png"), "log", log);
  ASSERT_LT(fs::file_size(Pic("log.png")), 20000u);
  const std::string texts = "exiftool -s -Comment -Datecreate -Datemodify '";
  for (const char* name : {"texts.png", "log.png"}) {
    SCOPED_TRACE(name);
    const std::string before = Output(texts + Pic(name) + "'");
    ASSERT_NE(before.find("kept note"), std::string::npos) << before;
    Start(name, [&](TForm1& form) {
      Trigger(form, "MRotate90CW");
      QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    });
    EXPECT_EQ(box_.Messages, std::vector<std::string>{});
    EXPECT_EQ(Output("identify -format %wx%h '" + Pic(name) + "'"), "2x3");
    EXPECT_EQ(Output(texts + Pic(name) + "'"), before);
  }
  EXPECT_LT(fs::file_size(Pic("log.png")), 20000u);
  EXPECT_TRUE(Output("exiftool -b -Log '" + Pic("log.png") + "'") == log);
}

// The status bar shows a GIF's own size, not that of its thumbnail.
TEST_F(ImageCommands, TheStatusBarShowsAGifsOwnSize) {
  for (const char* frames : {"xc:red", "xc:red xc:blue"}) {
    SCOPED_TRACE(frames);
    SetUp();
    Output("convert -size 245x245 " + std::string(frames) + " '" + Pic("g.gif") + "'");
    Start("g.gif", [&](TForm1& form) {
      ASSERT_EQ(form.ShownFile, Pic("g.gif"));
      EXPECT_EQ(form.PanelText(3), "245x245x24");
    });
  }
}

// A file the user may not write is refused with a message and left as it was, also one of
// several pages.
TEST_F(ImageCommands, SaveRefusesAFileTheUserMayNotWrite) {
  const bool root = geteuid() == 0;
  // The folder would allow the rename, and the way to it is open to the other user.
  std::vector<std::pair<fs::path, fs::perms>> opened;
  if (root) {
    for (fs::path dir = pics_; dir.string().size() >= DefTEMPPATH.size() - 1 && dir != dir.root_path();
         dir = dir.parent_path()) {
      opened.emplace_back(dir, fs::status(dir).permissions());
      fs::permissions(dir, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    }
    fs::permissions(pics_, fs::perms(0777));
  }
  for (const char* file : {"a.jpg", "three.tif"}) {
    SCOPED_TRACE(file);
    if (!fs::exists(Pic(file))) fs::copy_file(BRELLWICK_TEST_DATA "/pages/" + std::string(file), Pic(file));
    ASSERT_EQ(chmod(Pic(file).c_str(), 0444), 0);
    const size_t before = Checksum(Pic(file));
    box_.Messages.clear();
    Start(file, [&](TForm1& form) {
      Trigger(form, "MFlipHor");
      // As a user other than root, whom the mode does not stop.
      if (root) {
        ASSERT_EQ(seteuid(65534), 0);
      }
      QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
      if (root) {
        ASSERT_EQ(seteuid(0), 0);
      }
    });
    ASSERT_EQ(box_.Messages.size(), 1u);
    EXPECT_NE(box_.Messages[0].find("Cannot replace file"), std::string::npos) << box_.Messages[0];
    EXPECT_EQ(Checksum(Pic(file)), before);
    for (const auto& [name, content] : Contents()) EXPECT_EQ(name.find(".kvsave"), std::string::npos) << name;
  }
  for (const auto& [dir, permissions] : opened) fs::permissions(dir, permissions);
}

// A one-frame GIF is written with a transparent entry only where its pixels are transparent: an
// entry the frame declares and does not use takes none of its colours along.
TEST_F(ImageCommands, AOneFrameGifKeepsItsOpaquePixelsOpaque) {
  const std::array<uint32_t, 4> table = {0x000000, 0xFFFFFF, 0xFF0000, 0xFAFAFA};
  const auto threeColours = [](int x, int y) { return (x / 5 + y / 5) % 3; };
  const auto withHole = [&](int x, int y) { return x >= 8 && x < 32 && y >= 6 && y < 24 ? 3 : threeColours(x, y); };
  const std::pair<const char*, std::function<int(int, int)>> frames[] = {
      {"unused transparent entry", threeColours}, {"transparent pixels", withHole}};
  for (const auto& [kind, index] : frames) {
    for (const bool resize : {false, true}) {
      SCOPED_TRACE(std::string(kind) + (resize ? ", resize" : ", flip"));
      SetUp();
      box_.Messages.clear();
      const std::string gif = Pic("t.gif"), original = root_ + "/t.gif", reference = root_ + "/flopped.png";
      std::ofstream(original, std::ios::binary) << HandMadeGif(40, 30, table, 3, index);
      ASSERT_EQ(Output("identify -format %wx%h '" + original + "'"), "40x30");
      fs::copy_file(original, gif);
      Output("convert '" + original + "' -flop '" + reference + "'");
      Start("t.gif", [&](TForm1& form) {
        ASSERT_EQ(form.ShownFile, gif);
        if (resize) {
          ResizeByHalf(form);
        } else {
          Trigger(form, "MFlipHor");
          QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
        }
      });
      EXPECT_EQ(box_.Messages, std::vector<std::string>{});
      ASSERT_NE(Checksum(gif), Checksum(original));
      const std::string alphaAt = "convert '" + gif + "' -format '%[fx:p{1,1}.a] %[fx:p{10,7}.a]' info:";
      if (!resize) {
        EXPECT_EQ(FlatDifference(gif, reference), "0");
        EXPECT_EQ(AlphaDifference(gif, reference), "0");
      } else if (index(20, 15) == 3) {
        EXPECT_EQ(Output(alphaAt), "1 0");  // a corner opaque, the hole transparent
      } else {
        EXPECT_EQ(Output("identify -format %[opaque] '" + gif + "'"), "true");
      }
    }
  }
}

// A load starts from orientation 1 and no transparency: a file without them takes nothing of the
// file shown before into what Save as writes.
TEST_F(ImageCommands, SaveAsWritesNothingOfTheFileShownBefore) {
  struct TRow {
    const char *first, *second, *written;
  };
  const TRow rows[] = {{"o.jpg", "g.gif", "out.tif"}, {"o.jpg", "plain.jpg", "out.tif"}, {"t.gif", "plain.jpg", "out.gif"}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.first) + " then " + row.second);
    SetUp();
    box_.Messages.clear();
    fs::copy_file(Pic("a.jpg"), Pic("o.jpg"));
    Output("exiftool -q -overwrite_original -Orientation=6 -n '" + Pic("o.jpg") + "'");
    ASSERT_EQ(Output("exiftool -s3 -Orientation -n '" + Pic("o.jpg") + "'"), "6\n");
    fs::copy_file(Pic("a.jpg"), Pic("plain.jpg"));
    Output("exiftool -q -overwrite_original -all= '" + Pic("plain.jpg") + "'");
    Output("convert -size 32x16 xc:red -fill blue -draw 'rectangle 0,0 7,7' '" + Pic("g.gif") + "'");
    Output("convert -size 32x16 xc:red -fill blue -draw 'rectangle 0,0 7,7' -transparent blue '" + Pic("t.gif") + "'");
    ASSERT_FALSE(InfoLines(Pic("t.gif"), "transparent").empty());
    Start(row.first, [&](TForm1& form) {
      ASSERT_EQ(form.ShownFile, Pic(row.first));
      form.KelvoraMView1->SetSelectedItem(IndexOf(form, row.second));
      form.KelvoraMView1ImageSelect(form.KelvoraMView1, IndexOf(form, row.second));
      ASSERT_EQ(form.ShownFile, Pic(row.second));
      SaveAs(form, Pic(row.written));
    });
    EXPECT_EQ(box_.Messages, std::vector<std::string>{});
    ASSERT_TRUE(fs::exists(Pic(row.written)));
    if (std::string(row.written) == "out.tif") {
      const std::string info = Output("tiffinfo '" + Pic(row.written) + "' 2>&1");
      EXPECT_TRUE(info.find("Orientation") == std::string::npos || info.find("row 0 top, col 0 lhs") != std::string::npos)
          << info;
    } else {
      EXPECT_EQ(InfoLines(Pic(row.written), "transparent"), "");
    }
  }
}

// A JPEG written from a file shown after another JPEG takes its JFIF header from its own file
// only: a camera file without one, or a density without unit, before it changes nothing.
TEST_F(ImageCommands, AJpegSavedAfterAnotherKeepsNoneOfItsJfifHeader) {
  struct TRow {
    const char *first, *second;
  };
  for (const TRow row : {TRow{"cam.jpg", "e.tif"}, TRow{"u.jpg", "d.jpg"}, TRow{"u.jpg", "p.png"}}) {
    SCOPED_TRACE(std::string(row.first) + " then " + row.second);
    SetUp();
    box_.Messages.clear();
    fs::copy_file(Pic("a.jpg"), Pic("cam.jpg"));
    Output("exiftool -q -overwrite_original -JFIF:all= -Make=Camera '" + Pic("cam.jpg") + "'");
    ASSERT_EQ(Output("exiftool -s3 -JFIF:JFIFVersion -Make '" + Pic("cam.jpg") + "'"), "Camera\n");
    std::string bytes = ReadFileText(Pic("a.jpg"));
    const size_t jfif = bytes.find(std::string("JFIF\0", 5));
    ASSERT_NE(jfif, std::string::npos);
    bytes.replace(jfif + 7, 5, std::string("\0\0\2\0\1", 5));  // no unit, 2:1
    std::ofstream(Pic("u.jpg"), std::ios::binary) << bytes;
    const std::string dpi = " -density 150 -units PixelsPerInch '";
    Output("convert '" + Pic("a.jpg") + "'" + dpi + Pic("d.jpg") + "'");
    Output("convert '" + Pic("a.jpg") + "'" + dpi + Pic("p.png") + "'");
    Output("convert '" + Pic("a.jpg") + "'" + dpi + Pic("e.tif") + "'");
    Output("exiftool -q -overwrite_original -DateTimeOriginal='2020:01:02 03:04:05' '" + Pic("e.tif") + "'");
    ASSERT_EQ(Output("exiftool -s3 -DateTimeOriginal '" + Pic("e.tif") + "'"), "2020:01:02 03:04:05\n");
    Start(row.first, [&](TForm1& form) {
      ASSERT_EQ(form.ShownFile, Pic(row.first));
      form.KelvoraMView1->SetSelectedItem(IndexOf(form, row.second));
      form.KelvoraMView1ImageSelect(form.KelvoraMView1, IndexOf(form, row.second));
      ASSERT_EQ(form.ShownFile, Pic(row.second));
      SaveAs(form, Pic("out.jpg"));
    });
    EXPECT_EQ(box_.Messages, std::vector<std::string>{});
    EXPECT_EQ(Output("exiftool -s3 -n -JFIF:ResolutionUnit -JFIF:XResolution -JFIF:YResolution '" + Pic("out.jpg") + "'"),
              "1\n150\n150\n");
  }
}

// A JFIF density without unit is an aspect ratio: it is written back as one, turned with the
// pixels.
TEST_F(ImageCommands, AJfifAspectRatioWithoutUnitIsKept) {
  struct TRow {
    int x, y;
    bool turn;
    const char* written;
  };
  for (const TRow row : {TRow{1, 1, false, "0\n1\n1\n"}, TRow{2, 1, false, "0\n2\n1\n"}, TRow{2, 1, true, "0\n1\n2\n"}}) {
    SCOPED_TRACE(std::to_string(row.x) + ":" + std::to_string(row.y) + (row.turn ? " turned" : ""));
    SetUp();
    std::string bytes = ReadFileText(Pic("a.jpg"));
    const size_t jfif = bytes.find(std::string("JFIF\0", 5));
    ASSERT_NE(jfif, std::string::npos);
    bytes[jfif + 7] = 0;
    bytes[jfif + 8] = 0;
    bytes[jfif + 9] = char(row.x);
    bytes[jfif + 10] = 0;
    bytes[jfif + 11] = char(row.y);
    std::ofstream(Pic("u.jpg"), std::ios::binary) << bytes;
    const std::string read = "exiftool -s3 -n -JFIF:ResolutionUnit -JFIF:XResolution -JFIF:YResolution '" + Pic("u.jpg") + "'";
    ASSERT_EQ(Output(read), "0\n" + std::to_string(row.x) + "\n" + std::to_string(row.y) + "\n");
    Start("u.jpg", [&](TForm1& form) {
      if (row.turn) Trigger(form, "MRotate90CW");
      ResizeByHalf(form);
    });
    EXPECT_EQ(box_.Messages, std::vector<std::string>{});
    EXPECT_EQ(Output(read), row.written);
  }
}

// An icon file of one image, with the image stored as a bitmap (32 bits, opaque) or as PNG.
// An icon image's data: the PNG file's bytes, or a 32-bit bitmap of a gradient.
std::string IconImage(int size, bool png, const std::string& pngFile) {
  if (png) return ReadFileText(pngFile);
  std::string header(40, '\0');
  auto put = [](std::string& to, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) to[at + size_t(i)] = char(v >> (8 * i));
  };
  put(header, 0, 40, 4);
  put(header, 4, uint32_t(size), 4);
  put(header, 8, uint32_t(size * 2), 4);
  put(header, 12, 1, 2);
  put(header, 14, 32, 2);
  std::string image = header;
  for (int y = size - 1; y >= 0; --y)
    for (int x = 0; x < size; ++x) image += {char(x * 255 / size), char(y * 255 / size), char((x + y) % 256), char(255)};
  image += std::string(size_t((size + 31) / 32 * 4 * size), '\0');  // the mask: every pixel shown
  return image;
}

// An icon file of the images, each with its side (256 and more stored as 0) and its data.
std::string IconFile(const std::vector<std::pair<int, std::string>>& images) {
  std::string file = {0, 0, 1, 0, char(images.size()), 0};
  uint32_t offset = uint32_t(6 + 16 * images.size());
  for (const auto& [size, image] : images) {
    const char side = size >= 256 ? 0 : char(size);
    file += {side, side, 0, 0, 1, 0, 32, 0};
    for (uint32_t v : {uint32_t(image.size()), offset})
      for (int i = 0; i < 4; ++i) file += char(v >> (8 * i));
    offset += uint32_t(image.size());
  }
  for (const auto& entry : images) file += entry.second;
  return file;
}

std::string OneImageIcon(int size, bool png, const std::string& pngFile) {
  return IconFile({{size, IconImage(size, png, pngFile)}});
}

// An icon of one image is written back at its own size, 256 pixels (stored as 0) included.
TEST_F(ImageCommands, AOneImageIconIsSavedAtItsOwnSize) {
  for (const int size : {16, 255, 256}) {
    for (const bool png : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (png ? " PNG" : " bitmap"));
      SetUp();
      box_.Messages.clear();
      const std::string original = root_ + "/i.ico", picture = root_ + "/i.png", reference = root_ + "/flopped.png";
      const std::string side = std::to_string(size);
      Output("convert -size " + side + "x" + side + " gradient:red-blue \\( -size " + side + "x" + side +
             " xc:none -fill yellow -draw 'rectangle 0,0 3,7' \\) -composite -alpha off 'PNG32:" + picture + "'");
      std::ofstream(original, std::ios::binary) << OneImageIcon(size, png, picture);
      ASSERT_EQ(Output("identify -format '%wx%h ' '" + original + "'"), side + "x" + side + " ");
      fs::copy_file(original, Pic("i.ico"));
      Output("convert '" + original + "' -flop '" + reference + "'");
      Start("i.ico", [&](TForm1& form) {
        ASSERT_EQ(form.ShownFile, Pic("i.ico"));
        Trigger(form, "MFlipHor");
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
      });
      EXPECT_EQ(box_.Messages, std::vector<std::string>{});
      EXPECT_EQ(Output("identify -format '%wx%h ' '" + Pic("i.ico") + "'"), side + "x" + side + " ");
      EXPECT_EQ(FlatDifference(Pic("i.ico"), reference), "0");
    }
  }
}

// Save as of an icon of several images to a new icon keeps each other image at its size and in
// its form (a 512 px PNG stays so), as Save does.
TEST_F(ImageCommands, SaveAsOfAnIconOfSeveralImagesKeepsTheOthers) {
  const std::string large = root_ + "/large.png", original = root_ + "/pair.ico", saved = root_ + "/saved.ico";
  const std::string reference = root_ + "/flopped.png";
  Output("convert -size 512x512 gradient:red-blue -alpha off 'PNG32:" + large + "'");
  std::ofstream(original, std::ios::binary) << IconFile({{48, IconImage(48, false, "")}, {512, IconImage(512, true, large)}});
  ASSERT_EQ(Output("identify -format '%wx%h ' '" + original + "'"), "48x48 512x512 ");
  fs::copy_file(original, Pic("pair.ico"));
  Output("convert '" + original + "[0]' -flop '" + reference + "'");
  Start("pair.ico", [&](TForm1& form) {
    ASSERT_EQ(form.ShownFile, Pic("pair.ico"));
    Trigger(form, "MFlipHor");
    SaveAs(form, saved);
    EXPECT_EQ(form.ShownFile, saved);
  });
  EXPECT_EQ(box_.Messages, std::vector<std::string>{});
  EXPECT_EQ(Output("identify -format '%wx%h ' '" + saved + "'"), "48x48 512x512 ");
  EXPECT_EQ(Output("icotool -l '" + saved + "' 2>/dev/null"), Output("icotool -l '" + original + "' 2>/dev/null"));
  EXPECT_EQ(FlatDifference(saved + "[0]", reference), "0");
  EXPECT_EQ(DifferingPixels(original, saved, 1), "0");
  EXPECT_EQ(ReadFileText(Pic("pair.ico")), ReadFileText(original));
  const std::string icon = ReadFileText(saved), png = ReadFileText(large);
  EXPECT_NE(icon.find(png), std::string::npos) << "the 512 px image keeps its PNG bytes";
}

}  // namespace
