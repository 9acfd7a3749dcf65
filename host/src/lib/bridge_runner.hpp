#pragma once
// Bridge processes: program resolution, command line, start, output relay and exit watching,
// and the generic bridge task command.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"
#include "shell/app.hpp"
#include "shell/paths.hpp"
#include "shell/result.hpp"

namespace halvard {

/// Under which event name a task's progress goes out.
enum class ProgressChannel { Sidecar, Convert };
const char* progress_event_name(ProgressChannel channel);

/// The program to start and, in development mode, the bridge script it runs.
struct BridgeProgram {
  std::string program;
  std::optional<std::string> script;
};

/// Reads one environment variable; absent or not valid UTF-8 counts as not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> environment_variable(const char* name);

/// Production: `<resource dir>/binaries/glb_optimizer_bridge`, which must exist. Development
/// (`use_dev_mode`, or "VITE_CONVERTER_MODE" = "dev" when it is not given): the interpreter and the
/// script from "VITE_PYTHON_PATH" / "VITE_BRIDGE_SCRIPT" or their defaults. The page's
/// `python_path` and `bridge_script` choose a program to run, so they count only while the host
/// itself runs with "VITE_CONVERTER_MODE" = "dev".
shell::Result<BridgeProgram> resolve_bridge_program(const shell::Paths& paths, std::optional<bool> use_dev_mode,
                                                    const std::optional<std::string>& python_path,
                                                    const std::optional<std::string>& bridge_script,
                                                    const EnvLookup& env = environment_variable);

/// The arguments after the program: the script (development mode), "--secrets-stdin" when secrets
/// follow on standard input, "--json-params", the JSON text.
std::vector<std::string> build_bridge_command(const BridgeProgram& program, const std::string& params_json,
                                              bool secrets_on_stdin = false);

/// Parameters split for the command line and standard input. The printer's access code would be
/// readable by every local user from /proc/<pid>/cmdline, so `printer.accessCode` is taken out of
/// the parameters and goes to the bridge on its standard input as {"printer":{"accessCode":…}}.
struct BridgeLaunchParams {
  nlohmann::json params;
  std::optional<std::string> secrets;  // JSON text for standard input; none when there is no secret
};
BridgeLaunchParams split_bridge_secrets(nlohmann::json params);

/// A fresh version-4 UUID in lower-case hyphenated form.
std::string new_task_id();

/// Compact JSON text with every object's keys in ascending order; fails with the writer's text.
shell::Result<std::string> bridge_params_text(const nlohmann::json& params);

/// Pending log lines are sent at most this often while lines keep arriving.
inline constexpr std::chrono::milliseconds kLogBatchInterval{100};

/// Turns the lines of one bridge's standard output into events: values are relayed, log lines
/// wait in a batch that is sent before the next value, when the interval has passed, or at the end.
/// The files a bridge announces ("part": {"path"}, "reserved": {"path", "device", "inode",
/// "ctime_ns"}) are the host's business only: handed to `announced`, never relayed.
class BridgeLineRelay {
 public:
  using Send = std::function<void(nlohmann::json event)>;
  using Announced = std::function<void(const nlohmann::json& announcement)>;
  /// The monotonic clock the interval is measured on; tests move their own.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit BridgeLineRelay(Send send, Announced announced = {}, Clock now = std::chrono::steady_clock::now);

  /// One line without its "\n" (and the "\r" before it); valid UTF-8.
  void handle_line(std::string_view line);
  /// The output has ended: sends the pending lines, whatever their age.
  void finish();
  /// Whether the bridge ended the run itself: a "complete", "error" or "cancelled" object came.
  bool saw_terminal_event() const { return terminal_; }

 private:
  void add_log_line(std::string line);
  void flush();
  Send send_;
  Announced announced_;
  Clock now_;
  std::vector<std::string> pending_;
  std::chrono::steady_clock::time_point batch_timer_;
  bool terminal_ = false;
};

/// The end of one run, which the page hears of once: the first of the bridge's own "complete",
/// "error" or "cancelled" and the host's reports (a time-out, an exit without a result of the
/// bridge's own) goes out, and none after it.
class RunEnd {
 public:
  /// True for the first caller only: it sends the end.
  bool claim() { return !ended_.exchange(true); }

 private:
  std::atomic<bool> ended_{false};
};

/// Follows a started bridge to its end on the calling thread: relays its output as events of
/// `task_id`, then waits for its exit and, when the bridge did not end the run itself, reports a
/// failed wait, a non-zero exit, or an exit without a result. Returns when the process has been
/// reaped. The run is recorded meanwhile (run_records.hpp); a run killed before it could tidy up
/// has what it left unfinished removed. `end` is shared with whatever else may end the run.
void bridge_output_job(ChildProcess child, const shell::AppHandle& app, const std::string& task_id,
                       ProgressChannel channel, std::shared_ptr<RunEnd> end = std::make_shared<RunEnd>());

/// What follows "进程异常退出 (code: N): " when the process wrote nothing on standard error: how
/// it ended (`signal` 0: it exited by itself).
std::string how_process_ended(int signal);

/// Sends {event, task_id} under the channel's event name; a failing receiver is ignored.
void send_progress(const shell::AppHandle& app, ProgressChannel channel, const std::string& task_id,
                   nlohmann::json event);

/// `run_sidecar_task`: starts the bridge for `action`; resolves at once with the new task id.
shell::Result<std::string> run_sidecar_task(const shell::AppHandle& app, const std::string& action,
                                            const nlohmann::json& params, std::optional<bool> use_dev_mode,
                                            std::optional<std::string> python_path,
                                            std::optional<std::string> bridge_script);

}  // namespace halvard
