// The files a run has made in the user's folders (temporary ".part" files, reserved output names,
// outputs already in place). A run that does not complete removes all of them, whether it fails,
// is stopped by the host or crashes: a half-done run leaves nothing behind.
#pragma once

#include <filesystem>
#include <string>

namespace bridge::run_files {

namespace fs = std::filesystem;

// The file is the run's own from now on. INTERNAL_ERROR when a run holds more files than the
// signal handlers can keep track of.
void track(const fs::path& path);
// The file is no longer the run's (a ".part" renamed into place, a reservation given back).
void untrack(const fs::path& path);
// The run completed: what it made stays.
void keep_all();
// The run failed: what it made goes.
void remove_all();
// The same from a signal handler: only async-signal-safe calls, no lock.
void remove_all_in_signal_handler() noexcept;

// A text that no other run shares (the process id and random digits), for temporary names.
const std::string& run_token();

}  // namespace bridge::run_files
