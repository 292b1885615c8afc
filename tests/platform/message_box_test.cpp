/*
 * Checks that an exception escaping a callback is shown in the message box and turned into the
 * answer false. TRecordingBox takes the place of the real box and keeps the texts.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <stdexcept>

#include "platform/exceptions.h"

namespace {

class TRecordingBox : public IMessageBox {
public:
  void ShowError(const std::string& title, const std::string& message) override {
    Titles.push_back(title);
    Messages.push_back(message);
  }
  std::vector<std::string> Titles, Messages;
};

TEST(MessageBox, EscapedExceptionIsShownAndTheDeliveryAnswersFalse) {
  TRecordingBox box;
  SetMessageBox(&box);
  QCoreApplication::setApplicationName("Viewer 1.0");
  EXPECT_TRUE(RunShowingExceptions([] { return true; }));
  EXPECT_FALSE(RunShowingExceptions([]() -> bool { throw Exception("Invalid folder"); }));
  // A thrown value that is no Exception carries no message, so a fixed text is shown.
  EXPECT_FALSE(RunShowingExceptions([]() -> bool { throw 7; }));
  // The box lives on the stack, so it must be taken out before the test ends.
  SetMessageBox(nullptr);
  EXPECT_EQ(box.Messages, (std::vector<std::string>{"Invalid folder", "Unknown exception"}));
  EXPECT_EQ(box.Titles, (std::vector<std::string>{"Viewer 1.0", "Viewer 1.0"}));
}

}  // namespace
