// The host program's entry point.
#include <cstring>

#include "lib/run.hpp"

// The host takes no arguments of its own. Two flags exist for tests and benchmarks only:
// "--automation" lets WebKitWebDriver drive the window; "--bench-first-command" reports the page's
// first command on standard error.
int main(int argc, char** argv) {
  shell::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    if (std::strcmp(argv[i], "--bench-first-command") == 0) options.report_first_command = true;
  }
  halvard::run(options);
}
