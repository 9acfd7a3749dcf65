// Runs the bridge as a child process and collects its standard output as JSON events.
#include "bridge_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

// posix_spawnp is handed this process's environment unchanged, so the bridge sees the same
// variables as the test unless a wrapper such as env changes them.
extern char** environ;

namespace bridge_test {

// Only objects are looked at: json::value throws on anything but an object, so a stray number or
// array line would otherwise end the search with an exception.
std::vector<json> BridgeRun::of_type(const std::string& type) const {
  std::vector<json> out;
  for (const auto& e : events)
    if (e.is_object() && e.value("type", "") == type) out.push_back(e);
  return out;
}

// A run that ends as it should has exactly one "complete", "error" or "cancelled" event. Zero
// means it died or was killed, and two means it reported twice.
std::size_t BridgeRun::terminal_count() const {
  return of_type("complete").size() + of_type("error").size() + of_type("cancelled").size();
}

RunningBridge::RunningBridge(const std::vector<std::string>& args, RunOptions options) : options_(options) {
  int out_pipe[2], err_pipe[2];
  // Both pipes are close-on-exec, so the child does not inherit the parent's read ends; the dup2
  // onto stdout and stderr gives the child new descriptors without that flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // Standard input is /dev/null, so a bridge that reads it sees end of file at once.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // The command is built as wrapper, then prlimit, then the bridge and its arguments: with wrapper
  // {"env", "X=1"} and a 1 GiB limit it reads env X=1 /usr/bin/prlimit --as=1073741824 -- <bridge>
  // --json-params <text>. posix_spawnp looks up the first word in PATH.
  std::vector<std::string> argv_text = options.wrapper;
  if (options.address_space_limit > 0)
    argv_text.insert(argv_text.end(),
                     {"/usr/bin/prlimit", "--as=" + std::to_string(options.address_space_limit), "--"});
  argv_text.push_back(BRIDGE_EXECUTABLE);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write ends whether or not the spawn worked: while it held them, read()
  // would never see end of file after the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("spawn failed");
  }
  pid_ = pid;
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  // One deadline from the spawn covers wait_for and finish together.
  deadline_ = std::chrono::steady_clock::now() + options.timeout;
}

// Only a bridge not yet reaped by finish still has pid_ > 0. It is killed and waited for, so no
// child outlives the test or stays a zombie.
RunningBridge::~RunningBridge() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

bool RunningBridge::read_some() {
  if (out_ < 0 && err_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  // Past the deadline the child is killed and timed_out_ is set. Every later call lands here again
  // and returns false, so reading stops for good.
  if (left.count() <= 0) {
    timed_out_ = true;
    kill(pid_, SIGKILL);
    return false;
  }
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(left.count())) < 0) return true;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    // POLLHUP and POLLERR are read too, so end of file shows as read() returning 0. That closes
    // the side and sets it to -1, which poll ignores on later rounds.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    int& fd = i == 0 ? out_ : err_;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      close(fd);
      fd = -1;
    } else {
      (i == 0 ? out_text_ : err_text_).append(buf, static_cast<std::size_t>(n));
    }
  }
  // SIGTERM goes once, after the first newline on stdout. Reading goes on, so what the bridge
  // prints while stopping is still collected.
  if (options_.stop_after_first_line && !stopped_ && out_text_.find('\n') != std::string::npos) {
    kill(pid_, SIGTERM);
    stopped_ = true;
  }
  return true;
}

// Lines handed to `seen` are not parsed here again, but they stay in out_text_, so finish still
// returns them. Lines that are not JSON are skipped.
bool RunningBridge::wait_for(const std::function<bool(const json&)>& seen) {
  for (;;) {
    std::size_t end;
    while ((end = out_text_.find('\n', parsed_up_to_)) != std::string::npos) {
      json value = json::parse(out_text_.substr(parsed_up_to_, end - parsed_up_to_), nullptr, false);
      parsed_up_to_ = end + 1;
      if (!value.is_discarded() && seen(value)) return true;
    }
    if (!read_some()) return false;
  }
}

BridgeRun RunningBridge::finish() {
  while (read_some()) {
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;

  BridgeRun run;
  // A timed-out run reports -1 even if it had exited. A run stopped by SIGTERM counts as exited
  // only if the bridge caught the signal and exited itself; otherwise end_signal is 15.
  run.exit_status = !timed_out_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.stderr_text = err_text_;
  const std::string& out = out_text_;
  std::size_t pos = 0;
  // A last line without a newline still counts. Lines of only spaces, tabs or carriage returns are
  // dropped, every other line goes to lines, and those that parse go to events too.
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    run.lines.push_back(line);
    json value = json::parse(line, nullptr, false);
    if (!value.is_discarded()) run.events.push_back(std::move(value));
  }
  return run;
}

BridgeRun run_bridge_args(const std::vector<std::string>& args, RunOptions options) {
  // The temporary is finished and then destroyed. With pid_ already -1, its destructor only closes
  // what a time-out left open.
  return RunningBridge(args, options).finish();
}

BridgeRun run_bridge(const json& params, RunOptions options) {
  return run_bridge_args({"--json-params", params.dump()}, options);
}

}  // namespace bridge_test
