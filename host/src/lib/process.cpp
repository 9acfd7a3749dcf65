// Child processes in groups of their own, with piped output.
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

extern char** environ;

namespace halvard {

namespace {

std::string describe_errno(int err) { return std::system_category().message(err); }

// Processes started and not yet reaped, with the instance number of each start. Reaping and
// signalling both happen under the lock, so a signal never reaches a reused id.
struct ProcessTable {
  std::mutex mu;
  std::unordered_map<pid_t, std::uint64_t> live;
  std::uint64_t next_instance = 1;
};

ProcessTable& table() {
  // Never destroyed: the delayed forced kill may run while the program exits.
  static ProcessTable* t = new ProcessTable();
  return *t;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

// Blocks until the process has ended without reaping it, then reaps it under the table's lock.
void forget(pid_t pid, std::uint64_t instance) {
  auto it = table().live.find(pid);
  if (it != table().live.end() && it->second == instance) table().live.erase(it);
}

shell::Result<int> reap(pid_t pid, std::uint64_t instance) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    std::lock_guard lock(table().mu);
    forget(pid, instance);
    return shell::error(describe_errno(err));
  }
  std::lock_guard lock(table().mu);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  int err = errno;
  forget(pid, instance);
  if (r < 0) return shell::error(describe_errno(err));
  return exit_code_of(status);
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

shell::Result<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                const std::optional<std::string>& input) {
  constexpr std::size_t kPipeBuffer = 64 * 1024;
  if (input && input->size() > kPipeBuffer) return shell::error(describe_errno(E2BIG));
  // Close-on-exec, so that no other child started at the same time holds our pipe ends open.
  int out[2], err[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0) return shell::error(describe_errno(errno));
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (pipe2(err, O_CLOEXEC) != 0) return shell::error(describe_errno(errno));
  UniqueFd err_read(err[0]), err_write(err[1]);
  UniqueFd in_read, in_write;
  if (input) {
    if (pipe2(in, O_CLOEXEC) != 0) return shell::error(describe_errno(errno));
    in_read.reset(in[0]);
    in_write.reset(in[1]);
  }

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
  if (input) posix_spawn_file_actions_adddup2(&setup.actions, in_read.get(), STDIN_FILENO);
  // A session of its own makes the child lead a new process group: the whole tree can be ended
  // with one signal, and the child has no controlling terminal.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  ChildProcess child;
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return shell::error(describe_errno(rc));
  {
    std::lock_guard lock(table().mu);
    child.instance_ = table().next_instance++;
    table().live[pid] = child.instance_;
  }
  if (input) {
    // Written while the host still holds the read end, so a child that is already gone cannot
    // turn the write into SIGPIPE; the text fits the pipe's buffer, so the write does not wait.
    std::size_t done = 0;
    while (done < input->size()) {
      ssize_t n = ::write(in_write.get(), input->data() + done, input->size() - done);
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EINTR)
        break;
    }
    in_write.reset();
    in_read.reset();
  }
  child.pid_ = pid;
  child.stdout_ = std::move(out_read);
  child.stderr_ = std::move(err_read);
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    child.exit_fd_.reset(pidfd);
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      instance_(other.instance_),
      reaped_(other.reaped_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      exit_fd_(std::move(other.exit_fd_)) {
  other.pid_ = -1;
  other.reaped_ = true;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || reaped_) return;
  pid_t pid = pid_;
  std::uint64_t instance = instance_;
  try {
    std::thread([pid, instance] { (void)reap(pid, instance); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the process stays a zombie until the host ends; nothing else is affected.
  }
}

shell::Result<bool> ChildProcess::has_exited() const {
  siginfo_t info{};
  info.si_pid = 0;
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    return shell::error(describe_errno(errno));
  }
  return info.si_pid != 0;
}

shell::Result<int> ChildProcess::wait() {
  if (reaped_) return shell::error(describe_errno(ECHILD));
  auto code = reap(pid_, instance_);
  reaped_ = true;
  exit_fd_.reset();
  return code;
}

void kill_process_tree(ProcessRef process, bool force) {
  if (process.pid == 0) return;
  std::lock_guard lock(table().mu);
  auto it = table().live.find(static_cast<pid_t>(process.pid));
  if (it == table().live.end() || it->second != process.instance) return;
  // The child leads its group, so the negative id reaches it and everything it started that has
  // not left the group.
  ::kill(-static_cast<pid_t>(process.pid), force ? SIGKILL : SIGTERM);
}

}  // namespace halvard
