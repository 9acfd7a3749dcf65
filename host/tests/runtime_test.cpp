// The command runtime's end: what was handed to it finishes before it is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/runtime.hpp"

namespace {

// Blocking jobs run on detached threads that hold the runtime; its end must wait for them, or a job
// still running (or a thread idling for its next job) goes on using a runtime that no longer exists.
TEST(RuntimeEnd, WaitsForItsBlockingJobs) {
  std::atomic<bool> finished{false};
  {
    shell::Runtime runtime(2);
    (void)runtime.spawn_blocking([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
}

}  // namespace
