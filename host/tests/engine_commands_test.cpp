// The engine commands as the page reaches them: through the dispatcher, with events on the bus.
#include <gtest/gtest.h>

#include <fstream>

#include "commands.hpp"
#include "http_test_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/test_app.hpp"

namespace {

using nlohmann::json;
using testsupport::CapturedReply;
using testsupport::TestApp;

// A 60 s wait leaves room for commands that do real work, such as the download through the
// loopback server.
shell::Outcome outcome_of(const TestApp& app, const std::string& command, json args) {
  CapturedReply captured;
  EXPECT_TRUE(halvard::invoke_handler(app.handle, {command, std::move(args), captured.reply}));
  return captured.wait(std::chrono::seconds(60));
}

TEST(EngineCommands, DownloadReportsProgressOnTheEventBus) {
  // Clearing the proxy variables keeps the download going straight to the loopback server.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
  // Signed with the update key this build made for itself, which the command trusts.
  const auto key_file = std::filesystem::path(CORVELA_BUILD_DIR) / "update-key" / "minisign.key";
  if (!std::filesystem::exists(key_file))
    GTEST_SKIP() << "this build trusts the vendor's key, whose secret half is not here";
  const auto signer = testsupport::Signer::from_key_file(key_file);
  const std::string signature = signer.sign("engine", true);
  // Any target ending in .minisig gets the signature. Every other target gets the body "engine",
  // the same bytes that were signed.
  halvard::testing::LoopbackServer server(
      [&signature](const halvard::testing::RawRequest& req, int fd, halvard::testing::LoopbackServer&) {
        const bool sig = req.target.ends_with(".minisig");
        halvard::testing::send_all(fd, halvard::testing::response(200, "OK", {}, sig ? signature : "engine"));
      });
  TestApp app;
  const auto engine = app.root / "data" / "engines" / "cad_engine_bridge";

  // With expectedSha256 null, no hash is supplied, and the signature check alone must let the
  // engine through.
  auto outcome = outcome_of(app, "download_cad_engine", {{"url", server.url("/engine")}, {"expectedSha256", nullptr}});
  ASSERT_TRUE(std::holds_alternative<json>(outcome)) << std::get<shell::Rejection>(outcome).message;
  EXPECT_EQ(std::get<json>(outcome)["path"], engine.string());

  std::vector<json> progress;
  for (const auto& e : app.events())
    if (e.name == "cad-engine-download-progress") progress.push_back(e.payload);
  // Exactly two progress events arrive: extracting at 100 percent, then done.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].dump(), R"({"percent":100,"phase":"extracting"})");
  EXPECT_EQ(progress[1]["phase"], "done");

  // A url holding only a space is refused as empty before any request is made.
  auto refused = outcome_of(app, "download_cad_engine", {{"url", " "}});
  ASSERT_TRUE(std::holds_alternative<shell::Rejection>(refused));
  EXPECT_EQ(std::get<shell::Rejection>(refused).message, "下载地址为空，请先配置引擎包下载地址");
}

TEST(EngineCommands, StatusFindsTheDownloadedEngine) {
  TestApp app;
  const auto engine = app.root / "data" / "engines" / "cad_engine_bridge";
  std::filesystem::create_directories(engine.parent_path());
  std::ofstream(engine) << "x";
  auto outcome = outcome_of(app, "get_converter_status", json::object());
  ASSERT_TRUE(std::holds_alternative<json>(outcome));
  const json& status = std::get<json>(outcome);
  EXPECT_EQ(status["cad_engine_available"], true);
  EXPECT_EQ(status["cad_engine_path"], engine.string());
  // The status object must have exactly nine keys; the engine path is the only value this test
  // sets up.
  EXPECT_EQ(status.size(), 9u);
}

}  // namespace
