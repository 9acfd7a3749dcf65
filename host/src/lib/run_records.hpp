#pragma once
// The host's record of its running bridges: one small file per run under "<data folder>/runs",
// holding the process, when it started, its process group and the files it announced (its ".part"
// files and reserved output names). A host that is killed outright cannot tidy up after its runs;
// the next start ends what is still running of them and removes their files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"
#include "shell/paths.hpp"

namespace halvard {

/// When a process started, in clock ticks since boot (field 22 of /proc/<pid>/stat): with the
/// process id it names one process for good. None when there is no such process.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

/// "<data folder>/runs", or none when the data folder is unknown.
std::optional<std::filesystem::path> run_records_folder(const shell::Paths& paths);

/// The record of one running bridge, kept on disk from its start until it has been reaped.
class RunRecord {
 public:
  /// Records a started run. Without a folder, or when it cannot be written, the run goes on
  /// unrecorded (the host's own clean-up at its end still works).
  RunRecord(std::optional<std::filesystem::path> folder, const std::string& task_id, ProcessRef process);
  /// Removes the record (the announced files stay unless `finish` removed them).
  ~RunRecord();
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  /// A file the run announced.
  void add_file(std::string path);
  /// The run reported "complete": its files are its results now.
  void completed();
  /// The run has ended: removes its announced files when it ended without completing and could
  /// not remove them itself (`killed`: ended by a signal).
  void finish(bool killed);

 private:
  void write();
  std::optional<std::filesystem::path> file_;
  std::string task_id_;
  ProcessRef process_;
  std::uint64_t start_time_ = 0;
  std::vector<std::string> files_;
  bool completed_ = false;
};

/// At start-up, before any run of this profile: ends each recorded run that is still alive (the
/// recorded process id with the recorded start time, since this boot) together with its process
/// group, removes the files of every recorded run that did not complete, and then the records.
/// A process that merely reuses a recorded id is left alone.
void end_stale_runs(const std::filesystem::path& folder);

/// The start-up's call: `end_stale_runs` on the profile's records. Only one host may run per
/// profile when it is called, or it would end that host's runs.
void end_runs_left_behind(const shell::Paths& paths);

}  // namespace halvard
