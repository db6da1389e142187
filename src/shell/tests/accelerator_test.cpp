/*
 * Checks gtk_accelerator against pairs of menu notation and the GTK string expected. A nullptr
 * expectation means the translation must fail. The cases show that "CmdOrCtrl" becomes <Control>
 * in any case, that "=", "-" and "+" are named equal, minus and plus, and that Ctrl with Cmd gives
 * a single <Control>. They also show that empty input, a missing key, an unknown modifier, F25, a
 * modifier alone and a non-ASCII key are refused.
 */
#include "accelerator.hpp"

#include <gtest/gtest.h>

namespace tavrel::shell {
namespace {

struct AccelCase {
  const char* given;
  const char* expected;  // nullptr: names no key
};

class GtkAccelerator : public testing::TestWithParam<AccelCase> {};

TEST_P(GtkAccelerator, TranslatesTheMenuNotation) {
  const auto& c = GetParam();
  const auto result = gtk_accelerator(c.given);
  if (c.expected) {
    ASSERT_TRUE(result.has_value()) << c.given;
    EXPECT_EQ(*result, c.expected);
  } else {
    // value_or("") prints the string that came back when a refusal was expected.
    EXPECT_FALSE(result.has_value()) << c.given << " gave " << result.value_or("");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GtkAccelerator,
    testing::Values(AccelCase{"CmdOrCtrl+Q", "<Control>q"}, AccelCase{"CmdOrCtrl+Shift+S", "<Control><Shift>s"},
                    AccelCase{"CmdOrCtrl+Shift+A", "<Control><Shift>a"}, AccelCase{"CmdOrCtrl+=", "<Control>equal"},
                    AccelCase{"CmdOrCtrl+-", "<Control>minus"}, AccelCase{"CmdOrCtrl+0", "<Control>0"},
                    AccelCase{"CmdOrCtrl++", "<Control>plus"}, AccelCase{"cmdorctrl+alt+F5", "<Control><Alt>F5"},
                    AccelCase{"Ctrl+Cmd+W", "<Control>w"}, AccelCase{"Shift+Escape", "<Shift>Escape"},
                    AccelCase{"F11", "F11"}, AccelCase{"", nullptr}, AccelCase{"CmdOrCtrl+", nullptr},
                    AccelCase{"Hyper+Q", nullptr}, AccelCase{"CmdOrCtrl+F25", nullptr},
                    AccelCase{"CmdOrCtrl+Shift", nullptr}, AccelCase{"CmdOrCtrl+é", nullptr}));

}  // namespace
}  // namespace tavrel::shell
