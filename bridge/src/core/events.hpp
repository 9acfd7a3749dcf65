// The only code of the bridge that writes to standard output.
//
// Every line is one compact JSON object (keys in ascending order, as nlohmann::json keeps them),
// written with a single write(2) so that a line is never torn by the signal handlers below.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace bridge::events {

void progress(double percent, std::string_view phase, std::optional<int> step = std::nullopt,
              std::optional<int> total = std::nullopt);
void log(std::string_view message);
void stats(std::size_t faces, std::size_t vertices, bool watertight);
// Terminal events: exactly one of them ends a run.
void complete(nlohmann::json result);
void error(std::string_view code, std::string_view message);

// A polite stop from the host (SIGTERM/SIGINT) ends the run with "cancelled"; a crash inside a
// library ends it with one "error" instead of a silent death.
void install_signal_handlers();

}  // namespace bridge::events
