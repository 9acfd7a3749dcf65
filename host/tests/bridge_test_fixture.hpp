#pragma once
// Shared by the bridge and conversion tests: an application with fixed folders whose resource
// folder holds the scripted test bridge in the packaged bridge's place, and a recorder of every
// event the application sends.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bridge_runner.hpp"
#include "convert_queue.hpp"
#include "shell/app.hpp"

namespace halvard::testing {

using nlohmann::json;
using namespace std::chrono_literals;

inline std::string test_bridge_path() { return std::string(CORVELA_BUILD_DIR) + "/testing/test_bridge/test_bridge"; }

/// Parameters that make the test bridge play these steps.
inline json scenario(std::vector<json> steps) { return json{{"steps", std::move(steps)}}; }

/// The process id a scenario's "grandchild" event reports, 0 before it came.
inline long grandchild_pid(const std::vector<json>& events) {
  for (const auto& e : events)
    if (e.is_object() && e.value("type", "") == "grandchild") return e["pid"].get<long>();
  return 0;
}

/// Events of one task as the page would see them, with the host's consecutive log batches merged:
/// which lines share a batch depends on timing, their order and place among the events does not.
inline std::vector<json> merge_log_batches(const std::vector<json>& events) {
  std::vector<json> merged;
  auto host_batch = [](const json& e) {
    return e.is_object() && e.size() == 2 && e.value("type", "") == "log_batch" && e.contains("messages");
  };
  for (const auto& e : events) {
    if (host_batch(e) && !merged.empty() && host_batch(merged.back())) {
      for (const auto& m : e["messages"]) merged.back()["messages"].push_back(m);
    } else {
      merged.push_back(e);
    }
  }
  return merged;
}

class EventRecorder {
 public:
  void record(const std::string& name, const json& payload) {
    {
      std::lock_guard lock(mu_);
      events_.push_back({name, payload});
    }
    cv_.notify_all();
  }

  /// The `event` values sent for one task under one event name, in order.
  std::vector<json> of(const std::string& task_id, const std::string& name = "sidecar-progress") const {
    std::lock_guard lock(mu_);
    return of_locked(task_id, name);
  }

  /// Waits (bounded) until `done` holds for the events of the task; returns them.
  std::vector<json> wait_for(const std::string& task_id, const std::string& name,
                             const std::function<bool(const std::vector<json>&)>& done,
                             std::chrono::milliseconds limit = 15s) const {
    std::unique_lock lock(mu_);
    bool ok = cv_.wait_for(lock, limit, [&] { return done(of_locked(task_id, name)); });
    auto events = of_locked(task_id, name);
    if (!ok) ADD_FAILURE() << "timed out waiting for events of " << task_id << "; have " << json(events).dump();
    return events;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> events_;

  std::vector<json> of_locked(const std::string& task_id, const std::string& name) const {
    std::vector<json> out;
    for (const auto& [n, payload] : events_)
      if (n == name && payload.value("task_id", "") == task_id) out.push_back(payload["event"]);
    return out;
  }
};

/// Counts events whose "type" is one of the given names.
inline std::size_t count_type(const std::vector<json>& events, std::initializer_list<const char*> types) {
  std::size_t n = 0;
  for (const auto& e : events)
    if (e.is_object() && e.contains("type") && e["type"].is_string())
      for (const char* t : types)
        if (e["type"] == t) ++n;
  return n;
}

/// The error event of the given host code, or null.
inline json find_error(const std::vector<json>& events, const std::string& code) {
  for (const auto& e : events)
    if (e.is_object() && e.value("type", "") == "error" && e.value("code", "") == code) return e;
  return nullptr;
}

/// Whether a process has ended (gone, or a zombie waiting for whoever inherited it).
inline bool process_gone(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/corvela-bridge-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    root_ = dir_template;
    std::filesystem::create_directories(root_ / "resources" / "binaries");
    std::filesystem::create_symlink(test_bridge_path(), root_ / "resources" / "binaries" / "glb_optimizer_bridge");
    core_ =
        std::make_shared<shell::AppCore>(shell::Paths::fixed(root_ / "resources", root_ / "data", root_ / "config"));
    core_->state.manage(std::make_shared<ConvertManager>(), "halvard_lib::ConvertManager");
    core_->events.add_sink([this](const std::string& name, const json& payload) { recorder_.record(name, payload); });
    app_ = shell::AppHandle(core_);
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  /// Whether the job that followed a started run has ended: its record goes last (after the run's
  /// last event).
  bool run_followed_to_its_end(const std::string& task_id) const {
    return !std::filesystem::exists(root_ / "data" / "runs" / (task_id + ".json"));
  }

  /// Starts the test bridge with `params` and follows it to its end on this thread.
  std::vector<json> play(const json& params, ProgressChannel channel = ProgressChannel::Sidecar) {
    auto child = ChildProcess::start(test_bridge_path(), build_bridge_command({test_bridge_path(), {}}, params.dump()));
    if (!child) {
      ADD_FAILURE() << child.error();
      return {};
    }
    std::string task_id = new_task_id();
    bridge_output_job(std::move(child.value()), app_, task_id, channel);
    return recorder_.of(task_id, progress_event_name(channel));
  }

  std::filesystem::path root_;
  std::shared_ptr<shell::AppCore> core_;
  shell::AppHandle app_;
  EventRecorder recorder_;
};

}  // namespace halvard::testing
