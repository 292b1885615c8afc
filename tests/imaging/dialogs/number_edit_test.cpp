// The edit with up-down arrows shared by the print forms and the parameters dialog.
#include "imaging/dialogs/number_edit.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <vector>

namespace {

// Each row gets a fresh edit. The rows fix the order of work: the step is added first and the
// range applied afterwards, so "-7" by 1 becomes -6 and ends at 0, where clamping first would give
// 1. Text that is no number counts as 0.
TEST(NumberEdit, ArrowsStepTheNumberWithinItsRange) {
  const struct {
    const char* text;
    int steps;
    const char* after;
  } cases[] = {{"5", 1, "6"},    {"5", -2, "3"},  {"99", 3, "100"},  {"100", 1, "100"}, {"0", -1, "0"},
               {"abc", 1, "1"},  {"abc", -1, "0"}, {"250", -1, "100"}, {"-7", 1, "0"},    {"2147483647", 1, "100"}};
  for (const auto& c : cases) {
    TKVNumberEdit edit;
    edit.SetRange(0, 100);
    edit.setText(c.text);
    edit.stepBy(c.steps);
    EXPECT_EQ(edit.text().toStdString(), c.after) << c.text << " by " << c.steps;
    EXPECT_EQ(edit.Editor()->text().toStdString(), c.after);
  }
  TKVNumberEdit keys;
  keys.SetRange(0, 3);
  keys.setText("2");
  keys.stepUp();
  keys.stepUp();
  EXPECT_EQ(keys.text().toStdString(), "3");

  TKVNumberEdit tens;
  tens.SetRange(0, 32767);
  // Steps add to the number and do not snap to tens: 15 by two steps is 35. From 32760 one step
  // would reach 32770, so it stops at 32767.
  tens.SetIncrement(10);
  tens.setText("15");
  tens.stepBy(2);
  EXPECT_EQ(tens.text().toStdString(), "35");
  tens.setText("32760");
  tens.stepUp();
  EXPECT_EQ(tens.text().toStdString(), "32767");
}

TEST(NumberEdit, AHandlerTakesTheStepsInsteadOfTheNumber) {
  TKVNumberEdit edit;
  edit.SetRange(0, 100);
  edit.setText("1.5 cm");
  std::vector<int> steps;
  // With a handler set, stepDown arrives as -1 and the text keeps its unit.
  edit.OnStep = [&](int n) { steps.push_back(n); };
  edit.stepBy(1);
  edit.stepDown();
  EXPECT_EQ(steps, (std::vector<int>{1, -1}));
  EXPECT_EQ(edit.text().toStdString(), "1.5 cm");
}

}  // namespace
