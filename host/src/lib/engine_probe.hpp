#pragma once
// Short probe runs of external programs ("python --version", "orca-slicer --help"): what the engine
// detection learns from them is whether they start, how they end and whether they print anything.
#include <chrono>
#include <string>

namespace halvard {

struct ProbeRun {
  bool started = false;   // false: no such program, or it could not be executed
  bool finished = false;  // false: cut off at the time limit (its process group was killed)
  int exit_code = -1;     // the status it gave; -1 when a signal ended it
  bool wrote_stdout = false;
  bool wrote_stderr = false;
};

/// Runs `program` (looked up on PATH) with one argument and an empty standard input, in a
/// process group of its own so that a run cut off at `limit` is ended with all its children.
ProbeRun run_probe(const std::string& program, const std::string& argument, std::chrono::milliseconds limit);

}  // namespace halvard
