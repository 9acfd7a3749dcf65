#pragma once
// Running bridge tasks by task id, so that the page can end one it no longer needs (an estimate
// overtaken by a newer one). A task is listed from its start until its process has been reaped.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "process.hpp"
#include "shell/app.hpp"
#include "shell/result.hpp"

namespace halvard {

class SidecarTasks {
 public:
  void add(const std::string& task_id, ProcessRef process);
  /// Takes a task off the list; its process when it was listed.
  std::optional<ProcessRef> remove(const std::string& task_id);

 private:
  std::mutex mu_;
  std::map<std::string, ProcessRef> tasks_;
};

/// The bridge tasks of this host.
SidecarTasks& sidecar_tasks();

/// `cancel_sidecar_task`: asks the task's process group to close (SIGTERM) and kills what is left
/// of it after FORCE_KILL_DELAY (SIGKILL). The end arrives as the task's one end event: the
/// bridge's own "cancelled", or "PROCESS_FAILED" when it died without saying so. Fails with
/// "未找到运行中的 sidecar 任务: {}" for a task that is not running.
shell::Result<nlohmann::json> cancel_sidecar_task(const std::string& task_id);

}  // namespace halvard
