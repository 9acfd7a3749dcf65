// The event writer: JSON lines on standard output, and the signal handlers that end a run cleanly.
#include "core/events.hpp"

#include "core/run_files.hpp"

#include <pthread.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <string>

namespace bridge::events {
namespace {

void write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the host has gone; nothing left to tell
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void emit(const nlohmann::json& event) {
  std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  write_all(line.data(), line.size());
}

// Pre-built lines for the signal handlers, which may only call async-signal-safe functions.
// The leading newline closes any line the main thread was writing when the signal came.
constexpr char kCancelledLine[] = "\n{\"type\":\"cancelled\"}\n";
constexpr char kCrashLine[] =
    "\n{\"code\":\"INTERNAL_ERROR\",\"message\":\"处理过程中发生内部错误，模型文件可能已损坏\",\"type\":\"error\"}\n";

void on_stop(int sig) {
  run_files::remove_all_in_signal_handler();
  write_all(kCancelledLine, sizeof kCancelledLine - 1);
  // Ended by the signal itself, the exit status tells the host how the run ended.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void on_crash(int) {
  run_files::remove_all_in_signal_handler();
  write_all(kCrashLine, sizeof kCrashLine - 1);
  _exit(70);
}

}  // namespace

void progress(double percent, std::string_view phase, std::optional<int> step, std::optional<int> total) {
  nlohmann::json e = {{"type", "progress"}, {"percent", percent}, {"phase", phase}};
  if (step) e["step"] = *step;
  if (total) e["total"] = *total;
  emit(e);
}

void log(std::string_view message) { emit({{"type", "log"}, {"message", message}}); }

void stats(std::size_t faces, std::size_t vertices, bool watertight) {
  emit({{"type", "stats"}, {"faces", faces}, {"vertices", vertices}, {"watertight", watertight}});
}

void complete(nlohmann::json result) {
  result["type"] = "complete";
  emit(result);
}

void announce_part(std::string_view path) { emit({{"type", "part"}, {"path", path}}); }

void announce_reservation(std::string_view path, std::uint64_t device, std::uint64_t inode, std::uint64_t generation,
                          std::int64_t ctime_ns) {
  emit({{"type", "reserved"},
        {"path", path},
        {"device", device},
        {"inode", inode},
        {"generation", generation},
        {"ctime_ns", ctime_ns}});
}

void error(std::string_view code, std::string_view message) {
  emit({{"type", "error"}, {"code", code}, {"message", message}});
}

void install_signal_handlers() {
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  struct sigaction crash {};
  crash.sa_handler = on_crash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &crash, nullptr);
  // A closed pipe must surface as a failed write, not kill the process mid-file.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace bridge::events
