#include <cstring>

#include "lib/run.hpp"

// The host takes no arguments of its own; "--automation" (tests only) lets WebKitWebDriver drive
// the window.
int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  halvard::run(automation);
}
