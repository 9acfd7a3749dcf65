// Running an external program (the slicer) as a child of the bridge.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bridge {

struct ChildResult {
  int exit_status = -1;  // -1 when it ended by a signal
  std::string stderr_text;
};

// Looks the program up on PATH; empty when it is not installed.
std::string find_program(const std::string& name);

// Runs the program with standard input closed; each line of its standard output goes to
// `on_line` (the bridge's own standard output belongs to the event stream). The child stays in
// the bridge's process group, so the host's stop reaches it too, and it is sent SIGTERM should the
// bridge end before it (the bridge's main thread starts it and lives as long as the bridge).
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::function<void(const std::string&)>& on_line);

}  // namespace bridge
