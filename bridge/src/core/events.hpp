// The only code of the bridge that writes to standard output.
//
// Every line is one compact JSON object (keys in ascending order, as nlohmann::json keeps them),
// written with a single write(2) so that a line is never torn by the signal handlers below.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace bridge::events {

void progress(double percent, std::string_view phase, std::optional<int> step = std::nullopt,
              std::optional<int> total = std::nullopt);
void log(std::string_view message);
void stats(std::size_t faces, std::size_t vertices, bool watertight);
// Tells the host of a file the run has made in the user's folders, so that it can remove it should
// the run be killed before it completes. The host keeps these events to itself.
// A temporary ".part" file (announced before it is made: its name is the run's alone).
void announce_part(std::string_view path);
// An output name taken at the start, with the empty file made there (device, inode, the inode's
// generation, change time): the host removes the name only while it still holds that file, never
// the output renamed onto it nor a file another run put there after this one gave the name up.
void announce_reservation(std::string_view path, std::uint64_t device, std::uint64_t inode, std::uint64_t generation,
                          std::int64_t ctime_ns);
// Terminal events: exactly one of them ends a run.
void complete(nlohmann::json result);
void error(std::string_view code, std::string_view message);

// A polite stop from the host (SIGTERM/SIGINT) ends the run with "cancelled" and then by that
// signal, so that the host can tell how it ended; a crash inside a library ends it with one "error"
// instead of a silent death. Either way the files the run made go first (core/run_files.hpp).
void install_signal_handlers();

}  // namespace bridge::events
