// The updater plug-in against a server on 127.0.0.1: offers read strictly, nothing offered outside
// the version layout, arguments refused before the download slot is taken, redirects judged hop by
// hop, paced progress reports, checks that never hold up other commands, and a package being
// downloaded surviving "清除缓存".
#include "update/updater.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "app_cache.hpp"
#include "commands.hpp"
#include "http_test_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/plugin_call.hpp"
#include "support/update_package.hpp"

namespace {

namespace fs = std::filesystem;
using halvard::testing::LoopbackServer;
using halvard::testing::RawRequest;
using halvard::testing::response;
using halvard::testing::send_all;
using nlohmann::json;
using testsupport::rejection;
namespace up = halvard::update;

TEST(UpdateOffer, IsReadStrictlyBeforeItsVersionNamesAnything) {
  struct Case {
    const char* what;
    json body;
    std::string outcome;  // the offered version, "none", or the refusal
  };
  const auto offer = [](json version) { return json{{"version", version}, {"url", "https://u.example/p.tar.gz"}}; };
  const Case cases[] = {
      {"a newer version", offer("0.2.0"), "0.2.0"},
      {"the running version", offer("0.1.0"), "none"},
      {"an older version", offer("0.0.9"), "none"},
      {"notes that are not text", {{"version", "0.3"}, {"url", "https://u"}, {"notes", nullptr}}, "0.3"},
      {"a path", offer("0.2.0/../../../tmp/x"), "更新信息格式错误"},
      {"dots only", offer(".."), "更新信息格式错误"},
      {"a slash", offer("1/2"), "更新信息格式错误"},
      {"letters", offer("0.2.0-beta"), "更新信息格式错误"},
      {"a trailing dot", offer("0.2."), "更新信息格式错误"},
      {"empty", offer(""), "更新信息格式错误"},
      {"a number", offer(2), "更新信息格式错误"},
      {"no url", {{"version", "0.2.0"}}, "更新信息格式错误"},
  };
  for (const auto& c : cases) {
    auto read = up::read_offer(c.body.dump(), "0.1.0");
    std::string got = !read ? read.error() : *read ? (*read)->version : "none";
    EXPECT_EQ(got, c.outcome) << c.what;
  }
}

// An update endpoint on 127.0.0.1 whose package answer the test controls.
class UpdaterPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    root = app.root / "install";
    fs::create_directories(root / "versions" / "0.1.0");
    fs::create_directory_symlink("versions/0.1.0", root / "current");
    context.package.version = "0.1.0";
    context.plugins.updater_pubkey = vendor.public_setting();
    context.plugins.updater_endpoints = {server.url("/update/{{current_version}}")};
    app.set_context(&context);
  }
  shell::Outcome call(std::unique_ptr<shell::Plugin>& plugin, const std::string& command, json args = json::object()) {
    return testsupport::call_plugin(*plugin, app.handle, command, std::move(args), std::chrono::seconds(20));
  }
  std::unique_ptr<shell::Plugin> installed() {
    return up::make_updater([this] { return shell::Result<fs::path>(root); });
  }
  fs::path updates() const { return app.root / "data" / "cache" / "updates"; }

  // A signed package of version 0.2.0, served whole at /package.tar.gz in `pieces` writes
  // `pause` apart; without one the package answer stalls (below).
  void serve_package(int pieces = 1, std::chrono::milliseconds pause = {}) {
    const fs::path file = app.root / "built.tar.gz";
    testsupport::write_package(file, testsupport::version_folder("v", "0.2.0"));
    std::ifstream in(file, std::ios::binary);
    package = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offered["signature"] = vendor.sign(package, false);
    package_pieces = pieces;
    package_pause = pause;
  }

  testsupport::TestApp app;
  fs::path root;
  shell::AppContext context;
  testsupport::Signer vendor;
  std::atomic<int> package_requests{0};
  bool stall_offers = false;
  std::string package;
  int package_pieces = 1;
  std::chrono::milliseconds package_pause{};
  std::string offered_path = "/package.tar.gz";
  json offered = {{"version", "0.2.0"}};
  LoopbackServer server{[this](const RawRequest& req, int fd, LoopbackServer& self) {
    if (req.target.starts_with("/update/")) {
      if (stall_offers) return self.wait_until_stopped();
      json body = offered;
      body["url"] = server.url(offered_path);
      send_all(fd, response(200, "OK", {"Content-Type: application/json"}, body.dump()));
      return;
    }
    // Redirects: to the package, to an address that is not this loopback origin, and to itself.
    const std::map<std::string, std::string> moved = {
        {"/moved", "/package.tar.gz"},
        {"/moved-twice", server.url("/moved")},
        {"/moved-insecure", "http://127.0.0.2:" + std::to_string(server.port()) + "/package.tar.gz"},
        {"/moved-in-a-circle", "/moved-in-a-circle"},
    };
    if (auto to = moved.find(req.target); to != moved.end()) {
      send_all(fd, response(302, "Found", {"Location: " + to->second}, "see elsewhere"));
      return;
    }
    ++package_requests;
    if (!package.empty()) {
      send_all(
          fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) + "\r\nConnection: close\r\n\r\n");
      const size_t piece = (package.size() + package_pieces - 1) / package_pieces;
      for (size_t at = 0; at < package.size(); at += piece) {
        if (at > 0) std::this_thread::sleep_for(package_pause);
        send_all(fd, std::string_view(package).substr(at, piece));
      }
      return;
    }
    // A head promising 1000 bytes, ten of them, then nothing until the test stops the server.
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n0123456789");
    self.wait_until_stopped();
  }};
};

TEST_F(UpdaterPlugin, OutsideTheLayoutNothingIsOfferedNorAsked) {
  auto plugin = up::make_updater([] { return shell::Result<fs::path>(shell::error("此安装方式不支持自动更新")); });
  EXPECT_EQ(rejection(call(plugin, "check")), "此安装方式不支持自动更新");
  EXPECT_EQ(rejection(call(plugin, "download_and_install", {{"version", "0.2.0"}})), "此安装方式不支持自动更新");
  EXPECT_EQ(package_requests, 0);
  EXPECT_FALSE(fs::exists(updates()));
}

TEST_F(UpdaterPlugin, AnOfferedVersionThatIsAPathIsRefusedBeforeAnyFileExists) {
  auto plugin = installed();
  for (const char* version : {"../../../evil", "0.2/0", "0.2.0/..", ".."}) {
    SCOPED_TRACE(version);
    offered["version"] = version;
    EXPECT_EQ(rejection(call(plugin, "check")), "更新信息格式错误");
    EXPECT_EQ(rejection(call(plugin, "download_and_install", {{"version", version}})), "更新信息格式错误");
  }
  EXPECT_EQ(package_requests, 0);
  EXPECT_TRUE(!fs::exists(updates()) || fs::is_empty(updates()));
  EXPECT_FALSE(fs::exists(app.root / "evil.tar.gz"));
}

TEST_F(UpdaterPlugin, AWronglyTypedVersionIsRefusedBeforeTheDownloadSlotIsTaken) {
  auto plugin = installed();
  for (const json& version : {json(5), json::array({"0.2.0"}), json(true)}) {
    SCOPED_TRACE(version.dump());
    const auto refused = rejection(call(plugin, "download_and_install", {{"version", version}}));
    EXPECT_TRUE(refused.starts_with("invalid args `version` for command `download_and_install`: invalid type: "))
        << refused;
    // The next call is served, not turned away as a download in progress.
    EXPECT_EQ(rejection(call(plugin, "download_and_install", {{"version", "0.3.0"}})), "未找到可用的更新包");
  }
  EXPECT_EQ(package_requests, 0);
}

TEST_F(UpdaterPlugin, RedirectsAreFollowedHopByHopEachOverAnAllowedTransport) {
  serve_package();
  auto plugin = installed();
  struct Case {
    const char* path;
    std::string outcome;  // the refusal, or "" for an installed package
  };
  const Case cases[] = {
      {"/moved-insecure", "更新包地址必须使用 HTTPS"},
      {"/moved-in-a-circle", "下载更新包失败: Maximum (10) redirects followed"},
      {"/moved-twice", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    offered_path = c.path;
    EXPECT_EQ(rejection(call(plugin, "download_and_install", {{"version", "0.2.0"}})), c.outcome);
  }
  // Only the last case reached the package, through two redirects.
  EXPECT_EQ(package_requests, 1);
  EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.2.0"));
  std::ifstream installed_version(root / "versions" / "0.2.0" / "VERSION");
  std::string line;
  std::getline(installed_version, line);
  EXPECT_EQ(line, "0.2.0");
}

TEST_F(UpdaterPlugin, ProgressIsReportedAtMostOncePerIntervalWithEveryByteCounted) {
  constexpr int kPieces = 40;
  serve_package(kPieces, std::chrono::milliseconds(25));
  // When each report left, by the clock of the thread that sent it.
  std::mutex mu;
  std::vector<std::pair<std::chrono::steady_clock::time_point, json>> reports;
  app.handle.events().add_sink([&](const std::string& name, const json& payload) {
    if (name != "updater-download-progress") return;
    std::lock_guard lock(mu);
    reports.emplace_back(std::chrono::steady_clock::now(), payload);
  });
  auto plugin = installed();
  ASSERT_EQ(rejection(call(plugin, "download_and_install", {{"version", "0.2.0"}})), "");

  std::lock_guard lock(mu);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().second["event"], "Started");
  EXPECT_EQ(reports.front().second["data"]["contentLength"], package.size());
  EXPECT_EQ(reports.back().second["event"], "Finished");
  std::vector<std::chrono::steady_clock::time_point> at;
  std::uint64_t counted = 0;
  for (size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].second["event"], "Progress");
    counted += reports[i].second["data"]["chunkLength"].get<std::uint64_t>();
    at.push_back(reports[i].first);
  }
  EXPECT_EQ(counted, package.size());
  // A second of pieces 25 ms apart: a handful of reports, not one per piece.
  EXPECT_LT(at.size(), static_cast<size_t>(kPieces) / 2);
  // Every report but the last (the rest, sent before "Finished") waited out the interval.
  for (size_t i = 1; i + 1 < at.size(); ++i)
    EXPECT_GE(at[i] - at[i - 1], std::chrono::milliseconds(190)) << "report " << i;
}

TEST_F(UpdaterPlugin, ChecksThatStallDoNotHoldUpTheFixedWorkers) {
  stall_offers = true;
  shell::Runtime two_workers(2);
  app.set_runtime(&two_workers);
  auto plugin = installed();
  std::vector<testsupport::CapturedReply> checks(2);
  for (auto& check : checks)
    ASSERT_TRUE(plugin->handle("check", {"plugin:updater|check", json::object(), check.reply}, {app.handle, "main"}));

  // A command of the fixed pool answers while both checks wait on the server.
  testsupport::CapturedReply info;
  ASSERT_TRUE(halvard::invoke_handler(app.handle, {"get_system_info", json::object(), info.reply}));
  EXPECT_TRUE(std::holds_alternative<json>(info.wait(std::chrono::seconds(3))));
  EXPECT_FALSE(checks.front().settled());

  server.stop();
  for (auto& check : checks) EXPECT_NE(rejection(check.wait(std::chrono::seconds(20))), "");
  app.set_runtime(&shell::Runtime::global());
}

TEST_F(UpdaterPlugin, ClearingTheCacheLeavesAPackageThatIsBeingDownloaded) {
  auto plugin = installed();
  auto download = std::async(std::launch::async, [&] {
    return call(plugin, "download_and_install", {{"version", "0.2.0"}});
  });
  // The first piece has arrived (and the package file holds it).
  ASSERT_TRUE(app.wait_events([](const auto& events) {
    return std::any_of(events.begin(), events.end(), [](const auto& e) {
      return e.name == "updater-download-progress" && e.payload["event"] == "Started";
    });
  }));
  // Something disposable beside it still goes.
  std::ofstream(app.root / "data" / "cache" / "thumb.png.part") << "x";

  // What "清除缓存" removes of the host's own files (the web view's part needs a running WebKit).
  halvard::remove_disposable_files(app.root / "data" / "cache");
  EXPECT_TRUE(fs::exists(updates() / "corvela-0.2.0.tar.gz"));
  EXPECT_FALSE(fs::exists(app.root / "data" / "cache" / "thumb.png.part"));

  server.stop();
  EXPECT_EQ(rejection(download.get()), "下载中断");
  // The broken package goes with the failed download, and a later clearing empties the folder.
  EXPECT_FALSE(fs::exists(updates() / "corvela-0.2.0.tar.gz"));
}

}  // namespace
