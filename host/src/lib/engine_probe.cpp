// Short probe runs of external programs for the engine detection.
#include "engine_probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace halvard {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// Reads whatever is there without blocking; remembers whether anything came and whether the
// writer has closed its end.
void drain(int& fd, bool& wrote) {
  if (fd < 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      wrote = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) fd = -1;  // end of stream; the Pipe still owns the descriptor
    return;
  }
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ProbeRun run_probe(const std::string& program, const std::string& argument, std::chrono::milliseconds limit) {
  ProbeRun run;
  Pipe out, err;
  if (!out.open() || !err.open()) return run;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Dispositions the host may have changed that a probe should not inherit.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const char* argv[] = {program.c_str(), argument.c_str(), nullptr};
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return run;
  run.started = true;
  out.close_write();
  err.close_write();

  const auto deadline = Clock::now() + limit;
  int out_fd = out.read, err_fd = err.read;
  for (;;) {
    int status = 0;
    pid_t reaped;
    do reaped = ::waitpid(pid, &status, WNOHANG);
    while (reaped < 0 && errno == EINTR);
    if (reaped < 0) {  // nothing left to wait for (someone else reaped it): treat it as ended badly
      run.finished = true;
      return run;
    }
    if (reaped == pid) {
      // It has ended: take what it left in the pipes. Children it left behind holding the pipes
      // open do not keep the answer waiting.
      drain(out_fd, run.wrote_stdout);
      drain(err_fd, run.wrote_stderr);
      run.finished = true;
      run.exit_code = exit_code_of(status);
      return run;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return run;
    }
    // Wake for output or, at the latest, every few milliseconds to look at the process again.
    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    ::poll(fds, count, static_cast<int>(std::min<long long>(left, 10)));
    drain(out_fd, run.wrote_stdout);
    drain(err_fd, run.wrote_stderr);
  }
}

}  // namespace halvard
