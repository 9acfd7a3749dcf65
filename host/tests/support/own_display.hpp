#pragma once
// A virtual X display of the test program's own (Xvfb, no TCP), for the few tests of what GTK will
// not make without a display. GTK is opened on it once per program; the server ends with the
// program that started it.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testsupport {

/// Opens GTK on a display of this program's own the first time it is asked; false when Xvfb cannot
/// be started (the reason in `why`).
inline bool gtk_on_own_display(std::string* why) {
  static std::string failure = [] {
    int fds[2];
    if (pipe(fds) != 0) return std::string("no pipe");
    const pid_t parent = getpid();
    const std::string fd = std::to_string(fds[1]);  // nothing that allocates after the fork
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return std::string("no fork");
    }
    if (pid == 0) {
      close(fds[0]);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes the display's number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      waitpid(pid, nullptr, 0);
      return std::string("Xvfb did not start");
    }
    std::string option = "--display=:" + number;
    char program[] = "host_tests";
    char* args[] = {program, option.data(), nullptr};
    int argc = 2;
    char** argv = args;
    if (!gtk_init_check(&argc, &argv)) return "GTK did not open :" + number;
    return std::string();
  }();
  if (why) *why = failure;
  return failure.empty();
}

}  // namespace testsupport
