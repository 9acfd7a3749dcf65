// A bridge that writes without bound costs the host a bounded amount of memory: the last 1 MiB of
// standard error, and output lines up to 64 MiB.
#include <gtest/gtest.h>

#include <fstream>

#include "bridge_test_fixture.hpp"

namespace halvard::testing {
namespace {

// The process's peak resident size so far (VmHWM), in bytes.
std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::size_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

constexpr std::size_t kMiB = 1u << 20;

using BridgeOutputLimitsTest = BridgeFixture;

TEST_F(BridgeOutputLimitsTest, KeepsTheEndOfAHugeStandardError) {
  const std::size_t before = peak_resident_bytes();
  auto events = play(scenario({json{{"err", "the start\n"}}, json{{"err_fill", 200 * kMiB}},
                               json{{"err", "\nthe reason"}}, json{{"exit", 2}}}));
  const std::size_t growth = peak_resident_bytes() - before;

  auto failed = find_error(events, "PROCESS_FAILED");
  ASSERT_TRUE(failed.is_object()) << json(events).dump().substr(0, 500);
  const auto message = failed["message"].get<std::string>();
  EXPECT_EQ(message.rfind("进程异常退出 (code: 2): [标准错误过长", 0), 0u) << message.substr(0, 200);
  EXPECT_EQ(message.find("the start"), std::string::npos);
  EXPECT_EQ(message.substr(message.size() - 10), "the reason");
  EXPECT_LT(message.size(), kMiB + 200);
  EXPECT_LT(growth, 40 * kMiB) << "standard error was held whole";
}

TEST_F(BridgeOutputLimitsTest, ALineThatNeverEndsEndsTheTask) {
  auto events = play(scenario({json{{"out", "{\"type\":\"progress\",\"progress\":1}\n"}},
                               json{{"repeat", {{"count", std::uint64_t{1} << 40}, {"out", "x"}}}}}));
  ASSERT_GE(events.size(), 2u) << json(events).dump().substr(0, 500);
  EXPECT_EQ(events.front().value("type", ""), "progress");
  auto too_long = find_error(events, "OUTPUT_TOO_LONG");
  ASSERT_TRUE(too_long.is_object()) << json(events).dump().substr(0, 500);
  EXPECT_EQ(too_long["message"], "sidecar 输出的一行超过 64 MiB，任务已终止");
  // The host ended the run and then the bridge: the death of a bridge it killed is no second end.
  EXPECT_EQ(count_type(events, {"complete", "error", "cancelled"}), 1u) << json(events).dump().substr(0, 500);
  EXPECT_EQ(count_type(events, {"log_batch"}), 0u) << "no piece of the long line is relayed";
}

}  // namespace
}  // namespace halvard::testing
