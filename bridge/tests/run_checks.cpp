// What every action test checks at the end of a run, kept in one place.
#include "run_checks.hpp"

#include <gtest/gtest.h>

namespace bridge_test {

json complete_of(const BridgeRun& run) {
  // The failure message shows the last event when there is one, and the bridge's stderr otherwise.
  EXPECT_EQ(run.exit_status, 0) << (run.events.empty() ? run.stderr_text : run.last().dump());
  EXPECT_EQ(run.terminal_count(), 1u);
  // With no events, or when the last one is not "complete", callers get an empty object rather
  // than an error event.
  if (run.events.empty() || run.last().value("type", "") != "complete") return json::object();
  return run.last();
}

void expect_error(const BridgeRun& run, const std::string& code) {
  ASSERT_FALSE(run.events.empty()) << run.stderr_text;
  EXPECT_EQ(run.terminal_count(), 1u);
  EXPECT_EQ(run.last().value("type", ""), "error");
  EXPECT_EQ(run.last().value("code", ""), code) << run.last().dump();
  EXPECT_FALSE(run.last().value("message", "").empty());
  EXPECT_NE(run.exit_status, 0);
  // Status 70 is the crash handler's, so a crash does not pass as an ordinary refusal.
  EXPECT_NE(run.exit_status, 70) << "the crash handler's status: " << run.stderr_text;
}

json measured(const std::string& path) {
  // Going through complete_of, a failed analysis fails the test and returns an empty object.
  return complete_of(run_bridge({{"action", "size_tool"}, {"input", path}, {"operation", "analyze"}}));
}

}  // namespace bridge_test
