#pragma once
// A headless application handle for tests: fixed folders, a recording event sink, and replies that
// land in a promise.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/invocation.hpp"

namespace testsupport {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class TestApp {
 public:
  explicit TestApp(std::filesystem::path root = {});
  ~TestApp();
  shell::AppHandle handle;
  std::filesystem::path root;

  /// Gives the application a context, as a built application has (none by default).
  void set_context(const shell::AppContext* context) { core_->context = context; }
  /// Runs the application's tasks on `runtime` (the process-wide one by default); it must outlive them.
  void set_runtime(shell::Runtime* runtime) { core_->runtime = runtime; }

  /// Events seen so far (copy).
  std::vector<RecordedEvent> events() const;
  /// Waits until `pred(events)` holds or the time-out passes; returns whether it held.
  template <class Pred>
  bool wait_events(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
  }

 private:
  std::shared_ptr<shell::AppCore> core_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  bool owns_root_ = false;
};

/// A reply whose outcome can be awaited.
struct CapturedReply {
  shell::Reply reply;
  std::shared_ptr<std::promise<shell::Outcome>> promise = std::make_shared<std::promise<shell::Outcome>>();
  std::shared_future<shell::Outcome> outcome = promise->get_future().share();
  CapturedReply();
  /// Waits up to the time-out; throws when nothing arrived.
  shell::Outcome wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool settled() const { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

}  // namespace testsupport
