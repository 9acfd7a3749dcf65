// Commands that wait a long time (probes, the network, dialogs, files) must not hold up the others.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "bridge_test_fixture.hpp"
#include "commands.hpp"
#include "shell/plugins/plugins.hpp"
#include "support/env_var.hpp"
#include "support/plugin_call.hpp"
#include "support/test_app.hpp"

namespace {

using halvard::testing::BridgeFixture;
using nlohmann::json;
using testsupport::CapturedReply;
using namespace std::chrono_literals;

// Far below the probe's own time limit, so a call queued behind a stalled one cannot pass.
constexpr auto kAtOnce = 3s;

class CommandPoolTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    // A "python" that hangs until released: every engine probe behind it stalls, like a call to a
    // server that does not answer.
    std::filesystem::create_directories(root_ / "bin");
    release_ = root_ / "release";
    auto stub = root_ / "bin" / "python";
    std::ofstream(stub) << "#!/bin/sh\nwhile [ ! -e '" << release_.string() << "' ]; do sleep 0.05; done\n";
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    // The slicers answer at once: once released, every stalled call probes them all, and a real
    // one installed here takes a good part of a second to start.
    for (const char* slicer : {"orca-slicer", "OrcaSlicer", "orcaslicer", "prusa-slicer", "PrusaSlicer", "prusaslicer",
                               "bambu-studio", "BambuStudio", "bambustudio"}) {
      std::ofstream(root_ / "bin" / slicer) << "#!/bin/sh\nexit 1\n";
      std::filesystem::permissions(root_ / "bin" / slicer, std::filesystem::perms::owner_all);
    }
    path_.set((root_ / "bin").string() + ":" + path_.saved().value_or("/usr/bin:/bin"));
  }

  void TearDown() override {
    std::ofstream(release_) << "";
    for (auto& stalled : stalled_) stalled.outcome.wait_for(20s);
    BridgeFixture::TearDown();
  }

  shell::Outcome call_at_once(const std::string& command, json args) {
    CapturedReply captured;
    EXPECT_TRUE(halvard::invoke_handler(app_, {command, std::move(args), captured.reply}));
    return captured.wait(kAtOnce);
  }

  std::filesystem::path release_;
  std::vector<CapturedReply> stalled_;
  testsupport::EnvVar path_{"PATH"};
};

TEST_F(CommandPoolTest, StalledCallsDoNotDelayOthers) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < 2 * std::max(2u, cores); ++i) {
    stalled_.emplace_back();
    ASSERT_TRUE(halvard::invoke_handler(app_, {"get_converter_status", json::object(), stalled_.back().reply}));
  }
  std::this_thread::sleep_for(200ms);  // let the stalled calls take whatever threads they take
  ASSERT_FALSE(stalled_.front().settled()) << "the probe stub did not stall";

  auto info = call_at_once("get_system_info", json::object());
  EXPECT_TRUE(std::holds_alternative<json>(info));

  auto task = call_at_once("run_sidecar_task", {{"action", "echo"}, {"params", halvard::testing::scenario({})}});
  EXPECT_EQ(testsupport::rejection(task), "");

  std::ofstream(root_ / "note.txt") << "still here";
  auto fs = shell::plugins::make_fs();
  fs->setup(app_);
  auto read = testsupport::call_plugin(*fs, app_, "read_text_file", {{"path", (root_ / "note.txt").string()}}, kAtOnce);
  auto bytes = testsupport::bytes_of(read);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "still here");
}

}  // namespace
