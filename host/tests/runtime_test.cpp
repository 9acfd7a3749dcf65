// The command runtime: its blocking pool keeps taking jobs, and its end waits for what it was handed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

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

// Idle threads time out while new jobs arrive and threads come back from jobs; whatever the order,
// the pool must still start or wake a thread for the next job. Bursts overlap the previous burst's
// jobs, and the quiet between them falls just under, at and past the keep-alive.
TEST(RuntimeBlockingPool, RunsEveryJobThroughIdleTimeOuts) {
  using namespace std::chrono;
  constexpr auto kKeepAlive = milliseconds(2);
  shell::Runtime runtime(2, kKeepAlive);
  std::mt19937 rng(20261215);
  const microseconds quiet[] = {microseconds(0),    microseconds(1500), microseconds(1900),
                                microseconds(2000), microseconds(2100), microseconds(2600)};
  std::vector<std::future<void>> earlier;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::future<void>> burst;
    const int jobs = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < jobs; ++i) {
      const auto busy = microseconds(rng() % 3 == 0 ? rng() % 2500 : 0);
      burst.push_back(runtime.spawn_blocking([busy] { std::this_thread::sleep_for(busy); }));
    }
    for (auto& job : earlier) ASSERT_EQ(job.wait_for(seconds(1)), std::future_status::ready) << "round " << round;
    earlier = std::move(burst);
    std::this_thread::sleep_for(quiet[rng() % std::size(quiet)]);
  }
  for (auto& job : earlier) ASSERT_EQ(job.wait_for(seconds(1)), std::future_status::ready);
  for (const auto pause : {milliseconds(1), milliseconds(2), milliseconds(5)}) {
    std::this_thread::sleep_for(pause);
    EXPECT_EQ(runtime.spawn_blocking([] {}).wait_for(seconds(1)), std::future_status::ready);
  }
}

}  // namespace
