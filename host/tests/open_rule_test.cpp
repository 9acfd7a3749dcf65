// The shell plug-in's open rule: the whole target must match.
#include <gtest/gtest.h>

#include <ostream>

#include "app_context.hpp"
#include "shell/plugins/open_rule.hpp"

namespace {

struct OpenCase {
  const char* target;
  bool admitted;
  friend std::ostream& operator<<(std::ostream& os, const OpenCase& c) { return os << '"' << c.target << '"'; }
};

class OpenRuleTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenRuleTest, WholeTargetMustMatch) {
  static const auto rule = shell::plugins::OpenRule::compile(halvard::kOpenRule);
  ASSERT_TRUE(rule) << rule.error();
  EXPECT_EQ(rule->admits(GetParam().target), GetParam().admitted) << GetParam().target;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, OpenRuleTest,
    ::testing::Values(
        // Web links: a word character after the slashes and at least one more character.
        OpenCase{"https://example.com", true}, OpenCase{"http://ab", true}, OpenCase{"https://a", false},
        OpenCase{"https://", false}, OpenCase{"HTTPS://example.com", false}, OpenCase{"Https://example.com", false},
        OpenCase{"https://-example.com", false}, OpenCase{"https://例子.中国/路径", true},
        // Mail and telephone.
        OpenCase{"mailto:me@example.com", true}, OpenCase{"mailto:a", false}, OpenCase{"tel:12345", true},
        OpenCase{"tel:+12345", false}, OpenCase{"tel:1", false},
        // Drive letters: alone refused, anything after admits.
        OpenCase{"C:", false}, OpenCase{"C:\\", true}, OpenCase{"d:/models/a.stl", true}, OpenCase{"1:\\x", false},
        // Absolute paths: "/" alone refused.
        OpenCase{"/", false}, OpenCase{"/home/user/a.stl", true}, OpenCase{"//server/share", true},
        // Refused kinds.
        OpenCase{"file:///etc/passwd", false}, OpenCase{"\\\\server\\share\\a.stl", false},
        OpenCase{"models/a.stl", false}, OpenCase{"ftp://example.com/x", false}, OpenCase{"", false},
        // A line feed anywhere, also at the very end, is refused.
        OpenCase{"https://example.com\n", false}, OpenCase{"https://example.com\nx", false},
        OpenCase{"/home/user/a.stl\n", false}, OpenCase{"https://example.com\r", true}));

}  // namespace
