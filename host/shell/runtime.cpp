// The worker pools and timers host commands run on.
#include "runtime.hpp"

#include <system_error>

namespace shell {

Runtime::Runtime(unsigned workers, std::chrono::milliseconds blocking_keep_alive)
    : blocking_keep_alive_(blocking_keep_alive) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
  timer_thread_ = std::thread([this] { timer_loop(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  { std::lock_guard lock(timer_mu_); }
  timer_cv_.notify_all();
  for (auto& t : workers_) t.join();
  timer_thread_.join();
  // Blocking threads run detached: the queued jobs still run, idle threads leave at once, and the
  // runtime outlives the last of them, which holds it until its loop ends.
  std::unique_lock lock(blocking_mu_);
  blocking_stopping_ = true;
  blocking_cv_.notify_all();
  blocking_cv_.wait(lock, [&] { return blocking_threads_ == 0; });
}

Runtime& Runtime::global() {
  // Never destroyed: detached tasks may still be running when the process exits.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void Runtime::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_ && queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A task's failure ends only that task.
    }
  }
}

std::future<void> Runtime::spawn_blocking(std::function<void()> job) {
  auto packaged = std::make_shared<std::packaged_task<void()>>(std::move(job));
  auto future = packaged->get_future();
  bool start_thread = false;
  {
    std::lock_guard lock(blocking_mu_);
    blocking_queue_.push_back([packaged] { (*packaged)(); });
    // Every queued job needs a waiting thread of its own; a woken thread stays counted as waiting
    // until it holds the lock again, so a job is never promised to a thread twice.
    start_thread = blocking_queue_.size() > blocking_idle_;
    if (start_thread) ++blocking_threads_;
  }
  if (!start_thread) {
    blocking_cv_.notify_one();
    return future;
  }
  try {
    std::thread([this] { blocking_loop(); }).detach();
  } catch (const std::system_error&) {
    // No thread now: the job stays queued for the next thread that frees up or starts.
    std::lock_guard lock(blocking_mu_);
    --blocking_threads_;
    if (blocking_stopping_) blocking_cv_.notify_all();
  }
  return future;
}

void Runtime::blocking_loop() {
  std::unique_lock lock(blocking_mu_);
  for (;;) {
    if (blocking_queue_.empty()) {
      ++blocking_idle_;
      blocking_cv_.wait_for(lock, blocking_keep_alive_, [&] { return !blocking_queue_.empty() || blocking_stopping_; });
      --blocking_idle_;
      if (blocking_queue_.empty()) {
        --blocking_threads_;
        if (blocking_stopping_) blocking_cv_.notify_all();  // the runtime's end waits for the last thread
        return;
      }
    }
    auto job = std::move(blocking_queue_.front());
    blocking_queue_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

Runtime::TimerId Runtime::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(timer_mu_);
  TimerId id = next_timer_++;
  // A delay beyond what the clock can represent is a timer that never fires.
  if (delay > std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now))
    return id;
  timers_.emplace(now + delay, std::make_pair(id, std::move(fn)));
  timer_cv_.notify_all();
  return id;
}

bool Runtime::cancel(TimerId id) {
  std::lock_guard lock(timer_mu_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.first == id) {
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void Runtime::timer_loop() {
  std::unique_lock lock(timer_mu_);
  for (;;) {
    {
      std::lock_guard stop_lock(mu_);
      if (stopping_) return;
    }
    if (timers_.empty()) {
      timer_cv_.wait_for(lock, std::chrono::milliseconds(500));
      continue;
    }
    auto due = timers_.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      timer_cv_.wait_until(lock, std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(500)));
      continue;
    }
    auto fn = std::move(timers_.begin()->second.second);
    timers_.erase(timers_.begin());
    lock.unlock();
    spawn(std::move(fn));
    lock.lock();
  }
}

}  // namespace shell
