// The updater plug-in against a server on 127.0.0.1: offers read strictly, nothing offered outside
// the version layout, and a package being downloaded surviving "清除缓存".
#include "update/updater.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "app_cache.hpp"
#include "http_test_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/plugin_call.hpp"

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

  testsupport::TestApp app;
  fs::path root;
  shell::AppContext context;
  testsupport::Signer vendor;
  std::atomic<int> package_requests{0};
  std::atomic<bool> release{false};
  json offered = {{"version", "0.2.0"}};
  LoopbackServer server{[this](const RawRequest& req, int fd, LoopbackServer&) {
    if (req.target.starts_with("/update/")) {
      json body = offered;
      body["url"] = server.url("/package.tar.gz");
      send_all(fd, response(200, "OK", {"Content-Type: application/json"}, body.dump()));
      return;
    }
    ++package_requests;
    // A head promising 1000 bytes, ten of them, then nothing until the test lets go.
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n0123456789");
    for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

TEST_F(UpdaterPlugin, ClearingTheCacheLeavesAPackageThatIsBeingDownloaded) {
  auto plugin = installed();
  auto download = std::async(std::launch::async, [&] {
    return call(plugin, "download_and_install", {{"version", "0.2.0"}});
  });
  ASSERT_TRUE(app.wait_events([](const auto& events) {
    return std::any_of(events.begin(), events.end(), [](const auto& e) {
      return e.name == "updater-download-progress" && e.payload["event"] == "Progress";
    });
  }));
  // Something disposable beside it still goes.
  std::ofstream(app.root / "data" / "cache" / "thumb.png.part") << "x";

  // What "清除缓存" removes of the host's own files (the web view's part needs a running WebKit).
  halvard::remove_disposable_files(app.root / "data" / "cache");
  EXPECT_TRUE(fs::exists(updates() / "corvela-0.2.0.tar.gz"));
  EXPECT_FALSE(fs::exists(app.root / "data" / "cache" / "thumb.png.part"));

  release = true;
  server.stop();
  EXPECT_EQ(rejection(download.get()), "下载中断");
  // The broken package goes with the failed download, and a later clearing empties the folder.
  EXPECT_FALSE(fs::exists(updates() / "corvela-0.2.0.tar.gz"));
}

}  // namespace
