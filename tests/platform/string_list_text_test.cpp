/*
 * Checks how SetText cuts a text into lines: a final line end adds no empty line, but a blank line
 * between two others is kept.
 */
#include <gtest/gtest.h>

#include "platform/string_list.h"

namespace {

TEST(StringListText, SplitsAtCrLfOrCrLf) {
  struct TCase {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"1.12", {"1.12"}},
      {"1.12\r\n1.0", {"1.12", "1.0"}},
      {"a\rb\nc\r\n", {"a", "b", "c"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"1.11 \n", {"1.11 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList list;
    // This entry must vanish, as SetText replaces the list.
    list.Add("old");
    list.SetText(c.text);
    ASSERT_EQ(list.Count(), int32_t(c.lines.size()));
    for (int32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i], c.lines[size_t(i)]);
  }
}

}  // namespace
