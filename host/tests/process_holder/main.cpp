// process_holder PROGRAM ARGS...
// A stand-in for the host in the tests that kill it: starts PROGRAM as the host starts a bridge
// (ChildProcess::start), writes {"pid":N,"type":"started"} on its standard output, relays the
// child's standard output after it, and then waits until it is killed.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

void write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: process_holder PROGRAM ARGS...\n");
    return 2;
  }
  auto child = halvard::ChildProcess::start(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 1;
  }
  std::string started = "{\"pid\":" + std::to_string(child->id()) + ",\"type\":\"started\"}\n";
  write_all(started.data(), started.size());
  shell::UniqueFd out = child->take_stdout();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(out.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    write_all(buffer, static_cast<std::size_t>(n));
  }
  for (;;) ::pause();
}
