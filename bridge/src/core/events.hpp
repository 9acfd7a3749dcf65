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
// Tells the host of a file the run has made in the user's folders ("part": a temporary file;
// "reserved": an output name taken at the start), so that it can remove it should the run be killed
// before it completes. The host keeps these events to itself.
void announce_file(std::string_view type, std::string_view path);
// Terminal events: exactly one of them ends a run.
void complete(nlohmann::json result);
void error(std::string_view code, std::string_view message);

// A polite stop from the host (SIGTERM/SIGINT) ends the run with "cancelled" and then by that
// signal, so that the host can tell how it ended; a crash inside a library ends it with one "error"
// instead of a silent death. Either way the files the run made go first (core/run_files.hpp).
void install_signal_handlers();

}  // namespace bridge::events
