// Running bridge processes and relaying what they report.
#include "bridge_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bridge_log.hpp"
#include "bridge_text.hpp"
#include "build_config.hpp"
#include "printer_codes.hpp"
#include "run_records.hpp"
#include "sidecar_tasks.hpp"

namespace halvard {

using nlohmann::json;

namespace {

// serde-like limit: deeper values are log text rather than a risk to the writer's stack.
constexpr std::size_t kMaxJsonDepth = 128;
constexpr std::size_t kReadChunk = 64 * 1024;

// Whether the text can begin a JSON value at all: most log lines are rejected here without
// running the parser.
bool may_be_json(std::string_view line) {
  auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  char c = line[first];
  return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

json host_error(const char* code, std::string message) {
  return json{{"code", code}, {"message", std::move(message)}, {"type", "error"}};
}

// Only the end of standard error is kept: that is where a failing program says why, and a bridge
// that writes without end must not take the host's memory with it.
constexpr std::size_t kStderrKeptBytes = 1u << 20;
// A longer output line is not a message a bridge meant to send; it is given up rather than held.
constexpr std::size_t kMaxOutputLineBytes = 64u << 20;

// Standard error of a running bridge, read as it comes so that the bridge never blocks on a full
// pipe; its text is used only after a non-zero exit.
struct StderrCollector {
  UniqueFd fd;
  std::string text;
  bool start_cut = false;

  // Reads what poll reported; closes the pipe at its end or on an error.
  void read_some() {
    char buf[kReadChunk];
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      keep(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.reset();
    }
  }

  // After the exit: takes what the bridge left in the pipe without waiting for writers that
  // outlive it (its own children may hold the pipe open).
  void drain_without_waiting() {
    if (!fd) return;
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    char buf[kReadChunk];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n > 0) {
        keep(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    fd.reset();
  }

  // The kept text, starting at a whole character when its start was cut.
  std::string_view tail() {
    cut_to(kStderrKeptBytes);
    std::string_view view = text;
    if (start_cut) {
      for (int i = 0; i < 3 && !view.empty() && (static_cast<unsigned char>(view.front()) & 0xC0) == 0x80; ++i)
        view.remove_prefix(1);
    }
    return view;
  }

 private:
  void keep(const char* data, std::size_t size) {
    text.append(data, size);
    // Cutting only once twice the limit is held keeps the copying linear in what was read.
    if (text.size() > 2 * kStderrKeptBytes) cut_to(kStderrKeptBytes);
  }

  void cut_to(std::size_t limit) {
    if (text.size() <= limit) return;
    text.erase(0, text.size() - limit);
    start_cut = true;
  }
};

// Splits standard output into lines and hands them to the relay. After a line that is not valid
// UTF-8 nothing more is relayed, but the output is still read to its end so the bridge can finish.
class LineSplitter {
 public:
  explicit LineSplitter(BridgeLineRelay& relay) : relay_(relay) {}

  // Returns false once a line has grown past kMaxOutputLineBytes; nothing more is relayed then.
  bool feed(const char* data, std::size_t size) {
    if (!relaying_) return true;
    std::size_t start = 0;
    while (start < size) {
      const void* nl = std::memchr(data + start, '\n', size - start);
      std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : size;
      if (partial_.size() + (end - start) > kMaxOutputLineBytes) {
        stop();
        return false;
      }
      if (!nl) {
        partial_.append(data + start, size - start);
        return true;
      }
      std::string_view line;
      if (partial_.empty()) {
        line = std::string_view(data + start, end - start);
      } else {
        partial_.append(data + start, end - start);
        line = partial_;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!take(line)) return true;
      partial_.clear();
      start = end + 1;
    }
    return true;
  }

  // The output ended: the last line may lack its "\n".
  void end_of_output() {
    if (relaying_ && !partial_.empty()) take(partial_);
    stop();
  }

  // A read error: what was read of an unfinished line is dropped.
  void read_failed() { stop(); }

 private:
  bool take(std::string_view line) {
    if (!is_valid_utf8(line)) {
      stop();
      return false;
    }
    relay_.handle_line(line);
    return true;
  }

  void stop() {
    if (relaying_) relay_.finish();
    relaying_ = false;
    partial_.clear();
    partial_.shrink_to_fit();
  }

  BridgeLineRelay& relay_;
  std::string partial_;
  bool relaying_ = true;
};

int poll_retrying(pollfd* fds, nfds_t count, int timeout_ms) {
  for (;;) {
    int rc = ::poll(fds, count, timeout_ms);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

enum class OutputEnd { Ended, LineTooLong };

// Reads standard output to its end (or a read error, or a line too long to hold) while collecting
// standard error.
OutputEnd read_bridge_output(UniqueFd out, StderrCollector& err, BridgeLineRelay& relay) {
  if (!out) return OutputEnd::Ended;
  LineSplitter splitter(relay);
  auto buffer = std::make_unique<char[]>(kReadChunk);
  for (;;) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.fd.get(), POLLIN, 0}};
    nfds_t count = err.fd ? 2 : 1;
    if (poll_retrying(fds, count, -1) < 0) {
      splitter.read_failed();
      return OutputEnd::Ended;
    }
    if (count == 2 && fds[1].revents) err.read_some();
    if (fds[0].revents) {
      ssize_t n = ::read(out.get(), buffer.get(), kReadChunk);
      if (n > 0) {
        if (!splitter.feed(buffer.get(), static_cast<std::size_t>(n))) return OutputEnd::LineTooLong;
      } else if (n == 0) {
        splitter.end_of_output();
        return OutputEnd::Ended;
      } else if (errno != EINTR && errno != EAGAIN) {
        splitter.read_failed();
        return OutputEnd::Ended;
      }
    }
  }
}

// Waits for the bridge to end while still collecting its standard error, then reaps it.
shell::Result<int> wait_bridge_exit(ChildProcess& child, StderrCollector& err) {
  while (err.fd) {
    pollfd fds[2] = {{err.fd.get(), POLLIN, 0}, {child.exit_fd(), POLLIN, 0}};
    bool have_exit_fd = child.exit_fd() >= 0;
    if (poll_retrying(fds, have_exit_fd ? 2 : 1, have_exit_fd ? -1 : 10) < 0) break;
    if (have_exit_fd && fds[1].revents) break;
    if (!have_exit_fd) {
      auto exited = child.has_exited();
      if (!exited || *exited) break;
    }
    if (fds[0].revents) err.read_some();
  }
  err.drain_without_waiting();
  return child.wait();
}

}  // namespace

const char* progress_event_name(ProgressChannel channel) {
  return channel == ProgressChannel::Sidecar ? "sidecar-progress" : "convert-progress";
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

shell::Result<BridgeProgram> resolve_bridge_program(const shell::Paths& paths, std::optional<bool> use_dev_mode,
                                                    const std::optional<std::string>& python_path,
                                                    const std::optional<std::string>& bridge_script,
                                                    const EnvLookup& env) {
  auto host_in_dev_mode = [&] { return env("VITE_CONVERTER_MODE") == std::optional<std::string>("dev"); };
  bool dev = use_dev_mode ? *use_dev_mode : host_in_dev_mode();
  if (dev) {
    bool page_may_choose = (python_path || bridge_script) && host_in_dev_mode();
    BridgeProgram result;
    if (page_may_choose && python_path) {
      result.program = *python_path;
    } else {
      result.program = env("VITE_PYTHON_PATH").value_or("python");
    }
    if (page_may_choose && bridge_script) {
      result.script = *bridge_script;
    } else {
      result.script = env("VITE_BRIDGE_SCRIPT").value_or(build::kDefaultBridgeScript);
    }
    return result;
  }

  auto path = paths.resolve_resource("binaries/glb_optimizer_bridge");
  if (!path) return shell::error("无法定位 sidecar 可执行文件: " + path.error());
  std::string text = path->string();
  if (!is_valid_utf8(text)) return shell::error("sidecar 路径包含非 UTF-8 字符");
  struct stat st;
  if (::stat(text.c_str(), &st) != 0)
    return shell::error("sidecar 不存在: " + text + "。请确认已运行 PyInstaller 构建。");
  return BridgeProgram{text, std::nullopt};
}

std::vector<std::string> build_bridge_command(const BridgeProgram& program, const std::string& params_json,
                                              bool secrets_on_stdin) {
  std::vector<std::string> args;
  if (program.script) args.push_back(*program.script);
  if (secrets_on_stdin) args.push_back("--secrets-stdin");
  args.push_back("--json-params");
  args.push_back(params_json);
  return args;
}

BridgeLaunchParams split_bridge_secrets(json params) {
  BridgeLaunchParams split;
  auto printer = params.find("printer");
  if (printer != params.end() && printer->is_object()) {
    auto code = printer->find("accessCode");
    if (code != printer->end()) {
      json secrets = {{"printer", {{"accessCode", std::move(*code)}}}};
      printer->erase(code);
      split.secrets = secrets.dump();
    }
  }
  split.params = std::move(params);
  return split;
}

std::string new_task_id() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      std::abort();  // the kernel's generator cannot fail once seeded
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(hex[b[i] >> 4]);
    id.push_back(hex[b[i] & 0x0F]);
  }
  return id;
}

shell::Result<std::string> bridge_params_text(const json& params) {
  try {
    return params.dump();
  } catch (const json::exception& e) {
    return shell::error(e.what());
  }
}

BridgeLineRelay::BridgeLineRelay(Send send, Announced announced, Clock now)
    : send_(std::move(send)), announced_(std::move(announced)), now_(std::move(now)), batch_timer_(now_()) {}

void BridgeLineRelay::handle_line(std::string_view line) {
  if (trim_unicode_whitespace(line).empty()) return;
  json value = !may_be_json(line) || nests_deeper_than(line, kMaxJsonDepth)
                   ? json(json::value_t::discarded)
                   : json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    add_log_line(std::string(line));
    return;
  }
  bool log_batch = false;
  if (value.is_object()) {
    auto type = value.find("type");
    if (type != value.end() && type->is_string()) {
      const auto& name = type->get_ref<const std::string&>();
      if (name == "log") {
        auto message = value.find("message");
        add_log_line(message != value.end() && message->is_string() ? message->get<std::string>() : std::string());
        return;
      }
      if (name == "part" || name == "reserved") {
        if (announced_) announced_(value);
        return;
      }
      log_batch = name == "log_batch";
      if (name == "complete" || name == "error" || name == "cancelled") terminal_ = true;
    }
  }
  flush();
  send_(std::move(value));
  if (log_batch) batch_timer_ = now_();
}

void BridgeLineRelay::add_log_line(std::string line) {
  pending_.push_back(std::move(line));
  auto now = now_();
  if (now - batch_timer_ >= kLogBatchInterval) {
    flush();
    batch_timer_ = now;
  }
}

void BridgeLineRelay::finish() { flush(); }

void BridgeLineRelay::flush() {
  if (pending_.empty()) return;
  json messages = json::array();
  messages.get_ref<json::array_t&>().reserve(pending_.size());
  for (auto& line : pending_) messages.push_back(std::move(line));
  pending_.clear();
  send_(json{{"messages", std::move(messages)}, {"type", "log_batch"}});
}

void send_progress(const shell::AppHandle& app, ProgressChannel channel, const std::string& task_id, json event) {
  json payload = json::object();
  payload["event"] = std::move(event);
  payload["task_id"] = task_id;
  try {
    app.emit(progress_event_name(channel), payload);
  } catch (...) {
    // A receiver that fails loses this event; the task goes on.
  }
}

std::string how_process_ended(int signal) {
  switch (signal) {
    case 0:
      return "进程未给出错误信息";
    case SIGKILL:
      return "进程被强制结束（SIGKILL），可能是内存不足";
    case SIGTERM:
      return "进程被终止（SIGTERM）";
    default: {
      const char* name = sigabbrev_np(signal);
      return std::string("进程被信号结束（") + (name ? "SIG" + std::string(name) : std::to_string(signal)) + "）";
    }
  }
}

void bridge_output_job(ChildProcess child, const shell::AppHandle& app, const std::string& task_id,
                       ProgressChannel channel, std::shared_ptr<RunEnd> end) {
  RunRecord record(run_records_folder(app.paths()), task_id, child.ref());
  auto send = [&](json event) {
    const json* type = event.is_object() && event.contains("type") ? &event["type"] : nullptr;
    bool complete = type && *type == "complete";
    if (type && (complete || *type == "error" || *type == "cancelled") && !end->claim()) {
      bridge_log()->info("任务 {} 已结束，其后的 {} 事件不再转发", task_id, type->dump());
      return;
    }
    send_progress(app, channel, task_id, std::move(event));
    // Recorded as soon as it is out: from then on the run's files are the page's results.
    if (complete) record.completed();
  };
  auto announced = [&](const json& announcement) {
    auto path = announcement.find("path");
    if (path == announcement.end() || !path->is_string()) return;
    if (announcement["type"] == "part") {
      record.add_part(path->get<std::string>());
    } else if (auto reservation = read_reservation(announcement)) {
      record.add_reservation(std::move(*reservation));
    }
  };
  BridgeLineRelay relay(send, announced);
  StderrCollector err{child.take_stderr()};
  if (read_bridge_output(child.take_stdout(), err, relay) == OutputEnd::LineTooLong) {
    // The bridge can no longer report anything the page could use; left alone it might write for ever.
    send(host_error("OUTPUT_TOO_LONG", "sidecar 输出的一行超过 64 MiB，任务已终止"));
    kill_process_tree(child.ref(), /*force=*/true);
  }

  auto code = wait_bridge_exit(child, err);
  // A bridge that ends a run itself (also when stopped politely) has tidied up; one killed
  // outright (SIGKILL, a time-out, memory) could not.
  record.finish(/*remove=*/code && child.end_signal() != 0 && !relay.saw_terminal_event());
  json report;
  if (!code) {
    report = host_error("WAIT_FAILED", "等待进程失败: " + code.error());
  } else if (*code != 0) {
    std::string_view tail = err.tail();
    std::string text = is_valid_utf8(tail) ? std::string(trim_unicode_whitespace(tail)) : std::string();
    // Said nothing at all: how it ended is then the only reason there is.
    if (trim_unicode_whitespace(tail).empty()) text = how_process_ended(child.end_signal());
    if (err.start_cut) text = "[标准错误过长，前面的内容已截去，只保留最后 1 MiB]\n" + text;
    report = host_error("PROCESS_FAILED", "进程异常退出 (code: " + std::to_string(*code) + "): " + text);
  } else if (!relay.saw_terminal_event()) {
    // Without this the client would wait for ever on a task that has ended.
    report = host_error("NO_RESULT", "进程已退出但未返回结果");
  }
  if (report.is_null()) return;
  if (end->claim())
    send_progress(app, channel, task_id, std::move(report));
  else
    // The run has had its end; how the process went is for the log.
    bridge_log()->info("任务 {} 的进程结束: {}", task_id, report["message"].get<std::string>());
}

shell::Result<std::string> run_sidecar_task(const shell::AppHandle& app, const std::string& action, const json& params,
                                            std::optional<bool> use_dev_mode, std::optional<std::string> python_path,
                                            std::optional<std::string> bridge_script) {
  if (!params.is_object() && !params.is_null()) return shell::error("参数 params 必须是 JSON 对象或 null");
  std::string task_id = new_task_id();
  json with_action = params.is_null() ? json::object() : params;
  with_action["action"] = action;
  if (auto filled = fill_printer_access_code(app, action, with_action); !filled) return shell::error(filled.error());
  BridgeLaunchParams launch = split_bridge_secrets(std::move(with_action));
  auto text = bridge_params_text(launch.params);
  if (!text) return shell::error(text.error());

  auto program = resolve_bridge_program(app.paths(), use_dev_mode, python_path, bridge_script);
  if (!program) return shell::error(program.error());

  auto started = ChildProcess::start(program->program,
                                     build_bridge_command(*program, *text, launch.secrets.has_value()), launch.secrets);
  if (!started) return shell::error("启动 sidecar 失败 (action=" + action + "): " + started.error());

  auto child = std::make_shared<ChildProcess>(std::move(started.value()));
  ProcessRef ref = child->ref();
  // Listed until reaped, so that `cancel_sidecar_task` can end it.
  sidecar_tasks().add(task_id, ref);
  try {
    (void)app.runtime().spawn_blocking([child, app, task_id] {
      struct Unlist {
        const std::string& task_id;
        ~Unlist() { sidecar_tasks().remove(task_id); }
      } unlist{task_id};
      bridge_output_job(std::move(*child), app, task_id, ProgressChannel::Sidecar);
    });
  } catch (const std::exception& e) {
    // No thread to follow it: end it rather than leave a process nobody reads.
    sidecar_tasks().remove(task_id);
    kill_process_tree(ref, /*force=*/true);
    return shell::error("启动 sidecar 失败 (action=" + action + "): " + e.what());
  }
  return task_id;
}

}  // namespace halvard
