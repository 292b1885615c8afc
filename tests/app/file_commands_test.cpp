// The Edit menu's file commands run in the viewer in-process, on a fresh copy of tests/data/app
// per test, with scripted input boxes and file operation answers.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QLocale>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <tuple>

#include "app/main_window.h"
#include "app/pixel_digest.h"
#include "app/same_file.h"
#include "app/size_text.h"
#include "app/start.h"
#include "imaging/core/bitmap.h"
#include "imaging/dialogs/file_dialog_window.h"
#include "imaging/io/kelvora_io.h"
#include "imaging/processing/kelvora_proc.h"
#include "imaging/view/image_view.h"
#include "imaging/view/thumbnail_caption.h"
#include "imaging/view/thumbnail_grid.h"
#include "platform/input_query.h"
#include "platform/key_codes.h"
#include "platform/message_box.h"
#include "platform/temp_path.h"
#include "shell/file_operation.h"
#include "shell/shell_tree_view.h"
#include "tests/shell/file_operation_doubles.h"
#include "tests/app/window_fixture.h"
#include "tests/support/command_output.h"
#include "tests/support/file_text.h"

namespace fs = std::filesystem;

namespace {

// The process's trash and volumes, with an error injected into the move of one file: an
// input/output error, or EXDEV, which makes the move a copy as across file systems.
class TFailingSystem : public IFileOpSystem {
public:
  TFailingSystem(IFileOpSystem& real, std::string failing, int error)
      : real_(real), failing_(std::move(failing)), error_(error) {}
  uint64_t VolumeOf(const std::string& path) override { return real_.VolumeOf(path); }
  std::string TopDirOf(const std::string& path) override { return real_.TopDirOf(path); }
  std::string HomeTrash() override { return real_.HomeTrash(); }
  std::vector<std::string> TrashBases() override { return real_.TrashBases(); }
  int BeforeRename(const std::string& from, const std::string&) override { return from == failing_ ? error_ : 0; }

private:
  IFileOpSystem& real_;
  std::string failing_;
  int error_;
};

// Runs every operation through the engine with scripted answers.
class TScriptedRunner : public IFileOpRunner {
public:
  TScriptedRunner() { SetFileOpRunner(this); }
  ~TScriptedRunner() override { SetFileOpRunner(nullptr); }
  TFileOpResult Run(const TFileOpRequest& request) override {
    ++Runs;
    std::unique_ptr<IFileOpSystem> real = MakeNamespaceFileOpSystem();
    TFailingSystem system(*real, FailingFile, FailingError);
    TFileOperationEngine engine(UI, system);
    return engine.Run(request);
  }
  TScriptedFileOpUI UI;
  std::string FailingFile;
  int FailingError = EIO;
  int Runs = 0;
};

// The input box's answer that keeps the proposed text.
const std::string kKeep = "(keep)";

struct TQuestion {
  std::string Caption, Prompt, Value;
  bool operator==(const TQuestion&) const = default;
};

// The window's harness on a fresh copy of tests/data/app, with the program's language files.
class FileCommands : public TAppWindowTest {
protected:
  void SetUp() override { Fresh("0"); }
  // A folder of its own per test and round, so that the trash tells their files apart.
  void Fresh(const std::string& round) {
    pics_ = root_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + round;
    fs::remove_all(pics_);
    fs::copy(BRELLWICK_TEST_DATA "/app", pics_, fs::copy_options::recursive);
    fs::remove_all(root_ + "/language");
    fs::copy(BRELLWICK_TEST_DATA "/../../app/language", root_ + "/language", fs::copy_options::recursive);
    std::ofstream(root_ + "/brellwick.ini") << "[Options]\nfirstStart=0\ncheckUpdateAtStart=0\nLast Folder=" << pics_
                                            << "\n";
    SetInputQuery([this](const std::string& caption, const std::string& prompt, std::string& value) {
      questions_.push_back({caption, prompt, value});
      if (answers_.empty()) return false;
      const std::optional<std::string> answer = answers_.front();
      answers_.pop_front();
      if (answer && *answer != kKeep) value = *answer;
      return answer.has_value();
    });
  }
  void TearDown() override { SetInputQuery(nullptr); }

  static int32_t IndexOf(TForm1& form, const std::string& name) {
    for (int32_t i = 0; i < form.KelvoraMView1->GetImageCount(); ++i)
      if (fs::path(form.KelvoraMView1->GetImageFileName(i)).filename() == name) return i;
    return -1;
  }
  static std::vector<std::string> GridNames(TForm1& form) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < form.KelvoraMView1->GetImageCount(); ++i)
      names.push_back(fs::path(form.KelvoraMView1->GetImageFileName(i)).filename().string());
    return names;
  }
  // Selects the named items as a user would, the first one shown in the preview.
  static void Select(TForm1& form, const std::vector<std::string>& names) {
    const int32_t first = IndexOf(form, names.front());
    form.KelvoraMView1->SetSelectedItem(first);
    form.KelvoraMView1ImageSelect(form.KelvoraMView1, first);
    for (size_t i = 1; i < names.size(); ++i) form.KelvoraMView1->AddToMultiSelection(IndexOf(form, names[i]));
    form.CurrentIndex = IndexOf(form, names.back());
  }
  // The steps run on the active window, where the shortcuts reach.
  void Run(const std::function<void(TForm1&)>& steps, const std::vector<std::string>& args = {}) {
    RunActiveViewer(root_ + "/brellwick", args, &box_, steps);
  }
  static void Key(TForm1& form, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
    QTest::keyClick(&form, key, modifiers);
  }
  std::string Pic(const std::string& name) const { return pics_ + "/" + name; }
  // A size panel's text for the items: the label, their count and their files' size.
  static std::string SizePanel(TForm1& form, const std::string& label, const std::vector<int32_t>& items) {
    int64_t size = 0;
    for (int32_t index : items) size += int64_t(fs::file_size(form.KelvoraMView1->GetImageFileName(index)));
    return label + std::to_string(items.size()) + " (" + SizeToText(size, QLocale::system()) + ")";
  }
  static std::string FolderPanelFor(TForm1& form) {
    std::vector<int32_t> all(static_cast<size_t>(form.KelvoraMView1->GetImageCount()));
    std::iota(all.begin(), all.end(), 0);
    return SizePanel(form, "Files: ", all);
  }
  static std::string SelectionPanelFor(TForm1& form) {
    return SizePanel(form, "Selected: ", form.KelvoraMView1->GetMultiSelection());
  }
  std::string TrashList() const {
    return CommandOutput("XDG_DATA_HOME='" + std::string(getenv("XDG_DATA_HOME")) + "' trash-list 2>&1");
  }

  std::string pics_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<TQuestion> questions_;
  TScriptedRunner runner_;
};

TEST_F(FileCommands, CopyToTheShownFolderMakesRenamedCopiesAndLeavesTheGrid) {
  answers_ = {kKeep};
  Run([this](TForm1& form) {
    const std::vector<std::string> before = GridNames(form);
    Select(form, {"a.jpg", "c.bmp"});
    Key(form, Qt::Key_C);
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0], (TQuestion{"Copy Files", "Destination folder:", form.CurrentFolder}));
    EXPECT_EQ(runner_.Runs, 1);
    EXPECT_EQ(ReadFileText(Pic("a (copy).jpg")), ReadFileText(Pic("a.jpg")));
    EXPECT_EQ(ReadFileText(Pic("c (copy).bmp")), ReadFileText(Pic("c.bmp")));
    EXPECT_EQ(GridNames(form), before);
    EXPECT_EQ(form.CurrentIndex, IndexOf(form, "c.bmp"));
  });
  EXPECT_TRUE(box_.Messages.empty());
}

TEST_F(FileCommands, MoveToARelativeFolderLandsInTheShownFolderAndTheItemsLeave) {
  answers_ = {"dest"};
  Run([this](TForm1& form) {
    Select(form, {"a.jpg", "c.bmp"});
    ASSERT_EQ(form.ShownFile, Pic("a.jpg"));
    Key(form, Qt::Key_X);
    EXPECT_EQ(questions_.at(0).Caption, "Move Files");
    EXPECT_TRUE(fs::exists(Pic("dest/a.jpg")));
    EXPECT_TRUE(fs::exists(Pic("dest/c.bmp")));
    EXPECT_FALSE(fs::exists(Pic("a.jpg")));
    EXPECT_EQ(GridNames(form), (std::vector<std::string>{"B.png", "bad.jpg", "d.jpg"}));
    EXPECT_EQ(form.PanelText(0), FolderPanelFor(form));
    EXPECT_EQ(form.ShownFile, Pic("bad.jpg"));  // the item in a.jpg's place
  });
}

TEST_F(FileCommands, DeleteOfThreeAsksOnceAndSendsThemToTheTrashByEachOfItsThreeRows) {
  for (const char* row : {"Ctrl+D", "tbDelete", "PMDelete"}) {
    SCOPED_TRACE(row);
    Fresh(row);
    runner_.UI.DeleteQuestions = 0;
    Run([&](TForm1& form) {
      Select(form, {"B.png", "c.bmp", "d.jpg"});
      if (std::string(row) == "Ctrl+D") Key(form, Qt::Key_D);
      else form.Command(row)->trigger();
      EXPECT_EQ(runner_.UI.DeleteQuestions, 1);
      EXPECT_EQ(GridNames(form), (std::vector<std::string>{"a.jpg", "bad.jpg"}));
      EXPECT_EQ(form.PanelText(0), FolderPanelFor(form));
      EXPECT_EQ(form.PanelText(1), SelectionPanelFor(form));
      // The item that took the first one's place is shown.
      EXPECT_EQ(form.ShownFile, Pic("a.jpg"));
      EXPECT_EQ(form.PanelText(2), "a.jpg");
    });
    EXPECT_TRUE(questions_.empty());
    const std::string trash = TrashList();
    for (const char* name : {"B.png", "c.bmp", "d.jpg"}) {
      EXPECT_FALSE(fs::exists(Pic(name)));
      EXPECT_NE(trash.find(" " + Pic(name) + "\n"), std::string::npos) << trash;
    }
    EXPECT_EQ(trash.find(" " + Pic("a.jpg") + "\n"), std::string::npos);
  }
}

// After Open the file commands act on the opened file, which Open selects in its own folder.
TEST_F(FileCommands, AfterOpenDeleteSendsTheOpenedFileToTheTrash) {
  Run([this](TForm1& form) {
    Select(form, {"a.jpg"});
    std::function<void(int)> choose = [&](int triesLeft) {
      auto* window = dynamic_cast<TKVFileDialogWindow*>(QApplication::activeModalWidget());
      if (!window && triesLeft > 0) {
        QTimer::singleShot(10, [&, triesLeft] { choose(triesLeft - 1); });
        return;
      }
      ASSERT_NE(window, nullptr);
      window->SetFileSpec(Pic("sub/e.png"));
      window->findChild<QPushButton*>("okButton")->click();
    };
    QTimer::singleShot(10, [&] { choose(500); });
    form.Command("tbOpen")->trigger();
    ASSERT_EQ(form.ShownFile, Pic("sub/e.png"));
    EXPECT_EQ(form.PanelText(2), "e.png");
    form.Command("tbDelete")->trigger();  // the full view's Delete button
    EXPECT_EQ(runner_.UI.DeleteQuestions, 1);
  });
  EXPECT_FALSE(fs::exists(Pic("sub/e.png")));
  EXPECT_TRUE(fs::exists(Pic("a.jpg")));
  const std::string trash = TrashList();
  EXPECT_NE(trash.find(" " + Pic("sub/e.png") + "\n"), std::string::npos) << trash;
  EXPECT_EQ(trash.find(" " + Pic("a.jpg") + "\n"), std::string::npos) << trash;
}

TEST_F(FileCommands, DeletingEveryItemEmptiesBothSizePanels) {
  Run([](TForm1& form) {
    Key(form, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier);
    Key(form, Qt::Key_D);
    EXPECT_EQ(form.KelvoraMView1->GetImageCount(), 0);
    EXPECT_EQ(form.PanelText(0), "Files: 0 (0 bytes)");
    EXPECT_EQ(form.PanelText(1), "Selected: 0 (0 bytes)");
  });
}

TEST_F(FileCommands, CancellingTheDeleteQuestionTouchesNothing) {
  runner_.UI.Delete = false;
  Run([this](TForm1& form) {
    const std::vector<std::string> before = GridNames(form);
    Select(form, {"B.png", "c.bmp", "d.jpg"});
    Key(form, Qt::Key_D);
    EXPECT_EQ(runner_.UI.DeleteQuestions, 1);
    EXPECT_EQ(GridNames(form), before);
    EXPECT_EQ(form.ShownFile, Pic("B.png"));
  });
  for (const char* name : {"B.png", "c.bmp", "d.jpg"}) EXPECT_TRUE(fs::exists(Pic(name)));
}

// A move that fails part-way: the items whose files went leave the grid, the others stay.
TEST_F(FileCommands, AFailureOnTheSecondOfThreeDropsOnlyTheItemsWhoseFilesWent) {
  struct TCase {
    bool Skip;
    std::vector<std::string> Left;
  };
  for (const TCase& test : {TCase{true, {"B.png", "bad.jpg", "c.bmp"}}, TCase{false, {"B.png", "bad.jpg", "c.bmp", "d.jpg"}}}) {
    SCOPED_TRACE(test.Skip ? "skip" : "cancel");
    Fresh(test.Skip ? "skip" : "cancel");
    fs::create_directories(Pic("dest"));
    answers_ = {Pic("dest")};
    runner_.UI.Skip = test.Skip;
    runner_.FailingFile = Pic("c.bmp");
    Run([&](TForm1& form) {
      Select(form, {"a.jpg", "c.bmp", "d.jpg"});
      Key(form, Qt::Key_X);
      EXPECT_EQ(GridNames(form), test.Left);
      EXPECT_EQ(form.PanelText(0), FolderPanelFor(form));
    });
    EXPECT_TRUE(fs::exists(Pic("dest/a.jpg")));
    EXPECT_TRUE(fs::exists(Pic("c.bmp")));
    EXPECT_EQ(fs::exists(Pic("dest/d.jpg")), test.Skip);
  }
  runner_.FailingFile.clear();
}

// Deleting in the full view shows the item that takes the deleted one's place, so that going
// through a folder one Delete at a time shows every item once.
TEST_F(FileCommands, DeletingOneByOneInTheFullViewShowsEveryItemOnce) {
  std::vector<std::string> shown;
  Run([&](TForm1& form) {
    ASSERT_TRUE(form.FullView);
    while (form.KelvoraMView1->GetImageCount() > 0) {
      ASSERT_FALSE(form.ShownFile.empty());
      shown.push_back(fs::path(form.ShownFile).filename().string());
      EXPECT_EQ(form.PanelText(2), shown.back());
      EXPECT_EQ(form.KelvoraMView1->GetImageFileName(form.CurrentIndex), form.ShownFile);
      Key(form, Qt::Key_D);
    }
    EXPECT_TRUE(form.ImageDraw->GetIsEmpty());
    EXPECT_EQ(form.PanelText(2), "");
  }, {Pic("B.png")});
  EXPECT_EQ(shown, (std::vector<std::string>{"B.png", "a.jpg", "bad.jpg", "c.bmp", "d.jpg"}));
}

// Move to takes the files selected when the command began, and the next item takes the place.
TEST_F(FileCommands, MoveToMovesTheSelectionOfItsStartAndShowsTheNextItem) {
  fs::create_directories(Pic("dest"));
  answers_ = {Pic("dest")};
  Run([&](TForm1& form) {
    Select(form, {"bad.jpg"});
    SetInputQuery([&](const std::string&, const std::string&, std::string& value) {
      form.Command("tbNext")->trigger();  // the selection changes while the box is open
      value = Pic("dest");
      return true;
    });
    Key(form, Qt::Key_X);
    EXPECT_EQ(form.ShownFile, Pic("c.bmp"));  // in bad.jpg's place
  });
  EXPECT_TRUE(fs::exists(Pic("dest/bad.jpg")));
  EXPECT_TRUE(fs::exists(Pic("c.bmp")));
}

TEST_F(FileCommands, RenameOfTheShownFileRenamesItsItemInPlace) {
  answers_ = {"new.jpg"};
  Run([this](TForm1& form) {
    Select(form, {"a.jpg"});
    const int32_t index = form.CurrentIndex;
    const std::string content = ReadFileText(Pic("a.jpg"));
    Key(form, Qt::Key_R);
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0], (TQuestion{"Rename File", "New file name:", "a.jpg"}));
    EXPECT_FALSE(fs::exists(Pic("a.jpg")));
    EXPECT_EQ(ReadFileText(Pic("new.jpg")), content);
    EXPECT_EQ(form.KelvoraMView1->GetImageFileName(index), Pic("new.jpg"));
    EXPECT_EQ(form.ShownFile, Pic("new.jpg"));
    EXPECT_EQ(form.PanelText(2), "new.jpg");
    QCoreApplication::processEvents();  // the repaint the rename asked for
    EXPECT_EQ(form.KelvoraMView1->GetImageBottomText(index)->GetCaption(), "new.jpg");
    Key(form, Qt::Key_H);  // a flip, then Save
    Key(form, Qt::Key_S);
    EXPECT_NE(ReadFileText(Pic("new.jpg")), content);
    EXPECT_FALSE(fs::exists(Pic("a.jpg")));
  });
  EXPECT_TRUE(box_.Messages.empty());
}

TEST_F(FileCommands, RenameOntoAnotherFileOrOutOfTheFolderChangesNothing) {
  for (const char* answer : {"c.bmp", "sub/x.jpg", "../x.jpg"}) {
    SCOPED_TRACE(answer);
    Fresh(std::to_string(runner_.Runs));
    answers_ = {answer};
    Run([&](TForm1& form) {
      Select(form, {"a.jpg"});
      const int32_t index = form.CurrentIndex;
      Key(form, Qt::Key_R);
      EXPECT_EQ(form.KelvoraMView1->GetImageFileName(index), Pic("a.jpg"));
      EXPECT_EQ(form.ShownFile, Pic("a.jpg"));
    });
    EXPECT_EQ(ReadFileText(Pic("a.jpg")), ReadFileText(BRELLWICK_TEST_DATA "/app/a.jpg"));
    EXPECT_EQ(ReadFileText(Pic("c.bmp")), ReadFileText(BRELLWICK_TEST_DATA "/app/c.bmp"));
    EXPECT_FALSE(fs::exists(Pic("sub/x.jpg")));
    EXPECT_FALSE(fs::exists(root_ + "/x.jpg"));
  }
}

// Creation takes the folder of a command-line file with its trailing "/", so the new name
// follows a doubled "/" (the tree, once it answers, gives the folder without it).
TEST_F(FileCommands, RenameWorksAfterAStartWithAnArgument) {
  answers_ = {"new.jpg"};
  const std::vector<std::string> args{Pic("c.bmp")};
  Run([this](TForm1& form) {
    form.CurrentFolder = pics_ + "/";
    const int32_t index = IndexOf(form, "c.bmp");
    ASSERT_EQ(form.CurrentIndex, index);
    Key(form, Qt::Key_R);
    EXPECT_TRUE(fs::exists(Pic("new.jpg")));
    EXPECT_EQ(form.KelvoraMView1->GetImageFileName(index), Pic("new.jpg"));
    EXPECT_EQ(form.ShownFile, Pic("new.jpg"));
  }, args);
  EXPECT_TRUE(box_.Messages.empty());
}

TEST_F(FileCommands, WithNothingSelectedEachCommandEndsWithTheSourceMessage) {
  struct TCase {
    Qt::Key Key;
    bool Asks;
  };
  for (const TCase& test : {TCase{Qt::Key_C, true}, TCase{Qt::Key_X, true}, TCase{Qt::Key_D, false}, TCase{Qt::Key_R, true}}) {
    SCOPED_TRACE(test.Key);
    Fresh(std::to_string(test.Key));
    questions_.clear();
    box_.Messages.clear();
    answers_ = {"new.jpg"};
    Run([&](TForm1& form) {
      form.MSelectNoneClick();
      const std::vector<std::string> before = GridNames(form);
      Key(form, test.Key);
      EXPECT_EQ(questions_.size(), test.Asks ? 1u : 0u);
      EXPECT_EQ(box_.Messages, std::vector<std::string>{"No source files specified"});
      EXPECT_EQ(GridNames(form), before);
    });
  }
  EXPECT_EQ(runner_.Runs, 0);
}

TEST_F(FileCommands, ACancelledInputBoxRunsNoOperation) {
  for (const char* row : {"MCopyTo", "MMoveTo", "MRename", "PMRename"}) {
    Fresh(row);
    answers_ = {std::nullopt};
    Run([&](TForm1& form) {
      Select(form, {"a.jpg"});
      form.Command(row)->trigger();
    });
  }
  EXPECT_EQ(questions_.size(), 4u);
  EXPECT_EQ(runner_.Runs, 0);
  EXPECT_TRUE(box_.Messages.empty());
  EXPECT_TRUE(fs::exists(Pic("a.jpg")));
}

}  // namespace

namespace {

// Names holding "=" are the files they name: the file before the "=" and the process's current
// folder stay as they were.
TEST_F(FileCommands, CommandsOnANameWithEqualsChangeThatFileOnly) {
  fs::copy_file(Pic("a.jpg"), Pic("x=1.jpg"));
  fs::copy_file(Pic("d.jpg"), Pic("x=3.jpg"));
  std::ofstream(Pic("x")) << "X";
  const std::string cwd = root_ + "/cwd";
  fs::create_directory(cwd);
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  answers_ = {"dest", "y=2.jpg", "dest2"};
  Run([this](TForm1& form) {
    Select(form, {"x=1.jpg"});
    Key(form, Qt::Key_C);
    EXPECT_EQ(ReadFileText(Pic("dest/x=1.jpg")), ReadFileText(Pic("a.jpg")));
    Select(form, {"x=1.jpg"});
    Key(form, Qt::Key_R);
    EXPECT_FALSE(fs::exists(Pic("x=1.jpg")));
    EXPECT_EQ(ReadFileText(Pic("y=2.jpg")), ReadFileText(Pic("a.jpg")));
    Select(form, {"y=2.jpg"});
    Key(form, Qt::Key_X);
    EXPECT_TRUE(fs::exists(Pic("dest2/y=2.jpg")));
    EXPECT_EQ(IndexOf(form, "y=2.jpg"), -1);
    Select(form, {"x=3.jpg"});
    Key(form, Qt::Key_D);
    EXPECT_FALSE(fs::exists(Pic("x=3.jpg")));
    EXPECT_EQ(IndexOf(form, "x=3.jpg"), -1);
  });
  fs::current_path(before);
  EXPECT_EQ(ReadFileText(Pic("x")), "X");
  EXPECT_TRUE(fs::is_empty(cwd));
  EXPECT_TRUE(box_.Messages.empty());
  EXPECT_NE(TrashList().find(Pic("x=3.jpg")), std::string::npos);
}

}  // namespace

namespace {

// The digest of a file's picture as the viewer reads it; 0 when it does not load.
uint64_t DigestOfFile(const std::string& fileName) {
  TKVBitmap bitmap;
  TKelvoraIO io;
  io.SetAttachedKVBitmap(&bitmap);
  io.LoadFromFile(fileName);
  return io.Aborting || bitmap.IsEmpty() ? 0 : PixelDigest(bitmap);
}

// Runs the event loop until done (a hang is left to the test's time limit).
bool WaitForCondition(const std::function<bool()>& done) {
  for (int i = 0; i < 60000 && !done(); ++i) QTest::qWait(1);
  return done();
}

uint64_t PreviewDigest(TForm1& form) { return PixelDigest(*form.ImageDraw->GetKVBitmap()); }

// Runs action on each file dialog that comes up until the returned guard goes; counts them.
class TFileDialogAnswers {
public:
  explicit TFileDialogAnswers(std::function<void(TKVFileDialogWindow&)> action = nullptr) : action_(std::move(action)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* window = dynamic_cast<TKVFileDialogWindow*>(QApplication::activeModalWidget());
      if (!window || window == last_) return;
      last_ = window;
      ++Count;
      if (action_) action_(*window);
      else window->reject();
      last_ = nullptr;
    });
    timer_.start();
  }
  int Count = 0;

private:
  std::function<void(TKVFileDialogWindow&)> action_;
  QTimer timer_;
  QWidget* last_ = nullptr;
};

// Move to (Ctrl+X) of the shown file with a flip pending: the flip and its undo state stay, for
// the file at its new place (under the name the shell gave it when the folder held one, and as
// the copy a move across file systems makes), and Ctrl+S writes the flip there unasked, leaving
// the file that held the name alone.
TEST_F(FileCommands, MoveToOfTheShownFileKeepsItsEditAndSaveWritesItAtTheNewPlace) {
  for (const bool acrossVolumes : {false, true})
  for (const bool collision : {false, true})
  for (const bool touched : {false, true}) {  // its time changed by another program before the move
    if (touched && collision) continue;
    const std::string round =
        std::string(collision ? "taken" : "free") + (acrossVolumes ? "-copied" : "") + (touched ? "-touched" : "");
    SCOPED_TRACE(round);
    Fresh(round);
    box_ = {};
    runner_.FailingFile = acrossVolumes ? Pic("c.bmp") : "";
    runner_.FailingError = EXDEV;
    fs::create_directories(Pic("dest"));
    if (collision) fs::copy_file(Pic("a.jpg"), Pic("dest/c.bmp"));
    const std::string taken = collision ? ReadFileText(Pic("dest/c.bmp")) : "";
    const std::optional<TFileId> source = FileIdOf(Pic("c.bmp"));
    answers_ = {Pic("dest")};
    std::string moved;
    uint64_t flipped = 0;
    Run([&](TForm1& form) {
      Select(form, {"c.bmp"});
      const uint64_t original = PreviewDigest(form);
      Key(form, Qt::Key_V);  // flip vertically
      flipped = PreviewDigest(form);
      ASSERT_NE(flipped, original);
      const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
      if (touched) ASSERT_EQ(utimensat(AT_FDCWD, Pic("c.bmp").c_str(), times, 0), 0);
      Key(form, Qt::Key_X);
      EXPECT_FALSE(fs::exists(Pic("c.bmp")));
      EXPECT_EQ(IndexOf(form, "c.bmp"), -1);
      EXPECT_EQ(PreviewDigest(form), flipped);
      EXPECT_EQ(form.ImageDraw->GetKelvoraProc()->UndoCount(), 1);
      moved = form.ShownFile;
      EXPECT_EQ(fs::path(moved).parent_path(), fs::path(Pic("dest")));
      EXPECT_EQ(moved == Pic("dest/c.bmp"), !collision) << moved;
      EXPECT_EQ(FileIdOf(moved) != source, acrossVolumes);
      EXPECT_EQ(form.PanelText(2), fs::path(moved).filename().string());
      EXPECT_EQ(DigestOfFile(moved), original);
      TFileDialogAnswers refused;  // a name asked for is refused
      box_.Answers = {"Cancel"};
      Key(form, Qt::Key_S);
      EXPECT_EQ(refused.Count, 0);
      EXPECT_EQ(DigestOfFile(moved), touched ? original : flipped);
    });
    const std::string asked = fs::path(moved).filename().string() +
                              " was changed or replaced by another program since it was loaded.\nReplace it with the picture shown?";
    if (touched)  // then the edit still pending is asked about at the close
      EXPECT_EQ(box_.Questions.empty() ? "" : box_.Questions.front(), asked);
    else
      EXPECT_EQ(box_.Questions, std::vector<std::string>{});
    EXPECT_EQ(box_.Messages, std::vector<std::string>{});
    if (collision) EXPECT_TRUE(ReadFileText(Pic("dest/c.bmp")) == taken);
  }
}

// The copy a move across file systems left is the moved file only with its size and time (2 s
// allowed), under its name or the shell's collision name, and only where one file matches.
TEST(CopyOfMovedFile, IsTakenOnlyWhereOneFileUnderItsNamesHasItsSizeAndTime) {
  const std::string folder = (fs::temp_directory_path() / ("brellwick-moved-copy-" + std::to_string(getpid()))).string();
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto write = [&](const std::string& name, const std::string& bytes, int64_t shiftNs) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + shiftNs / 1000000000, shiftNs % 1000000000}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  TFileStamp moved;
  moved.Size = 5;
  moved.Modified = int64_t(1700000000) * 1000000000;
  struct TCase {
    const char* Name;
    std::vector<std::tuple<std::string, std::string, int64_t>> Files;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"same size and time", {{"p.jpg", "12345", 0}}, "p.jpg"},
      {"time a FAT volume rounds", {{"p.jpg", "12345", 1999999999}}, "p.jpg"},
      {"collision name", {{"p.jpg", "other file", 0}, {"p (copy).jpg", "12345", 0}}, "p (copy).jpg"},
      {"other size", {{"p.jpg", "1234", 0}}, ""},
      {"other time", {{"p.jpg", "12345", -2000000001}}, ""},
      {"two match", {{"p.jpg", "12345", 0}, {"p (copy).jpg", "54321", 0}}, ""},
      {"only another name", {{"q.jpg", "12345", 0}}, ""},
      {"gap in the collision names", {{"p.jpg", "other file", 0}, {"p (copy 2).jpg", "12345", 0}}, ""},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    for (const auto& [name, bytes, shift] : row.Files) write(name, bytes, shift);
    const std::string found = TForm1::CopyOfMovedFile(moved, folder, "p.jpg");
    EXPECT_EQ(found, row.Expected.empty() ? "" : folder + "/" + row.Expected);
  }
  fs::remove(folder + "/p.jpg");
  fs::create_symlink("/dev/null", folder + "/p.jpg");  // not a file
  EXPECT_EQ(TForm1::CopyOfMovedFile(moved, folder, "p.jpg"), "");
  fs::remove_all(folder);
}

// Another program puts another photo at the shown JPEG's name (an editor's save by rename, then a
// write in place) while a flip waits: Ctrl+S asks, and Cancel or "Save as ..." with the dialog
// refused leave the other photo byte for byte; Replace writes the flip. The viewer's own save,
// and a rename through the window, are no other file: the next Ctrl+S asks nothing.
TEST_F(FileCommands, SaveAsksBeforeWritingOverAFileAnotherProgramPutAtTheShownName) {
  answers_ = {"renamed.jpg"};
  Run([&](TForm1& form) {
    const std::string question =
        "a.jpg was changed or replaced by another program since it was loaded.\nReplace it with the picture shown?";
    Select(form, {"a.jpg"});
    form.Command("MFlipHor")->trigger();
    fs::copy_file(Pic("d.jpg"), Pic("a.jpg.part"));
    ASSERT_EQ(rename(Pic("a.jpg.part").c_str(), Pic("a.jpg").c_str()), 0);
    const std::string other = ReadFileText(Pic("a.jpg"));
    box_.Answers = {"Cancel"};
    form.Command("MSave")->trigger();
    EXPECT_EQ(box_.Questions, std::vector<std::string>{question});
    EXPECT_TRUE(ReadFileText(Pic("a.jpg")) == other);
    {
      TFileDialogAnswers refused;
      box_.Answers = {"Save as ..."};
      form.Command("MSave")->trigger();
      EXPECT_EQ(refused.Count, 1);
    }
    EXPECT_EQ(box_.Questions.size(), 2u);
    EXPECT_TRUE(ReadFileText(Pic("a.jpg")) == other);
    EXPECT_TRUE(form.EditPending());
    box_.Answers = {"Replace"};
    form.Command("MSave")->trigger();
    EXPECT_EQ(box_.Questions.size(), 3u);
    EXPECT_FALSE(ReadFileText(Pic("a.jpg")) == other);
    EXPECT_FALSE(form.EditPending());

    form.Command("MFlipHor")->trigger();
    form.Command("MSave")->trigger();  // over its own save
    EXPECT_EQ(box_.Questions.size(), 3u);
    const std::string saved = ReadFileText(Pic("a.jpg"));
    EXPECT_FALSE(saved == other);

    // Rewritten in place: the same file, another content.
    form.Command("MFlipHor")->trigger();
    { std::ofstream(Pic("a.jpg"), std::ios::binary | std::ios::trunc) << other; }
    box_.Answers = {"Cancel"};
    form.Command("MSave")->trigger();
    EXPECT_EQ(box_.Questions.size(), 4u);
    EXPECT_TRUE(ReadFileText(Pic("a.jpg")) == other);

    // Renamed by the user: the file loaded, under its new name.
    Select(form, {"d.jpg"});
    form.Command("MFlipHor")->trigger();
    ASSERT_TRUE(form.EditPending());
    form.Command("MRename")->trigger();
    ASSERT_EQ(form.ShownFile, Pic("renamed.jpg"));
    const std::string before = ReadFileText(Pic("renamed.jpg"));
    form.Command("MSave")->trigger();
    EXPECT_EQ(box_.Questions.size(), 4u);
    EXPECT_FALSE(ReadFileText(Pic("renamed.jpg")) == before);
  });
  EXPECT_EQ(box_.Messages, std::vector<std::string>{});
}

// With no edit pending nothing asks: stepping through a folder of photos (an animated GIF and a
// file that does not load among them) both ways, clicking each item, the slide show, another
// folder and back; nor after the window's own save or a rename through the window.
TEST_F(FileCommands, BrowsingWithNoEditPendingAsksNothing) {
  fs::copy_file(BRELLWICK_TEST_DATA "/gif_anim/disposals.gif", Pic("e.gif"));
  answers_ = {"renamed.jpg"};
  Run([&](TForm1& form) {
    const int32_t count = form.KelvoraMView1->GetImageCount();
    ASSERT_EQ(count, 6);
    for (int32_t i = 0; i < 2 * count; ++i) form.Command("tbNext")->trigger();
    for (int32_t i = 0; i < count; ++i) form.Command("tbPrev")->trigger();
    QTest::qWait(300);  // the GIF's frames come and go
    for (int32_t i = 0; i < count; ++i) form.KelvoraMView1->OnImageSelect(form.KelvoraMView1, i);
    QCoreApplication::processEvents();
    for (int32_t i = 0; i < count; ++i) form.TimerSlideshowTimer();
    form.StShellTreeView1->SelectFolder(Pic("sub"));
    ASSERT_TRUE(WaitForCondition([&] { return form.CurrentFolder == Pic("sub"); }));
    form.StShellTreeView1->SelectFolder(pics_);
    ASSERT_TRUE(WaitForCondition([&] { return form.CurrentFolder == pics_; }));
    EXPECT_EQ(box_.Questions, std::vector<std::string>{});

    Select(form, {"a.jpg"});
    form.Command("MFlipHor")->trigger();
    ASSERT_TRUE(form.EditPending());
    Key(form, Qt::Key_S);
    form.Command("tbNext")->trigger();
    EXPECT_EQ(form.ShownFile, Pic("bad.jpg"));
    Select(form, {"d.jpg"});
    form.Command("MFlipHor")->trigger();
    ASSERT_TRUE(form.EditPending());
    form.Command("MRename")->trigger();
    ASSERT_EQ(form.ShownFile, Pic("renamed.jpg"));
    Key(form, Qt::Key_S);
    EXPECT_FALSE(form.EditPending());
    form.Command("tbNext")->trigger();
    EXPECT_NE(form.ShownFile, Pic("renamed.jpg"));
  }, {Pic("B.png")});
  EXPECT_EQ(box_.Questions, std::vector<std::string>{});
}

// Every command of the window's own table, each window event that shows another picture, and
// every outside change that can take the shown file away, with a flip pending: afterwards the
// flip is kept (in the preview, for its file wherever it went, or with Save asking for a name),
// or saved, or the user was asked. Questions are answered Cancel; dialogs are closed.
TEST_F(FileCommands, APendingEditIsKeptSavedOrAskedAboutWhateverTakesTheShownFileAway) {
  struct TStep {
    std::string Name;
    std::function<void(TForm1&)> Act;
    bool Outside = false;  // another program's change: the window reacts when it learns of it
  };
  std::vector<TStep> steps;
  const std::string moved = root_ + "/moved-folders";
  for (const TCommandRow& row : CommandTable()) {
    if (std::string(row.Caption) == "-") continue;
    const std::string name = row.Name;
    steps.push_back({name, [name](TForm1& form) {
                       QAction* action = form.Command(name);
                       if (action && !action->menu())
                         RunShowingExceptions([action] { return action->trigger(), true; });
                     }});
  }
  steps.push_back({"grid click", [](TForm1& form) {
                     form.KelvoraMView1->OnImageSelect(form.KelvoraMView1, IndexOf(form, "d.jpg"));
                   }});
  steps.push_back({"slide show tick", [](TForm1& form) { form.TimerSlideshowTimer(); }});
  steps.push_back({"wheel", [](TForm1& form) {
                     bool handled = false;
                     form.FormMouseWheelUp(handled);
                   }});
  steps.push_back({"space in the full view", [](TForm1& form) {
                     form.SetFullView(true);
                     uint16_t key = VK_SPACE;
                     form.FormKeyDown(key);
                   }});
  steps.push_back({"close", [](TForm1& form) {
                     form.close();
                     EXPECT_TRUE(form.isVisible());
                   }});
  steps.push_back({"another folder", [this](TForm1& form) { form.StShellTreeView1->SelectFolder(Pic("sub")); }});
  const auto outside = [&](const std::string& name, std::function<void()> change) {
    steps.push_back({name, [change](TForm1&) { change(); }, true});
  };
  outside("file renamed", [this] { fs::rename(Pic("c.bmp"), Pic("c2.bmp")); });
  outside("file moved", [this] { fs::rename(Pic("c.bmp"), Pic("sub/c.bmp")); });
  outside("file deleted", [this] { fs::remove(Pic("c.bmp")); });
  outside("file replaced", [this] {
    fs::copy_file(Pic("c.bmp"), Pic("c.part"));
    std::ofstream(Pic("c.part"), std::ios::binary | std::ios::app) << "x";
    fs::rename(Pic("c.part"), Pic("c.bmp"));
  });
  outside("folder renamed", [this] { fs::rename(pics_, pics_ + "-renamed"); });
  outside("folder moved", [&] {
    fs::create_directories(moved);
    fs::rename(pics_, moved + "/" + fs::path(pics_).filename().string());
  });
  outside("folder deleted", [this] { fs::remove_all(pics_); });

  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    Fresh(step.Name);
    box_ = {};
    fs::create_directories(Pic("dest"));
    answers_ = {step.Name.find("Rename") != std::string::npos ? "renamed.bmp" : Pic("dest")};
    Run([&](TForm1& form) {
      Select(form, {"c.bmp"});
      const std::optional<TFileId> id = FileIdOf(Pic("c.bmp"));
      const uint64_t original = PreviewDigest(form);
      form.MFlipVerClick();
      ASSERT_TRUE(form.EditPending());
      box_.Answers = {"Cancel"};
      TFileDialogAnswers dialogs;
      // Other dialogs a command opens are closed as the user would.
      QTimer closer;
      closer.setInterval(10);
      QObject::connect(&closer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && !dynamic_cast<TKVFileDialogWindow*>(modal)) modal->close();
      });
      closer.start();
      const std::string folder = form.CurrentFolder;
      step.Act(form);
      if (step.Outside) {
        // The tree reports a change of the folder; a file's own change shows at Save.
        if (step.Name.rfind("folder", 0) == 0)
          ASSERT_TRUE(WaitForCondition([&] { return form.CurrentFolder != folder; }));
        Key(form, Qt::Key_S);
      }
      QCoreApplication::processEvents();
      const bool asked = !box_.Questions.empty() || dialogs.Count > 0;
      // Kept: for the same file, or with no file and Save asking for a name; the flip still in the
      // pixels or, after the user's own flips and undo, in the undo states.
      const bool forTheFile = (!form.ShownFile.empty() && FileIdOf(form.ShownFile) == id) || form.EditWithoutFile();
      const bool kept = forTheFile && (form.EditPending() || form.ImageDraw->GetKelvoraProc()->UndoCount() > 0);
      const bool saved = !form.EditPending() && !form.ShownFile.empty() && PreviewDigest(form) != original &&
                         DigestOfFile(form.ShownFile) == PreviewDigest(form);
      EXPECT_TRUE(asked || kept || saved)
          << "shown " << form.ShownFile << ", pending " << form.EditPending() << ", questions "
          << box_.Questions.size() << ", file dialogs " << dialogs.Count;
      if (step.Outside && !asked) EXPECT_TRUE(saved) << "Ctrl+S wrote nothing and asked nothing";
      box_.Answers.clear();
    });
    fs::remove_all(pics_ + "-renamed");
    fs::remove_all(moved);
  }
}

}  // namespace
