// The file-system plug-in on real files in a temporary folder.
#include <gtest/gtest.h>

#include <random>

#include "shell/plugins/plugin_support.hpp"
#include "shell/plugins/plugins.hpp"
#include "support/plugin_call.hpp"

namespace {

using nlohmann::json;
using testsupport::bytes_of;
using testsupport::rejection;

// Fixture that runs the fs plug-in through the PluginTest harness; app_.root is the folder every
// test file lives in.
class FsPluginTest : public testsupport::PluginTest {
 protected:
  FsPluginTest() : PluginTest(shell::plugins::make_fs()) {}

  // Joins a name onto app_.root, which gives the absolute path the plug-in insists on (a relative
  // one is rejected with "path must be absolute").
  std::string path(const std::string& name) const { return (app_.root / name).string(); }
};

TEST_F(FsPluginTest, BinaryContentsRoundTripAsRawBytes) {
  shell::Bytes data;
  // Each byte value 0 to 255 appears once, and then 300000 bytes from a fixed seed follow, so
  // every run writes the same large blob.
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<std::uint8_t>(i));
  std::mt19937 rng(7);
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<std::uint8_t>(rng()));
  const auto file = path("blob.bin");

  // On success call returns the json alternative; otherwise rejection gives the message, which is
  // printed when the assertion fails.
  auto written =
      call("write_file", {{"path", file}, {"data", shell::plugins::base64_encode(data)}, {"options", json::object()}});
  ASSERT_TRUE(std::holds_alternative<json>(written)) << rejection(written);
  auto read = call("read_file", {{"path", file}, {"options", json::object()}});
  ASSERT_EQ(rejection(read), "");
  // bytes_of takes the raw bytes from the reply, and they must equal the original bytes exactly,
  // with none lost or changed.
  EXPECT_EQ(bytes_of(read), data);

  // A list of byte values (a direct call from the page) writes the same bytes; a rewrite truncates.
  call("write_file", {{"path", file}, {"data", json::array({0, 255, 10, 13})}});
  EXPECT_EQ(bytes_of(call("read_file", {{"path", file}})), (shell::Bytes{0, 255, 10, 13}));
  // With append set, the expected six bytes show that "AQI=" adds 1 and 2 after the existing four
  // instead of replacing them; the calls without options show that the key may be left out.
  call("write_file", {{"path", file}, {"data", "AQI="}, {"options", {{"append", true}}}});
  EXPECT_EQ(bytes_of(call("read_file", {{"path", file}})), (shell::Bytes{0, 255, 10, 13, 1, 2}));
}

TEST_F(FsPluginTest, FoldersAndExistence) {
  const auto nested = path("a/b/c");
  EXPECT_EQ(std::get<json>(call("exists", {{"path", nested}, {"options", json::object()}})), false);
  // Without recursive the call is rejected, because neither a nor a/b exists yet.
  EXPECT_NE(rejection(call("mkdir", {{"path", nested}, {"options", {{"recursive", false}}}})), "");
  EXPECT_TRUE(std::holds_alternative<json>(call("mkdir", {{"path", nested}, {"options", {{"recursive", true}}}})));
  // A second recursive mkdir on a folder that already exists still succeeds.
  EXPECT_TRUE(std::holds_alternative<json>(call("mkdir", {{"path", nested}, {"options", {{"recursive", true}}}})));
  EXPECT_EQ(std::get<json>(call("exists", {{"path", nested}})), true);
  // A trailing slash names the same folder.
  EXPECT_EQ(std::get<json>(call("exists", {{"path", nested + "/"}})), true);
  // A non-ASCII name and a two-line text must come back unchanged through the text commands.
  call("write_text_file", {{"path", nested + "/报告.txt"}, {"data", "第一行\n第二行"}});
  EXPECT_EQ(std::get<json>(call("exists", {{"path", nested + "/报告.txt"}})), true);
  auto text = bytes_of(call("read_text_file", {{"path", nested + "/报告.txt"}}));
  EXPECT_EQ(std::string(text.begin(), text.end()), "第一行\n第二行");
  // The new file is the only thing in the folder, so the listing holds exactly one entry with its
  // name and isFile flag.
  auto listing = std::get<json>(call("read_dir", {{"path", nested}}));
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0]["name"], "报告.txt");
  EXPECT_EQ(listing[0]["isFile"], true);
}

TEST_F(FsPluginTest, BadArgumentsAndMissingFilesAreRejected) {
  struct Case {
    const char* command;
    json args;
    const char* message_start;
  } cases[] = {
      {"read_file", {{"path", "relative/x.bin"}}, "path must be absolute"},
      {"read_file", json::object(), "command plugin:fs|read_file missing required key path"},
      {"read_file", {{"path", 3}}, "invalid args `path` for command `plugin:fs|read_file`"},
      {"read_file", {{"path", "/nonexistent-corvela/x.bin"}}, "failed to open file"},
      {"write_file", {{"path", "/tmp/x.bin"}}, "command plugin:fs|write_file missing required key data"},
      {"write_file", {{"path", "/tmp/x.bin"}, {"data", "not base64!"}}, "invalid args `data`"},
  };
  for (const auto& c : cases) {
    auto message = rejection(call(c.command, c.args));
    // rfind(prefix, 0) can only match at position 0, so this is a starts-with check: the message
    // may carry more detail after the expected beginning.
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << c.command << " " << c.args.dump() << " -> " << message;
  }
}

}  // namespace
