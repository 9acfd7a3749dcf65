#pragma once
// The asynchronous runtime that host commands run on: a fixed worker pool for short tasks, a
// growing pool for blocking jobs (each bridge process holds one for its whole life) and timers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {

class Runtime {
 public:
  /// `blocking_keep_alive`: how long an idle blocking thread waits for the next job before it ends.
  explicit Runtime(unsigned workers = 0, std::chrono::milliseconds blocking_keep_alive = std::chrono::seconds(10));
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// Runs a task on a worker; the task's handle is dropped (it runs to its end).
  void spawn(std::function<void()> task);

  /// Runs a blocking job on a thread of its own (threads are reused when idle). The future
  /// carries the job's exception, if it threw.
  std::future<void> spawn_blocking(std::function<void()> job);

  using TimerId = std::uint64_t;
  /// Runs `fn` on a worker after `delay`. A delay too large to represent never fires.
  TimerId after(std::chrono::milliseconds delay, std::function<void()> fn);
  /// Cancels a timer that has not fired yet; returns whether it was cancelled.
  bool cancel(TimerId id);

  /// The process-wide runtime, created on first use.
  static Runtime& global();

 private:
  void worker_loop();
  void timer_loop();
  void blocking_loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  bool stopping_ = false;

  std::mutex timer_mu_;
  std::condition_variable timer_cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::pair<TimerId, std::function<void()>>> timers_;
  TimerId next_timer_ = 1;
  std::thread timer_thread_;

  std::mutex blocking_mu_;
  std::condition_variable blocking_cv_;
  std::deque<std::function<void()>> blocking_queue_;
  std::chrono::milliseconds blocking_keep_alive_;
  // Threads waiting for a job right now; each counts itself in and out around its wait.
  std::size_t blocking_idle_ = 0;
  std::size_t blocking_threads_ = 0;
  bool blocking_stopping_ = false;
};

}  // namespace shell
