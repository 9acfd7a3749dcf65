// The model conversion queue and its commands.
#include "convert_queue.hpp"

#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "bridge_log.hpp"
#include "bridge_runner.hpp"

namespace halvard {

using nlohmann::json;

std::size_t ConvertManager::count_active() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

std::optional<ProcessRef> ConvertManager::remove_task(const std::string& task_id) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return std::nullopt;
  auto process = it->second;
  tasks_.erase(it);
  return process;
}

bool ConvertManager::try_register(const std::string& task_id, ProcessRef process) {
  std::lock_guard lock(mu_);
  if (tasks_.size() >= max_concurrent_) return false;
  tasks_[task_id] = process;
  return true;
}

bool ConvertManager::attach_process(const std::string& task_id, ProcessRef process) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return false;
  it->second = process;
  return true;
}

json get_convert_queue_info(const shell::AppHandle& app) {
  auto& manager = app.state<ConvertManager>();
  auto active = manager.count_active();
  // A second reading: a conversion may have started or ended since the first.
  bool available = manager.count_active() < manager.max_concurrent();
  return {{"active_count", active}, {"available", available}, {"max_concurrent", manager.max_concurrent()}};
}

namespace {

void delayed_force_kill(ProcessRef process) {
  std::this_thread::sleep_for(FORCE_KILL_DELAY);
  kill_process_tree(process, /*force=*/true);
}

// Who of the bridge job and the deadline came first; the loser does nothing.
struct MonitorRace {
  std::mutex mu;
  bool job_ended = false;
  bool timed_out = false;
  std::optional<shell::Runtime::TimerId> timer;
};

// The time-out as a delay, or nothing when it is too large to be a point in time (no deadline).
std::optional<std::chrono::milliseconds> deadline_delay(std::uint64_t secs) {
  using namespace std::chrono;
  auto headroom = steady_clock::time_point::max() - steady_clock::now();
  if (secs > static_cast<std::uint64_t>(duration_cast<seconds>(headroom).count())) return std::nullopt;
  return duration_cast<milliseconds>(seconds(static_cast<seconds::rep>(secs)));
}

void on_timeout(const shell::AppHandle& app, const std::string& task_id, std::uint64_t secs, ProcessRef process,
                const std::shared_ptr<MonitorRace>& race, const std::shared_ptr<RunEnd>& end) {
  {
    std::lock_guard lock(race->mu);
    if (race->job_ended) return;
    race->timed_out = true;
  }
  bridge_log()->warn("转换任务 {} 超时 ({}s)，强制终止", task_id, secs);
  // The end is the time-out's before the kill: once the process is gone, the job reaps it and
  // would report the kill itself ("PROCESS_FAILED", as if memory had run out) if it claimed first.
  const bool timeout_is_the_end = end->claim();
  // Also when the bridge has already said how the run ended: its process is still there holding
  // the slot, and so may what it started.
  kill_process_tree(process, /*force=*/true);
  std::string seconds = std::to_string(secs);
  if (timeout_is_the_end)
    send_progress(app, ProgressChannel::Convert, task_id,
                  json{{"code", "TIMEOUT"},
                       {"message", "转换超时 (" + seconds + "s)，模型可能过于复杂。请尝试降低面数目标或增加超时时间。"},
                       {"type", "error"}});
  app.state<ConvertManager>().remove_task(task_id);
}

void convert_monitor(std::shared_ptr<ChildProcess> child, const shell::AppHandle& app, const std::string& task_id,
                     std::uint64_t timeout_secs) {
  ProcessRef process = child->ref();
  auto race = std::make_shared<MonitorRace>();
  auto end = std::make_shared<RunEnd>();
  auto& runtime = app.runtime();
  (void)runtime.spawn_blocking([child, app, task_id, race, end, &runtime] {
    try {
      bridge_output_job(std::move(*child), app, task_id, ProgressChannel::Convert, end);
    } catch (...) {
      // An abnormal end of the job counts as its end; it sends nothing.
    }
    std::optional<shell::Runtime::TimerId> timer;
    {
      std::lock_guard lock(race->mu);
      race->job_ended = true;
      if (race->timed_out) return;  // the time-out has already freed the slot
      timer = race->timer;
    }
    if (timer) runtime.cancel(*timer);
    app.state<ConvertManager>().remove_task(task_id);
  });

  auto delay = deadline_delay(timeout_secs);
  if (!delay) return;
  std::lock_guard lock(race->mu);
  if (race->job_ended) return;
  race->timer = runtime.after(*delay, [app, task_id, timeout_secs, process, race, end] {
    on_timeout(app, task_id, timeout_secs, process, race, end);
  });
}

}  // namespace

shell::Result<json> cancel_model_convert(const shell::AppHandle& app, const std::string& task_id) {
  auto process = app.state<ConvertManager>().remove_task(task_id);
  if (!process) return shell::error("未找到运行中的转换任务: " + task_id);
  kill_process_tree(*process, /*force=*/false);
  try {
    std::thread(delayed_force_kill, *process).detach();
  } catch (const std::system_error& e) {
    // The polite request has gone out; only the forced follow-up is lost.
    bridge_log()->error("无法启动强制终止线程: {}", e.what());
  }
  bridge_log()->info("已发送取消信号: 任务 {} (PID: {})", task_id, process->pid);
  return json(nullptr);
}

shell::Result<std::string> start_model_convert(const shell::AppHandle& app, const json& params,
                                               std::optional<bool> use_dev_mode, std::optional<std::string> python_path,
                                               std::optional<std::string> bridge_script,
                                               std::optional<std::uint64_t> timeout_secs) {
  auto& manager = app.state<ConvertManager>();
  std::string task_id = new_task_id();
  auto text = bridge_params_text(params);
  if (!text) return shell::error(text.error());
  auto program = resolve_bridge_program(app.paths(), use_dev_mode, python_path, bridge_script);
  if (!program) return shell::error(program.error());

  // The slot is taken before anything starts: a refused conversion leaves no process behind.
  if (!manager.try_register(task_id, ProcessRef{}))
    return shell::error("已有 " + std::to_string(manager.max_concurrent()) + " 个转换任务运行中，请等待完成后再试");

  auto started = ChildProcess::start(program->program, build_bridge_command(*program, *text));
  if (!started) {
    manager.remove_task(task_id);
    return shell::error("启动转换进程失败: " + started.error() + " (program=" + program->program + ")");
  }
  auto child = std::make_shared<ChildProcess>(std::move(started.value()));
  ProcessRef process = child->ref();
  manager.attach_process(task_id, process);

  try {
    convert_monitor(std::move(child), app, task_id, timeout_secs.value_or(DEFAULT_CONVERT_TIMEOUT_SECS));
  } catch (const std::exception& e) {
    kill_process_tree(process, /*force=*/true);
    manager.remove_task(task_id);
    return shell::error("启动转换进程失败: " + std::string(e.what()) + " (program=" + program->program + ")");
  }
  return task_id;
}

}  // namespace halvard
