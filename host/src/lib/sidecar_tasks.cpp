/*
 * Keeps running bridge tasks in a mutex-guarded map from task id to process, reached through one
 * function-local instance. A task is cancelled by taking it off that map and signalling its
 * process tree twice: a gentle kill at once, and a forced one from a detached thread after
 * FORCE_KILL_DELAY.
 */
#include "sidecar_tasks.hpp"

#include <system_error>
#include <thread>

#include "bridge_log.hpp"
#include "convert_queue.hpp"

namespace halvard {

void SidecarTasks::add(const std::string& task_id, ProcessRef process) {
  std::lock_guard lock(mu_);
  tasks_[task_id] = process;
}

std::optional<ProcessRef> SidecarTasks::remove(const std::string& task_id) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return std::nullopt;
  ProcessRef process = it->second;
  tasks_.erase(it);
  return process;
}

SidecarTasks& sidecar_tasks() {
  static SidecarTasks tasks;
  return tasks;
}

shell::Result<nlohmann::json> cancel_sidecar_task(const std::string& task_id) {
  // Removing first means a second cancel of the same id finds nothing and fails instead of
  // signalling again.
  auto process = sidecar_tasks().remove(task_id);
  if (!process) return shell::error("未找到运行中的 sidecar 任务: " + task_id);
  kill_process_tree(*process, /*force=*/false);
  try {
    // A reaped process is never signalled again (kill_process_tree checks), so a late kill is safe.
    std::thread([process = *process] {
      std::this_thread::sleep_for(FORCE_KILL_DELAY);
      kill_process_tree(process, /*force=*/true);
    }).detach();
  } catch (const std::system_error& e) {
    bridge_log()->error("无法启动强制终止线程: {}", e.what());
  }
  bridge_log()->info("已发送取消信号: sidecar 任务 {} (PID: {})", task_id, process->pid);
  return nlohmann::json(nullptr);
}

}  // namespace halvard
