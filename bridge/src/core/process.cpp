// Child processes that end with the bridge: output read line by line, standard error kept for
// messages.
#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

extern char** environ;

namespace bridge {

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

namespace {

// What the child does between clone and exec. It shares the bridge's memory (the bridge waits
// meanwhile, as with vfork), so it only makes system calls and reports a failed exec in `error`.
struct ChildStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  int stdout_fd;
  int stderr_fd;
  pid_t parent;
  int error = 0;
};

int start_child(void* arg) {
  auto* start = static_cast<ChildStart*>(arg);
  // The bridge's handlers must never run here: back to the defaults before signals are let through.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &action) != 0) continue;
    if (action.sa_handler == SIG_IGN && sig != SIGPIPE) continue;
    if (action.sa_handler == SIG_DFL) continue;
    action = {};
    action.sa_handler = SIG_DFL;
    sigaction(sig, &action, nullptr);
  }
  // The child ends with the bridge: a slicer left running after a stop or a crash would go on
  // writing beside the user's model. A bridge that has already gone is checked for once it is set.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != start->parent) _exit(127);
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(start->stdout_fd, STDOUT_FILENO) < 0 ||
      dup2(start->stderr_fd, STDERR_FILENO) < 0) {
    start->error = errno;
    _exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(start->program, start->argv, start->envp);
  start->error = errno;
  _exit(127);
}

// Starts `argv` with its standard output and error on the given pipes; the process id, or -1 with
// the error number in `error`.
pid_t spawn_with_parent(const std::string& program, std::vector<char*>& argv, int stdout_fd, int stderr_fd,
                        int& error) {
  constexpr std::size_t kStackBytes = 64 * 1024;
  auto stack = std::make_unique<std::max_align_t[]>(kStackBytes / sizeof(std::max_align_t));
  ChildStart start{program.c_str(), argv.data(), environ, stdout_fd, stderr_fd, getpid()};
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = clone(start_child, stack.get() + kStackBytes / sizeof(std::max_align_t), CLONE_VM | CLONE_VFORK | SIGCHLD,
                    &start);
  int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    error = clone_error;
    return -1;
  }
  if (start.error != 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    error = start.error;
    return -1;
  }
  return pid;
}

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::function<void(const std::string&)>& on_line) {
  ChildResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int spawn_error = 0;
  pid_t pid = spawn_with_parent(program, argv, out_pipe[1], err_pipe[1], spawn_error);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.stderr_text = "spawn failed";
    return result;
  }

  std::string pending;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    char buf[8192];
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(out_pipe[0], buf, sizeof buf);
      if (n <= 0)
        out_open = false;
      else {
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
          std::string line = pending.substr(0, end);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          pending.erase(0, end + 1);
          on_line(line);
        }
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(err_pipe[0], buf, sizeof buf);
      if (n <= 0)
        err_open = false;
      else if (result.stderr_text.size() < (1u << 20))
        result.stderr_text.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (!pending.empty()) on_line(pending);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace bridge
