// Ending process trees: only processes this host started and has not yet reaped are signalled.
#include <gtest/gtest.h>
#include <unistd.h>

#include "bridge_test_fixture.hpp"
#include "process.hpp"

namespace halvard::testing {
namespace {

ChildProcess start_sleeper() {
  auto child = ChildProcess::start(test_bridge_path(), {"--json-params", scenario({{{"sleep_ms", 30000}}}).dump()});
  EXPECT_TRUE(child) << child.error();
  return std::move(child.value());
}

TEST(ProcessTreeTest, OnlyTheStartedInstanceIsSignalled) {
  auto child = start_sleeper();
  ProcessRef stale{child.id(), child.ref().instance + 1000};
  kill_process_tree(stale, /*force=*/true);                            // same id, another start: untouched
  kill_process_tree({static_cast<std::uint32_t>(getpid()), 1}, true);  // not ours: untouched
  kill_process_tree({}, true);
  auto exited = child.has_exited();
  ASSERT_TRUE(exited);
  EXPECT_FALSE(*exited);

  kill_process_tree(child.ref(), /*force=*/false);
  auto code = child.wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 128 + SIGTERM);

  // Reaped: a late kill finds nothing to signal and returns normally.
  kill_process_tree(child.ref(), /*force=*/true);
}

TEST(ProcessTreeTest, StartFailuresCarryTheSystemsText) {
  auto missing = ChildProcess::start("/nonexistent/bridge", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto not_on_path = ChildProcess::start("corvela-no-such-program", {});
  ASSERT_FALSE(not_on_path);
  EXPECT_EQ(not_on_path.error(), "No such file or directory");
}

}  // namespace
}  // namespace halvard::testing
