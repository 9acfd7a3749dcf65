// Runs the built bridge the way the host does: one process, "--json-params" and the JSON text,
// standard output read as JSON lines.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bridge_test {

using nlohmann::json;

struct BridgeRun {
  int exit_status = -1;            // -1 when killed by the time-out or a signal
  int end_signal = 0;              // the signal that ended it, 0 when it exited
  std::vector<std::string> lines;  // non-blank stdout lines
  std::vector<json> events;        // the lines that parse as JSON
  std::string stderr_text;

  // Events of one "type", in order.
  std::vector<json> of_type(const std::string& type) const;
  // The last event; a run's terminal event. A copy, so that reading a field it lacks (the "code" of
  // a "complete") gives null: a const object's operator[] on a missing key is undefined behaviour.
  json last() const { return events.back(); }
  std::size_t terminal_count() const;
};

struct RunOptions {
  std::chrono::seconds timeout{90};
  // Send SIGTERM, as the host's polite stop does, once the first line has been read.
  bool stop_after_first_line = false;
  // When set, the bridge runs under `prlimit --as=` this many bytes of address space.
  std::uint64_t address_space_limit = 0;
  // A command that runs the bridge: the bridge and its arguments are appended to it.
  std::vector<std::string> wrapper = {};
};

BridgeRun run_bridge_args(const std::vector<std::string>& args, RunOptions options = {});
BridgeRun run_bridge(const json& params, RunOptions options = {});

// A bridge that runs while the test does something else: started at once, read as far as the test
// needs, and finished (or killed) later. `run_bridge` is one of these read to its end.
class RunningBridge {
 public:
  RunningBridge(const std::vector<std::string>& args, RunOptions options = {});
  explicit RunningBridge(const json& params, RunOptions options = {})
      : RunningBridge(std::vector<std::string>{"--json-params", params.dump()}, options) {}
  ~RunningBridge();
  RunningBridge(const RunningBridge&) = delete;
  RunningBridge& operator=(const RunningBridge&) = delete;

  // Reads until an event satisfies `seen` (true), or the output ends or the time-out passes.
  bool wait_for(const std::function<bool(const json&)>& seen);
  // Reads to the end of the output and reaps the process.
  BridgeRun finish();

 private:
  // Reads what is there within the time left; false once both outputs have ended or time is up.
  bool read_some();
  int pid_ = -1;
  int out_ = -1, err_ = -1;
  RunOptions options_;
  std::chrono::steady_clock::time_point deadline_;
  std::string out_text_, err_text_;
  std::size_t parsed_up_to_ = 0;
  bool timed_out_ = false, stopped_ = false;
};

}  // namespace bridge_test
