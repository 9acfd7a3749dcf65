// Timing a program the way the benches compare tools: wall time and the child's peak resident
// memory, its output discarded or kept in a file, and the rows and ratios they print.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Runs a program (looked up on PATH) with its standard output kept in the file `output` (discarded
// when that is empty) and its errors discarded. The child is forked rather than spawned: a spawned
// child shares this process's memory until it starts the program, and the kernel then counts this
// process's own peak (the models the bench has built) as the child's.
inline Measure run(const std::vector<std::string>& command, const std::string& output = {}) {
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Measure m;
  auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return m;
  if (pid == 0) {
    const int out = open(output.empty() ? "/dev/null" : output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("/dev/null", O_WRONLY);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_kib = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// Best of three runs, so that a cold file cache does not decide.
inline Measure best_of_three(const std::vector<std::string>& command, const std::string& output = {}) {
  Measure best;
  for (int i = 0; i < 3; ++i) {
    Measure m = run(command, output);
    if (i == 0 || m.seconds < best.seconds) best = m;
  }
  return best;
}

inline void print_row(const char* name, const Measure& m) {
  std::printf("  %-40s %8.2f s  %8.1f MiB  %s\n", name, m.seconds, m.peak_kib / 1024.0,
              m.status == 0 ? "" : "(failed)");
}

inline void print_ratio(const char* what, const Measure& ours, const Measure& theirs) {
  std::printf("  %-40s time x%.2f, peak memory x%.2f\n", what, ours.seconds / theirs.seconds,
              double(ours.peak_kib) / double(theirs.peak_kib));
}

// The same ratio, judged against the time goal it has to meet.
inline void print_ratio(const char* what, const Measure& ours, const Measure& theirs, double goal) {
  double ratio = ours.seconds / theirs.seconds;
  std::printf("  %-40s time x%.2f (goal x%.2f: %s), peak memory x%.2f\n", what, ratio, goal,
              ratio <= goal ? "met" : "missed", double(ours.peak_kib) / double(theirs.peak_kib));
}

}  // namespace bench
