// process_holder [--runs DATA_DIR] PROGRAM ARGS...
// A stand-in for the host in the tests that kill it: starts PROGRAM as the host starts a bridge
// (ChildProcess::start), writes {"pid":N,"type":"started"} on its standard output, relays the
// child's standard output after it, and then waits until it is killed.
// With --runs it follows the child as the host follows a bridge task (bridge_output_job, with the
// run recorded under DATA_DIR/runs) and writes each event it sends as one line instead.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_runner.hpp"
#include "process.hpp"
#include "shell/app.hpp"

namespace {

void write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_line(const std::string& line) {
  std::string text = line + "\n";
  write_all(text.data(), text.size());
}

// The host's own following of the child, with its events on standard output.
void follow_as_the_host(halvard::ChildProcess child, const std::filesystem::path& data_dir) {
  auto core =
      std::make_shared<shell::AppCore>(shell::Paths::fixed(data_dir / "resources", data_dir, data_dir / "config"));
  core->events.add_sink([](const std::string&, const nlohmann::json& payload) { write_line(payload.dump()); });
  halvard::bridge_output_job(std::move(child), shell::AppHandle(core), "held-run", halvard::ProgressChannel::Sidecar);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  std::optional<std::filesystem::path> runs_data;
  if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
    runs_data = argv[2];
    first = 3;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: process_holder [--runs DATA_DIR] PROGRAM ARGS...\n");
    return 2;
  }
  auto child = halvard::ChildProcess::start(argv[first], std::vector<std::string>(argv + first + 1, argv + argc));
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 1;
  }
  write_line("{\"pid\":" + std::to_string(child->id()) + ",\"type\":\"started\"}");
  if (runs_data) {
    follow_as_the_host(std::move(child.value()), *runs_data);
  } else {
    shell::UniqueFd out = child->take_stdout();
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(out.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      write_all(buffer, static_cast<std::size_t>(n));
    }
  }
  for (;;) ::pause();
}
