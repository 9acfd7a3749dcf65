// Records of running bridges, and the clean-up after a host that was killed with its runs.
#include "run_records.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "bridge_log.hpp"

namespace halvard {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Start times count from boot: a record from before a restart names no process of this one.
std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// A file a run announced: removed only when it is still a file (never a folder), without
// following a link put in its place.
void remove_announced(const std::string& path) {
  if (path.empty() || path.front() != '/') return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
}

// One record found at start-up.
void end_stale_run(const json& record, const std::string& this_boot) {
  auto pid = record.value("pid", std::uint32_t{0});
  auto group = record.value("group", std::uint32_t{0});
  auto start_time = record.value("start_time", std::uint64_t{0});
  // Only the very process the record names: same boot, same id, same start time.
  bool alive = pid > 1 && group > 1 && start_time != 0 && record.value("boot_id", "") == this_boot &&
               process_start_time(pid) == start_time;
  if (alive) {
    bridge_log()->info("结束上次运行遗留的 sidecar 进程组 {}", group);
    ::kill(-static_cast<pid_t>(group), SIGKILL);
  }
  if (!record.value("completed", false) && record.contains("files") && record["files"].is_array())
    for (const auto& file : record["files"])
      if (file.is_string()) remove_announced(file.get<std::string>());
}

}  // namespace

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name in parentheses may hold spaces and ")"; the fields follow the last one.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // State is field 3 and the start time field 22.
  for (int index = 3; index <= 22; ++index)
    if (!(fields >> field)) return std::nullopt;
  try {
    return std::stoull(field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<fs::path> run_records_folder(const shell::Paths& paths) {
  auto data = paths.app_data_dir();
  if (!data) return std::nullopt;
  return *data / "runs";
}

RunRecord::RunRecord(std::optional<fs::path> folder, const std::string& task_id, ProcessRef process)
    : task_id_(task_id), process_(process) {
  if (!folder) return;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  file_ = *folder / (task_id + ".json");
  start_time_ = process_start_time(process.pid).value_or(0);
  write();
}

RunRecord::~RunRecord() {
  if (!file_) return;
  std::error_code ec;
  fs::remove(*file_, ec);
}

void RunRecord::add_file(std::string path) {
  files_.push_back(std::move(path));
  write();
}

void RunRecord::completed() {
  completed_ = true;
  write();
}

void RunRecord::finish(bool killed) {
  if (killed && !completed_)
    for (const auto& path : files_) remove_announced(path);
}

void RunRecord::write() {
  if (!file_) return;
  json record = {{"boot_id", boot_id()}, {"completed", completed_},   {"files", files_},    {"group", process_.pid},
                 {"pid", process_.pid},  {"start_time", start_time_}, {"task_id", task_id_}};
  // Replaced whole, so that a start after a crash never reads half a record.
  fs::path temporary = *file_;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << record.dump();
    if (!out.flush()) {
      bridge_log()->warn("无法写入运行记录: {}", temporary.string());
      return;
    }
  }
  std::error_code ec;
  fs::rename(temporary, *file_, ec);
  if (ec) bridge_log()->warn("无法写入运行记录: {}: {}", file_->string(), ec.message());
}

void end_stale_runs(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  const std::string this_boot = boot_id();
  std::vector<fs::path> records;
  for (const auto& entry : fs::directory_iterator(folder, ec)) records.push_back(entry.path());
  for (const fs::path& path : records) {
    if (path.extension() == ".json") {
      std::ifstream in(path, std::ios::binary);
      json record = json::parse(in, nullptr, /*allow_exceptions=*/false);
      try {
        if (record.is_object()) end_stale_run(record, this_boot);
      } catch (const json::exception&) {
        // A record this host did not write as it reads it: dropped below, nothing ended for it.
      }
    }
    fs::remove(path, ec);
  }
}

void end_runs_left_behind(const shell::Paths& paths) {
  if (auto folder = run_records_folder(paths)) end_stale_runs(*folder);
}

}  // namespace halvard
