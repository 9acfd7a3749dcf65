// The permission set: each plug-in command granted or refused per window, and the label glob.
#include <gtest/gtest.h>

#include "app_context.hpp"
#include "shell/acl.hpp"

namespace {

// One row: the command name, the window label, whether the call comes from the program's own
// origin, and whether it must be granted.
struct AclCase {
  const char* command;
  const char* window;
  bool own_origin;
  bool allowed;
};

class AclTest : public ::testing::TestWithParam<AclCase> {};

TEST_P(AclTest, GrantDecidesEachPluginCommand) {
  const auto& c = GetParam();
  // check is given the command, the window label and the origin flag. The result is ok only when a
  // grant covers all three.
  auto result = halvard::ui_permissions().check(c.command, c.window, c.own_origin);
  EXPECT_EQ(result.ok(), c.allowed) << c.command;
  if (!c.allowed) {
    // The refusal names the command verbatim, for example "Command plugin:fs|remove not allowed by
    // ACL".
    EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL");
  }
}

// The rows cover commands the pages use, which are granted. Commands of granted plug-ins that are
// absent from their table, and an unknown plug-in, are refused. The label must match exactly,
// including case. Malformed names are refused too: an empty command, an empty plug-in, a missing
// "plugin:" prefix, or a trailing space.
INSTANTIATE_TEST_SUITE_P(
    Grant, AclTest,
    ::testing::Values(
        // What the pages use.
        AclCase{"plugin:window|maximize", "main", true, true}, AclCase{"plugin:window|unmaximize", "main", true, true},
        AclCase{"plugin:window|minimize", "main", true, true}, AclCase{"plugin:window|close", "main", true, true},
        AclCase{"plugin:window|is_maximized", "main", true, true},
        AclCase{"plugin:window|start_dragging", "main", true, true},
        AclCase{"plugin:window|set_focus", "main", true, true}, AclCase{"plugin:event|listen", "main", true, true},
        AclCase{"plugin:dialog|confirm", "main", true, true}, AclCase{"plugin:fs|read_file", "main", true, true},
        AclCase{"plugin:fs|write_file", "main", true, true}, AclCase{"plugin:sql|select", "main", true, true},
        AclCase{"plugin:shell|open", "main", true, true}, AclCase{"plugin:shell|execute", "main", true, true},
        AclCase{"plugin:http|fetch_read_body", "main", true, true},
        AclCase{"plugin:path|resolve_directory", "main", true, true},
        // Not granted: changing the window's geometry or decorations, removing files.
        AclCase{"plugin:window|set_size", "main", true, false},
        AclCase{"plugin:window|set_position", "main", true, false},
        AclCase{"plugin:window|set_title", "main", true, false},
        AclCase{"plugin:window|set_decorations", "main", true, false}, AclCase{"plugin:fs|remove", "main", true, false},
        AclCase{"plugin:fs|rename", "main", true, false}, AclCase{"plugin:webview|create_webview", "main", true, false},
        AclCase{"plugin:app|app_hide", "main", true, false}, AclCase{"plugin:nosuch|thing", "main", true, false},
        // Another window or another origin is granted nothing.
        AclCase{"plugin:fs|exists", "other", true, false}, AclCase{"plugin:fs|exists", "main", false, false},
        AclCase{"plugin:fs|exists", "Main", true, false},
        // Names of another form.
        AclCase{"plugin:fs|", "main", true, false}, AclCase{"plugin:|exists", "main", true, false},
        AclCase{"fs|exists", "main", true, false}, AclCase{"plugin:fs|exists ", "main", true, false}));

// Pins each plug-in's command count, so adding or dropping any single command makes this test
// fail.
TEST(AclCounts, EachPluginGrantsExactlyItsTable) {
  const std::map<std::string, size_t> expected = {{"app", 8},           {"event", 4},     {"image", 5}, {"menu", 22},
                                                  {"path", 8},          {"resources", 1}, {"tray", 12}, {"webview", 4},
                                                  {"window", 36},       {"dialog", 4},    {"fs", 11},   {"http", 5},
                                                  {"notification", 16}, {"shell", 5},     {"sql", 5},   {"updater", 4}};
  auto set = halvard::ui_permissions();
  // The whole set is a single grant, and it names only the "main" window.
  ASSERT_EQ(set.grants.size(), 1u);
  EXPECT_EQ(set.grants[0].windows, std::vector<std::string>{"main"});
  std::map<std::string, size_t> actual;
  for (auto& [plugin, commands] : set.grants[0].allowed) actual[plugin] = commands.size();
  EXPECT_EQ(actual, expected);
}

// '*' matches any run of characters, including an empty one. Without it the match is exact, so
// "main" does not match "main2", and "ma*x" needs a final 'x'.
TEST(LabelPattern, GlobMatching) {
  EXPECT_TRUE(shell::label_matches("main", "main"));
  EXPECT_TRUE(shell::label_matches("*", "anything"));
  EXPECT_TRUE(shell::label_matches("ma*", "main"));
  EXPECT_FALSE(shell::label_matches("main", "main2"));
  EXPECT_FALSE(shell::label_matches("ma*x", "main"));
}

}  // namespace
