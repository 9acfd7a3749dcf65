// The page's calls as the host reads them: every command's payload with half of a surrogate pair,
// which JSON.stringify writes as an escape, reads with U+FFFD in its place and reaches SQLite so; a
// text that is no call at all fails with its own code and no word of a database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>

#include "app_context.hpp"
#include "commands.hpp"
#include "shell/page_message.hpp"
#include "shell/plugins/plugins.hpp"
#include "support/plugin_call.hpp"

namespace {

using nlohmann::json;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::vector<std::string> every_command() {
  auto names = halvard::command_names();
  for (const auto& grant : halvard::ui_permissions().grants)
    for (const auto& [plugin, commands] : grant.allowed)
      for (const auto& command : commands) names.push_back("plugin:" + plugin + "|" + command);
  return names;
}

// A call as the channel script writes it, with `text` (JSON escapes as JSON.stringify writes them)
// in a value, a list and a key of the arguments.
std::string payload(const std::string& command, const std::string& text) {
  return R"({"cmd":")" + command + R"(","args":{"name":"a)" + text + R"(b","values":[")" + text + R"("],")" + text +
         R"(":1},"key":"secret","call":7})";
}

TEST(PageMessage, EveryCommandTakesALoneHalfOfASurrogatePairAsUFFFD) {
  const auto commands = every_command();
  ASSERT_GT(commands.size(), 50u);
  for (const char* half : {"\\ud83d", "\\ude00"}) {
    for (const auto& command : commands) {
      auto read = shell::read_page_message(payload(command, half));
      ASSERT_TRUE(read) << command << " " << half << ": " << read.error();
      EXPECT_EQ(read->command, command);
      EXPECT_EQ(read->args["name"], "a" + kReplacement + "b") << command << " " << half;
      EXPECT_EQ(read->args["values"], json::array({kReplacement})) << command << " " << half;
      EXPECT_EQ(read->args[kReplacement], 1) << command << " " << half;
      EXPECT_EQ(read->key, "secret");
      EXPECT_EQ(read->call, 7);
    }
  }
}

TEST(PageMessage, OnlyUnpairedHalvesAreReplaced) {
  struct Case {
    const char* escaped;   // JSON string content as JSON.stringify writes it
    std::string expected;  // the text read, in UTF-8
  } cases[] = {
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"\\ud83d\\ud83d\\ude00", kReplacement + "\xF0\x9F\x98\x80"},
      {"\\ude00\\ud83d", kReplacement + kReplacement},
      {"\\ud83dx", kReplacement + "x"},
      {"\\ud83d\\n", kReplacement + "\n"},
      {"\\ud83d\\u0041", kReplacement + "A"},
      {"\\\\ud83d", "\\ud83d"},  // an escaped backslash, then plain letters
      {"\\\\\\ud83d", "\\" + kReplacement},
      {"\\u00e9\\u4e2d", "\xC3\xA9\xE4\xB8\xAD"},
      {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
      {"\\uDBFF", kReplacement},
  };
  for (const auto& c : cases) {
    auto read = shell::read_page_message(std::string(R"({"cmd":"c","args":{"v":")") + c.escaped + R"("}})");
    ASSERT_TRUE(read) << c.escaped << ": " << read.error();
    EXPECT_EQ(read->args["v"], c.expected) << c.escaped;
  }
}

TEST(PageMessage, ATextThatIsNoCallFailsWithItsOwnCodeAndNoWordOfADatabase) {
  const std::string unreadable[] = {
      "",
      "not json",
      "[1, 2]",
      R"({"args":{}})",
      R"({"cmd":5})",
      R"({"cmd":"c","args":{"v":"\ud83d)",  // cut short after the half
      "{\"cmd\":\"c\",\"args\":{\"v\":\"\xFF\"}}",
  };
  const std::regex database_words("malformed|database|corrupt|damage|sqlite|损坏|数据库", std::regex::icase);
  for (const auto& text : unreadable) {
    auto read = shell::read_page_message(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.code(), "BAD_MESSAGE") << text;
    EXPECT_FALSE(std::regex_search(read.error(), database_words)) << read.error();
  }
}

class SqlFromThePage : public testsupport::PluginTest {
 protected:
  SqlFromThePage() : PluginTest(shell::plugins::make_sql()) {}

  // Reads the page's text, then hands the call to the plug-in as the channel does.
  shell::Outcome send(const std::string& text) {
    auto read = shell::read_page_message(text);
    EXPECT_TRUE(read) << read.error();
    if (!read) return shell::Rejection{read.error(), read.code()};
    EXPECT_EQ(read->command.rfind("plugin:sql|", 0), 0u);
    return call(read->command.substr(11), read->args);
  }
};

TEST_F(SqlFromThePage, ALoneHalfIsStoredAsUFFFD) {
  ASSERT_EQ(testsupport::rejection(send(R"({"cmd":"plugin:sql|load","args":{"db":"sqlite:t.db"}})")), "");
  ASSERT_EQ(testsupport::rejection(send(
                R"js({"cmd":"plugin:sql|execute","args":{"db":"sqlite:t.db","query":"CREATE TABLE t (v TEXT)"}})js")),
            "");
  for (const char* half : {"\\ud83d", "\\ude00"}) {
    auto stored = send(std::string(R"({"cmd":"plugin:sql|execute","args":{"db":"sqlite:t.db",)") +
                       R"js("query":"INSERT INTO t VALUES ($1)","values":["名)js" + half + R"("]}})");
    EXPECT_EQ(testsupport::rejection(stored), "") << half;
  }
  ASSERT_TRUE(call("close", json{{"db", "sqlite:t.db"}}).index() == 0);

  // Read back past the plug-in, from the file.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((app_.root / "config" / "t.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT hex(v) FROM t ORDER BY rowid", -1, &stmt, nullptr), SQLITE_OK);
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(rows, (std::vector<std::string>{"E5908DEFBFBD", "E5908DEFBFBD"}));
}

}  // namespace
