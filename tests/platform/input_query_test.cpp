/*
 * Drives the modal input box from inside its own event loop. InputQuery blocks until the box
 * closes, so the answer is queued on a timer beforehand; its callback finds the active dialog,
 * reads what it shows and closes it. The last test puts a replacement function in the box's place
 * and checks that the box returns once it is removed.
 */
#include "platform/input_query.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <functional>
#include <QTimer>

namespace {

// Answers the input box once it is up: the caption, prompt and text it showed, then OK with
// `typed` or Cancel.
struct TBoxDriver {
  std::string Caption, Prompt, Shown;
  void AnswerNext(bool ok, const QString& typed) {
    // Call this before InputQuery, whose event loop is what runs the timer. The callback keeps
    // `this`, so the driver must outlive the box.
    QTimer::singleShot(0, [this, ok, typed] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      if (!dialog) return AnswerNext(ok, typed);  // not up yet
      Caption = dialog->windowTitle().toStdString();
      Prompt = dialog->labelText().toStdString();
      Shown = dialog->textValue().toStdString();
      dialog->setTextValue(typed);
      ok ? dialog->accept() : dialog->reject();
    });
  }
};

TEST(InputQuery, TheBoxShowsTheValueAndAnswersWhatWasTypedOrFalseOnCancel) {
  TBoxDriver driver;
  std::string value = "a.jpg";
  driver.AnswerNext(true, "new.jpg");
  EXPECT_TRUE(InputQuery("Rename File", "New file name:", value));
  EXPECT_EQ(driver.Caption, "Rename File");
  EXPECT_EQ(driver.Prompt, "New file name:");
  EXPECT_EQ(driver.Shown, "a.jpg");
  EXPECT_EQ(value, "new.jpg");

  driver.AnswerNext(false, "other.jpg");
  EXPECT_FALSE(InputQuery("Rename File", "New file name:", value));
  EXPECT_EQ(driver.Shown, "new.jpg");
  // Cancel leaves the caller's value alone, although the box held other.jpg.
  EXPECT_EQ(value, "new.jpg");
}

// A long folder shows whole; of a file name, the name without its extension is selected.
TEST(InputQuery, TheBoxFitsItsTextAndSelectsAFileNameWithoutItsExtension) {
  const struct {
    std::string value, selected;
  } cases[] = {{"/home/someone/Pictures/holidays/2026/the long folder name of the summer", ""},
               {"holiday photo.jpg", "holiday photo"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    int editWidth = 0, textWidth = 0;
    std::string selected;
    // The function captures itself by reference so that it can retry until the box is up. The
    // locals stay valid because InputQuery returns only after the reject.
    std::function<void()> inspect = [&] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      if (!dialog) return QTimer::singleShot(1, inspect);
      // The widths are read 20 ms after the box is found, which gives it time to lay itself out.
      QTimer::singleShot(20, [&, dialog] {
        auto* edit = dialog->findChild<QLineEdit*>();
        editWidth = edit->width();
        textWidth = edit->fontMetrics().horizontalAdvance(edit->text());
        // The folder case does not check the selection: with nothing expected, the edit's own is
        // ignored.
        selected = c.selected.empty() ? "" : edit->selectedText().toStdString();
        dialog->reject();
      });
    };
    QTimer::singleShot(0, inspect);
    std::string value = c.value;
    EXPECT_FALSE(InputQuery("Move To", "Destination folder:", value));
    EXPECT_GE(editWidth, textWidth);
    EXPECT_EQ(selected, c.selected);
  }
}

TEST(InputQuery, AReplacementAnswersUntilItIsRemoved) {
  SetInputQuery([](const std::string& caption, const std::string&, std::string& value) {
    value = caption + "!";
    return true;
  });
  std::string value;
  EXPECT_TRUE(InputQuery("Copy Files", "Destination folder:", value));
  EXPECT_EQ(value, "Copy Files!");
  // Null takes the replacement away; the box then opens again with the value the replacement left.
  SetInputQuery(nullptr);
  TBoxDriver driver;
  driver.AnswerNext(false, "");
  EXPECT_FALSE(InputQuery("Copy Files", "Destination folder:", value));
  EXPECT_EQ(driver.Shown, "Copy Files!");
}

}  // namespace
