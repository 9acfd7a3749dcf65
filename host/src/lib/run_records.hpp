#pragma once
// The host's record of its running bridges: one small file per run under "<data folder>/runs",
// holding the process, when it started, its process group and the files it announced (its ".part"
// files, and its reserved output names with the file each held when it was taken). A host that is
// killed outright cannot tidy up after its runs; the next start ends what is still running of them
// and removes what they left unfinished, by their own records: a name that no longer holds what the
// run put there (its finished output, or another run's file) is never removed.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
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

/// Which file a name held. An inode number is given to the next new file as soon as the old file
/// is gone, so the inode's generation (FS_IOC_GETVERSION, 0 where the file system has none) and its
/// change time come with it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t generation = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// The regular file at `path` (a link is not followed), or none.
std::optional<FileIdentity> file_identity(const std::string& path);

/// An output name a run took: it holds the empty file the run made there until the run's output
/// is renamed onto it.
struct Reservation {
  std::string path;
  FileIdentity made;
};

/// A reservation as the bridge announces it and a record keeps it: {"path", "device", "inode",
/// "generation", "ctime_ns"}; none when one of them is missing.
std::optional<Reservation> read_reservation(const nlohmann::json& value);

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

  /// A temporary file the run announced (a ".part"): its name holds the run's own token.
  void add_part(std::string path);
  /// An output name the run reserved, with the file it made there.
  void add_reservation(Reservation reservation);
  /// The run reported "complete": its files are its results now.
  void completed();
  /// The run has ended: with `remove` (it ended without completing and could not tidy up itself),
  /// removes its ".part" files and the reservations that still hold what it made.
  void finish(bool remove);

 private:
  void write();
  std::optional<std::filesystem::path> file_;
  std::string task_id_;
  ProcessRef process_;
  std::uint64_t start_time_ = 0;
  std::vector<std::string> parts_;
  std::vector<Reservation> reservations_;
  bool completed_ = false;
};

/// At start-up, before any run of this profile: ends each recorded run that is still alive (the
/// recorded process id with the recorded start time, since this boot) together with its process
/// group, and then removes the records. Of a run not recorded as complete, its ".part" files go
/// and so do its reservations that still hold the file it made; a reserved name that holds another
/// file stays (a run that finished while its host could no longer hear it is logged and kept).
/// A process that merely reuses a recorded id is left alone.
void end_stale_runs(const std::filesystem::path& folder);

/// The start-up's call: `end_stale_runs` on the profile's records. Only one host may run per
/// profile when it is called, or it would end that host's runs.
void end_runs_left_behind(const shell::Paths& paths);

}  // namespace halvard
