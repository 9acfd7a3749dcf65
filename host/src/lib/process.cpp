// Child processes in groups of their own, with piped output, ended with the host.
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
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

shell::Result<int> reap(pid_t pid, std::uint64_t instance, int* end_signal = nullptr) {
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
  if (end_signal) *end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return exit_code_of(status);
}

// Signals a child starts with at their defaults, whatever the host does with them.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2};

// What a child does between clone and exec. It shares the host's memory (the starting thread
// waits meanwhile, as with vfork), so it only makes system calls; a failed exec is reported in
// `error`.
struct ChildStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  int stdout_fd;
  int stderr_fd;
  int stdin_fd;  // -1: the host's own
  pid_t parent;
  int error = 0;
};

// `fd` as the child's `target`, open across exec.
bool place_fd(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

int start_child(void* arg) {
  auto* start = static_cast<ChildStart*>(arg);
  // The host's handlers must never run here: back to the defaults before signals are let through.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &action) != 0) continue;
    bool always = false;
    for (int d : kDefaultSignals) always = always || d == sig;
    if (!always && (action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL)) continue;
    action = {};
    action.sa_handler = SIG_DFL;
    sigaction(sig, &action, nullptr);
  }
  // A session of its own makes the child lead a new process group: the whole tree can be ended
  // with one signal, and the child has no controlling terminal.
  if (setsid() < 0) {
    start->error = errno;
    _exit(127);
  }
  // The child ends with the host, also when the host is killed outright; a host already gone by
  // now is caught by the check after.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != start->parent) {
    start->error = ESRCH;
    _exit(127);
  }
  if (!place_fd(start->stdout_fd, STDOUT_FILENO) || !place_fd(start->stderr_fd, STDERR_FILENO) ||
      (start->stdin_fd >= 0 && !place_fd(start->stdin_fd, STDIN_FILENO))) {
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

// The program as posix_spawnp would find it: a name without "/" is looked up on PATH.
shell::Result<std::string> locate_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/bin:/usr/bin";
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(begin, end - begin);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    begin = end + 1;
  }
  return shell::error(describe_errno(ENOENT));
}

// PR_SET_PDEATHSIG follows the thread that starts a child, not the process: a child started by a
// pool thread would be ended when that thread idles out. Every child is therefore started by this
// one thread, which lives as long as the host and lets no signal through.
class Starter {
 public:
  static Starter* get() {
    static std::mutex made;
    static Starter* starter = nullptr;  // never destroyed: children outlive static destruction
    std::lock_guard lock(made);
    if (!starter) {
      try {
        starter = new Starter();
      } catch (const std::system_error&) {
        return nullptr;  // asked again at the next start
      }
    }
    return starter;
  }

  /// Runs `job` on the starting thread and waits for it.
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mu_);
    std::uint64_t mine = ++queued_;
    jobs_.push_back(&job);
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_ >= mine; });
  }

 private:
  Starter() {
    sigset_t all, previous;
    sigfillset(&all);
    // The thread starts with every signal blocked, and keeps it so.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      std::thread([this] { loop(); }).detach();
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      const std::function<void()>* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      (*job)();
      lock.lock();
      ++done_;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<const std::function<void()>*> jobs_;
  std::uint64_t queued_ = 0, done_ = 0;
};

// Starts the child described by `start` on the starting thread: its id, or the error number.
shell::Result<pid_t> spawn(ChildStart& start) {
  Starter* starter = Starter::get();
  if (!starter) return shell::error(describe_errno(EAGAIN));
  pid_t pid = -1;
  int clone_error = ENOMEM;
  starter->run([&] {
    constexpr std::size_t kStackWords = 64 * 1024 / sizeof(std::max_align_t);
    std::unique_ptr<std::max_align_t[]> stack(new (std::nothrow) std::max_align_t[kStackWords]);
    if (!stack) return;
    start.parent = getpid();
    pid = clone(start_child, stack.get() + kStackWords, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    clone_error = errno;
  });
  if (pid < 0) return shell::error(describe_errno(clone_error));
  if (start.error != 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return shell::error(describe_errno(start.error));
  }
  return pid;
}

}  // namespace

shell::Result<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                const std::optional<std::string>& input) {
  constexpr std::size_t kPipeBuffer = 64 * 1024;
  if (input && input->size() > kPipeBuffer) return shell::error(describe_errno(E2BIG));
  auto located = locate_program(program);
  if (!located) return shell::error(located.error());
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

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  ChildProcess child;
  ChildStart start{
      located->c_str(), argv.data(), environ, out_write.get(), err_write.get(), input ? in_read.get() : -1, 0};
  auto spawned = spawn(start);
  if (!spawned) return shell::error(spawned.error());
  pid_t pid = *spawned;
  {
    std::lock_guard lock(table().mu);
    child.instance_ = table().next_instance++;
    table().live[pid] = child.instance_;
  }
  out_write.reset();
  err_write.reset();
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
      end_signal_(other.end_signal_),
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
  auto code = reap(pid_, instance_, &end_signal_);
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
