#pragma once
// Child processes of the host: started in a process group of their own with standard output and
// standard error piped (standard input stays the host's), waited for, and ended with their group.
// A child is sent SIGTERM when the host ends, however it ends.
//
// Every started process stays in a table from its start until it is reaped. A group is signalled
// only while its leader is in that table, so a late kill can never reach a process that merely
// reuses an old id.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"
#include "shell/unique_fd.hpp"

namespace halvard {

using shell::UniqueFd;

/// Names one started process for the rest of its life: its id plus a number that no other start
/// of this host shares (ids are reused by the system once a process has been reaped).
struct ProcessRef {
  std::uint32_t pid = 0;
  std::uint64_t instance = 0;
};

class ChildProcess {
 public:
  /// Starts `program` with `args` (argv[1..]) in a new session, so that it leads a process group
  /// of its own, with standard output and standard error piped. It is sent SIGTERM when the host
  /// ends (it is started by a thread that lives as long as the host). A program without "/" is looked
  /// up on PATH. With `input`, its standard input is a pipe that holds `input` and is then closed
  /// (at most 64 KiB, what a pipe buffers, so the host never waits on the child to read); without,
  /// the child shares the host's. Fails with the system's description of the failure.
  static shell::Result<ChildProcess> start(const std::string& program, const std::vector<std::string>& args,
                                           const std::optional<std::string>& input = std::nullopt);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  /// A process that was never waited for is reaped by a thread of its own.
  ~ChildProcess();

  std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }
  ProcessRef ref() const { return {id(), instance_}; }

  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  /// A descriptor that becomes readable once the process has ended, or -1 when the system offers
  /// none (then `has_exited` must be polled).
  int exit_fd() const { return exit_fd_.get(); }
  /// Whether the process has ended, without reaping it. Fails with the system's description.
  shell::Result<bool> has_exited() const;

  /// Waits until the process has ended and reaps it. The exit code is the status the process gave,
  /// or 128 + the signal number when a signal ended it. Fails with the system's description.
  shell::Result<int> wait();
  /// The signal that ended the process once `wait` has reaped it; 0 when it exited by itself.
  int end_signal() const { return end_signal_; }

 private:
  ChildProcess() = default;
  int pid_ = -1;
  std::uint64_t instance_ = 0;
  bool reaped_ = false;
  int end_signal_ = 0;
  UniqueFd stdout_, stderr_, exit_fd_;
};

/// Ends a started process and every process of its group: SIGTERM asks them to close, `force`
/// sends SIGKILL. Does nothing when the process has already been reaped; never fails.
void kill_process_tree(ProcessRef process, bool force);

}  // namespace halvard
