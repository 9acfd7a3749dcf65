// Engine and slicer detection with fake programs first (and alone) on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engines.hpp"
#include "support/env_var.hpp"

namespace halvard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::EnvVar;

// Each test uses its own directory, named by pid and test name, so runs in parallel do not share
// fakes or logs.
class EngineDetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("corvela-detect-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* d : {"bin", "res", "data", "config"}) fs::create_directories(root_ / d);
    // PATH holds nothing but the fake bin directory, so no real interpreter or slicer can answer a
    // probe.
    path_.set((root_ / "bin").string());  // nothing but the fakes can be found
    // Unsetting VITE_BRIDGE_SCRIPT makes detection fall back to default_bridge_script.
    script_.unset();
    options_.probe_timeout = 5s;
    options_.default_bridge_script = (root_ / "python" / "bridge.py").string();
  }
  void TearDown() override { fs::remove_all(root_); }

  // A program that notes its name in the run log, then runs `body` (a shell snippet).
  void fake(const std::string& name, const std::string& body) {
    const fs::path p = root_ / "bin" / name;
    // The script logs its name first, so every launch is recorded even if the body hangs or fails.
    std::ofstream(p) << "#!/bin/sh\necho " << name << " >> " << (root_ / "runs.log").string() << "\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    std::ifstream in(root_ / "runs.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  nlohmann::json status() const {
    return converter_status(shell::Paths::fixed(root_ / "res", root_ / "data", root_ / "config"), options_);
  }

  fs::path root_;
  EnvVar path_{"PATH"};
  EnvVar script_{"VITE_BRIDGE_SCRIPT"};
  ConverterStatusOptions options_;
};

TEST_F(EngineDetectionTest, InterpreterProbe) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> programs;
    bool available;
    std::vector<std::string> runs;
  };
  // python is tried before python3, and the first zero exit stops the probe. A non-zero exit
  // counts as missing whatever it prints, so in case four both are run and neither counts.
  const std::vector<Case> cases = {
      {"only python3", {{"python3", "echo 'Python 3.11'; exit 0"}}, true, {"python3"}},
      {"python answers first", {{"python", "exit 0"}, {"python3", "exit 0"}}, true, {"python"}},
      {"python fails, python3 works",
       {{"python", "echo 'Python 2'; exit 1"}, {"python3", "exit 0"}},
       true,
       {"python", "python3"}},
      {"a non-zero exit counts as missing whatever it prints",
       {{"python", "echo 'Python 3.12'; exit 2"}, {"python3", "echo 'Python 3.12' >&2; exit 9"}},
       false,
       {"python", "python3"}},
      {"neither", {}, false, {}},
  };
  for (const auto& c : cases) {
    // Bin and the log are reset per case so fakes from an earlier case cannot answer.
    fs::remove_all(root_ / "bin");
    fs::create_directories(root_ / "bin");
    fs::remove(root_ / "runs.log");
    for (const auto& [name, body] : c.programs) fake(name, body);
    const auto s = status();
    EXPECT_EQ(s["python_available"], c.available) << c.name;
    auto seen = runs();
    // Only python runs are kept, because slicer probes also write to the log.
    std::erase_if(seen, [](const std::string& r) { return !r.starts_with("python"); });
    EXPECT_EQ(seen, c.runs) << c.name;
  }
}

TEST_F(EngineDetectionTest, SlicerProbes) {
  fake("orca-slicer", "echo 'Usage: orca-slicer [options]'; exit 1");  // usage with exit 1: found
  fake("prusa-slicer", "exit 3");                                      // silent failure: next name
  fake("PrusaSlicer", "echo 'usage' >&2; exit 2");                     // stderr alone is enough
  fake("prusaslicer", "exit 0");                                       // not reached
  fake("bambu-studio", "exit 1");
  fake("BambuStudio", "exit 1");
  fake("bambustudio", "exit 127");
  const auto s = status();
  // orca is found on its first name. prusa-slicer fails silently, so PrusaSlicer is tried and
  // found through stderr, and prusaslicer never runs. All three bambu names exit without output,
  // so bambu is false.
  EXPECT_EQ(s["slicers"], (nlohmann::json{{"orca", true}, {"prusa", true}, {"bambu", false}}));
  EXPECT_EQ(s["slicer_available"], true);
  auto seen = runs();
  std::erase_if(seen, [](const std::string& r) { return r.starts_with("python"); });
  EXPECT_EQ(seen, (std::vector<std::string>{"orca-slicer", "prusa-slicer", "PrusaSlicer", "bambu-studio", "BambuStudio",
                                            "bambustudio"}));
}

TEST_F(EngineDetectionTest, NothingInstalled) {
  const auto s = status();
  // With nothing installed, every flag is false and cad_engine_path is null.
  EXPECT_EQ(s, (nlohmann::json{{"bridge_script_available", false},
                               {"cad_engine_available", false},
                               {"cad_engine_path", nullptr},
                               {"dev_mode_ready", false},
                               {"prod_mode_ready", false},
                               {"python_available", false},
                               {"sidecar_available", false},
                               {"slicer_available", false},
                               {"slicers", {{"bambu", false}, {"orca", false}, {"prusa", false}}}}));
  // Keys come out in ascending order.
  EXPECT_EQ(s.dump().rfind("{\"bridge_script_available\"", 0), 0u);
}

TEST_F(EngineDetectionTest, CadEnginePrecedence) {
  // A downloaded engine under data/engines takes precedence over the one shipped under
  // res/binaries.
  const fs::path downloaded = root_ / "data" / "engines" / "cad_engine_bridge";
  const fs::path shipped = root_ / "res" / "binaries" / "cad_engine_bridge";
  touch(shipped);
  EXPECT_EQ(status()["cad_engine_path"], shipped.string());
  touch(downloaded);
  auto s = status();
  EXPECT_EQ(s["cad_engine_available"], true);
  EXPECT_EQ(s["cad_engine_path"], downloaded.string());
}

TEST_F(EngineDetectionTest, BridgeScriptAndPackagedBridge) {
  fake("python3", "exit 0");
  // python3 plus the bridge script makes dev mode ready. The packaged bridge makes the sidecar and
  // prod mode ready.
  touch(options_.default_bridge_script);
  touch(root_ / "res" / "binaries" / "glb_optimizer_bridge");
  auto s = status();
  EXPECT_EQ(s["bridge_script_available"], true);
  EXPECT_EQ(s["dev_mode_ready"], true);
  EXPECT_EQ(s["sidecar_available"], true);
  EXPECT_EQ(s["prod_mode_ready"], true);

  // The variable wins over the default even when it names nothing.
  script_.set((root_ / "elsewhere" / "bridge.py").string());
  s = status();
  EXPECT_EQ(s["bridge_script_available"], false);
  EXPECT_EQ(s["dev_mode_ready"], false);
  // An empty variable still overrides the default and names nothing, so the script counts as
  // missing.
  script_.set("");
  EXPECT_EQ(status()["bridge_script_available"], false);
}

TEST_F(EngineDetectionTest, HangingProbeIsCutOff) {
  // The child keeps the output pipes open too: only killing the whole group ends the wait.
  fake("python", "/bin/sleep 30 & wait");
  fake("python3", "exit 0");
  // Long enough for the answering probe to start on a loaded machine, short against the hang.
  options_.probe_timeout = 1500ms;
  const auto start = std::chrono::steady_clock::now();
  const auto s = status();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(s["python_available"], true);  // python3, after python was given up
  EXPECT_EQ(runs().front(), "python");
  // 5 s is far under the 30 s sleep, which proves the hung probe's whole group was killed after
  // 1500 ms.
  EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace halvard
