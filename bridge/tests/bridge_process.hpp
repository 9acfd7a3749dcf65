// Runs the built bridge the way the host does: one process, "--json-params" and the JSON text,
// standard output read as JSON lines.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bridge_test {

using nlohmann::json;

struct BridgeRun {
  int exit_status = -1;            // -1 when killed by the time-out or a signal
  std::vector<std::string> lines;  // non-blank stdout lines
  std::vector<json> events;        // the lines that parse as JSON
  std::string stderr_text;

  // Events of one "type", in order.
  std::vector<json> of_type(const std::string& type) const;
  // The last event; a run's terminal event.
  const json& last() const { return events.back(); }
  std::size_t terminal_count() const;
};

struct RunOptions {
  std::chrono::seconds timeout{90};
  // Send SIGTERM, as the host's polite stop does, once the first line has been read.
  bool stop_after_first_line = false;
  // When set, the bridge runs under `prlimit --as=` this many bytes of address space.
  std::uint64_t address_space_limit = 0;
};

BridgeRun run_bridge_args(const std::vector<std::string>& args, RunOptions options = {});
BridgeRun run_bridge(const json& params, RunOptions options = {});

}  // namespace bridge_test
