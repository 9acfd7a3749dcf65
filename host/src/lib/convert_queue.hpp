#pragma once
// The conversion queue: registry with a concurrency limit, start, cancel, time-out monitor.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "process.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"

namespace halvard {

inline constexpr std::size_t MAX_CONCURRENT_CONVERSIONS = 1;
inline constexpr std::uint64_t DEFAULT_CONVERT_TIMEOUT_SECS = 600;
inline constexpr std::chrono::seconds FORCE_KILL_DELAY{3};

/// Managed state: registered conversions (task id -> their bridge process), one mutex step at a
/// time. A slot is taken before the bridge starts, so a refused conversion starts nothing.
class ConvertManager {
 public:
  std::size_t count_active() const;
  /// Removes a task; its process when it was registered (pid 0 while it is still starting).
  std::optional<ProcessRef> remove_task(const std::string& task_id);
  /// Registers a task when fewer than max_concurrent are registered; false otherwise.
  bool try_register(const std::string& task_id, ProcessRef process);
  /// Records the started process of a registered task; false when the task is no longer there.
  bool attach_process(const std::string& task_id, ProcessRef process);
  std::size_t max_concurrent() const { return max_concurrent_; }

 private:
  mutable std::mutex mu_;
  std::map<std::string, ProcessRef> tasks_;
  std::size_t max_concurrent_ = MAX_CONCURRENT_CONVERSIONS;
};

nlohmann::json get_convert_queue_info(const shell::AppHandle& app);
shell::Result<nlohmann::json> cancel_model_convert(const shell::AppHandle& app, const std::string& task_id);
shell::Result<std::string> start_model_convert(const shell::AppHandle& app, const nlohmann::json& params,
                                               std::optional<bool> use_dev_mode, std::optional<std::string> python_path,
                                               std::optional<std::string> bridge_script,
                                               std::optional<std::uint64_t> timeout_secs);

}  // namespace halvard
