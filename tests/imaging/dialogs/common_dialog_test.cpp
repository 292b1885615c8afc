// The dialog base: show and close events, exceptions from handlers, help.
#include <gtest/gtest.h>

#include "imaging/dialogs/open_dialog.h"
#include "platform/exceptions.h"
#include "platform/help_function.h"
#include "tests/imaging/dialogs/file_dialog_test_support.h"

// Runs a real open dialog modally on a temporary folder and checks what it reports to the program.
// Each test queues a script with WhenDialogUp before it calls Execute, because Execute blocks
// until a button closes the window and the timer must fire inside that modal loop. Handlers and
// scripts record what happened, and the records are compared after Execute returns.
TEST(CommonDialog, ShowFiresOnceBeforeSelectionAndCloseOnceAfter) {
  TDialogFolder folder;
  folder.Copy("dialogs/half_red_blue.png");
  TOpenKelvoraDialog dialog;
  dialog.SetInitialDir(folder.path.string());
  std::vector<std::string> events;
  dialog.OnShow = [&](void*) { events.push_back("show"); };
  dialog.OnSelectionChange = [&](void*) { events.push_back("select"); };
  dialog.OnClose = [&](void*) { events.push_back(dialog.GetDialogWindow() ? "close-up" : "close"); };
  // The second run reuses the same dialog object, so the expected list holds the same three events
  // twice.
  for (int run = 0; run < 2; ++run) {
    WhenDialogUp([](TKVFileDialogWindow& window) {
      SelectFile(window, "half_red_blue.png");
      ClickButton(window, "okButton");
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.GetDialogWindow(), nullptr);
    EXPECT_EQ(dialog.FileName, (folder.path / "half_red_blue.png").string());
  }
  // The window still exists while OnClose runs; it is null once Execute returns.
  EXPECT_EQ(events, (std::vector<std::string>{"show", "select", "close-up", "show", "select", "close-up"}));
}

TEST(CommonDialog, HandlerExceptionIsShownAndTheDialogStaysUsable) {
  TRecordingMessageBox box;
  TDialogFolder folder;
  folder.Copy("dialogs/half_red_blue.png");
  folder.Copy("dialogs/one_frame.gif");
  TOpenKelvoraDialog dialog;
  dialog.SetInitialDir(folder.path.string());
  // Two selections give two recorded messages, and the OK click must still close the dialog with
  // the second file.
  dialog.OnSelectionChange = [](void*) { throw Exception("handler failed"); };
  WhenDialogUp([](TKVFileDialogWindow& window) {
    SelectFile(window, "half_red_blue.png");
    SelectFile(window, "one_frame.gif");
    ClickButton(window, "okButton");
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName, (folder.path / "one_frame.gif").string());
  EXPECT_EQ(box.messages, (std::vector<std::string>{"handler failed", "handler failed"}));
}

TEST(CommonDialog, HelpGoesToTheHelpFunctionOnlyWithAContext) {
  std::vector<int32_t> topics;
  // The help function is global. It is put back before the test ends, or the lambda would keep a
  // reference to the dead local topics.
  const auto saved = gKVShowHelp;
  gKVShowHelp = [&](int32_t topic) { topics.push_back(topic); };
  TOpenKelvoraDialog dialog;
  EXPECT_FALSE(dialog.MessageHook(KV_COMMDLG_HELP));
  dialog.HelpContext = 42;
  // Another message is refused even with a context set, so the two 42s come from the next direct
  // call and from F1.
  EXPECT_FALSE(dialog.MessageHook(KV_COMMDLG_HELP + 1));
  EXPECT_TRUE(dialog.MessageHook(KV_COMMDLG_HELP));
  // F1 inside the dialog reaches the same hook.
  WhenDialogUp([](TKVFileDialogWindow& window) {
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(&window, &f1);
    ClickButton(window, "cancelButton");
  });
  EXPECT_FALSE(dialog.Execute());
  gKVShowHelp = saved;
  EXPECT_EQ(topics, (std::vector<int32_t>{42, 42}));
}
